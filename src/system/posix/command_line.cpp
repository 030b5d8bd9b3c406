#include "system/command_line.h"

// The bytes as given: a UTF-8 terminal pastes UTF-8, whatever the locale.
CommandLine read_command_line(int argc, char** argv)
{
    CommandLine line;
    line.words = argv;
    line.count = argc > 0 ? static_cast<std::size_t>(argc) : 0;
    return line;
}

void release_command_line(CommandLine& line)
{
    line = CommandLine{};
}
