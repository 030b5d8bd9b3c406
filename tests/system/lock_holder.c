/* A BBS's lock, for the tests: lock_holder FILE OFFSET LENGTH MILLISECONDS
 * takes a classic fcntl write lock (F_SETLK, as a BBS takes one) over LENGTH
 * bytes of FILE from OFFSET (0: to the end, however the file grows), says
 * "held" on its standard output, and keeps it for MILLISECONDS (0: until it
 * is killed). */
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const int file = open(argv[1], O_RDWR);
    struct flock range = {0};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = (off_t)strtoll(argv[2], NULL, 10);
    range.l_len = (off_t)strtoll(argv[3], NULL, 10);
    if (file < 0 || fcntl(file, F_SETLK, &range) != 0)
        return 1;
    if (write(STDOUT_FILENO, "held\n", 5) != 5)
        return 1;
    const long long milliseconds = strtoll(argv[4], NULL, 10);
    if (milliseconds == 0) {
        for (;;)
            pause();
    }
    struct timespec left = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
    return 0;
}
