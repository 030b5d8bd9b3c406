// What the tests of a night among what is around it share: the night's
// command lines, the texts it stops with, the user it runs as where root
// gives the directory away, and the journal a killed night would have left.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.h"

inline const std::vector<std::string> NIGHT = {prandel_binary(), "10", "20"};
// Nights one after another at the fixed second: a second night that day.
inline const std::vector<std::string> NIGHT_AGAIN = {prandel_binary(), "10", "20", "--again"};
inline const std::string ANOTHER_NIGHT =
    "\nAnother night of prandel is running in this directory: this one stopped and\ntouched nothing.\n";
inline const std::string UNTRUSTED_JOURNAL =
    "\nprandel.jnl, left by a night that was stopped, cannot be used: the night\nstopped.\n";
inline constexpr uid_t NOBODY = 65534;

#define SKIP_UNLESS_ROOT()                                                                                 \
    do {                                                                                                   \
        if (geteuid() != 0)                                                                                \
            GTEST_SKIP() << "skipped: only root can run a night in a directory another user owns (CI runs " \
                            "as root, so it runs there)";                                                  \
    } while (false)

// The journal a killed night would have left, as text: the files' identities
// from the directory as it is, and the given level lines.
// FNV-1a, 64 bits, of a record: what a journal's level line ends with, for
// the record as the night wrote it.
inline std::string record_checksum_text(Bytes record, int written)
{
    record[SECLVL_OFFSET] = static_cast<unsigned char>(written & 0xFF);
    record[SECLVL_OFFSET + 1] = static_cast<unsigned char>((written >> 8) & 0xFF);
    const std::uint64_t hash =
        std::accumulate(record.begin(), record.end(), std::uint64_t{14695981039346656037ULL},
                        [](std::uint64_t sum, unsigned char byte) { return (sum ^ byte) * 1099511628211ULL; });
    char text[20];
    (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The journal of a killed night in this directory. Each "level R L W" line
// of levels gets the checksum of record R of the user file at level W.
inline std::string journal_text(const Bbs& bbs, long long log_length, long long log_appended, const std::string& levels,
                         const char* line_end = "\n", const char* users_name = "users.bbs")
{
    struct stat users{};
    struct stat log{};
    EXPECT_EQ(stat(bbs.dir.file(users_name).c_str(), &users), 0);
    EXPECT_EQ(stat(bbs.dir.file("veskaro.log").c_str(), &log), 0);
    const Bytes file = read_file(bbs.dir.file("users.bbs"));
    std::string level_lines;
    std::istringstream lines(levels);
    for (std::string line; std::getline(lines, line);) {
        int record = 0;
        int loaded = 0;
        int written = 0;
        char rest = 0;
        const bool level_line = std::sscanf(line.c_str(), "level %d %d %d%c", &record, &loaded, &written, &rest) == 3;
        const auto at = static_cast<std::size_t>(record) * USER_RECORD_SIZE;
        if (level_line && record >= 0 && at + USER_RECORD_SIZE <= file.size()) {
            const Bytes one(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + USER_RECORD_SIZE));
            line += " " + record_checksum_text(one, written);
        }
        level_lines += line + "\n";
    }
    std::string text = "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back\n"
                       "night 01/01/00 13:24:16 10 20\n"
                       "users " + std::to_string(users.st_dev) + " " + std::to_string(users.st_ino) + "\n"
                       "log " + std::to_string(log.st_dev) + " " + std::to_string(log.st_ino) + " " +
                       std::to_string(log_length) + " " + std::to_string(log_appended) + " 0\n" +
                       level_lines + "end\n";
    std::string ended;
    for (const char c : text)
        ended += c == '\n' ? std::string(line_end) : std::string(1, c);
    return ended;
}
