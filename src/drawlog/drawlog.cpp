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

bool fail_open(Platform& platform, Console& console, DrawLog& log, const FailureReason& reason)
{
    if (log.file != NO_FILE)
        (void)platform.file_close(log.file);  // nothing was written to it
    log.file = NO_FILE;
    console_write(console, "\nError openning VESKARO.LOG file for writing.\n\n");
    console_write_reason(console, DRAW_LOG_NAME, reason);
    return false;
}

// Where the night's line goes: before every Ctrl-Z at the end, which would
// hide it from every DOS reader of the log (type stops at the first one).
// Also whether the last line before them ends in CR LF.
Done find_line_place(Platform& platform, int file, long long length, DrawLog& log)
{
    unsigned char chunk[64];
    long long end = length;
    while (end > 0) {
        const long long start = end > static_cast<long long>(sizeof chunk) ? end - static_cast<long long>(sizeof chunk) : 0;
        const auto size = static_cast<std::size_t>(end - start);
        const Amount got = platform.file_read_at(file, start, chunk, size);
        if (got.bytes != static_cast<long long>(size))
            return {false, got.reason};
        std::size_t i = size;
        while (i > 0 && chunk[i - 1] == CTRL_Z)
            --i;
        if (i > 0) {
            log.kept_length = start + static_cast<long long>(i);
            log.line_end_size = chunk[i - 1] == '\n' ? 0 : chunk[i - 1] == '\r' ? 1 : 2;
            return {true, {}};
        }
        end = start;
    }
    log.kept_length = 0;
    log.line_end_size = 0;
    return {true, {}};
}

}  // namespace

Stamps take_stamps(Platform& platform)
{
    Stamps stamps{};
    const LocalTime time = platform.clock_local();
    format_stamp(stamps.time_stamp, time.hour, time.minute, time.second, ':');
    stamps.date = platform.clock_local();
    format_stamp(stamps.date_stamp, stamps.date.month, stamps.date.day, stamps.date.year, '/');
    return stamps;
}

bool open_draw_log(Platform& platform, Console& console, DrawLog& log)
{
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_APPEND);
    log.file = opened.file;
    if (log.file == NO_FILE)
        return fail_open(platform, console, log, opened.reason);
    const Amount length = platform.file_length(log.file);
    if (length.bytes < 0)
        return fail_open(platform, console, log, length.reason);
    Done found = platform.file_identity(log.file, log.identity);
    if (found.ok)
        found = find_line_place(platform, log.file, length.bytes, log);
    if (!found.ok)
        return fail_open(platform, console, log, found.reason);
    log.found_length = length.bytes;  // the Ctrl-Zs go with the night's line, not before
    log.text_length = 0;
    return true;
}

void write_draw_line(DrawLog& log, const Stamps& stamps, const DrawResult& result)
{
    const char* format = result.outcome == DRAW_WINNER ? LOG_FORMAT_WINNER : LOG_FORMAT_NO_WINNER;
    const std::size_t start = log.line_end_size;
    std::memcpy(log.text, start == 1 ? "\n" : "\r\n", start);
    const int size = std::snprintf(log.text + start, sizeof log.text - start - 1, format, stamps.date_stamp,
                                   stamps.time_stamp, static_cast<int>(result.lucky_number));
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof log.text - start - 1) {
        log.text_length = 0;
        return;
    }
    // The template ends in its one line feed; in the file a line ends in CR LF.
    log.text_length = start + static_cast<std::size_t>(size);
    log.text[log.text_length - 1] = '\r';
    log.text[log.text_length++] = '\n';
}

void show_draw_line(Console& console, const DrawLog& log)
{
    const std::size_t start = log.line_end_size;
    if (log.text_length < start + 2)
        return;
    char shown[sizeof log.text + 2];
    const std::size_t row = console.column != 0 ? 1 : 0;
    shown[0] = '\n';
    const std::size_t length = log.text_length - start - 2;  // without its CR LF
    std::memcpy(shown + row, log.text + start, length);
    shown[row + length] = '\n';
    shown[row + length + 1] = '\0';
    console_write(console, shown);
}

Done append_draw_line(Platform& platform, const DrawLog& log)
{
    // A log renamed away meanwhile would get the line, and the one the
    // sysop reads would not.
    char spelt[NAME_CAPACITY];
    platform.file_spelling(DRAW_LOG_NAME, spelt, sizeof spelt);
    Done done = platform.file_names_open(spelt, log.file);
    if (done.ok && log.kept_length != log.found_length)
        done = platform.file_truncate(log.file, log.kept_length);
    if (done.ok)
        done = platform.file_write(log.file, log.text, log.text_length);
    if (done.ok)
        done = platform.file_sync(log.file);
    return done;
}

Done close_draw_log(Platform& platform, DrawLog& log)
{
    if (log.file == NO_FILE)
        return {true, {}};
    const int file = log.file;
    log.file = NO_FILE;
    return platform.file_close(file);
}
