#include "userfile/userfile.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr long long TABLE_BYTES = static_cast<long long>(USER_RECORD_SIZE) * USER_TABLE_CAPACITY;
constexpr auto RECORD_BYTES = static_cast<long long>(USER_RECORD_SIZE);

void show_record_count(Console& console, int record_count)
{
    char message[80];
    (void)std::snprintf(message, sizeof message, "\n\nRead %d records from Users.bbs into memory.\n", record_count);
    console_write(console, message);
}

void show_part_record(Console& console, const char* user_file, long long bytes)
{
    // The three choices keep the grammar right: 1 gives "1 byte that makes no whole record: it is
    // left alone", 84 gives "84 bytes that make".
    char message[NAME_CAPACITY + 120];
    (void)std::snprintf(message, sizeof message, "%s ends in %lld byte%s that make%s no whole record: %s left alone.\n",
                        user_file, bytes, bytes == 1 ? "" : "s", bytes == 1 ? "s" : "", bytes == 1 ? "it is" : "they are");
    console_say(console, message);
}

// The record as the load read it: its level as loaded, whatever the draw
// made of it since.
bool record_as_loaded(const UserTable& table, int i, const UserRecord& found)
{
    // Works on a copy, because putting the loaded level back into the slot itself would erase the
    // change still to be written.
    UserRecord loaded = table.slots[i];
    set_record_seclvl(loaded, table.loaded_seclvl[i]);
    return std::memcmp(loaded.bytes, found.bytes, USER_RECORD_SIZE) == 0;
}

}  // namespace

void show_read_failure(Console& console, const FailureReason& reason)
{
    console_set_color(console, COLOR_ALARM);
    console_say(console, "\nError reading USERS.BBS file.\n");
    console_write_reason(console, USER_FILE_NAME, reason);
}

void show_cannot_read(Console& console, const FailureReason& reason)
{
    console_set_color(console, COLOR_ALARM);
    console_write(console, "\nCan't open file users.bbs for reading.\n");
    console_write_reason(console, USER_FILE_NAME, reason);
}

std::int16_t record_seclvl(const UserRecord& record)
{
    const auto low = static_cast<std::uint16_t>(record.bytes[SECLVL_OFFSET]);
    const auto high = static_cast<std::uint16_t>(record.bytes[SECLVL_OFFSET + 1]);
    // Low byte first, whatever the machine's own order: bytes 0x2C 0x01 give 300, and 0xFF 0xFF
    // give -1 through the signed cast.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8U)));
}

void set_record_seclvl(UserRecord& record, std::int16_t level)
{
    const auto pattern = static_cast<std::uint16_t>(level);
    record.bytes[SECLVL_OFFSET] = static_cast<unsigned char>(pattern & 0xFFU);
    record.bytes[SECLVL_OFFSET + 1] = static_cast<unsigned char>(pattern >> 8U);
}

bool level_changed(const UserTable& table, int record)
{
    return record_seclvl(table.slots[record]) != table.loaded_seclvl[record];
}

long long level_offset(int record)
{
    // Record 2 has its level at 2 * 158 + 132 = 448.
    return static_cast<long long>(record) * RECORD_BYTES + static_cast<long long>(SECLVL_OFFSET);
}

RecordRead read_user_record(Platform& platform, int file, int record, UserRecord& found, FailureReason& why)
{
    const Amount got = platform.file_read_at(file, record * RECORD_BYTES, found.bytes, USER_RECORD_SIZE);
    if (got.bytes < 0) {
        why = got.reason;
        return RECORD_FAILED;
    }
    // A short read counts as absent, even if some bytes arrived; found may then hold part of a
    // record and must not be used.
    return got.bytes < RECORD_BYTES ? RECORD_ABSENT : RECORD_READ;
}

