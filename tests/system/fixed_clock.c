/* A wall clock that stands still, for the tests that run the real binary:
 * preloaded into a process (LD_PRELOAD), it makes time(), gettimeofday() and
 * clock_gettime() on the wall clock give the second that PRANDEL_FIXED_SECOND
 * names. Every other clock, and a process without that variable, keep the
 * real one. A night seeds its draw and takes its stamps from that clock, so
 * the lucky number and the log line of a night under it are known in
 * advance. A program built with 64-bit time on a 32-bit system calls
 * __time64(), __gettimeofday64() and __clock_gettime64() instead: they are
 * replaced too. */
#define _GNU_SOURCE
/* Both sizes of the calls are defined here, so this file sees the native ones. */
#undef _TIME_BITS
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int fixed_second(long long* second)
{
    const char* text = getenv("PRANDEL_FIXED_SECOND");
    if (text == NULL || *text == '\0')
        return 0;
    char* end = NULL;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return 0;
    *second = value;
    return 1;
}

int clock_gettime(clockid_t clock, struct timespec* now)
{
    long long second = 0;
    if ((clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE) || !fixed_second(&second))
        return (int)syscall(SYS_clock_gettime, clock, now);
    now->tv_sec = (time_t)second;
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

#if defined(__GLIBC__) && __TIMESIZE == 32
/* glibc's 64-bit time structures on a 32-bit system, as the program sees them. */
struct timespec64 {
    long long tv_sec;
    long tv_nsec;
    int padding;
};
struct timeval64 {
    long long tv_sec;
    long long tv_usec;
};

int __clock_gettime64(clockid_t clock, struct timespec64* now);
long long __time64(long long* out);
int __gettimeofday64(struct timeval64* restrict out, void* restrict zone);

int __clock_gettime64(clockid_t clock, struct timespec64* now)
{
    long long second = 0;
    if ((clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE) || !fixed_second(&second))
        return (int)syscall(SYS_clock_gettime64, clock, now);
    now->tv_sec = second;
    now->tv_nsec = 0;
    now->padding = 0;
    return 0;
}

long long __time64(long long* out)
{
    struct timespec64 now = {0, 0, 0};
    if (__clock_gettime64(CLOCK_REALTIME, &now) != 0)
        return -1;
    if (out != NULL)
        *out = now.tv_sec;
    return now.tv_sec;
}

int __gettimeofday64(struct timeval64* restrict out, void* restrict zone)
{
    (void)zone;
    struct timespec64 now = {0, 0, 0};
    if (__clock_gettime64(CLOCK_REALTIME, &now) != 0)
        return -1;
    out->tv_sec = now.tv_sec;
    out->tv_usec = now.tv_nsec / 1000;
    return 0;
}
#endif
