#include "drawlog/drawlog.h"

#include <cstdio>
#include <cstring>

namespace {

void put_two_digits(char* out, int value)
{
    const int v = ((value % 100) + 100) % 100;
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

void format_stamp(char* stamp, int first, int second, int third, char separator)
{
    put_two_digits(stamp, first);
    stamp[2] = separator;
    put_two_digits(stamp + 3, second);
    stamp[5] = separator;
    put_two_digits(stamp + 6, third);
    stamp[8] = '\0';
}

bool fail_open(Platform& platform, Console& console, DrawLog& log)
{
    if (log.file != NO_FILE)
        (void)platform.file_close(log.file);  // nothing was written to it
    log.file = NO_FILE;
    console_write(console, "\nError openning VESKARO.LOG file for writing.\n\n");
    return false;
}

// A final Ctrl-Z would hide the new line from every DOS reader of the log.
bool remove_final_ctrl_z(Platform& platform, int file, long long& length)
{
    if (length == 0)
        return true;
    unsigned char last = 0;
    if (platform.file_read_at(file, length - 1, &last, 1) != 1)
        return false;
    if (last != CTRL_Z)
        return true;
    if (!platform.file_truncate(file, length - 1))
        return false;
    --length;
    return true;
}

}  // namespace

Stamps take_stamps(Platform& platform)
{
    Stamps stamps{};
    const LocalTime time = platform.clock_local();
    format_stamp(stamps.time_stamp, time.hour, time.minute, time.second, ':');
    const LocalTime date = platform.clock_local();
    format_stamp(stamps.date_stamp, date.month, date.day, date.year, '/');
    return stamps;
}

bool open_draw_log(Platform& platform, Console& console, DrawLog& log)
{
    log.file = platform.file_open(DRAW_LOG_NAME, FILE_APPEND);
    if (log.file == NO_FILE)
        return fail_open(platform, console, log);
    long long length = platform.file_length(log.file);
    if (length < 0 || !remove_final_ctrl_z(platform, log.file, length))
        return fail_open(platform, console, log);
    log.kept_length = length;
    log.line_length = 0;
    return true;
}

void write_draw_line(DrawLog& log, const Stamps& stamps, const DrawResult& result)
{
    const char* format = result.outcome == DRAW_WINNER ? LOG_FORMAT_WINNER : LOG_FORMAT_NO_WINNER;
    const int size = std::snprintf(log.line, sizeof log.line - 1, format, stamps.date_stamp, stamps.time_stamp,
                                   static_cast<int>(result.lucky_number));
    log.line_length = size > 0 && size < static_cast<int>(sizeof log.line - 1) ? static_cast<std::size_t>(size) : 0;
    // The template ends in its one line feed; in the file a line ends in CR LF.
    if (log.line_length > 0 && log.line[log.line_length - 1] == '\n') {
        log.line[log.line_length - 1] = '\r';
        log.line[log.line_length++] = '\n';
    }
}

void show_draw_line(Console& console, const DrawLog& log)
{
    if (log.line_length < 2)
        return;
    char shown[sizeof log.line + 1];
    std::memcpy(shown, log.line, log.line_length - 2);  // without its CR LF
    shown[log.line_length - 2] = '\n';
    shown[log.line_length - 1] = '\0';
    console_write(console, shown);
}

bool close_draw_log(Platform& platform, Console& console, DrawLog& log)
{
    if (log.file == NO_FILE)
        return true;
    const int file = log.file;
    log.file = NO_FILE;
    bool written = true;
    if (log.line_length > 0) {
        written = platform.file_write(file, log.line, log.line_length) && platform.file_sync(file);
        if (!written) {
            // Never leave part of a line behind.
            (void)platform.file_truncate(file, log.kept_length);
            (void)platform.file_sync(file);
        }
        log.line_length = 0;
    }
    const bool closed = platform.file_close(file);
    if (written && closed)
        return true;
    console_write(console, "\nError writing VESKARO.LOG file.\n");
    return false;
}
