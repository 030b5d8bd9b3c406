// The console on a POSIX system: ANSI/ECMA-48 sequences on a terminal; the
// console module sends nothing but plain text when standard output is not one.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

#include "system/posix/posix_platform.h"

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

}  // namespace

void PosixPlatform::flush_console()
{
    write_all(STDOUT_FILENO, console_pending_, console_pending_size_);
    console_pending_size_ = 0;
}

ConsoleInfo PosixPlatform::console_info()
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

void PosixPlatform::console_output(const char* bytes, std::size_t size)
{
    if (console_pending_size_ + size > sizeof console_pending_)
        flush_console();
    if (size > sizeof console_pending_) {
        write_all(STDOUT_FILENO, bytes, size);
        return;
    }
    std::memcpy(console_pending_ + console_pending_size_, bytes, size);
    console_pending_size_ += size;
}

// The terminal's own colours for the cleared screen, light or dark: the
// night's colours are for the text written after it.
void PosixPlatform::console_clear()
{
    console_output("\x1b[0m\x1b[2J\x1b[H", 11);
}

// The foreground alone: the background stays the terminal's own, as the
// clear left it, so a light or coloured terminal gets no black bars.
void PosixPlatform::console_set_color(int index)
{
    const int colour = index & 15;
    const int foreground = (colour < 8 ? 30 : 90) + ANSI_FROM_DOS[colour & 7];
    const bool blinking = (index & 16) != 0;
    char sequence[24];
    const int size = std::snprintf(sequence, sizeof sequence, "\x1b[0;%d%sm", foreground, blinking ? ";5" : "");
    if (size > 0)
        console_output(sequence, static_cast<std::size_t>(size));
}

void PosixPlatform::console_restore_color()
{
    console_output("\x1b[0m", 4);
}

void PosixPlatform::save_cursor()
{
    console_output("\x1b" "7", 2);
}

void PosixPlatform::restore_cursor()
{
    console_output("\x1b" "8", 2);
}
