// The BBS's own locks on USERS.BBS. A BBS that locks a record while it
// works on it, and writes it back later, would undo whatever the night
// wrote there meanwhile: the night takes locks that meet the BBS's, shared
// ones while it copies and loads the file, and exclusive ones over the
// records it writes.
//
// A BBS holds a user's record while that user is on line, for as long as
// the call lasts: such a lock (a node's) does not keep the copy and the
// load out, which read that record unlocked and find out by the copy's
// check against the load whether it changed under them. A lock over every
// record (a pack's) is waited for, and so are the records the night
// writes, all of them together: a night never holds one while it waits for
// another, so that two programs cannot each wait on the other. A step that
// waits in vain stops the night as busy, with nothing changed, for a later
// try.
#pragma once

#include "console/console.h"
#include "platform/platform.h"

struct UserTable;

constexpr int LOCK_WAIT_SECONDS = 5;
constexpr int LOCK_WAIT_MOST_SECONDS = 3600;  // --wait beyond an hour is a typo, not a wish
constexpr int LOCK_WAIT_STEP_MILLISECONDS = 250;

// How long each step of the night waits for other programs' locks, and
// whether one gave up on them: the board was busy, and a later try may find
// it free.
struct LockPatience {
    int seconds = LOCK_WAIT_SECONDS;
    bool gave_up = false;
};

// Shared locks over the open user file for the copy and the load, held
// until it is closed: over the whole of it, or, where other programs hold
// records locked, over everything but those records. False, with the
// message shown, when the lock fails, or when every record stays locked (or
// one that cannot be read) for patience.seconds, which sets gave_up.
[[nodiscard]] bool lock_user_file_for_reading(Platform& platform, Console& console, int file, LockPatience& patience);

// Exclusive locks over the whole records whose level the night changed, or
// over the records listed (their places, count of them), held until the
// file is closed: all of them, or, with the message shown, none, as above.
[[nodiscard]] bool lock_changed_records(Platform& platform, Console& console, int file, const UserTable& table,
                                        LockPatience& patience);
[[nodiscard]] bool lock_records(Platform& platform, Console& console, int file, const int records[], int count,
                                LockPatience& patience);
