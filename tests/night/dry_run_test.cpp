// A dry run over the fake platform: it speaks of a night in the
// conditional, shows the night the clock gives now, and ends as the night
// would, writing nothing.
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

// A dry run is not a night: at every end it says what a night now would
// do, never that it stopped or changed nothing as a night does.
TEST(Night, ADryRunSpeaksOfANightInTheConditionalAtEveryEnd)
{
    for (const End& end : every_end()) {
        // A usage error is no night; after a lone -- a --dry-run is no option.
        if (end.status == EXIT_USAGE || std::find(end.args.begin(), end.args.end(), std::string_view("--")) != end.args.end())
            continue;
        TestPlatform platform;
        platform.directory = "/srv/bbs";
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        end.setup(platform);
        std::vector<const char*> args = end.args;
        args.push_back("--dry-run");
        (void)run(platform, args);
        for (const char* past : {"the night stopped", "this one stopped", "nothing was changed", "was the winner today.\nTo undo",
                                 "Writing Updated", "Making Backup", "was taken back"})
            EXPECT_EQ(platform.screen.find(past), std::string::npos) << end.name << ": " << platform.screen;
    }
}

// The dry run shows the night the clock gives now, as a real night at the
// same second would go, and leaves every file as it was.
TEST(Night, DryRunShowsTheNightAndWritesNothing)
{
    const auto start = [](TestPlatform& p) {
        p.seconds = LUCKY_3_OF_5;
        p.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        p.files["users.bak"] = bytes_of("last night's");
        p.files["veskaro.log"] = bytes_of("old\r\n\x1a");
    };
    for (const std::vector<const char*>& args :
         std::vector<std::vector<const char*>>{{"--dry-run", "10", "20"}, {"10", "20", "--dry-run"}}) {
    TestPlatform dry;
    start(dry);
    const Files before = dry.files;
    EXPECT_EQ(run(dry, args), EXIT_COMPLETED) << dry.screen;
    EXPECT_EQ(dry.files, before);
    EXPECT_EQ(dry.open_handles(), 0);
    // Files are opened for writing, as the night opens them, and never
    // written; nothing is made, moved, removed, synced, locked or run.
    for (const Call& call : dry.calls) {
        const bool writes = call.kind == CALL_WRITE || call.kind == CALL_WRITE_AT || call.kind == CALL_CREATE_TEMP ||
                            call.kind == CALL_RENAME || call.kind == CALL_REMOVE ||
                            call.kind == CALL_TRUNCATE || call.kind == CALL_SHELL || call.kind == CALL_STAMP ||
                            call.kind == CALL_SYNC || call.kind == CALL_SYNC_DIRECTORY || call.kind == CALL_LOCK ||
                            (call.kind == CALL_OPEN && (call.mode == FILE_APPEND || call.mode == FILE_CREATE_NEW));
        EXPECT_FALSE(writes) << call_text(call);
    }
    const std::string shown = "\nA dry run: the night as it would go now. No file is written."
                              "\nA night now would back USERS.BBS up to users.bak ...\n"
                              "\nRead 5 records from Users.bbs into memory.\n"
                              "\nUser # 1 holds 20 and would get 10 back."
                              "\nA night now would give last night's winner the ordinary level back.\n"
                              "The prize level would be taken back from 1 record.\n"
                              "\nA night now would draw a lucky number and raise its user.\n"
                              "\nA night now would write the changed levels to USERS.BBS.\n"
                              "On the first night of a day the older backups move down one day: a night now\n"
                              "would move users.bak to users.b01.\n"
                              "The log would get this line:\n"
                              "03/05/00 09:05:07 User # 3 was the winner today.\n"
                              "The draw depends on the second the night starts: a night a second later would\n"
                              "most likely draw another user.\n"
                              "\nA dry run: nothing was written.\n";
    EXPECT_EQ(dry.screen, BANNER + shown);
    }

    TestPlatform real;
    start(real);
    EXPECT_EQ(run(real, {"10", "20"}), EXIT_COMPLETED);
    EXPECT_EQ(real.files["veskaro.log"], bytes_of("old\r\n03/05/00 09:05:07 User # 3 was the winner today.\r\n"));
}

