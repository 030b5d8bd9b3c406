#include <span>

#include "system/command_line.h"
#include "system/system_platform.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    SystemPlatform platform;
    CommandLine line = read_command_line(argc, argv);
    const int status = run_night(std::span<const char* const>(line.words, line.count), platform);
    // Only after the run, whose span borrows these words.
    release_command_line(line);
    return status;
}