Done read_user_table(Platform& platform, int file, UserTable& table, UserFileRead& read)
{
    // One read for the whole table; a full table asks once more whether the
    // file holds an 801st record, into a scratch record, never a slot.
    read = UserFileRead{};
    // The slots lie back to back without padding, so one read of 126400 bytes can fill them all. A
    // failure further down returns with slots already overwritten but record_count not yet set:
    // the table is then unusable.
    const Amount got = platform.file_read_at(file, 0, table.slots, static_cast<std::size_t>(TABLE_BYTES));
    if (got.bytes < 0)
        return {false, got.reason};
    if (got.bytes == TABLE_BYTES) {
        UserRecord spare;
        const Amount more = platform.file_read_at(file, TABLE_BYTES, spare.bytes, USER_RECORD_SIZE);
        if (more.bytes < 0)
            return {false, more.reason};
        read.more = more.bytes;
    }
    const Amount length = platform.file_length(file);
    if (length.bytes < 0)
        return {false, length.reason};
    read.length = length.bytes;
    const Done identified = platform.file_identity(file, table.identity);
    if (!identified.ok)
        return identified;
    // A file of 400 bytes gives 2 records and a part of 84.
    table.record_count = static_cast<int>(got.bytes / RECORD_BYTES);
    read.part = got.bytes % RECORD_BYTES;
    // A part means fewer than 800 whole records were read, so the slot at record_count exists.
    // Clearing it keeps the fragment from passing for a user.
    if (read.part > 0)
        std::memset(table.slots[table.record_count].bytes, 0, static_cast<std::size_t>(read.part));  // no record
    // From here on level_changed is false for every loaded record, until a slot's level is
    // altered.
    for (int i = 0; i < table.record_count; ++i)
        table.loaded_seclvl[i] = record_seclvl(table.slots[i]);
    return {true, {}};
}

void show_user_table(Platform& platform, Console& console, const UserTable& table, const UserFileRead& read)
{
    show_record_count(console, table.record_count);
    // With a full table, what the 801st read found: a part-record too.
    if (read.part > 0 || (read.more > 0 && read.more < RECORD_BYTES)) {
        char spelt[NAME_CAPACITY];
        platform.file_spelling(USER_FILE_NAME, spelt, sizeof spelt);
        // At most one of the two is set: more is read only when the table is full, and a full
        // table leaves no part.
        show_part_record(console, spelt, read.part > 0 ? read.part : read.more);
    }
    if (read.more == RECORD_BYTES)
        console_say(console, "\nUsers.bbs has more than 800 records: only the first 800 take part in the draw.\n");
}

bool load_user_table(Platform& platform, Console& console, UserTable& table)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_READ);
    if (opened.file == NO_FILE) {
        show_cannot_read(console, opened.reason);
        return false;
    }
    UserFileRead read;
    // The result is checked only after the close, so a failed read does not leave the file open.
    const Done done = read_user_table(platform, opened.file, table, read);
    (void)platform.file_close(opened.file);  // read only: nothing of ours to lose
    if (!done.ok) {
        show_read_failure(console, done.reason);
        return false;
    }
    show_user_table(platform, console, table, read);
    return true;
}

UserFileCheck user_file_state(Platform& platform, int file, const UserTable& table)
{
    FileIdentity identity{};
    const Done identified = platform.file_identity(file, identity);
    if (!identified.ok)
        return {USER_FILE_UNREADABLE, identified.reason};
    // The BBS wrote a new file and renamed it into place: before this open,
    // or since.
    char spelt[NAME_CAPACITY];
    platform.file_spelling(USER_FILE_NAME, spelt, sizeof spelt);
    if (!(identity == table.identity))
        return {USER_FILE_CHANGED, {}};
    const Done named = platform.file_names_open(spelt, file);
    if (!named.ok)
        return {USER_FILE_CHANGED, named.reason};
    // The whole record, not only its level: a BBS that packs the file in
    // place moves the next user into the place, often at the same level.
    for (int i = 0; i < table.record_count; ++i) {
        if (!level_changed(table, i))
            continue;
        UserRecord found{};
        const Amount got = platform.file_read_at(file, static_cast<long long>(i) * RECORD_BYTES, found.bytes,
                                                 USER_RECORD_SIZE);
        if (got.bytes < 0)
            return {USER_FILE_UNREADABLE, got.reason};
        if (got.bytes < RECORD_BYTES || !record_as_loaded(table, i, found))
            return {USER_FILE_CHANGED, {}, i};
    }
    return {USER_FILE_UNCHANGED, {}};
}

Done write_changed_levels(Platform& platform, int file, const UserTable& table, int& failed)
{
    // Stays -1 when every write succeeds. On a failure the records before failed are already
    // written and those after it are untouched, which tells the caller how far a put-back must
    // reach.
    failed = -1;
    for (int i = 0; i < table.record_count; ++i) {
        if (!level_changed(table, i))
            continue;
        const Done written = write_level(platform, file, i, record_seclvl(table.slots[i]));
        if (!written.ok) {
            failed = i;
            return written;
        }
    }
    return {true, {}};
}

Done write_level(Platform& platform, int file, int record, std::int16_t level)
{
    // The scratch record only serves to encode the level in file order. Its other bytes are zeros
    // and must not reach the file, so the write below sends just the two at SECLVL_OFFSET.
    UserRecord scratch{};
    set_record_seclvl(scratch, level);
    return platform.file_write_at(file, level_offset(record), scratch.bytes + SECLVL_OFFSET, 2);
}
