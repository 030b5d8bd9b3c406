// The command interpreter on a POSIX system: /bin/sh -c LINE.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/posix/interrupt.h"
#include "system/posix/posix_platform.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): not every system declares it

namespace {

// Where the interpreter finds the file the night holds for the copy, and
// the file it copies.
constexpr int HANDED_DOWN = 3;
constexpr int SOURCE_HANDED_DOWN = 4;

int wait_for(pid_t child)
{
    int wait_status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(child, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child)
        return -1;
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

// One simple command, which the shell becomes (exec) instead of waiting for
// it in a process of its own. cp reads the file the night opened and writes
// into the file the night created and holds, both by their descriptors: a
// name in the directory could be swapped for a link between the night's
// check and cp's open, or a new file renamed over it. Like the DOS copy, it
// keeps the file's date.
Copied PosixPlatform::copy_into_held(int from, [[maybe_unused]] const char* name, int held)
{
#ifndef __linux__
    // Elsewhere /dev/fd/4 is the descriptor itself, read from where it
    // stands; Linux opens the file anew at its start.
    if (lseek(from, 0, SEEK_SET) != 0)
        return {COPY_REFUSED, system_failure("lseek", name)};
#endif
    // What the interpreter writes must not move the program's text position.
    if (stdout_is_terminal_)
        save_cursor();
    const int status = run_interpreter("exec cp -p -- /dev/fd/4 /dev/fd/3", held, from);
    if (stdout_is_terminal_)
        restore_cursor();
    if (status < 0)
        return {status, reason_in_words("posix_spawn", "/bin/sh", "the command interpreter could not be started")};
    return {status, {}};
}

Done PosixPlatform::copy_would_run(const char* from)
{
    const Opened source = file_open(from, FILE_READ);
    if (source.file == NO_FILE)
        return {false, source.reason};
    (void)file_close(source.file);  // only asked
    return {true, {}};
}

int PosixPlatform::run_interpreter(const char* line, int hand_down, int source)
{
    flush_console();
    // The held file goes to 3 first: a source there would be lost to it.
    int moved = NO_FILE;
    if (source == HANDED_DOWN) {
        moved = fcntl(source, F_DUPFD_CLOEXEC, SOURCE_HANDED_DOWN + 1);
        if (moved < 0)
            return -1;
        source = moved;
    }
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char* const argv[] = {shell, dash_c, const_cast<char*>(line), nullptr};
    // The night ignores SIGPIPE for itself; the interpreter gets the usual one.
    posix_spawnattr_t attributes;
    sigset_t defaults;
    const bool have_attributes = posix_spawnattr_init(&attributes) == 0;
    if (have_attributes && sigemptyset(&defaults) == 0 && sigaddset(&defaults, SIGPIPE) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &defaults) == 0)
        (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // An empty standard input: nothing in the copy may wait for a key.
    posix_spawn_file_actions_t actions;
    const bool have_actions = posix_spawn_file_actions_init(&actions) == 0;
    bool prepared =
        have_actions && posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
    if (prepared && hand_down != NO_FILE)
        prepared = posix_spawn_file_actions_adddup2(&actions, hand_down, HANDED_DOWN) == 0;
    if (prepared && source != NO_FILE)
        prepared = posix_spawn_file_actions_adddup2(&actions, source, SOURCE_HANDED_DOWN) == 0;

    pid_t child = 0;
    int status = -1;
    const int spawned =
        prepared ? posix_spawn(&child, shell, &actions, have_attributes ? &attributes : nullptr, argv, environ) : errno;
    if (spawned == 0) {
        end_child_on_interrupt(child);
        status = wait_for(child);
        end_child_on_interrupt(0);
    }

    if (have_actions)
        (void)posix_spawn_file_actions_destroy(&actions);
    if (have_attributes)
        (void)posix_spawnattr_destroy(&attributes);
    if (moved >= 0)
        (void)calls_.close(moved);  // read only, and the interpreter's own is gone with it
    return status;
}
