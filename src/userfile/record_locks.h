// The BBS's own locks on USERS.BBS. A BBS that locks a record while it
// works on it, and writes it back later, would undo whatever the night
// wrote there meanwhile: the night takes locks that meet the BBS's, a
// shared one over the whole file while it copies and loads it, and
// exclusive ones over the records it writes, and waits a few seconds for a
// BBS that holds one.
#pragma once

#include "console/console.h"
#include "platform/platform.h"

struct Journal;
struct UserTable;

constexpr int LOCK_WAIT_SECONDS = 5;
constexpr int LOCK_WAIT_STEP_MILLISECONDS = 250;

// A shared lock over the whole of the open user file, held until it is
// closed. False, with the message shown, when another program keeps a lock
// that meets it for LOCK_WAIT_SECONDS, or the lock fails.
[[nodiscard]] bool lock_user_file_shared(Platform& platform, Console& console, int file);

// Exclusive locks over the whole records whose level the night changed, or
// that a journal lists, held until the file is closed. False as above; the
// wait of LOCK_WAIT_SECONDS is for all of them together.
[[nodiscard]] bool lock_changed_records(Platform& platform, Console& console, int file, const UserTable& table);
[[nodiscard]] bool lock_journal_records(Platform& platform, Console& console, int file, const Journal& journal);
// The same over the records listed, for a put-back that follows users a
// pack moved to places the journal does not list.
[[nodiscard]] bool lock_records(Platform& platform, Console& console, int file, const int records[], int count);
