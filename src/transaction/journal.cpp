#include "transaction/journal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <numeric>

namespace {

constexpr char HEADER[] = "prandel journal 4: a night writing USERS.BBS and veskaro.log; the next night puts them back";
constexpr char HEADER_3[] = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night puts them back";
constexpr char LEVELS_HEADER[] =
    "prandel levels 4: the last night in veskaro.log and its levels; there is no night to undo";
constexpr char HEADER_2[] = "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back";
constexpr char END[] = "end";
constexpr std::size_t LINE_CAPACITY = LEVEL_LINE_ROOM + 40;

void append(JournalText& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line that does not fit leaves the text full, so that the journal is
// never written cut short (format_journal says so), and no later append
// writes past its end.
void append(JournalText& text, const char* format, ...)
{
    const std::size_t room = sizeof text.bytes - text.size;
    if (room == 0)
        return;
    va_list arguments;
    va_start(arguments, format);
    const int size = std::vsnprintf(text.bytes + text.size, room, format, arguments);
    va_end(arguments);
    if (size < 0 || static_cast<std::size_t>(size) >= room)
        text.size = sizeof text.bytes;
    else
        text.size += static_cast<std::size_t>(size);
}

// The numbers of a journal line: decimal, one optional minus, within their
// range, each after exactly one blank.
bool read_journal_number(const char*& p, long long low, unsigned long long high, long long* value,
                         unsigned long long* unsigned_value)
{
    if (*p != ' ')
        return false;
    ++p;
    const bool negative = *p == '-';
    if (negative && low >= 0)
        return false;
    if (negative)
        ++p;
    const unsigned long long limit = negative ? static_cast<unsigned long long>(-(low + 1)) + 1 : high;
    if (*p < '0' || *p > '9')
        return false;
    unsigned long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<unsigned long long>(*p - '0');
        if (digit > limit || magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (unsigned_value != nullptr)
        *unsigned_value = magnitude;
    if (value != nullptr)
        *value = negative ? -static_cast<long long>(magnitude - 1) - 1 : static_cast<long long>(magnitude);
    return true;
}

// A file number; version 2 gave the device's number before it, which is
// read and not kept.
bool read_file_number(const char*& p, int version, unsigned long long& number)
{
    constexpr unsigned long long ANY = ~0ULL;
    unsigned long long device = 0;
    return (version >= 3 || read_journal_number(p, 0, ANY, nullptr, &device)) &&
           read_journal_number(p, 0, ANY, nullptr, &number);
}

// No log is a petabyte long: the sums of lengths stay far from overflow.
bool read_length(const char*& p, long long& length)
{
    return read_journal_number(p, 0, 1ULL << 50U, &length, nullptr);
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool read_checksum(const char*& p, std::uint64_t& checksum)
{
    if (*p != ' ')
        return false;
    ++p;
    checksum = 0;
    for (int digits = 0; digits < 16; ++digits, ++p) {
        const int value = hex_digit(*p);
        if (value < 0)
            return false;
        checksum = (checksum << 4U) | static_cast<std::uint64_t>(value);
    }
    return true;
}

// A neighbour's checksum, or "-" where there is none.
bool read_neighbour(const char*& p, std::uint64_t& checksum)
{
    if (p[0] == ' ' && p[1] == '-') {
        p += 2;
        checksum = NO_NEIGHBOUR;
        return true;
    }
    return read_checksum(p, checksum);
}

// The bytes the night appends to the log, two hex digits each.
bool read_appended(const char*& p, Journal& journal)
{
    if (*p != ' ')
        return false;
    ++p;
    journal.log_appended = 0;
    for (; hex_digit(p[0]) >= 0 && hex_digit(p[1]) >= 0; p += 2) {
        if (journal.log_appended == static_cast<long long>(sizeof journal.log_text))
            return false;
        journal.log_text[journal.log_appended++] = static_cast<unsigned char>(hex_digit(p[0]) * 16 + hex_digit(p[1]));
    }
    return journal.log_appended > 0;
}

// The record's bytes as the night writes them, two hex digits each.
bool read_record_bytes(const char*& p, UserRecord& record)
{
    if (*p != ' ')
        return false;
    ++p;
    for (unsigned char& byte : record.bytes) {
        if (hex_digit(p[0]) < 0 || hex_digit(p[1]) < 0)
            return false;
        byte = static_cast<unsigned char>(hex_digit(p[0]) * 16 + hex_digit(p[1]));
        p += 2;
    }
    return true;
}

bool read_level_number(const char*& p, std::int16_t& level)
{
    long long value = 0;
    if (!read_journal_number(p, -32768, 32767, &value, nullptr))
        return false;
    level = static_cast<std::int16_t>(value);
    return true;
}

bool read_record_number(const char*& p, int& record)
{
    long long value = 0;
    if (!read_journal_number(p, 0, USER_TABLE_CAPACITY - 1, &value, nullptr))
        return false;
    record = static_cast<int>(value);
    return true;
}

// The line's word, and the numbers after it.
const char* after_word(const char* line, const char* word)
{
    const std::size_t length = std::strlen(word);
    return std::strncmp(line, word, length) == 0 ? line + length : nullptr;
}

bool parse_level_line(const char* line, Journal& journal)
{
    const char* p = after_word(line, "level");
    if (p == nullptr || journal.count == USER_TABLE_CAPACITY)
        return false;
    JournalEntry& entry = journal.entries[journal.count];
    std::memset(&entry, 0, sizeof entry);  // a version's line leaves the others' fields unset
    if (!read_record_number(p, entry.record) || !read_level_number(p, entry.loaded) ||
        !read_level_number(p, entry.written))
        return false;
    if (journal.version >= 4) {
        // The level in the bytes is the one the night writes: a line that
        // says otherwise is not one this program wrote.
        if (!read_record_bytes(p, entry.bytes) || record_seclvl(entry.bytes) != entry.written)
            return false;
    } else if (!read_checksum(p, entry.checksum) ||
               (journal.version >= 3 && (!read_neighbour(p, entry.before) || !read_neighbour(p, entry.after)))) {
        return false;
    }
    if (*p != '\0')
        return false;
    ++journal.count;
    return true;
}

bool parse_night_line(const char* line, Journal& journal)
{
    const char* night = after_word(line, "night ");
    if (night == nullptr || std::strlen(night) >= sizeof journal.night)
        return false;
    std::memcpy(journal.night, night, std::strlen(night) + 1);
    return true;
}

bool parse_users_line(const char* line, Journal& journal)
{
    const char* p = after_word(line, "users");
    return p != nullptr && read_file_number(p, journal.version, journal.users_file) && *p == '\0';
}

bool parse_log_line(const char* line, Journal& journal)
{
    const char* p = after_word(line, "log");
    if (p == nullptr || !read_file_number(p, journal.version, journal.log_file) || !read_length(p, journal.log_length))
        return false;
    if (journal.version >= 3) {
        if (!read_length(p, journal.log_ctrl_z) || !read_appended(p, journal))
            return false;
        journal.log_made = journal.version >= 4 && std::strcmp(p, " new") == 0;
        return *p == '\0' || journal.log_made;
    }
    // Version 2 gave the appended bytes' count alone, then the Ctrl-Zs.
    return read_length(p, journal.log_appended) && read_length(p, journal.log_ctrl_z) && *p == '\0';
}

bool parse_before_line(const char* line, Journal& journal)
{
    const char* before = after_word(line, "before ");
    if (before == nullptr || std::strlen(before) >= sizeof journal.before)
        return false;
    if (std::strcmp(before, "-") != 0)
        std::memcpy(journal.before, before, std::strlen(before) + 1);
    return true;
}

bool parse_header(const char* line, Journal& journal)
{
    journal.version = std::strcmp(line, HEADER) == 0     ? 4
                      : std::strcmp(line, HEADER_3) == 0 ? 3
                      : std::strcmp(line, HEADER_2) == 0 ? 2
                                                         : 0;
    return journal.version != 0;
}

// The lines before the first level line.
int head_lines(const Journal& journal)
{
    return journal.version >= 4 ? 5 : 4;
}

// The n-th line of the journal, counting from 0, up to its end line.
bool parse_line(int n, const char* line, Journal& journal)
{
    if (n == 0)
        return parse_header(line, journal);
    if (n == 1)
        return parse_night_line(line, journal);
    if (journal.version >= 4 && n == 2)
        return parse_before_line(line, journal);
    switch (n - head_lines(journal) + 4) {
    case 2:
        return parse_users_line(line, journal);
    case 3:
        return parse_log_line(line, journal);
    default:
        return parse_level_line(line, journal);
    }
}

// What an editor on DOS may leave at the end: blank lines, a Ctrl-Z.
bool only_trailing_blanks(const char* at, const char* end)
{
    for (; at < end; ++at) {
        if (*at != '\r' && *at != '\n' && *at != ' ' && *at != '\t' && *at != 0x1A)
            return false;
    }
    return true;
}

// One line from at, without its line end and trailing blanks; false when it
// does not fit.
bool take_line(const char* at, const char* stop, char* line, std::size_t capacity)
{
    while (stop > at && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t'))
        --stop;
    const auto length = static_cast<std::size_t>(stop - at);
    if (length >= capacity)
        return false;
    std::memcpy(line, at, length);
    line[length] = '\0';
    return true;
}

// Whether the text has a line that is its end line.
bool has_end_line(const char* text, std::size_t size)
{
    const char* const end = text + size;
    for (const char* at = text; at < end;) {
        const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const char* stop = feed != nullptr ? feed : end;
        char line[LINE_CAPACITY];
        if (take_line(at, stop, line, sizeof line) && std::strcmp(line, END) == 0)
            return true;
        at = stop + 1;
    }
    return false;
}

}  // namespace

std::uint64_t record_checksum(const UserRecord& record)
{
    return std::accumulate(std::begin(record.bytes), std::end(record.bytes), std::uint64_t{14695981039346656037ULL},
                           [](std::uint64_t hash, unsigned char byte) { return (hash ^ byte) * 1099511628211ULL; });
}

std::uint64_t neighbour_checksum(const UserRecord& record)
{
    UserRecord without_level = record;
    set_record_seclvl(without_level, 0);
    return record_checksum(without_level);
}

bool holds_entry_user(const Journal& journal, const JournalEntry& entry, const UserRecord& found)
{
    if (journal.version < 4) {
        UserRecord at_written = found;
        set_record_seclvl(at_written, entry.written);
        return record_checksum(at_written) == entry.checksum;
    }
    return std::memcmp(found.bytes, entry.bytes.bytes, SECLVL_OFFSET) == 0 &&
           std::memcmp(found.bytes + SECLVL_OFFSET + 2, entry.bytes.bytes + SECLVL_OFFSET + 2,
                       USER_RECORD_SIZE - SECLVL_OFFSET - 2) == 0;
}

bool format_journal(const Journal& journal, JournalText& text)
{
    text.size = 0;
    append(text, "%s\nnight %s\nbefore %s\n", HEADER, journal.night, journal.before[0] != '\0' ? journal.before : "-");
    append(text, "users %llu\n", journal.users_file);
    append(text, "log %llu %lld %lld ", journal.log_file, journal.log_length, journal.log_ctrl_z);
    for (long long i = 0; i < journal.log_appended && i < static_cast<long long>(sizeof journal.log_text); ++i)
        append(text, "%02x", static_cast<unsigned>(journal.log_text[i]));
    append(text, journal.log_made ? " new\n" : "\n");
    for (int i = 0; i < journal.count; ++i) {
        const JournalEntry& entry = journal.entries[i];
        append(text, "level %d %d %d ", entry.record, entry.loaded, entry.written);
        for (const unsigned char byte : entry.bytes.bytes)
            append(text, "%02x", static_cast<unsigned>(byte));
        append(text, "\n");
    }
    append(text, "%s\n", END);
    return text.size < sizeof text.bytes;
}

void clear_journal(Journal& journal)
{
    std::memset(&journal, 0, offsetof(Journal, entries));
    journal.count = 0;
}

JournalParse parse_journal(const char* text, std::size_t size, Journal& journal)
{
    clear_journal(journal);
    // The journal is synced before any level is written: one that a lost
    // write left zeros in, or that never got its end line, had nothing
    // written under it, whatever else it holds.
    if (std::memchr(text, '\0', size) != nullptr || !has_end_line(text, size))
        return JOURNAL_INCOMPLETE;
    const char* at = text;
    const char* const end = text + size;
    for (int n = 0; at < end; ++n) {
        const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        char line[LINE_CAPACITY];
        if (!take_line(at, feed != nullptr ? feed : end, line, sizeof line))
            return JOURNAL_DAMAGED;
        if (n >= head_lines(journal) && std::strcmp(line, END) == 0)
            return feed == nullptr || only_trailing_blanks(feed + 1, end) ? JOURNAL_PARSED : JOURNAL_DAMAGED;
        if (feed == nullptr || !parse_line(n, line, journal))
            return JOURNAL_DAMAGED;
        at = feed + 1;
    }
    return JOURNAL_DAMAGED;  // its end line came too early
}

namespace {

// A level as describe_night writes it: a decimal of 16 bits, signed.
bool read_night_level(const char*& p, std::int16_t& level)
{
    const bool negative = *p == '-';
    if (negative)
        ++p;
    long value = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9' && value <= 32768; ++p)
        value = value * 10 + (*p - '0');
    if (p == digits || value > (negative ? 32768 : 32767))
        return false;
    level = static_cast<std::int16_t>(negative ? -value : value);
    return true;
}

// Line n of text, without its line end, into line; false when there is
// no such whole line.
bool head_line(const char* text, std::size_t size, int n, char* line, std::size_t capacity)
{
    std::size_t at = 0;
    for (; n > 0 && at < size; ++at) {
        if (text[at] == '\n')
            --n;
    }
    std::size_t end = at;
    while (end < size && text[end] != '\n')
        ++end;
    if (n > 0 || end == size)
        return false;
    std::size_t length = end - at;
    if (length > 0 && text[end - 1] == '\r')
        --length;
    if (length >= capacity)
        return false;
    std::memcpy(line, text + at, length);
    line[length] = '\0';
    return true;
}

}  // namespace

bool parse_journal_night(const char* text, std::size_t size, JournalNight& night)
{
    char line[160];
    if (!head_line(text, size, 0, line, sizeof line))
        return false;
    bool known = false;
    for (const char* header : {HEADER, HEADER_3, HEADER_2, LEVELS_HEADER})
        known = known || std::strcmp(line, header) == 0;
    if (!known)
        return false;
    if (!head_line(text, size, 1, line, sizeof line))
        return false;
    static const char SHAPE[] = "night 99/99/99 99:99:99 ";
    for (std::size_t i = 0; i < sizeof SHAPE - 1; ++i) {
        if (SHAPE[i] == '9' ? line[i] < '0' || line[i] > '9' : line[i] != SHAPE[i])
            return false;
    }
    const char* p = line + sizeof SHAPE - 1;
    std::int16_t old_level = 0;
    std::int16_t new_level = 0;
    if (!read_night_level(p, old_level) || *p++ != ' ' || !read_night_level(p, new_level) || *p != '\0')
        return false;
    std::memcpy(night.date_stamp, line + 6, 8);
    night.date_stamp[8] = '\0';
    std::memcpy(night.time_stamp, line + 15, 8);
    night.time_stamp[8] = '\0';
    night.old_level = old_level;
    night.new_level = new_level;
    return true;
}

void format_levels_record(const char* night, LevelsRecord& record)
{
    const int size = std::snprintf(record.bytes, sizeof record.bytes, "%s\nnight %s\n%s\n", LEVELS_HEADER, night, END);
    record.size = size > 0 ? std::min(static_cast<std::size_t>(size), sizeof record.bytes - 1) : 0;
}

bool is_levels_record(const char* text, std::size_t size)
{
    char line[160];
    JournalNight night{};
    return head_line(text, size, 0, line, sizeof line) && std::strcmp(line, LEVELS_HEADER) == 0 &&
           parse_journal_night(text, size, night);
}
