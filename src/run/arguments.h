// The command line: --help, --version, --dry-run, and the two level texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "console/console.h"

struct Arguments {
    bool dry_run = false;
    std::int16_t old_level = 0;
    std::int16_t new_level = 0;
    const char* old_text = "";
    const char* new_text = "";
};

// Leading blanks and tabs, one sign, then decimal digits up to the first
// other character, kept modulo 65536. Nothing when no digit follows: a
// mistyped level (abc, -n, the empty text) must never become level 0.
std::optional<std::int16_t> parse_level(const char* text);

// --help or --version as the first argument: answered, and true.
bool answer_option(Console& console, std::span<const char* const> args);

// The night's arguments, or false once the usage texts are shown with what
// is missing or wrong. args is the whole command line, the program first.
bool read_arguments(Console& console, std::span<const char* const> args, Arguments& arguments);
