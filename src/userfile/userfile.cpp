#include "userfile/userfile.h"

#include <cstdio>
#include <cstdlib>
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

// The journal: a header line, one line per changed record (its number, the
// level loaded, the level the night writes), and an end line. Plain text, so
// that an operator can read it; complete only with its end line, which goes
// out with the rest in one write before any level is written.
constexpr char JOURNAL_HEADER[] = "prandel journal: levels of USERS.BBS being written; the next night puts them back\n";
constexpr char JOURNAL_END[] = "end\n";
constexpr std::size_t JOURNAL_LINE_MAX = sizeof "799 -32768 -32768\n";

struct JournalText {
    char bytes[sizeof JOURNAL_HEADER + USER_TABLE_CAPACITY * JOURNAL_LINE_MAX + sizeof JOURNAL_END];
    std::size_t size;
};

struct JournalEntry {
    int record;
    std::int16_t loaded;
    std::int16_t written;
};

struct Journal {
    JournalEntry entries[USER_TABLE_CAPACITY];
    int count;
};

void append_text(JournalText& text, const char* piece, std::size_t size)
{
    std::memcpy(text.bytes + text.size, piece, size);
    text.size += size;
}

bool write_journal(Platform& platform, const UserTable& table)
{
    JournalText text{};
    append_text(text, JOURNAL_HEADER, sizeof JOURNAL_HEADER - 1);
    for (int i = 0; i < table.record_count; ++i) {
        if (!level_changed(table, i))
            continue;
        char line[JOURNAL_LINE_MAX + 8];
        const int size = std::snprintf(line, sizeof line, "%d %d %d\n", i, table.loaded_seclvl[i],
                                       record_seclvl(table.slots[i]));
        append_text(text, line, static_cast<std::size_t>(size));
    }
    append_text(text, JOURNAL_END, sizeof JOURNAL_END - 1);

    const int file = platform.file_open(JOURNAL_FILE_NAME, FILE_REWRITE);
    if (file == NO_FILE)
        return false;
    // Not synced: it guards against a night that is killed or fails, which
    // the page cache survives; a sync of a new file would cost more than the
    // rest of the night's file work together.
    const bool written = platform.file_write(file, text.bytes, text.size);
    const bool closed = platform.file_close(file);
    return written && closed;
}

bool parse_level_field(const char*& p, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(p, &end, 10);
    if (end == p || value < low || value > high)
        return false;
    p = end;
    return true;
}

// False for a journal without its end line: it was never complete, so no
// level of its night was written.
bool parse_journal(const char* text, Journal& journal)
{
    const std::size_t header = sizeof JOURNAL_HEADER - 1;
    if (std::strncmp(text, JOURNAL_HEADER, header) != 0)
        return false;
    const char* p = text + header;
    journal.count = 0;
    while (std::strcmp(p, JOURNAL_END) != 0) {
        long record = 0;
        long loaded = 0;
        long written = 0;
        if (journal.count == USER_TABLE_CAPACITY || !parse_level_field(p, 0, USER_TABLE_CAPACITY - 1, record) ||
            *p != ' ' || !parse_level_field(p, -32768, 32767, loaded) || *p != ' ' ||
            !parse_level_field(p, -32768, 32767, written) || *p++ != '\n')
            return false;
        journal.entries[journal.count++] =
            JournalEntry{static_cast<int>(record), static_cast<std::int16_t>(loaded), static_cast<std::int16_t>(written)};
    }
    return true;
}

// Puts back the loaded level of every journalled record that still holds
// the level its night wrote; one the BBS has changed since is left alone.
bool put_back_journal(Platform& platform, const Journal& journal)
{
    const int file = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (file == NO_FILE)
        return false;
    bool done = true;
    for (int i = 0; i < journal.count && done; ++i) {
        const JournalEntry& entry = journal.entries[i];
        UserRecord current{};
        const long long got = platform.file_read_at(file, level_offset(entry.record), current.bytes + SECLVL_OFFSET, 2);
        // A record the BBS has deleted since is not written back into being.
        if (got < 0)
            done = false;
        else if (got == 2 && record_seclvl(current) == entry.written)
            done = write_level(platform, file, entry.record, entry.loaded);
    }
    done = done && platform.file_sync(file);
    const bool closed = platform.file_close(file);
    return done && closed;
}

