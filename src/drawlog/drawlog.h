// The draw log, veskaro.log: one CR LF line per night that reaches the draw,
// dated with the stamps taken when the night started. The line is held
// until the night's commit, and the log gains that whole line or nothing.
#pragma once

#include <cstddef>

#include "console/console.h"
#include "draw/draw.h"
#include "platform/platform.h"

constexpr const char* DRAW_LOG_NAME = "veskaro.log";
constexpr const char* LOG_FORMAT_WINNER = "%s %s User # %d was the winner today.\n";
constexpr const char* LOG_FORMAT_NO_WINNER = "%s %s No winner today. Lucky # was %d.\n";
constexpr unsigned char CTRL_Z = 0x1A;

struct DrawLog {
    int file = NO_FILE;
    bool made = false;            // by this night: there was no log before it
    FileIdentity identity{};
    long long found_length = 0;   // its length when the night opened it
    long long kept_length = 0;    // the length once the Ctrl-Zs at its end are gone: where the line goes
    // What its last line lacks of its CR LF (the LF after a lone CR, or
    // both), which goes before the night's line so that it is not glued on.
    std::size_t line_end_size = 0;
    char text[80] = {};           // what the night appends: a CR LF when needed, the line, its CR LF
    std::size_t text_length = 0;  // 0 while no line is held
};

// The log's last night line, as the night reads it before it does
// anything: a night already held today, and last night's winner. Only a
// line in the night's own form is a night's ("User # N was the winner
// today." or "No winner today. Lucky # was N." after the stamps); a dated
// note of someone else's is none.
struct LastDrawLine {
    bool log_there = false;  // there was a veskaro.log to read
    bool found = false;     // a night's line
    char date_stamp[9] = {};
    char time_stamp[9] = {};
    char text[80] = {};     // what follows the time, e.g. "User # 167 was the winner today."
    int winner = -1;        // the user number a winner line names, else -1
};

// Reads the last night line of veskaro.log, when there is a log, from the
// log's last 4 KB alone, however long the log. A log that cannot be read has no line here:
// the night's own open of it then says why it cannot go on.
void read_last_draw_line(Platform& platform, LastDrawLine& line);

// One night a day, as cron gives it: a second run the same day would take
// tonight's prize away again and draw anew. False, with the message shown,
// when the log's last night line is of date_stamp's day and again (--again)
// is not given. A night already run is no failure: a second try of the
// scheduler's, after a busy board, ends there with status 0.
[[nodiscard]] bool first_night_today(Console& console, const LastDrawLine& last, const char* date_stamp, bool again);

// A night that did not land, or was undone, where there was no log before
// it (made), leaves none: the empty log it made goes.
void remove_draw_log_made_empty(Platform& platform, bool made);

// Opens or creates the log and finds where the night's line goes: before
// every Ctrl-Z at its end, which go with the line. before says whether
// there was a log to make. False, with its message shown and the log
// closed, when any of that fails.
[[nodiscard]] bool open_draw_log(Platform& platform, Console& console, const LastDrawLine& before, DrawLog& log);

// Holds the night's line, dated with the stamps the night started with.
void write_draw_line(DrawLog& log, const char* date_stamp, const char* time_stamp, const DrawResult& result);

// The held line on the console, on a row of its own, so that the screen and
// a cron log say each night's date and result: once the line is in the
// log, or, in a dry run, as the log would get it.
void show_draw_line(Console& console, const DrawLog& log);

// Removes the Ctrl-Zs at the log's end, appends the held line and makes it
// reach the disk; not ok when any of that fails, with why.
Done append_draw_line(Platform& platform, const DrawLog& log);

// The log as a night found it, kept in that night's journal so that a
// later night can take its line back out: which file, its length before
// the line (the Ctrl-Zs at its end left out), those Ctrl-Zs, the bytes the
// night appends (text null: known only by their count), and whether the
// night made it.
struct LogBeforeLine {
    unsigned long long file_number;
    long long length;
    long long ctrl_zs;
    long long appended;
    const unsigned char* text;
    bool made;
};
LogBeforeLine log_before_line(const DrawLog& log);

// Whether the night a journal lists is the log's last: the log holds what
// the night found, with nothing of the night's line, or some or all of it,
// at its end, or its whole line with text after it that is no night's (a
// note). Not the last when the log is shorter than the night found it, or
// gone, or holds other bytes, a later night's line among them, where the
// night's should be.
enum NightInLog { NIGHT_IS_LAST, NIGHT_NOT_LAST, NIGHT_LOG_UNREADABLE };
[[nodiscard]] NightInLog night_in_log(Platform& platform, const LogBeforeLine& before, FailureReason& reason);

// The log loses the night's line, or what of it landed, and gets back the
// Ctrl-Zs the night took from its end; anything else in it is someone
// else's and stays. cut says whether there was a line to cut.
Done cut_log_back(Platform& platform, int file, const LogBeforeLine& before, bool& cut);

// Closes the log if it is open; not ok when the close fails.
Done close_draw_log(Platform& platform, DrawLog& log);
