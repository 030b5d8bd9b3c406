#include "drawlog/drawlog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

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

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number that begins text, and where it ends; -1 when there is none.
int number_at(const char*& text)
{
    int number = -1;
    for (; is_digit(*text) && number < 100000; ++text)
        number = (number < 0 ? 0 : number * 10) + (*text - '0');
    return number;
}

// "mm/dd/yy hh:mm:ss " and one of the night's two texts: a line as a night
// writes it. A sysop's dated note, or anything else, is no night.
bool parse_draw_line(const char* line, std::size_t length, LastDrawLine& last)
{
    constexpr std::size_t STAMPS = 18;
    static const char SHAPE[] = "99/99/99 99:99:99 ";
    if (length <= STAMPS || length - STAMPS >= sizeof last.text)
        return false;
    for (std::size_t i = 0; i < STAMPS; ++i) {
        if (SHAPE[i] == '9' ? !is_digit(line[i]) : line[i] != SHAPE[i])
            return false;
    }
    char text[sizeof last.text];
    std::memcpy(text, line + STAMPS, length - STAMPS);
    text[length - STAMPS] = '\0';
    static const char WINNER[] = "User # ";
    static const char WON[] = " was the winner today.";
    static const char NO_WINNER[] = "No winner today. Lucky # was ";
    int winner = -1;
    const char* p = text;
    if (std::strncmp(p, WINNER, sizeof WINNER - 1) == 0) {
        p += sizeof WINNER - 1;
        winner = number_at(p);
        if (winner < 0 || std::strcmp(p, WON) != 0)
            return false;
    } else if (std::strncmp(p, NO_WINNER, sizeof NO_WINNER - 1) == 0) {
        p += sizeof NO_WINNER - 1;
        if (number_at(p) < 0 || std::strcmp(p, ".") != 0)
            return false;
    } else {
        return false;
    }
    std::memcpy(last.date_stamp, line, 8);
    std::memcpy(last.time_stamp, line + 9, 8);
    std::memcpy(last.text, text, sizeof text);
    last.winner = winner;
    last.found = true;
    return true;
}

enum LogTail { TAIL_AS_FOUND, TAIL_THE_NIGHTS, TAIL_THE_NIGHTS_THEN_TEXT, TAIL_SOMEONE_ELSES, TAIL_UNREADABLE };

// What follows the log's length before the night: its Ctrl-Zs as the night
// found them; the night's bytes, in part or whole, or what a lost write
// leaves in their place (known only by their count when text is null); or
// someone else's. A write lost after the log grew reads as zeros, or as the
// Ctrl-Zs the night cut off, where their block's zeroing was lost too:
// neither is anyone's text, and a tail of them and the night's own bytes is
// the night's to cut.
LogTail judge_log_tail(Platform& platform, int file, const LogBeforeLine& before, long long tail, FailureReason& reason)
{
    unsigned char bytes[128];
    bool could_be_ctrl_zs = tail == before.ctrl_zs && tail > 0;
    bool could_be_the_nights = tail <= before.appended;
    for (long long at = 0; at < tail && (could_be_ctrl_zs || could_be_the_nights);) {
        const long long want = std::min<long long>(tail - at, static_cast<long long>(sizeof bytes));
        const Amount read = platform.file_read_at(file, before.length + at, bytes, static_cast<std::size_t>(want));
        const long long got = read.bytes;
        if (got != want) {
            reason = read.reason;
            return TAIL_UNREADABLE;
        }
        for (long long i = 0; i < got; ++i) {
            could_be_ctrl_zs = could_be_ctrl_zs && bytes[i] == CTRL_Z;
            // Within log_text: the night's bytes are no longer than it.
            could_be_the_nights = could_be_the_nights && (before.text == nullptr || bytes[i] == 0 ||
                                                          bytes[i] == CTRL_Z || bytes[i] == before.text[at + i]);
        }
        at += got;
    }
    if (could_be_ctrl_zs || (tail == 0 && before.ctrl_zs == 0))
        return TAIL_AS_FOUND;
    return could_be_the_nights ? TAIL_THE_NIGHTS : TAIL_SOMEONE_ELSES;
}

// The most of someone else's text after the night's line that is looked
// through for a night's line; more than that is taken for a later night's.
constexpr long long TEXT_AFTER_MOST = 4096;

