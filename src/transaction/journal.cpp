#include "transaction/journal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>

namespace {

constexpr char HEADER[] = "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back";
constexpr char END[] = "end";

void append(JournalText& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append(JournalText& text, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int size = std::vsnprintf(text.bytes + text.size, sizeof text.bytes - text.size, format, arguments);
    va_end(arguments);
    if (size > 0)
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

bool read_identity(const char*& p, FileIdentity& identity)
{
    constexpr unsigned long long ANY = ~0ULL;
    return read_journal_number(p, 0, ANY, nullptr, &identity.device) &&
           read_journal_number(p, 0, ANY, nullptr, &identity.number);
}

// No log is a petabyte long: the sums of lengths stay far from overflow.
bool read_length(const char*& p, long long& length)
{
    return read_journal_number(p, 0, 1ULL << 50U, &length, nullptr);
}

bool read_checksum(const char*& p, std::uint64_t& checksum)
{
    if (*p != ' ')
        return false;
    ++p;
    checksum = 0;
    int digits = 0;
    for (; digits < 16; ++digits, ++p) {
        const char c = *p;
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0)
            return false;
        checksum = (checksum << 4U) | static_cast<std::uint64_t>(value);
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
    if (!read_record_number(p, entry.record) || !read_level_number(p, entry.loaded) ||
        !read_level_number(p, entry.written) || !read_checksum(p, entry.checksum) || *p != '\0')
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
    return p != nullptr && read_identity(p, journal.users) && *p == '\0';
}

bool parse_log_line(const char* line, Journal& journal)
{
    const char* p = after_word(line, "log");
    return p != nullptr && read_identity(p, journal.log) && read_length(p, journal.log_length) &&
           read_length(p, journal.log_appended) && read_length(p, journal.log_ctrl_z) && *p == '\0';
}

// The n-th line of the journal, counting from 0, up to its end line.
bool parse_line(int n, const char* line, Journal& journal)
{
    switch (n) {
    case 0:
        return std::strcmp(line, HEADER) == 0;
    case 1:
        return parse_night_line(line, journal);
    case 2:
        return parse_users_line(line, journal);
    case 3:
        return parse_log_line(line, journal);
    default:
        return parse_level_line(line, journal);
    }
}

// Whether a line cut short could be the start of the n-th line of a
// journal: its word so far, or its word and then blanks, digits, signs and
// the characters of the stamps.
bool could_begin_line(int n, const char* line)
{
    if (n == 0)
        return std::strncmp(HEADER, line, std::strlen(line)) == 0;
    const char* const words[] = {"night", "users", "log"};
    const char* word = n <= 3 ? words[n - 1] : std::strncmp(line, "e", 1) == 0 ? END : "level";
    const std::size_t length = std::strlen(word);
    if (std::strncmp(line, word, std::min(length, std::strlen(line))) != 0)
        return false;
    for (const char* p = line + std::min(length, std::strlen(line)); *p != '\0'; ++p) {
        const bool allowed = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || *p == ' ' || *p == '-' ||
                             *p == '/' || *p == ':';
        if (!allowed)
            return false;
    }
    return true;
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
    if (std::memchr(at, '\0', static_cast<std::size_t>(stop - at)) != nullptr)
        return false;  // no text of ours holds a NUL
    while (stop > at && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t'))
        --stop;
    const auto length = static_cast<std::size_t>(stop - at);
    if (length >= capacity)
        return false;
    std::memcpy(line, at, length);
    line[length] = '\0';
    return true;
}

}  // namespace

std::uint64_t record_checksum(const UserRecord& record)
{
    return std::accumulate(std::begin(record.bytes), std::end(record.bytes), std::uint64_t{14695981039346656037ULL},
                           [](std::uint64_t hash, unsigned char byte) { return (hash ^ byte) * 1099511628211ULL; });
}

void format_journal(const Journal& journal, JournalText& text)
{
    text.size = 0;
    append(text, "%s\nnight %s\n", HEADER, journal.night);
    append(text, "users %llu %llu\n", journal.users.device, journal.users.number);
    append(text, "log %llu %llu %lld %lld %lld\n", journal.log.device, journal.log.number, journal.log_length,
           journal.log_appended, journal.log_ctrl_z);
    for (int i = 0; i < journal.count; ++i) {
        const JournalEntry& entry = journal.entries[i];
        append(text, "level %d %d %d %016llx\n", entry.record, entry.loaded, entry.written,
               static_cast<unsigned long long>(entry.checksum));
    }
    append(text, "%s\n", END);
}

JournalParse parse_journal(const char* text, std::size_t size, Journal& journal)
{
    journal = Journal{};
    const char* at = text;
    const char* const end = text + size;
    for (int n = 0; at < end; ++n) {
        const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        char line[160];
        if (!take_line(at, feed != nullptr ? feed : end, line, sizeof line))
            return JOURNAL_DAMAGED;
        if (n > 3 && std::strcmp(line, END) == 0)
            return feed == nullptr || only_trailing_blanks(feed + 1, end) ? JOURNAL_PARSED : JOURNAL_DAMAGED;
        if (feed == nullptr) {
            // Cut short in its last line: the night stopped while it wrote
            // the journal, in one write, before any level. A line that could
            // not begin a journal's line is no journal of ours.
            return could_begin_line(n, line) ? JOURNAL_INCOMPLETE : JOURNAL_DAMAGED;
        }
        if (!parse_line(n, line, journal))
            return JOURNAL_DAMAGED;
        at = feed + 1;
    }
    return JOURNAL_INCOMPLETE;  // every line whole and right, and no end line yet
}
