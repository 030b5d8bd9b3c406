// USERS.BBS, the BBS's user file: fixed records of 158 bytes, read whole
// into one fixed table. Of each record only the security level is ever read
// or changed, and only the levels the night changed are written back, each
// at its own offset, so what the BBS writes meanwhile survives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "platform/platform.h"

constexpr std::size_t USER_RECORD_SIZE = 158;
constexpr std::size_t SECLVL_OFFSET = 132;  // 16-bit little-endian, signed
constexpr int USER_TABLE_CAPACITY = 800;

constexpr const char* USER_FILE_NAME = "users.bbs";

struct UserRecord {
    unsigned char bytes[USER_RECORD_SIZE];
};
static_assert(sizeof(UserRecord) == USER_RECORD_SIZE, "the slots are the file's bytes, back to back");

// Slot i holds the record at file offset i * 158; slots at and after
// record_count hold no record. loaded_seclvl keeps each level as the load
// found it, and identity the file the load read: what the write-back checks
// before it writes, and what a put-back restores.
struct UserTable {
    UserRecord slots[USER_TABLE_CAPACITY];
    std::int16_t loaded_seclvl[USER_TABLE_CAPACITY];
    int record_count;
    FileIdentity identity;
};

std::int16_t record_seclvl(const UserRecord& record);
void set_record_seclvl(UserRecord& record, std::int16_t level);
bool level_changed(const UserTable& table, int record);
long long level_offset(int record);

// Record i as the file holds it now: RECORD_ABSENT when the file no longer
// reaches to its end; RECORD_FAILED, with why, when the read fails.
enum RecordRead { RECORD_READ, RECORD_ABSENT, RECORD_FAILED };
RecordRead read_user_record(Platform& platform, int file, int record, UserRecord& found, FailureReason& why);

// The load's message for a user file it cannot open, in COLOR_ALARM, with
// the reason.
void show_cannot_read(Console& console, const FailureReason& reason);

// Loads the first 800 whole records and shows the count. False, with its
// message shown, when the file cannot be opened or a read fails.
[[nodiscard]] bool load_user_table(Platform& platform, Console& console, UserTable& table);

// What a read of the table found beside the records: the file's length
// then, and what lies past the last record loaded.
struct UserFileRead {
    long long length = 0;
    long long part = 0;      // bytes after the last whole record, when fewer than 800 were there
    long long more = 0;      // with 800 loaded: what the read of an 801st found
};

// The records of the open file from its first byte, without a word; the
// load's count and notes are shown by show_user_table.
[[nodiscard]] Done read_user_table(Platform& platform, int file, UserTable& table, UserFileRead& read);
void show_user_table(Platform& platform, Console& console, const UserTable& table, const UserFileRead& read);
void show_read_failure(Console& console, const FailureReason& reason);

// Whether the file open for update is still the one the load read, with
// every record the night changes as the load found it, so that nothing the
// BBS wrote since is overwritten.
// The reason says why the file could not be read.
enum UserFileState { USER_FILE_UNCHANGED, USER_FILE_CHANGED, USER_FILE_UNREADABLE };
struct [[nodiscard]] UserFileCheck {
    UserFileState state;
    FailureReason reason;
    int record = -1;  // the first changed record that is not as loaded, where one is the cause
};
UserFileCheck user_file_state(Platform& platform, int file, const UserTable& table);

// Writes the new level of every record whose level changed; not ok at the
// first write that fails, with that record in failed (which may hold a part
// of the write).
Done write_changed_levels(Platform& platform, int file, const UserTable& table, int& failed);

// One positioned write of a level's two bytes.
Done write_level(Platform& platform, int file, int record, std::int16_t level);