// The night's whole line, and after it text of someone else's that holds
// no night's line: a note the sysop added after a night that a kill
// stopped before it ended, or after an undo begun. Anything else after the
// night's length is someone else's, a later night's among it.
LogTail judge_text_after_line(Platform& platform, int file, const LogBeforeLine& before, long long tail,
                              FailureReason& reason)
{
    if (before.text == nullptr || before.appended <= 0 || tail <= before.appended ||
        tail - before.appended > TEXT_AFTER_MOST)
        return TAIL_SOMEONE_ELSES;
    unsigned char line[128];
    if (before.appended > static_cast<long long>(sizeof line))
        return TAIL_SOMEONE_ELSES;
    const Amount got = platform.file_read_at(file, before.length, line, static_cast<std::size_t>(before.appended));
    if (got.bytes != before.appended) {
        reason = got.reason;
        return got.bytes < 0 ? TAIL_UNREADABLE : TAIL_SOMEONE_ELSES;
    }
    if (std::memcmp(line, before.text, static_cast<std::size_t>(before.appended)) != 0)
        return TAIL_SOMEONE_ELSES;
    char after[TEXT_AFTER_MOST];
    const long long rest = tail - before.appended;
    const Amount read = platform.file_read_at(file, before.length + before.appended, after, static_cast<std::size_t>(rest));
    if (read.bytes != rest) {
        reason = read.reason;
        return read.bytes < 0 ? TAIL_UNREADABLE : TAIL_SOMEONE_ELSES;
    }
    for (std::size_t begin = 0; begin < static_cast<std::size_t>(rest);) {
        std::size_t end = begin;
        while (end < static_cast<std::size_t>(rest) && after[end] != '\n')
            ++end;
        std::size_t stop = end;
        while (stop > begin && (after[stop - 1] == '\r' || after[stop - 1] == static_cast<char>(CTRL_Z)))
            --stop;
        LastDrawLine night;
        if (parse_draw_line(after + begin, stop - begin, night))
            return TAIL_SOMEONE_ELSES;
        begin = end + 1;
    }
    return TAIL_THE_NIGHTS_THEN_TEXT;
}

LogTail judge_log(Platform& platform, int file, const LogBeforeLine& before, long long tail, FailureReason& reason)
{
    const LogTail judged = judge_log_tail(platform, file, before, tail, reason);
    return judged == TAIL_SOMEONE_ELSES ? judge_text_after_line(platform, file, before, tail, reason) : judged;
}

// The night's line taken out from under the text after it, which moves
// down in its place, front to back, so that no byte is read after it is
// written over; the Ctrl-Zs the night took stay gone, since they would
// hide that text.
Done cut_line_from_under(Platform& platform, int file, const LogBeforeLine& before, long long length)
{
    char chunk[512];
    for (long long from = before.length + before.appended; from < length;) {
        const long long want = std::min<long long>(length - from, static_cast<long long>(sizeof chunk));
        const Amount got = platform.file_read_at(file, from, chunk, static_cast<std::size_t>(want));
        if (got.bytes != want)
            return {false, got.reason};
        const Done moved = platform.file_write_at(file, from - before.appended, chunk, static_cast<std::size_t>(want));
        if (!moved.ok)
            return moved;
        from += want;
    }
    Done done = platform.file_sync(file);
    if (done.ok)
        done = platform.file_truncate(file, length - before.appended);
    return done.ok ? platform.file_sync(file) : done;
}

}  // namespace

NightInLog night_in_log(Platform& platform, const LogBeforeLine& before, FailureReason& reason)
{
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_READ);
    if (opened.file == NO_FILE) {
        reason = opened.reason;
        if (!opened.reason.missing)
            return NIGHT_LOG_UNREADABLE;
        return before.length == 0 ? NIGHT_IS_LAST : NIGHT_NOT_LAST;
    }
    const Amount length = platform.file_length(opened.file);
    NightInLog found = NIGHT_NOT_LAST;
    if (length.bytes < 0) {
        reason = length.reason;
        found = NIGHT_LOG_UNREADABLE;
    } else if (length.bytes >= before.length) {
        switch (judge_log(platform, opened.file, before, length.bytes - before.length, reason)) {
        case TAIL_AS_FOUND:
        case TAIL_THE_NIGHTS:
        case TAIL_THE_NIGHTS_THEN_TEXT:
            found = NIGHT_IS_LAST;
            break;
        case TAIL_SOMEONE_ELSES:
            break;
        case TAIL_UNREADABLE:
            found = NIGHT_LOG_UNREADABLE;
            break;
        }
    }
    (void)platform.file_close(opened.file);  // read only
    return found;
}

