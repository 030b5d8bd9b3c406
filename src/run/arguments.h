// The command line: the options --help (-h, -?, /?), --version, --dry-run,
// --force, --again, --undo and --wait SECONDS wherever they are typed (up to
// a lone --), and the two level texts, which --undo does without.
#pragma once

#include <cstdint>
#include <span>

#include "console/console.h"
#include "userfile/record_locks.h"

struct Arguments {
    bool dry_run = false;
    bool force = false;  // a night whose levels look wrong runs as it is; --undo puts back what it can
    bool again = false;  // a second night on a day that already had one
    bool undo = false;   // the last night that landed is undone; no levels are given
    int wait_seconds = LOCK_WAIT_SECONDS;  // how long one try waits for another program's lock
    std::int16_t old_level = 0;
    std::int16_t new_level = 0;
    const char* old_text = "";
    const char* new_text = "";
};

enum LevelParse { LEVEL_PARSED, LEVEL_NOT_A_NUMBER, LEVEL_OUT_OF_RANGE };

// Leading blanks and tabs, one sign, decimal digits, and nothing after them
// but blanks and tabs; the number from -32768 to 65535, kept as its low 16
// bits, so 65535 and -1 are one level. Anything else is refused and level
// is left alone: a typo (1O, 0x1F, 70000) must never become a level.
[[nodiscard]] LevelParse parse_level(const char* text, std::int16_t& level);

// --help (or -h, -?, /?) or --version among the options: answered, and true.
[[nodiscard]] bool answer_option(Console& console, std::span<const char* const> args);

// The night's arguments, or false once the usage texts are shown with what
// is missing or wrong: a word that looks like an option and is none, levels
// with --undo, --undo with --again. The words past the two
// levels are named on the screen as ignored. args is the whole command
// line, the program first.
[[nodiscard]] bool read_arguments(Console& console, std::span<const char* const> args, Arguments& arguments);
