// The console: the operator's screen, written through five operations:
// console_clear, console_set_color, console_write, console_say and
// console_write_reason.
// The text position is the program's own: a line feed goes to column 0 of the
// next row, a carriage return to column 0, a character in the last column
// moves the position on at once, and the bottom row scrolls. When standard
// output is not a terminal the texts go out exactly as written.
#pragma once

#include "platform/platform.h"

constexpr int COLOR_BANNER = 12;  // light red
constexpr int COLOR_TEXT = 11;    // light cyan
constexpr int COLOR_ALARM = 28;   // light red, blinking
constexpr int COLOR_NORMAL = 7;   // the terminal's own colour

struct Console {
    Platform* platform = nullptr;
    ConsoleInfo info;
    int row = 0;
    int column = 0;
    bool row_ended_early = false;  // by console_end_row_for_other_output
    bool after_blank = false;      // a text that goes on from here may start its row anew
    // A dry run is not a night: each step that says what the night did
    // says, in a dry run, what a night now would do, in a sentence written
    // beside the night's.
    bool dry_run = false;
    // The first failure whose reason the console showed, with the call and
    // the name the screen leaves out.
    FailureReason shown;
};

Console console_open(Platform& platform);
void console_clear(Console& console);
void console_set_color(Console& console, int index);
// Lays the text out character by character: a row is full at the right
// edge, wherever that falls in a word.
void console_write(Console& console, const char* text);
// The program's own sentences: rows break between words, so that no word is
// cut at the edge of the console (off a terminal, of the width it reports).
void console_say(Console& console, const char* text);

// The line below a failure's message: the file's name as it is spelt in the
// directory, and the system's reason. The directory, named ".", is named by
// its absolute path, and so is the one a missing file was looked for in.
void console_write_reason(Console& console, const char* name, const FailureReason& reason);

// A refusal: the message in COLOR_ALARM, and the file's reason line when a
// name is given. Always false, for the step that refuses to return.
bool console_refuse(Console& console, const char* message);
bool console_refuse(Console& console, const char* message, const char* name, const FailureReason& reason);

// Another program (the backup's interpreter) is about to write to the
// screen: its text starts on a row of its own, and the row ended for it is
// the one a text beginning with a line feed would have started.
void console_end_row_for_other_output(Console& console);

// At every end of the process: end a row the last text left open, so the
// shell's prompt starts on a row of its own, and give the terminal its own
// colours back.
void console_finish(Console& console);
