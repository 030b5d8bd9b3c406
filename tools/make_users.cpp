// make-users FILE COUNT LEVEL [NUMBER=LEVEL ...]
// Writes a synthetic user file of COUNT records at LEVEL, with the records
// named by NUMBER (counting from 0) at levels of their own.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "synthetic_users.h"

namespace {

constexpr int MAX_OWN_LEVELS = 64;

int usage()
{
    std::fputs("usage: make-users FILE COUNT LEVEL [NUMBER=LEVEL ...]\n", stderr);
    return 2;
}

// Succeeds only if digits were read, stop comes right after them and the value lies within low to
// high. strtol clamps an overflowing number, which then fails the range test.
bool parse_number(const char* text, char stop, long low, long high, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == stop && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv)
{
    long count = 0;
    long level = 0;
    if (argc < 4 || argc - 4 > MAX_OWN_LEVELS || !parse_number(argv[2], '\0', 0, 100000, count) ||
        !parse_number(argv[3], '\0', -32768, 65535, level))
        return usage();
    long numbers[MAX_OWN_LEVELS];
    long levels[MAX_OWN_LEVELS];
    const int own = argc - 4;
    for (int a = 0; a < own; ++a) {
        const char* equals = std::strchr(argv[a + 4], '=');
        // For 5=200 this gives record 5 level 200. Every argument is parsed before fopen, so a bad
        // one leaves an existing FILE untouched.
        if (equals == nullptr || !parse_number(argv[a + 4], '=', 0, 100000, numbers[a]) ||
            !parse_number(equals + 1, '\0', -32768, 65535, levels[a]))
            return usage();
    }

    FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = true;
    for (long i = 0; i < count && written; ++i) {
        long record_level = level;
        for (int a = 0; a < own; ++a) {
            // With no break, the last of several entries for one record wins; a NUMBER at or past
            // COUNT matches nothing.
            if (numbers[a] == i)
                record_level = levels[a];
        }
        UserRecord record;
        // Levels above 32767 wrap to negative in the cast: 65535 is passed on as -1.
        make_synthetic_record(static_cast<int>(i), static_cast<std::int16_t>(record_level), record);
        written = std::fwrite(record.bytes, USER_RECORD_SIZE, 1, file) == 1;
    }
    // fclose is tested first so that it runs even after a failed write; it can also report a late
    // flush error.
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
