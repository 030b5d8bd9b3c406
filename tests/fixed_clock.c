/* A wall clock that stands still, for the tests that run the real binary:
 * preloaded into a process (LD_PRELOAD), it makes time(), gettimeofday() and
 * clock_gettime() on the wall clock give the second that PRANDEL_FIXED_SECOND
 * names. Every other clock, and a process without that variable, keep the
 * real one. A night seeds its draw and takes its stamps from that clock, so
 * the lucky number and the log line of a night under it are known in
 * advance. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int fixed_second(time_t* second)
{
    const char* text = getenv("PRANDEL_FIXED_SECOND");
    if (text == NULL || *text == '\0')
        return 0;
    char* end = NULL;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return 0;
    *second = (time_t)value;
    return 1;
}

int clock_gettime(clockid_t clock, struct timespec* now)
{
    time_t second = 0;
    if ((clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE) || !fixed_second(&second))
        return (int)syscall(SYS_clock_gettime, clock, now);
    now->tv_sec = second;
    now->tv_nsec = 0;
    return 0;
}

time_t time(time_t* out)
{
    struct timespec now = {0, 0};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return (time_t)-1;
    if (out != NULL)
        *out = now.tv_sec;
    return now.tv_sec;
}

int gettimeofday(struct timeval* restrict out, void* restrict zone)
{
    (void)zone; /* obsolete: no caller here asks for it */
    struct timespec now = {0, 0};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return -1;
    out->tv_sec = now.tv_sec;
    out->tv_usec = (suseconds_t)(now.tv_nsec / 1000);
    return 0;
}
