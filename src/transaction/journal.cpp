#include "transaction/journal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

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

// One line of the text, without its LF or CR LF; false past the last.
struct Lines {
    const char* at;
    const char* end;
};

bool next_line(Lines& lines, char* line, std::size_t capacity)
{
    if (lines.at >= lines.end)
        return false;
    const auto* feed = static_cast<const char*>(std::memchr(lines.at, '\n', static_cast<std::size_t>(lines.end - lines.at)));
    const char* stop = feed != nullptr ? feed : lines.end;
    std::size_t length = static_cast<std::size_t>(stop - lines.at);
    if (length > 0 && lines.at[length - 1] == '\r')
        --length;
    const bool fits = length < capacity;
    if (fits) {
        std::memcpy(line, lines.at, length);
        line[length] = '\0';
    }
    lines.at = feed != nullptr ? feed + 1 : lines.end;
    return fits;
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

bool read_length(const char*& p, long long& length)
{
    return read_journal_number(p, 0, 0x7FFFFFFFFFFFFFFFULL, &length, nullptr);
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
        !read_level_number(p, entry.written) || *p != '\0')
        return false;
    ++journal.count;
    return true;
}

bool parse_heading(Lines& lines, Journal& journal)
{
    char line[160];
    if (!next_line(lines, line, sizeof line) || std::strcmp(line, HEADER) != 0)
        return false;
    const char* night = nullptr;
    if (!next_line(lines, line, sizeof line) || (night = after_word(line, "night ")) == nullptr ||
        std::strlen(night) >= sizeof journal.night)
        return false;
    std::memcpy(journal.night, night, std::strlen(night) + 1);
    const char* p = nullptr;
    if (!next_line(lines, line, sizeof line) || (p = after_word(line, "users")) == nullptr ||
        !read_identity(p, journal.users) || *p != '\0')
        return false;
    return next_line(lines, line, sizeof line) && (p = after_word(line, "log")) != nullptr &&
           read_identity(p, journal.log) && read_length(p, journal.log_length) &&
           read_length(p, journal.log_appended) && *p == '\0';
}

// Whether the text's last line is the end line.
bool ends_complete(const char* text, std::size_t size)
{
    std::size_t end = size;
    if (end > 0 && text[end - 1] == '\n')
        --end;
    if (end > 0 && text[end - 1] == '\r')
        --end;
    const std::size_t length = sizeof END - 1;
    return end >= length && std::memcmp(text + end - length, END, length) == 0 &&
           (end == length || text[end - length - 1] == '\n');
}

}  // namespace

void format_journal(const Journal& journal, JournalText& text)
{
    text.size = 0;
    append(text, "%s\nnight %s\n", HEADER, journal.night);
    append(text, "users %llu %llu\n", journal.users.device, journal.users.number);
    append(text, "log %llu %llu %lld %lld\n", journal.log.device, journal.log.number, journal.log_length,
           journal.log_appended);
    for (int i = 0; i < journal.count; ++i) {
        const JournalEntry& entry = journal.entries[i];
        append(text, "level %d %d %d\n", entry.record, entry.loaded, entry.written);
    }
    append(text, "%s\n", END);
}

JournalParse parse_journal(const char* text, std::size_t size, Journal& journal)
{
    if (!ends_complete(text, size))
        return JOURNAL_INCOMPLETE;
    journal = Journal{};
    Lines lines{text, text + size};
    if (!parse_heading(lines, journal))
        return JOURNAL_DAMAGED;
    char line[64];
    while (next_line(lines, line, sizeof line)) {
        if (std::strcmp(line, END) == 0)
            return lines.at == lines.end ? JOURNAL_PARSED : JOURNAL_DAMAGED;
        if (!parse_level_line(line, journal))
            return JOURNAL_DAMAGED;
    }
    return JOURNAL_DAMAGED;
}
