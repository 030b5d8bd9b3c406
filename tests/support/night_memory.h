// The night's memory for the tests that take a night's steps one by one,
// as the run does: one block for the test program, as the run keeps one
// for the process.
#pragma once

#include "run/run.h"

inline NightMemory& test_night_memory()
{
    static NightMemory memory{};
    return memory;
}

// begin_night as a night takes it, with the wait of LOCK_WAIT_SECONDS.
inline bool begin_night(Platform& platform, Console& console)
{
    LockPatience patience;
    bool carried_out = false;
    return begin_night(platform, console, test_night_memory().journal, patience, carried_out);
}
