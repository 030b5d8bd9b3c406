// USERS.BBS, the BBS's user file: fixed records of 158 bytes, read whole
// into one fixed table. Of each record only the security level is ever read
// or changed, and the write-back writes nothing but the levels the night
// changed, so what the BBS writes meanwhile survives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "platform/platform.h"

constexpr std::size_t USER_RECORD_SIZE = 158;
constexpr std::size_t SECLVL_OFFSET = 132;  // 16-bit little-endian, signed
constexpr int USER_TABLE_CAPACITY = 800;

constexpr const char* USER_FILE_NAME = "users.bbs";
constexpr const char* BACKUP_FILE_NAME = "users.bak";
// Lists the levels a write-back is about to change, so that a night killed
// between two level writes can be put back by the next one.
constexpr const char* JOURNAL_FILE_NAME = "prandel.jnl";

struct UserRecord {
    unsigned char bytes[USER_RECORD_SIZE];
};
static_assert(sizeof(UserRecord) == USER_RECORD_SIZE, "the slots are the file's bytes, back to back");

// Slot i holds the record at file offset i * 158; slots at and after
// record_count hold no record. loaded_seclvl keeps each level as the load
// found it: what the write-back compares with, and puts back on a failure.
struct UserTable {
    UserRecord slots[USER_TABLE_CAPACITY];
    std::int16_t loaded_seclvl[USER_TABLE_CAPACITY];
    int record_count;
};

std::int16_t record_seclvl(const UserRecord& record);
void set_record_seclvl(UserRecord& record, std::int16_t level);

// Copies the user file to a temporary file through the command interpreter
// and renames that over users.bak once the copy is whole, so that the last
// good backup is never lost. False when it failed; nothing is left behind.
bool backup_user_file(Platform& platform, Console& console);

// A night killed in its write-back left its journal: the levels it wrote are
// put back to what it loaded, where the BBS has not changed them since. True
// when there was nothing to do or all is put back; false, with its message
// shown, when that failed (the journal is kept for the next try).
bool recover_user_file(Platform& platform, Console& console);

// The end of a night whose backup failed, once the records have loaded.
void show_backup_failure(Console& console);

// Loads the first 800 whole records and shows the count. False, with its
// message shown, when the file cannot be opened or a read fails.
bool load_user_table(Platform& platform, Console& console, UserTable& table);

// Writes the two level bytes of every record whose level changed, each at
// its own offset, and makes them reach the disk: all of them or, after a
// failure, none (and after a kill, none once the next night has recovered).
// False, with its message shown, when the file cannot be opened, has become
// too short, or the journal, a write, the sync or the close fails.
bool write_user_table(Platform& platform, Console& console, const UserTable& table);
