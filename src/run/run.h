// One night, from start-up to its end: the steps in their fixed order, each
// one call, and every end of the run with its exit status.
#pragma once

#include <ctime>
#include <span>

#include "console/console.h"
#include "draw/draw.h"
#include "drawlog/drawlog.h"
#include "platform/dry_run.h"
#include "platform/platform.h"
#include "run/stamps.h"
#include "transaction/transaction.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"

constexpr int EXIT_COMPLETED = 0;
// The night stopped before it ended: a file failed, another night runs,
// USERS.BBS changed meanwhile, or the levels it was given look swapped.
constexpr int EXIT_STOPPED = 1;
constexpr int EXIT_USAGE = 2;
// Another program kept USERS.BBS or a record the night writes locked past
// the wait, and nothing was changed: EX_TEMPFAIL, for a later try.
constexpr int EXIT_BUSY = 75;

// The night's memory, owned by the run and handed down to the steps that
// need it: over 1 MB, which lives in static storage, not on the stack, and
// is touched only where a night uses it.
struct NightMemory {
    UserTable table;         // emptied at the start of every night
    Journal last_night;      // the records last night wrote, as prandel.und lists them
    JournalRoom journal;     // the journal the night writes, or reads back
    CopyCheckChunk copy_check;
    DryRunRoom dry_run;
};

// Everything else a night holds, owned by the run from start to exit, on
// the stack.
struct Night {
    Console console;
    std::time_t started;  // the clock when the night began, which seeds the draw
    DrawRng rng;
    Stamps stamps;
    DrawLog log;
};

// args is the whole command line, the program's name first. Returns the
// exit status; shown, when asked for, is the first failure the night
// showed a reason for, whole: which call failed on which name.
int run_night(std::span<const char* const> args, Platform& platform);
int run_night(std::span<const char* const> args, Platform& platform, FailureReason& shown);

// Leaves the terminal as the operator had it and gives the exit status.
int end_run(Night& night, int status);
