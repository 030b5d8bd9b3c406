// USERS.BBS, the BBS's user file: fixed records of 158 bytes, read whole
// into one fixed table and written back over the file in place. Of each
// record only the security level is ever read or changed.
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

struct UserRecord {
    unsigned char bytes[USER_RECORD_SIZE];
};

// Slot i holds the record at file offset i * 158; slots at and after
// record_count hold no record.
struct UserTable {
    UserRecord slots[USER_TABLE_CAPACITY];
    int record_count;
};

std::int16_t record_seclvl(const UserRecord& record);
void set_record_seclvl(UserRecord& record, std::int16_t level);

// Copies the user file to users.bak through the command interpreter. What
// the copy gives is not examined: the night goes on and the load decides.
void backup_user_file(Platform& platform, Console& console);

// Loads the first 800 whole records and shows the count. False, with its
// message shown, when the file cannot be opened or a read fails.
bool load_user_table(Platform& platform, Console& console, UserTable& table);

// Writes the loaded records back from byte 0 and makes them reach the disk.
// False, with its message shown, when the file cannot be opened or any
// write, the sync or the close fails.
bool write_user_table(Platform& platform, Console& console, const UserTable& table);
