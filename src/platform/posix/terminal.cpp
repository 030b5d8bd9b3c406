// The console on a POSIX system: ANSI/ECMA-48 sequences on a terminal; the
// console module sends nothing but plain text when standard output is not one.
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <initializer_list>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/system_platform.h"

namespace {

// DOS colour index (low three bits) to the ANSI colour of the same name.
constexpr int ANSI_FROM_DOS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = write(fd, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;  // the operator's screen is gone; the night's files still matter
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

// Started with standard output closed (a cron line ending in >&-), the next
// file opened would become descriptor 1 and receive the console's texts.
void keep_standard_descriptors_taken()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            (void)open("/dev/null", O_RDWR);  // takes the lowest free descriptor: this one
    }
}

// Interrupted on a terminal: give it its own colours back before dying of
// the signal as usual.
extern "C" void restore_terminal_and_die(int signal_number)
{
    constexpr char RESET[] = "\x1b[0m\r\n";
    const ssize_t written = write(STDOUT_FILENO, RESET, sizeof RESET - 1);
    (void)written;  // dying of the signal either way
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

}  // namespace

SystemPlatform::SystemPlatform()
{
    keep_standard_descriptors_taken();
    stdout_is_terminal_ = isatty(STDOUT_FILENO) == 1 && !plain_text_requested();
    // A reader that goes away (prandel ... | head) must not kill the night
    // between the draw log and the write-back.
    (void)std::signal(SIGPIPE, SIG_IGN);
    if (stdout_is_terminal_) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            (void)std::signal(signal_number, restore_terminal_and_die);
    }
}

SystemPlatform::~SystemPlatform() = default;

ConsoleInfo SystemPlatform::console_info()
{
    ConsoleInfo info;
    info.is_terminal = stdout_is_terminal_;
    winsize size{};
    if (info.is_terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 0)
            info.columns = size.ws_col;
        if (size.ws_row > 0)
            info.rows = size.ws_row;
    }
    return info;
}

void SystemPlatform::console_output(const char* bytes, std::size_t size)
{
    write_all(STDOUT_FILENO, bytes, size);
}

void SystemPlatform::console_clear()
{
    constexpr char CLEAR_ON_BLACK[] = "\x1b[0;40m\x1b[2J\x1b[H";
    write_all(STDOUT_FILENO, CLEAR_ON_BLACK, sizeof CLEAR_ON_BLACK - 1);
}

void SystemPlatform::console_set_color(int index)
{
    const int colour = index & 15;
    const int foreground = (colour < 8 ? 30 : 90) + ANSI_FROM_DOS[colour & 7];
    const bool blinking = (index & 16) != 0;
    char sequence[24];
    const int size = std::snprintf(sequence, sizeof sequence, "\x1b[0;%d;40%sm", foreground, blinking ? ";5" : "");
    if (size > 0)
        write_all(STDOUT_FILENO, sequence, static_cast<std::size_t>(size));
}

void SystemPlatform::console_restore_color()
{
    constexpr char RESET[] = "\x1b[0m";
    write_all(STDOUT_FILENO, RESET, sizeof RESET - 1);
}