// The log loses the night's line, or what of it landed, and gets back the
// Ctrl-Zs the night took from its end; anything else in it is someone
// else's and stays. cut says whether there was a line to cut.
Done cut_log_back(Platform& platform, int file, const LogBeforeLine& before, bool& cut)
{
    cut = false;
    const Amount length = platform.file_length(file);
    if (length.bytes < 0)
        return {false, length.reason};
    if (length.bytes < before.length)
        return {true, {}};  // shorter than the night found it: not the night's to change
    const long long tail = length.bytes - before.length;
    FailureReason reason{};
    switch (judge_log(platform, file, before, tail, reason)) {
    case TAIL_AS_FOUND:
    case TAIL_SOMEONE_ELSES:
        return {true, {}};
    case TAIL_UNREADABLE:
        return {false, reason};
    case TAIL_THE_NIGHTS_THEN_TEXT:
        cut = true;
        return cut_line_from_under(platform, file, before, length.bytes);
    case TAIL_THE_NIGHTS:
        break;
    }
    cut = tail > 0;
    char ctrl_zs[64];
    std::memset(ctrl_zs, CTRL_Z, sizeof ctrl_zs);
    Done done = platform.file_truncate(file, before.length);
    for (long long at = before.length; done.ok && at < before.length + before.ctrl_zs; at += 64) {
        const long long left = before.length + before.ctrl_zs - at;
        done = platform.file_write_at(file, at, ctrl_zs, static_cast<std::size_t>(left < 64 ? left : 64));
    }
    return done.ok ? platform.file_sync(file) : done;
}

LogBeforeLine log_before_line(const DrawLog& log)
{
    return {log.identity.number, log.kept_length, log.found_length - log.kept_length,
            static_cast<long long>(log.text_length), reinterpret_cast<const unsigned char*>(log.text), log.made};
}

void read_last_draw_line(Platform& platform, LastDrawLine& line)
{
    line = LastDrawLine{};
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_READ);
    line.log_there = opened.file != NO_FILE || !opened.reason.missing;
    if (opened.file == NO_FILE)
        return;
    // The last night's line is looked for in the log's last 4 KB, under
    // whatever notes came after it; an older night than that has no say.
    char tail[4096];
    const Amount length = platform.file_length(opened.file);
    const long long start =
        length.bytes > static_cast<long long>(sizeof tail) ? length.bytes - static_cast<long long>(sizeof tail) : 0;
    const Amount got = length.bytes < 0 ? length
                                        : platform.file_read_at(opened.file, start, tail,
                                                                static_cast<std::size_t>(length.bytes - start));
    (void)platform.file_close(opened.file);  // read only
    if (got.bytes < 0)
        return;
    auto end = static_cast<std::size_t>(got.bytes);
    while (end > 0) {
        while (end > 0 && (tail[end - 1] == static_cast<char>(CTRL_Z) || tail[end - 1] == '\r' || tail[end - 1] == '\n'))
            --end;
        std::size_t begin = end;
        while (begin > 0 && tail[begin - 1] != '\n')
            --begin;
        if (begin == 0 && start > 0)
            return;  // cut by the tail's start: not a whole line
        if (parse_draw_line(tail + begin, end - begin, line))
            return;
        end = begin;
    }
}

void remove_draw_log_made_empty(Platform& platform, bool made)
{
    if (!made)
        return;
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_READ);
    if (opened.file == NO_FILE)
        return;
    const Amount length = platform.file_length(opened.file);
    (void)platform.file_close(opened.file);  // read only
    if (length.bytes == 0)
        (void)platform.file_remove(DRAW_LOG_NAME);  // made by this night, and empty: nobody's
}

bool open_draw_log(Platform& platform, Console& console, const LastDrawLine& before, DrawLog& log)
{
    log.made = !before.log_there;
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

void write_draw_line(DrawLog& log, const char* date_stamp, const char* time_stamp, const DrawResult& result)
{
    const char* format = result.outcome == DRAW_WINNER ? LOG_FORMAT_WINNER : LOG_FORMAT_NO_WINNER;
    const std::size_t start = log.line_end_size;
    std::memcpy(log.text, start == 1 ? "\n" : "\r\n", start);
    const int size = std::snprintf(log.text + start, sizeof log.text - start - 1, format, date_stamp, time_stamp,
                                   static_cast<int>(result.lucky_number));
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
    if (console.dry_run)
        console_say(console, console.column != 0 ? "\nThe log would get this line:\n" : "The log would get this line:\n");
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

bool first_night_today(Console& console, const LastDrawLine& last, const char* date_stamp, bool again)
{
    if (again || !last.found || std::strcmp(last.date_stamp, date_stamp) != 0)
        return true;
    char text[sizeof last.text];
    (void)std::snprintf(text, sizeof text, "%s", last.text);
    static const char WON[] = " was the winner today.";
    const std::size_t length = std::strlen(text);
    if (length >= sizeof WON - 1 && std::strcmp(text + length - (sizeof WON - 1), WON) == 0)
        (void)std::snprintf(text + length - (sizeof WON - 1), sizeof WON, " was the winner.");
    char message[sizeof last.time_stamp + sizeof text + 160];
    (void)std::snprintf(message, sizeof message,
                        console.dry_run ? "\nA night already ran today at %s: %s A night now would change nothing; "
                                          "to run a second night today, give --again.\n"
                                        : "\nA night already ran today at %s: %s Nothing was changed; to run a "
                                          "second night today, give --again.\n",
                        last.time_stamp, text);
    console_say(console, message);
    return false;
}
