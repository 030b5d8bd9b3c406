// The night as one transaction over USERS.BBS and veskaro.log: one night at
// a time in a directory, and its levels and its log line land together or
// not at all, after a failure, a kill or a power cut alike.
//
// begin_night takes the directory's lock and undoes a night that a kill left
// half-done; commit_night writes the journal and makes it reach the disk,
// then the levels, then the log line, and ends the journal: its rename to
// prandel.und, the record --undo reads, is the moment the night happened. Until then, any failure undoes all of it,
// here or, after a kill, in the next night's begin_night.
#pragma once

#include "console/console.h"
#include "drawlog/drawlog.h"
#include "platform/platform.h"
#include "userfile/userfile.h"

// Root acts as the directory's owner, the lock is taken, what a killed night
// left is removed and its half-done writes undone. False, with the message
// shown, when the night must not go on.
[[nodiscard]] bool begin_night(Platform& platform, Console& console);

// Writes the night: the changed levels into the very file the load read,
// where they still hold what it read, and the log's held line. night names
// it in the journal (stamps and levels). Closes the log either way. Says,
// with the message shown, when the night did not land, or landed and its
// end could not be made sure of.
enum Commit { NIGHT_LANDED, NIGHT_LANDED_UNSURE, NIGHT_NOT_LANDED };
[[nodiscard]] Commit commit_night(Platform& platform, Console& console, const UserTable& table, DrawLog& log,
                                  const char* night);

// --undo, after begin_night: the last night that landed, as its journal
// kept under UNDO_FILE_NAME lists it, is put back whole or not at all.
// Every level it wrote goes back where each record is still the night's at
// the night's level, and its line leaves veskaro.log while it is still the
// log's last; anything else the BBS wrote stays. Refused, with nothing
// changed, when any of that does not hold. The turn of the kept journal
// back into prandel.jnl is the moment of the undo: from there the recovery
// of a night that was stopped finishes it, now or, after a kill, in the
// next run. False, with the message shown, when nothing was undone.
[[nodiscard]] bool undo_last_night(Platform& platform, Console& console);
