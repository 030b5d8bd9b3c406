// The night as one transaction over USERS.BBS and veskaro.log: one night at
// a time in a directory, and its levels and its log line land together or
// not at all, after a failure, a kill or a power cut alike.
//
// begin_night takes the directory's lock and undoes a night that a kill left
// half-done; commit_night writes the journal and makes it reach the disk,
// then the levels, then the log line, and ends the journal: its rename to
// prandel.und, the record --undo reads, is the moment the night happened.
// Until then, any failure undoes all of it, here or, after a kill, in the
// next night's begin_night.
//
// The night's stages, and what is on disk at each. The run rotates the
// backups before commit_night (users.bak is then the night's copy, the
// oldest generation parked in prandel.b08) and removes the parked oldest
// once the night has landed (keep_rotation):
//
//   stage                    prandel.jnl     levels         veskaro.log       prandel.und    backups
//   1 before the journal     none            as loaded      as found          the last       rotated, oldest parked
//   2 the journal            being written   as loaded      as found          the last       rotated, oldest parked
//   3 the journal synced     whole, synced   as loaded      as found          the last       rotated, oldest parked
//   4 the levels             whole, synced   some written   as found          the last       rotated, oldest parked
//   5 the line               whole, synced   all, synced    line appending    the last       rotated, oldest parked
//   6 the commit (rename)    none            all, synced    line, synced      this night's   rotated, oldest parked
//   7 landed (keep_rotation) none            all, synced    line, synced      this night's   rotated, oldest gone
//
// What undoes each, after a failure in this night, or after a kill or a
// power cut in the next night's begin_night:
//
//   stage  after a failure                                  after a kill
//   1      the run moves the generations back               the generations move back
//   2      the journal is emptied and removed, the run      a journal without its end line (or with a NUL) is
//          moves the generations back                       removed, as one nothing was written under
//   3      the journal is removed, the run moves the        the levels are not the night's: left; the log's bytes
//          generations back                                 are not the line: left; the journal goes
//   4, 5   each level still the night's goes back (one      each level still the night's, judged by the records'
//          torn by the failed write too), the line is cut,  bytes in the journal, goes back, the line is cut where it is the
//          the journal goes; the run moves the generations  log's, and the journal goes
//          back. When that fails, the journal is kept
//   6, 7   none: the night stands (a failed sync of the     none: the night stands
//          directory says so, status 1)
//
// The rotation is recorded in prandel.rot before its first rename. After a
// kill at stages 1 to 5 the next run's begin_night moves the generations
// back by that record, once the journal is recovered; at 6 and 7 it finds
// prandel.und naming the night, and removes the parked oldest and the
// record.
//
// --undo, from stage 7 of the night it undoes, changes nothing until its
// own commit: prandel.und renamed back to prandel.jnl and the directory
// synced. Refused before that, nothing is changed. After it the journal is
// a whole one of stage 5, and the recovery puts the levels back, cuts the
// line and removes the journal, now or, after a failure or a kill, in the
// next run's begin_night. The backups are left alone.
//
// The room's files: transaction.cpp begins and commits the night,
// recovery.cpp carries out or sets aside what a stopped night left,
// undo.cpp is --undo, last_night.cpp reads what the last night wrote;
// put_back.cpp puts back what a journal lists, by judge.cpp's judgment of
// whose each record is now.
#pragma once

#include "console/console.h"
#include "draw/levels.h"
#include "drawlog/drawlog.h"
#include "platform/platform.h"
#include "transaction/journal.h"
#include "userfile/record_locks.h"
#include "userfile/userfile.h"

// Where the transaction keeps a journal and its text while it writes or
// reads one: 420 KB, beside the table rather than on the stack. The run
// owns it, and each step clears what it uses: the journal the night
// writes, the one a recovery reads, and prandel.und as --undo or the next
// night reads it, each done with before the next.
struct JournalRoom {
    Journal journal;
    JournalText text;
};

// Root acts as the directory's owner, the lock is taken, what a killed night
// left is removed and its half-done writes undone. False, with the message
// shown, when the night must not go on.
// The put-back of a killed night waits for the records it lists as patience
// says; the board busy past that sets patience.gave_up. carried_out says
// whether it put back, or finished, a night or an undo that a kill had
// stopped half-way.
[[nodiscard]] bool begin_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience,
                               bool& carried_out);

// USERS.BBS opened for the write-back, with every record whose level the
// night changed locked, before anything of the night is written or moved:
// the handle, or NO_FILE, with the message shown, when it cannot be opened
// or locked (patience.gave_up when the board stayed busy).
[[nodiscard]] int open_for_write_back(Platform& platform, Console& console, const UserTable& table,
                                      LockPatience& patience);

// What the journal names a night by: its stamps and its levels, and those
// of the night before it ("" where they are not known), which an undo of
// this night leaves behind.
struct NightNames {
    char night[40];
    char before[40];
};

// Writes the night: the changed levels into users, the file
// open_for_write_back opened and locked, where they still hold what the load
// read, and the log's held line. Closes users and the log either way. Says,
// with the message shown, when the night did not land, or landed and its
// end could not be made sure of.
enum Commit { NIGHT_LANDED, NIGHT_LANDED_UNSURE, NIGHT_NOT_LANDED };
[[nodiscard]] Commit commit_night(Platform& platform, Console& console, JournalRoom& room, const UserTable& table,
                                  DrawLog& log, const NightNames& names, int users);

// --undo, after begin_night: the last night that landed, as its journal
// kept under UNDO_FILE_NAME lists it, is put back whole or not at all.
// Every level it wrote goes back where each record is still the night's at
// the night's level, and its line leaves veskaro.log while it is still the
// log's last; anything else the BBS wrote stays. Refused, with nothing
// changed, when any of that does not hold. The turn of the kept journal
// back into prandel.jnl is the moment of the undo: from there the recovery
// of a night that was stopped finishes it, now or, after a kill, in the
// next run. False, with the message shown, when nothing was undone. A
// record whose user is not the night's by its bytes, or no longer at the
// night's level, is named with what differs, and the undo refused. The
// records are locked, as patience says, and checked before that moment, and
// written under the same locks.
//
// With force, the records the night wrote that hold the level it gave
// them at their place get their levels back, whoever they are now (the
// sysop has looked at them), and no other record is written: the journal
// cut down to them, with their bytes as they are, is written as prandel.jnl,
// which is then the moment of the undo.
[[nodiscard]] bool undo_last_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience,
                                   bool force);

// The levels the last night that landed ran with, as its record under
// UNDO_FILE_NAME names them. Known only when that night is the one the
// log's last night line names: a record of an older night, or one the log
// has never heard of, says nothing of the night the log names.
// record gets the records that night wrote, when prandel.und lists them;
// text is where prandel.und is read.
[[nodiscard]] LastNightLevels levels_of_last_night(Platform& platform, JournalText& text, const LastDrawLine& last,
                                                   Journal& record);

// Says, of the records last night wrote, each that USERS.BBS as loaded has
// back at the level the night found it at, its user the same: a node that
// kept the record over the night wrote it back. Last night's winner has
// lost the prize so, or a user the night took it from holds it again. Said
// only, and never a reason to stop.
void show_levels_that_did_not_stick(Console& console, const UserTable& table, const Journal& record,
                                    const LastNightLevels& levels);
