/* peak_rss PROGRAM [ARG ...]: runs the program and prints its own peak
 * resident memory (VmHWM) in KiB, read just before it exits. The children it
 * starts (the shell of the backup) are not counted; its output is dropped. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long read_vm_hwm(pid_t pid)
{
    char path[64];
    char line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (status == NULL)
        return -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(status);
    return kib;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: peak_rss PROGRAM [ARG ...]\n", stderr);
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        FILE* quiet = freopen("/dev/null", "w", stdout); /* its texts are not measured */
        (void)quiet;
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    long peak = -1;
    waitpid(child, &status, 0); /* stopped at the exec */
    ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, child, NULL, NULL);
    for (;;) {
        if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak = read_vm_hwm(child);
        else if (WIFSTOPPED(status))
            deliver = WSTOPSIG(status);
        ptrace(PTRACE_CONT, child, NULL, (void*)(long)deliver);
    }
    printf("%ld\n", peak);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
