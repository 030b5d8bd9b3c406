#include "userfile/userfile.h"

#include <cstdio>

namespace {

enum ReadResult { READ_WHOLE_RECORD, READ_END, READ_FAILED };

// The end of the file and a part-record both end the load quietly; only a
// read that fails ends the night.
ReadResult read_record(Platform& platform, int file, UserRecord& record)
{
    const long long got = platform.file_read(file, record.bytes, USER_RECORD_SIZE);
    if (got < 0)
        return READ_FAILED;
    return got == static_cast<long long>(USER_RECORD_SIZE) ? READ_WHOLE_RECORD : READ_END;
}

void show_record_count(Console& console, int record_count)
{
    char message[80];
    (void)std::snprintf(message, sizeof message, "\n\nRead %d records from Users.bbs into memory.\n", record_count);
    console_write(console, message);
}

bool fail_write_back(Platform& platform, Console& console, int file)
{
    if (file != NO_FILE)
        (void)platform.file_close(file);  // already failing; the message says it
    console_write(console, "\nError writing USERS.BBS file to disk.\n");
    return false;
}

}  // namespace

std::int16_t record_seclvl(const UserRecord& record)
{
    const auto low = static_cast<std::uint16_t>(record.bytes[SECLVL_OFFSET]);
    const auto high = static_cast<std::uint16_t>(record.bytes[SECLVL_OFFSET + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8U)));
}

void set_record_seclvl(UserRecord& record, std::int16_t level)
{
    const auto pattern = static_cast<std::uint16_t>(level);
    record.bytes[SECLVL_OFFSET] = static_cast<unsigned char>(pattern & 0xFFU);
    record.bytes[SECLVL_OFFSET + 1] = static_cast<unsigned char>(pattern >> 8U);
}

void backup_user_file(Platform& platform, Console& console)
{
    console_write(console, "\nMaking Backup of USERS.BBS ...");
    char line[COMMAND_LINE_CAPACITY];
    if (platform.copy_command(USER_FILE_NAME, BACKUP_FILE_NAME, line, sizeof line))
        (void)platform.run_shell_command(line);  // the interpreter reports the copy itself
}

bool load_user_table(Platform& platform, Console& console, UserTable& table)
{
    const int file = platform.file_open(USER_FILE_NAME, FILE_READ);
    if (file == NO_FILE) {
        console_set_color(console, COLOR_ALARM);
        console_write(console, "\nCan't open file users.bbs for reading.\n");
        return false;
    }

    table.record_count = 0;
    ReadResult result = READ_END;
    while (table.record_count < USER_TABLE_CAPACITY) {
        result = read_record(platform, file, table.slots[table.record_count]);
        if (result != READ_WHOLE_RECORD)
            break;
        ++table.record_count;
    }
    // A full table: find out whether the file holds more, without ever
    // reading past the last slot.
    bool more_than_capacity = false;
    if (result == READ_WHOLE_RECORD) {
        UserRecord spare;
        result = read_record(platform, file, spare);
        more_than_capacity = result == READ_WHOLE_RECORD;
    }
    (void)platform.file_close(file);  // read only: nothing of ours to lose

    if (result == READ_FAILED) {
        console_set_color(console, COLOR_ALARM);
        console_write(console, "\nError reading USERS.BBS file.\n");
        return false;
    }
    show_record_count(console, table.record_count);
    if (more_than_capacity)
        console_write(console, "\nUsers.bbs has more than 800 records: only the first 800 take part in the draw.\n");
    return true;
}

bool write_user_table(Platform& platform, Console& console, const UserTable& table)
{
    const int file = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (file == NO_FILE) {
        console_write(console, "\nCan't open file USERS.BBS for writing");
        return false;
    }
    console_write(console, "\nWriting Updated USERS.BBS file to disk.");
    for (int i = 0; i < table.record_count; ++i) {
        if (!platform.file_write(file, table.slots[i].bytes, USER_RECORD_SIZE))
            return fail_write_back(platform, console, file);
    }
    if (!platform.file_sync(file))
        return fail_write_back(platform, console, file);
    if (!platform.file_close(file))
        return fail_write_back(platform, console, NO_FILE);
    return true;
}
