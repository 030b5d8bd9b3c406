// The draw log, veskaro.log: one CR LF line per night that reaches the draw,
// dated with the stamps taken when the night started. The line is held
// until the log is closed, and the log gains that whole line or nothing.
#pragma once

#include <cstddef>

#include "console/console.h"
#include "draw/draw.h"
#include "platform/platform.h"

constexpr const char* DRAW_LOG_NAME = "veskaro.log";
constexpr const char* LOG_FORMAT_WINNER = "%s %s User # %d was the winner today.\n";
constexpr const char* LOG_FORMAT_NO_WINNER = "%s %s No winner today. Lucky # was %d.\n";
constexpr unsigned char CTRL_Z = 0x1A;

struct Stamps {
    char time_stamp[9];  // hh:mm:ss
    char date_stamp[9];  // mm/dd/yy
};

struct DrawLog {
    int file = NO_FILE;
    long long kept_length = 0;  // the length once a final Ctrl-Z is gone
    char line[72] = {};
    std::size_t line_length = 0;  // 0 while no line is held
};

// Time first, then the date, in two readings of the clock.
Stamps take_stamps(Platform& platform);

// Opens or creates the log and removes a final Ctrl-Z. False, with its
// message shown and the log closed, when any of that fails.
bool open_draw_log(Platform& platform, Console& console, DrawLog& log);

void write_draw_line(DrawLog& log, const Stamps& stamps, const DrawResult& result);

// The held line on the console, on a row of its own, so that the screen and
// a cron log say each night's date and result.
void show_draw_line(Console& console, const DrawLog& log);

// Appends the held line, makes it reach the disk and closes the log. When any
// of that fails the log is cut back to where it stood, the message is shown
// and the result is false. A log that is not open closes at once.
bool close_draw_log(Platform& platform, Console& console, DrawLog& log);
