// What every night on the real files leaves, however it ended: either the
// whole night or none of it, the levels and the log line together; the last
// good backup kept; no journal and no temporary copy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "end_to_end.h"
#include "userfile/backup.h"

inline bool is_log_line(const std::string& line)
{
    static const std::regex format(
        R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d (User # \d+ was the winner today|No winner today\. Lucky # was \d+)\.\r\n$)");
    return std::regex_match(line, format);
}

// How the night ended, as its caller saw it.
struct NightEnd {
    bool completed = false;         // it reported the night complete
    bool journal_was_left = false;  // it left a journal for the next night to put back
    bool at_fixed_second = false;   // a line of FIXED_STAMP is the whole night Bbs::log_after_night holds
};

// The generations a night may leave beside users.bak.
enum Generations {
    // Moved down or not: users.b01, where there is one, the last good backup.
    GENERATIONS_MOVED_OR_NOT,
    // users.bak is from the day before: a night that landed moved every
    // generation, one that did not moved none.
    GENERATIONS_OF_THE_DAY_BEFORE,
    // A second night that day, whose date of users.bak could not be read,
    // rotates as the first does: one generation more, none lost.
    GENERATIONS_OF_TODAY,
};

inline void expect_nothing_lost(const Bbs& bbs, const NightEnd& night, Generations generations, const std::string& where)
{
    EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl"))) << where;
    EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty()) << where;

    const Bytes users = read_file(bbs.dir.file("users.bbs"));
    const Bytes log = read_file(bbs.dir.file("veskaro.log"));
    const Bytes kept = Bbs::kept_log();
    const bool line_added =
        log != Bbs::old_log() && log.size() > kept.size() && std::equal(kept.begin(), kept.end(), log.begin());
    if (line_added) {
        const std::string line(log.begin() + static_cast<long>(kept.size()), log.end());
        EXPECT_TRUE(is_log_line(line)) << where << ": " << text_of(log);
        if (night.at_fixed_second && line.starts_with(FIXED_STAMP)) {
            EXPECT_EQ(log, Bbs::log_after_night()) << where;
        }
        EXPECT_TRUE(users == users_after(bbs.users, line)) << where << ": a line in the log without its levels";
    } else {
        EXPECT_TRUE(log == Bbs::old_log() || log == kept) << where << ": " << text_of(log);
        EXPECT_TRUE(users == bbs.users) << where << ": levels without their line in the log";
    }

    const Bytes backup = read_file(bbs.dir.file("users.bak"));
    if (generations == GENERATIONS_MOVED_OR_NOT) {
        if (exists(bbs.dir.file("users.b01"))) {
            EXPECT_TRUE(read_file(bbs.dir.file("users.b01")) == bbs.backup) << where;
            EXPECT_TRUE(!exists(bbs.dir.file("users.bak")) || backup == bbs.users) << where;
        } else {
            EXPECT_TRUE(backup == bbs.backup) << where;
        }
    } else {
        EXPECT_FALSE(exists(bbs.dir.file(ROTATION_RECORD_NAME))) << where;
        EXPECT_FALSE(exists(bbs.dir.file(BACKUP_LEAVING_NAME))) << where;
    }
    if (generations == GENERATIONS_OF_THE_DAY_BEFORE) {
        if (line_added) {
            EXPECT_TRUE(backup == bbs.users) << where;
            EXPECT_TRUE(read_file(bbs.dir.file("users.b01")) == bbs.backup) << where;
        } else {
            EXPECT_TRUE(backup == bbs.backup) << where;
            EXPECT_FALSE(exists(bbs.dir.file("users.b01"))) << where;
        }
    }
    if (generations == GENERATIONS_OF_TODAY) {
        bool last_kept = false;
        for (const char* name : {"users.bak", "users.b01", "users.b02"}) {
            const Bytes generation = read_file(bbs.dir.file(name));
            last_kept = last_kept || generation == bbs.backup;
            EXPECT_TRUE(!exists(bbs.dir.file(name)) || generation == bbs.backup || generation == bbs.users)
                << where << ": " << name;
        }
        EXPECT_TRUE(last_kept) << where << ": the last backup is lost";
    }

    if (night.completed) {
        EXPECT_FALSE(night.journal_was_left) << where << ": reported as complete";
        EXPECT_TRUE(line_added) << where << ": reported as complete";
        EXPECT_TRUE(backup == bbs.users) << where << ": reported as complete";
    }
}
