// The BBS at work while the night runs: what it writes meanwhile survives,
// and a user file changed under the night gets nothing of it.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "night_run.h"
#include "run/run.h"
#include "test_platform.h"
#include "transaction/journal.h"

namespace {

// The BBS at work between the load and the write-back: a user logging in
// rewrites a record the night does not change, an operator edits another's
// level, and a user is appended. All of it survives the night.
TEST(Night, WhatTheBbsWritesMeanwhileSurvives)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    Bytes bbs_wrote;
    platform.on_open = [&](TestPlatform& p, const std::string& name, FileMode mode) {
        if (name != "users.bbs" || mode != FILE_UPDATE)
            return;
        Bytes& file = p.files["users.bbs"];
        file[4 * 158 + 10] = 'Z';  // record 4, its own data
        file[4 * 158 + 132] = 55;  // record 4, its level
        const Bytes more = synthetic_users(1, 10);
        file.insert(file.end(), more.begin(), more.end());
        bbs_wrote = file;
    };
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
    Bytes expected = bbs_wrote;
    expected[1 * 158 + 132] = 10;  // last night's winner, back to 10
    expected[3 * 158 + 132] = 20;  // tonight's
    EXPECT_EQ(platform.files["users.bbs"], expected);
}

// What the BBS did meanwhile touches a record the night changes, or is a
// new file: nothing of the night is written, and the log gets no line.
TEST(Night, UserFileChangedMeanwhileGetsNothingOfTheNight)
{
    struct Case {
        const char* name;
        void (*meanwhile)(TestPlatform&);
        const char* which;  // the line that names the user whose record changed, or "" for a new file
    };
    const Case cases[] = {
        {"last night's winner's level edited", [](TestPlatform& p) { p.files["users.bbs"][1 * 158 + 132] = 90; },
         "User # 1's record is no longer as the night loaded it.\n"},
        {"packed: record 0 deleted, a new file renamed into place", [](TestPlatform& p) {
             Bytes packed(p.files["users.bbs"].begin() + 158, p.files["users.bbs"].end());
             p.files["packed"] = packed;
             (void)p.rename_over("packed", "users.bbs");
         }, ""},
        {"shortened", [](TestPlatform& p) { p.files["users.bbs"].resize(std::size_t{3} * 158); },
         "User # 3's record is no longer as the night loaded it.\n"},
        {"packed in place: record 0 deleted, the others moved up at the same levels", [](TestPlatform& p) {
             Bytes& file = p.files["users.bbs"];
             file.erase(file.begin(), file.begin() + 158);
             file[0 * 158 + 132] = 20;  // last night's winner, now first, still holds the prize
             file[2 * 158 + 132] = 10;
         }, "User # 1's record is no longer as the night loaded it.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        Bytes bbs_wrote;
        platform.on_open = [&](TestPlatform& p, const std::string& name, FileMode mode) {
            if (name == "users.bbs" && mode == FILE_UPDATE && bbs_wrote.empty()) {
                c.meanwhile(p);
                bbs_wrote = p.files["users.bbs"];
            }
        };
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED) << c.name;
        EXPECT_EQ(platform.files["users.bbs"], bbs_wrote) << c.name;
        EXPECT_TRUE(platform.files["veskaro.log"].empty()) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        EXPECT_TRUE(ends_with(platform.screen, "\nWriting Updated USERS.BBS file to disk."
                                               "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n" +
                                                   std::string(c.which)))
            << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

// Tonight's winner is user 3; while the night writes its journal, the
// operator gives that user level 50.
void the_operator_sets_the_winners_level_meanwhile(TestPlatform& platform)
{
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    platform.on_open = [](TestPlatform& p, const std::string& name, FileMode mode) {
        if (name == "prandel.jnl" && mode == FILE_CREATE_NEW)
            p.files["users.bbs"][3 * 158 + 132] = 50;
    };
}

// The user file changed while the night ran, and the journal cannot be
// removed: the message says the journal is kept, and the next night, which
// finds nothing of this one written, removes it and runs.
TEST(Night, UserFileChangedAndTheJournalKeptForTheNextNight)
{
    TestPlatform platform;
    the_operator_sets_the_winners_level_meanwhile(platform);
    platform.faults = {{CALL_REMOVE, "prandel.jnl"}};
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED);
    EXPECT_EQ(platform.failed_operations, 1);
    EXPECT_TRUE(ends_with(platform.screen, "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n"
                                           "User # 3's record is no longer as the night loaded it.\n"
                                           "prandel.jnl is kept; the next night removes it.\n"))
        << platform.screen;
    EXPECT_EQ(platform.files.count("prandel.jnl"), 1U);
    const Bytes changed = platform.files["users.bbs"];

    TestPlatform next;
    next.start_from(platform.disk);
    next.seconds = LUCKY_3_OF_5;
    next.on_open = nullptr;
    EXPECT_EQ(run(next, {"10", "20"}), EXIT_COMPLETED) << next.screen;
    EXPECT_EQ(next.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(next.files["users.bak"], changed);  // nothing put back: the night had written nothing
}

// The BBS writes the level of tonight's winner while the night writes its
// journal: the check comes after the journal, right before the levels.
TEST(Night, ALevelWrittenWhileTheJournalIsWrittenIsNotOverwritten)
{
    TestPlatform platform;
    the_operator_sets_the_winners_level_meanwhile(platform);
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 50);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 20);
    EXPECT_TRUE(platform.files["veskaro.log"].empty());
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_TRUE(ends_with(platform.screen, "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n"
                                           "User # 3's record is no longer as the night loaded it.\n"));
}

// Killed between its two level writes, last night left its journal: this
// night starts from the levels that night loaded, and backs those up.
TEST(Night, NightAfterAKilledOneStartsFromWhatThatOneLoaded)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    const Bytes loaded_last_night = synthetic_users(5, 10, {{1, 20}});
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 10}, {4, 10}});  // 1 reset, 4 not yet raised
    platform.files["veskaro.log"] = bytes_of("old\r\n");
    platform.files["prandel.jnl"] = journal_of_a_killed_night(platform);
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["users.bak"], loaded_last_night);
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_NE(platform.screen.find(BANNER + "\nThe last night was stopped before it finished: its levels are put back "
                                            "(it had\nappended no line to veskaro.log, or not to the one here).\n"
                                            "It was the night of 03/04/00 09:05:07. User # 1 holds 20 again.\n"
                                            "\nMaking Backup of USERS.BBS ..."),
              std::string::npos)
        << platform.screen;
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 20);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of("old\r\n03/05/00 09:05:07 User # 3 was the winner today.\r\n"));
}

}  // namespace
