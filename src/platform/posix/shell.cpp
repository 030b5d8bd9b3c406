// The command interpreter on a POSIX system: /bin/sh -c LINE.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/interrupt.h"
#include "platform/posix/posix_platform.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): not every system declares it

namespace {

// Where the interpreter finds the file the night handed down to it.
constexpr int HANDED_DOWN = 3;
constexpr std::size_t COMMAND_LINE_CAPACITY = 512;

struct CommandLine {
    char* text;
    std::size_t capacity;
    std::size_t size;
};

bool append(CommandLine& line, const char* piece)
{
    const std::size_t length = std::strlen(piece);
    if (line.size + length >= line.capacity)
        return false;
    std::memcpy(line.text + line.size, piece, length + 1);
    line.size += length;
    return true;
}

// A word in single quotes: the shell takes it as it is, whatever it holds.
bool append_quoted(CommandLine& line, const char* word)
{
    if (!append(line, "'"))
        return false;
    for (const char* p = word; *p != '\0'; ++p) {
        const char one[2] = {*p, '\0'};
        if (!append(line, *p == '\'' ? "'\\''" : one))
            return false;
    }
    return append(line, "'");
}

// The spelling of the file to copy, but never a FIFO or device named like
// the user file (or a link to one): cp would follow it and could fill the
// disk or wait for ever. A missing one is still tried: the copy's own
// complaint is the operator's clue.
bool regular_or_missing_spelling(const char* name, char* found, std::size_t capacity)
{
    struct stat status{};
    if (stat(name, &status) == 0)
        return S_ISREG(status.st_mode) && copy_name(name, found, capacity);
    if (!find_file_name(name, found, capacity))
        return false;
    return stat(found, &status) != 0 || S_ISREG(status.st_mode);
}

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
// it in a process of its own. It writes into the file the night created and
// holds, by its descriptor: a name in the directory could be swapped for a
// link between the night's check and cp's open. Like the DOS copy, it keeps
// the file's date.
int PosixPlatform::copy_into_held(const char* from, int held)
{
    char from_found[NAME_CAPACITY];
    if (!regular_or_missing_spelling(from, from_found, sizeof from_found))
        return COPY_REFUSED;
    char line[COMMAND_LINE_CAPACITY] = {};
    CommandLine command{line, sizeof line, 0};
    if (!append(command, "exec cp -p -- ") || !append_quoted(command, from_found) || !append(command, " /dev/fd/3"))
        return COPY_REFUSED;
    if (held == NO_FILE)
        return 0;
    // What the interpreter writes must not move the program's text position.
    if (stdout_is_terminal_)
        save_cursor();
    const int status = run_interpreter(line, held);
    if (stdout_is_terminal_)
        restore_cursor();
    return status;
}

int PosixPlatform::run_interpreter(const char* line, int hand_down)
{
    flush_console();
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
    return status;
}