// After a killed night the dry run shows the night that would run: the
// one after the put-back.
TEST(Night, DryRunAfterAKilledNightShowsTheNightAfterThePutBack)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 10}, {4, 10}});
    platform.files["veskaro.log"] = bytes_of("old\r\n");
    platform.files["prandel.jnl"] = journal_of_a_killed_night(platform);
    const Files before = platform.files;
    EXPECT_EQ(run(platform, {"--dry-run", "10", "20"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files, before);
    EXPECT_NE(platform.screen.find("\nThe last night was stopped before it finished: a night now would put back its\n"
                                   "levels (it had appended no line to veskaro.log, or not to the one here).\n"
                                   "It was the night of 03/04/00 09:05:07. User # 1 would hold 20 again.\n"),
              std::string::npos)
        << platform.screen;
    EXPECT_NE(platform.screen.find("\nUser # 1 holds 20 and would get 10 back."), std::string::npos) << platform.screen;
    EXPECT_NE(platform.screen.find("03/05/00 09:05:07 User # 3 was the winner today.\n"), std::string::npos);
}

// The dry run is the night over a platform that writes nothing: whatever
// the directory holds, its status is the night's, and it leaves every file
// as it was.
TEST(Night, DryRunEndsAsTheNightWould)
{
    struct Case {
        const char* name;
        std::function<void(TestPlatform&)> setup;
        int status;  // of the night, and so of the dry run
    };
    const auto refuse_writing = [](const char* name) {
        return [name](TestPlatform& p) {
            p.refused_opens.insert({name, FILE_UPDATE});
            p.refused_opens.insert({name, FILE_APPEND});
        };
    };
    const Case cases[] = {
        {"a night that completes", [](TestPlatform&) {}, EXIT_COMPLETED},
        {"no log yet", [](TestPlatform& p) { p.files.erase("veskaro.log"); }, EXIT_COMPLETED},
        {"no user file", [](TestPlatform& p) { p.files.erase("users.bbs"); }, EXIT_STOPPED},
        {"no whole record", [](TestPlatform& p) { p.files["users.bbs"].resize(100); }, EXIT_STOPPED},
        {"a read-only user file", refuse_writing("users.bbs"), EXIT_STOPPED},
        {"a log the night's user cannot write", refuse_writing("veskaro.log"), EXIT_STOPPED},
        {"a directory the night cannot write", [](TestPlatform& p) { p.directory_closed = true; }, EXIT_STOPPED},
        {"a directory in the place of users.b03", [](TestPlatform& p) { p.directories.insert("users.b03"); },
         EXIT_STOPPED},
        {"a damaged journal", [](TestPlatform& p) { p.files["prandel.jnl"] = bytes_of("x\nend\n"); }, EXIT_STOPPED},
        {"a journal of another board, none of whose records is here",
         [](TestPlatform& p) {
             const Bytes here = p.files["users.bbs"];
             p.files["users.bbs"] = distinct_users(5, 10, {{1, 20}}, 1);
             p.files["prandel.jnl"] = journal_for_night(p, "old\r\n", 0, "x\r\n", {{1, 20, 10}});
             p.files["users.bbs"] = here;
         },
         EXIT_COMPLETED},
        {"a name spelt twice", [](TestPlatform& p) { p.spelt_twice = "users.bbs"; }, EXIT_STOPPED},
        {"the levels swapped", [](TestPlatform& p) { p.files["users.bbs"] = synthetic_users(5, 20, {{1, 10}}); },
         EXIT_STOPPED},
    };
    for (const Case& c : cases) {
        for (const bool dry : {false, true}) {
            TestPlatform platform;
            platform.seconds = LUCKY_3_OF_5;
            platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
            platform.files["veskaro.log"] = bytes_of("old\r\n");
            c.setup(platform);
            const Files before = platform.files;
            const int status = dry ? run(platform, {"--dry-run", "10", "20"}) : run(platform, {"10", "20"});
            EXPECT_EQ(status, c.status) << c.name << (dry ? ", the dry run: " : ", the night: ") << platform.screen;
            if (dry) {
                EXPECT_EQ(platform.files, before) << c.name;
                EXPECT_EQ(platform.open_handles(), 0) << c.name;
            }
        }
    }
}

}  // namespace