// After a failure: the records before `end` that the night changed get their
// loaded levels back and reach the disk, and the journal goes. Best effort:
// when this fails too, the journal stays for the next night to finish it.
void put_back_loaded_levels(Platform& platform, int file, const UserTable& table, int end)
{
    bool done = true;
    for (int i = 0; i < end; ++i) {
        if (level_changed(table, i))
            done = write_level(platform, file, i, table.loaded_seclvl[i]) && done;
    }
    if (platform.file_sync(file) && done)
        (void)platform.file_remove(JOURNAL_FILE_NAME);  // nothing of the night is left to put back
}

// The same once the file is closed: a failed close may leave anything on
// the disk, and a journal that cannot be removed would undo a whole night.
void reopen_and_put_back_loaded_levels(Platform& platform, const UserTable& table)
{
    const int file = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (file == NO_FILE)
        return;  // the journal stays for the next night
    put_back_loaded_levels(platform, file, table, table.record_count);
    (void)platform.file_close(file);  // already failing; the message says it
}

// The index of the first changed record whose write failed, or record_count.
int write_changed_levels(Platform& platform, int file, const UserTable& table)
{
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i) && !write_level(platform, file, i, record_seclvl(table.slots[i])))
            return i;
    }
    return table.record_count;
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
    char copy[64];
    if (!platform.file_create_temp(BACKUP_FILE_NAME, copy, sizeof copy))
        return false;
    char line[COMMAND_LINE_CAPACITY];
    // The interpreter reports the copy itself; the status says whether it is whole.
    if (platform.copy_command(USER_FILE_NAME, copy, line, sizeof line) && platform.run_shell_command(line) == 0 &&
        platform.file_replace(copy, BACKUP_FILE_NAME))
        return true;
    (void)platform.file_remove(copy);  // the night stops and says so either way
    return false;
}

bool recover_user_file(Platform& platform, Console& console)
{
    const int file = platform.file_open(JOURNAL_FILE_NAME, FILE_READ);
    if (file == NO_FILE)
        return true;  // the last night ended in order
    JournalText text{};
    const long long got = platform.file_read(file, text.bytes, sizeof text.bytes - 1);
    (void)platform.file_close(file);  // read only
    Journal journal{};
    bool recovered = got >= 0;
    if (recovered && parse_journal(text.bytes, journal)) {
        recovered = put_back_journal(platform, journal);
        if (recovered)
            console_write(console, "\nThe last night was stopped while it wrote USERS.BBS: its levels are put back.\n");
    }
    recovered = recovered && platform.file_remove(JOURNAL_FILE_NAME);
    if (!recovered) {
        console_set_color(console, COLOR_ALARM);
        console_write(console, "\nCould not put back the levels of the night that prandel.jnl lists: the night stopped.\n");
    }
    return recovered;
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
    if (!write_journal(platform, table)) {
        (void)platform.file_remove(JOURNAL_FILE_NAME);  // incomplete, and no level was written
        (void)platform.file_close(file);                // nothing was written
        return fail_write_back(console);
    }

    const int failed = write_changed_levels(platform, file, table);
    if (failed < table.record_count || !platform.file_sync(file)) {
        // A failed write may be torn: that record is put back too.
        put_back_loaded_levels(platform, file, table, failed < table.record_count ? failed + 1 : failed);
        (void)platform.file_close(file);  // already failing; the message says it
        return fail_write_back(console);
    }
    if (!platform.file_close(file) || !platform.file_remove(JOURNAL_FILE_NAME)) {
        reopen_and_put_back_loaded_levels(platform, table);
        return fail_write_back(console);
    }
    return true;
}
