// users.bak and the week before it: the copy of USERS.BBS that every night
// makes before it reads a record, and the generations the earlier days'
// copies move down to.
//
// The copy is held under a temporary name until the night is sure to write:
// a night that stops, for whatever reason, leaves every backup as it was.
// Only then does the rotation move the generations down, and it keeps the
// oldest parked until the night has landed, so that a night whose writes
// fail moves them all back.
#pragma once

#include <ctime>

#include "console/console.h"
#include "platform/platform.h"
#include "userfile/record_locks.h"
#include "userfile/userfile.h"

constexpr const char* BACKUP_FILE_NAME = "users.bak";
// The seven days before, newest first: 8.3 names that DOS and a BBS under
// DOSBox see as they are.
constexpr const char* const BACKUP_GENERATIONS[] = {"users.b01", "users.b02", "users.b03", "users.b04",
                                                    "users.b05", "users.b06", "users.b07"};
constexpr int BACKUP_GENERATION_COUNT = static_cast<int>(sizeof BACKUP_GENERATIONS / sizeof BACKUP_GENERATIONS[0]);
// The copy being made (each ? a letter or digit), and the oldest generation
// while the others move down: plainly this program's, never a name of the
// sysop's, and removed by the next night when a killed one left them. 8.3
// names, as short as the night's others: on Windows a whole path holds at
// most 259 characters, and the copy is named in one.
constexpr const char* BACKUP_COPY_PATTERN = "prandel.~??";
constexpr const char* BACKUP_LEAVING_NAME = "prandel.b08";
// The record of a rotation, on the disk before its first rename and removed
// once the night has landed or the rotation is moved back: a night killed in
// between leaves it, and the next run moves the generations back by it
// unless that night landed.
constexpr const char* ROTATION_RECORD_NAME = "prandel.rot";
// What they were called before, still removed when a killed night left them.
constexpr const char* BACKUP_COPY_FORMER_PATTERN = "prandel-backup.??????";
constexpr const char* BACKUP_LEAVING_FORMER_NAME = "prandel-backup.oldest";
// A BBS that writes while the night copies (a sign-up, a pack) spoils the
// copy; it is taken again this many times in all before the night stops.
constexpr int BACKUP_COPY_TRIES = 3;

// When the night started: its clock reading, and its local date.
struct NightStart {
    std::time_t seconds;
    LocalTime local;
};

// Every name of the backups and of the held copy is short: room for them
// all lies on the night's stack.
constexpr std::size_t BACKUP_NAME_CAPACITY = 32;

// The copy of the user file, open under its temporary name.
struct HeldCopy {
    char name[BACKUP_NAME_CAPACITY] = {};
    int file = NO_FILE;
};

// What the rotation moved: names[0] (the held copy) to names[1] (users.bak)
// and so on down, the first reached of them, so that it can be moved back.
constexpr int ROTATION_NAMES = BACKUP_GENERATION_COUNT + 3;
struct Rotation {
    char names[ROTATION_NAMES][BACKUP_NAME_CAPACITY] = {};
    int count = 0;
    int reached = 0;      // names[0] to names[reached - 1] moved one place down
    bool parked = false;  // the oldest waits under BACKUP_LEAVING_NAME
    // The night the rotation is recorded for, under ROTATION_RECORD_NAME
    // before anything moves; empty: not recorded.
    char night[40] = {};
};

// A rotation as its record on the disk names it: the night, the held
// copy's file number, and names[1] to names[reached] of its Rotation.
struct RecordedRotation {
    char night[40];
    unsigned long long copy;
    char names[ROTATION_NAMES][BACKUP_NAME_CAPACITY];
    int count;
};

// The records the copy's check reads back from the copy at a time: half a
// full table, 62 KB, so that two reads check any copy; beside the table
// rather than on the stack.
constexpr int COPY_CHECK_CHUNK = USER_TABLE_CAPACITY / 2;
struct CopyCheckChunk {
    UserRecord records[COPY_CHECK_CHUNK];
};

// Copies the user file through the command interpreter into a new file the
// night holds, and loads the table from the user file, under shared locks
// that meet the BBS's own (lock_user_file_for_reading). The copy must be the file as loaded (its length
// and the bytes of every record loaded): one that a BBS wrote under is
// taken again. It carries the night's start as its date and is synced.
// False, with its message shown, when the user file is missing, holds no
// whole record, or any of that fails; the backups are then as they were
// and no copy is held.
// chunk is where the check reads the copy back.
[[nodiscard]] bool back_up_and_load(Platform& platform, Console& console, const NightStart& start, UserTable& table,
                                    CopyCheckChunk& chunk, HeldCopy& held, LockPatience& patience);

// A night that stops before its rotation: the copy goes, the backups stay.
void drop_held_copy(Platform& platform, HeldCopy& held);

// The rule of every rotation, over the names of rotation: each file moves
// one place down the list, the last first, each by one rename into a name
// the move before it left free; the last name is the program's own, where
// the oldest waits for keep_rotation (one left there is removed first). A
// name not there ends the rotation: the names before it move down into it,
// and those after it stay. No name may be a directory: that fails before
// anything moves. held is the open file names[0] must be (or NO_FILE):
// names[0] is moved only while it is that file, and names[1] must be it
// after the move. A rotation that cannot finish moves back what it had
// moved. It closes held, whatever it does. failed is the index of the name
// that failed, moved whether anything is left moved; reached and parked
// tell what moved. With rotation.night set, the rotation is recorded under
// ROTATION_RECORD_NAME, synced with the directory, before the first rename
// (failed is then -1 when that fails), and the record is removed again
// when nothing is left moved.
[[nodiscard]] Done rotate_names(Platform& platform, Rotation& rotation, int held, int& failed, bool& moved);

// The held copy becomes users.bak; on the first night of a day (users.bak
// not made that day) the earlier users.bak and its generations first move
// down one. A generation that is not there ends the move, so that a
// rotation a kill cut short is finished by the next night with nothing
// lost. A rotation that cannot finish is moved back. The rotation is
// recorded for night (its stamps and levels) before anything moves. Closes
// the copy.
// False, with its message shown, when it fails; the backups are then as
// they were.
[[nodiscard]] bool rotate_backups(Platform& platform, Console& console, HeldCopy& held, const NightStart& start,
                                  const char* night, Rotation& rotation);

// The night landed: the oldest generation, parked, goes, and then the
// rotation's record.
void keep_rotation(Platform& platform, const Rotation& rotation);

// The night did not land: every generation moves back to its name, the
// copy goes, and then the rotation's record. False, with its message shown,
// when a move fails: the record is kept for the next run.
[[nodiscard]] bool undo_rotation(Platform& platform, Console& console, const Rotation& rotation);

// The record a killed night left: RECORD_NONE when there is none; false
// with why when it is there and cannot be read or is not one of this
// program's. One without its end line was never finished, and nothing
// moved under it: it is removed here, and given back as none.
enum RotationRecordFound { ROTATION_RECORD_NONE, ROTATION_RECORD_READ, ROTATION_RECORD_REFUSED };
[[nodiscard]] RotationRecordFound read_rotation_record(Platform& platform, RecordedRotation& rotation,
                                                       FailureReason& why);

// What a killed night's rotation comes to: kept when that night landed (the
// parked oldest goes), else moved back from wherever the kill stopped it,
// the night's copy removed; then its record goes. False, with the message
// shown, when a name cannot be moved back: the record stays for the next
// run.
[[nodiscard]] bool settle_rotation(Platform& platform, Console& console, const RecordedRotation& rotation,
                                   bool landed);

