// The words the program was started with, as UTF-8 on every system, so
// that a dash pasted from a page arrives as itself: on Windows the main
// function's argv is in the ANSI code page, which has no such dash.
#pragma once

#include <cstddef>

struct CommandLine {
    const char* const* words = nullptr;  // the program first
    std::size_t count = 0;
    void* held = nullptr;  // where the system's words were made, or null
};

// From main's own arguments, or from the system's where they say more.
CommandLine read_command_line(int argc, char** argv);
void release_command_line(CommandLine& line);
