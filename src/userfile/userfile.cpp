#include "userfile/userfile.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr long long TABLE_BYTES = static_cast<long long>(USER_RECORD_SIZE) * USER_TABLE_CAPACITY;

void show_record_count(Console& console, int record_count)
{
    char message[80];
    (void)std::snprintf(message, sizeof message, "\n\nRead %d records from Users.bbs into memory.\n", record_count);
    console_write(console, message);
}

void show_read_failure(Console& console)
{
    console_set_color(console, COLOR_ALARM);
    console_write(console, "\nError reading USERS.BBS file.\n");
}

bool level_changed(const UserTable& table, int i)
{
    return record_seclvl(table.slots[i]) != table.loaded_seclvl[i];
}

long long level_offset(int record)
{
    return static_cast<long long>(record) * static_cast<long long>(USER_RECORD_SIZE) +
           static_cast<long long>(SECLVL_OFFSET);
}

bool write_level(Platform& platform, int file, int record, std::int16_t level)
{
    UserRecord scratch{};
    set_record_seclvl(scratch, level);
    return platform.file_write_at(file, level_offset(record), scratch.bytes + SECLVL_OFFSET, 2);
}

// After a failure: the records before `end` that the night changed get their
// loaded levels back, so the file holds none of the night's levels. Best
// effort; the night reports the failure either way.
void put_back_loaded_levels(Platform& platform, int file, const UserTable& table, int end)
{
    for (int i = 0; i < end; ++i) {
        if (level_changed(table, i))
            (void)write_level(platform, file, i, table.loaded_seclvl[i]);
    }
    (void)platform.file_sync(file);
}

bool fail_write_back(Console& console)
{
    console_write(console, "\nError writing USERS.BBS file to disk.\n");
    return false;
}

// The BBS may have shortened the file since the load; a positioned write
// past its end would make it grow back with a hole.
bool changed_records_lie_within(const UserTable& table, long long length)
{
    for (int i = table.record_count - 1; i >= 0; --i) {
        if (level_changed(table, i))
            return static_cast<long long>(i + 1) * static_cast<long long>(USER_RECORD_SIZE) <= length;
    }
    return true;
}

bool any_level_changed(const UserTable& table)
{
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i))
            return true;
    }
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

bool backup_user_file(Platform& platform, Console& console)
{
    console_write(console, "\nMaking Backup of USERS.BBS ...");
    char line[COMMAND_LINE_CAPACITY];
    if (!platform.copy_command(USER_FILE_NAME, BACKUP_FILE_NAME, line, sizeof line))
        return false;
    return platform.run_shell_command(line) == 0;  // the interpreter reports the copy itself
}

void show_backup_failure(Console& console)
{
    console_set_color(console, COLOR_ALARM);
    console_write(console, "\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was changed.\n");
}

bool load_user_table(Platform& platform, Console& console, UserTable& table)
{
    const int file = platform.file_open(USER_FILE_NAME, FILE_READ);
    if (file == NO_FILE) {
        console_set_color(console, COLOR_ALARM);
        console_write(console, "\nCan't open file users.bbs for reading.\n");
        return false;
    }

    // One read for the whole table; a full table asks once more whether the
    // file holds an 801st record, into a scratch record, never a slot.
    const long long got = platform.file_read(file, table.slots, static_cast<std::size_t>(TABLE_BYTES));
    long long more = 0;
    if (got == TABLE_BYTES) {
        UserRecord spare;
        more = platform.file_read(file, spare.bytes, USER_RECORD_SIZE);
    }
    (void)platform.file_close(file);  // read only: nothing of ours to lose
    if (got < 0 || more < 0) {
        show_read_failure(console);
        return false;
    }

    table.record_count = static_cast<int>(got / static_cast<long long>(USER_RECORD_SIZE));
    const auto part = static_cast<std::size_t>(got % static_cast<long long>(USER_RECORD_SIZE));
    if (part > 0)
        std::memset(table.slots[table.record_count].bytes, 0, part);  // a part-record is no record
    for (int i = 0; i < table.record_count; ++i)
        table.loaded_seclvl[i] = record_seclvl(table.slots[i]);

    show_record_count(console, table.record_count);
    if (more == static_cast<long long>(USER_RECORD_SIZE))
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
    if (!any_level_changed(table)) {
        (void)platform.file_close(file);  // nothing was written
        return true;
    }

    const long long length = platform.file_length(file);
    if (length < 0) {
        (void)platform.file_close(file);  // nothing was written
        return fail_write_back(console);
    }
    if (!changed_records_lie_within(table, length)) {
        (void)platform.file_close(file);  // nothing was written
        console_write(console, "\nUSERS.BBS has become shorter since it was read: no level was written.\n");
        return false;
    }

    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i) && !write_level(platform, file, i, record_seclvl(table.slots[i]))) {
            put_back_loaded_levels(platform, file, table, i + 1);  // this one may be torn
            (void)platform.file_close(file);  // already failing; the message says it
            return fail_write_back(console);
        }
    }
    if (!platform.file_sync(file)) {
        put_back_loaded_levels(platform, file, table, table.record_count);
        (void)platform.file_close(file);  // already failing; the message says it
        return fail_write_back(console);
    }
    if (!platform.file_close(file)) {
        // The descriptor is gone, whatever became of what it wrote: reopen
        // to put the loaded levels back.
        const int again = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
        if (again != NO_FILE) {
            put_back_loaded_levels(platform, again, table, table.record_count);
            (void)platform.file_close(again);  // already failing; the message says it
        }
        return fail_write_back(console);
    }
    return true;
}
