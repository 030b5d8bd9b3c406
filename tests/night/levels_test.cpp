// The levels a night is given and the ones it finds: levels no night can
// have been meant with, and last night's levels it cannot compare or that
// did not stick.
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

// Levels no night can have been meant with stop it before it writes
// anything, unless --force says they are meant; the dry run says the same.
// Only the records the draw can reach (all but the first) count.
TEST(Night, LevelsThatCannotBeMeantStopTheNightUnlessForced)
{
    const std::string force = "The night stopped and changed no level; to run it as it is, give --force.\n";
    const std::string swapped = "\n298 records hold level 10, the prize level NEWSECLVL,\n"
                                "and 1 holds level 20, OLDSECLVL: are the levels swapped?\n"
                                "A night normally takes the prize back from one record: last night's winner.\n" +
                                force;
    const std::string swapped_to_0 = "\n19 records hold level 0, the prize level NEWSECLVL,\n"
                                     "and 1 holds level 10, OLDSECLVL: are the levels swapped?\n"
                                     "A night normally takes the prize back from one record: last night's winner.\n" +
                                     force;
    const std::string no_one = "\nNo record the draw can reach holds level 100, OLDSECLVL: no one could win, and\n"
                               "last night's winner would be given level 100. Last night's winner keeps the\n"
                               "prize until a night runs.\n" +
                               force;
    const std::string changed = "\nLast night ran with 10 20, tonight with 10 200. If the prize level changed, run\n"
                                "once by hand: prandel --force 10 200 (User # 7 holds 20 and keeps it until you\n"
                                "give it 10).\n" +
                                force;
    const std::string yesterday = "03/04/00 03:30:00 User # 7 was the winner today.\r\n";
    const std::string its_record = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night "
                                   "puts them back\nnight 03/04/00 03:30:00 10 20\n";
    const std::string an_older_record = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night "
                                        "puts them back\nnight 03/03/00 03:30:00 10 20\n";
    const std::string one_more = "\n6 records hold level 40, the prize level NEWSECLVL,\n"
                                 "and 5 hold level 30, OLDSECLVL: are the levels swapped?\n"
                                 "A night normally takes the prize back from one record: last night's winner.\n" +
                                 force;
    const std::string yesterday_123 = "03/04/00 03:30:00 User # 123 was the winner today.\r\n\x1a";
    const std::string changed_123 = "\nLast night ran with 10 20, tonight with 10 200. If the prize level changed, run\n"
                                    "once by hand: prandel --force 10 200 (User # 123 holds 20 and keeps it until\n"
                                    "you give it 10).\n" +
                                    force;
    struct Case {
        const char* name;
        std::vector<const char*> args;
        Bytes users;
        const char* log;     // last night's, or none
        const char* record;  // prandel.und, or none
        int status;
        std::string stop;  // the refusal, when the night stops
    };
    const Bytes board = synthetic_users(300, 10, {{7, 20}});
    const Case cases[] = {
        {"swapped", {"20", "10"}, board, nullptr, nullptr, EXIT_STOPPED, swapped},
        {"swapped, a dry run", {"--dry-run", "20", "10"}, board, nullptr, nullptr, EXIT_STOPPED, swapped},
        {"swapped, forced", {"20", "10", "--force"}, board, nullptr, nullptr, EXIT_COMPLETED, ""},
        {"swapped, a forced dry run", {"--force", "--dry-run", "20", "10"}, board, nullptr, nullptr, EXIT_COMPLETED, ""},
        // Level 0 is never taken back, but a board at 0 given as the prize is swapped all the same.
        {"swapped, the prize 0", {"10", "0"}, synthetic_users(21, 0, {{7, 10}}), nullptr, nullptr, EXIT_STOPPED,
         swapped_to_0},
        {"no one holds OLDSECLVL", {"100", "20"}, synthetic_users(300, 10), yesterday.c_str(), nullptr, EXIT_STOPPED,
         no_one},
        {"no one holds OLDSECLVL, forced", {"100", "20", "--force"}, synthetic_users(300, 10), yesterday.c_str(),
         nullptr, EXIT_COMPLETED, ""},
        // The reset gives last night's winner OLDSECLVL back: it can win again.
        {"a board of two, its one user last night's winner", {"10", "20"}, synthetic_users(2, 10, {{1, 20}}),
         yesterday.c_str(), nullptr, EXIT_COMPLETED, ""},
        {"its only ordinary user last night's winner", {"10", "20"},
         synthetic_users(4, 50, {{0, 99}, {1, 20}}), yesterday.c_str(), nullptr, EXIT_COMPLETED, ""},
        {"the prize level changed", {"10", "200"}, board, yesterday.c_str(), its_record.c_str(), EXIT_STOPPED, changed},
        {"the prize level changed, forced", {"10", "200", "--force"}, board, yesterday.c_str(), its_record.c_str(),
         EXIT_COMPLETED, ""},
        {"the levels of last night", {"10", "20"}, board, yesterday.c_str(), its_record.c_str(), EXIT_COMPLETED, ""},
        // A record of another night than the log's last says nothing of it.
        {"a record of an older night", {"10", "200"}, board, yesterday.c_str(), an_older_record.c_str(),
         EXIT_COMPLETED, ""},
        {"a first night with a new prize level", {"10", "200"}, board, nullptr, nullptr, EXIT_COMPLETED, ""},
        // A sysop's edit, or a pack that moved another user into the place: said, never a stop.
        {"last night's winner at a third level", {"10", "20"}, synthetic_users(300, 10, {{7, 30}}), yesterday.c_str(),
         its_record.c_str(), EXIT_COMPLETED, ""},
        // The swap's boundary: one reachable record more at the prize level stops the night, as many do not.
        {"one more at the prize level", {"30", "40"},
         synthetic_users(300, 10,
                         {{1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 40}, {7, 40}, {8, 40}, {9, 40}, {10, 40},
                          {11, 40}}),
         nullptr, nullptr, EXIT_STOPPED, one_more},
        {"as many at each, the first record at the prize level too", {"30", "40"},
         synthetic_users(300, 10,
                         {{0, 40}, {1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 30}, {7, 40}, {8, 40}, {9, 40},
                          {10, 40}, {11, 40}, {12, 40}}),
         nullptr, nullptr, EXIT_COMPLETED, ""},
        {"the prize level changed, last night's winner of three digits", {"10", "200"},
         synthetic_users(300, 10, {{123, 20}}), yesterday_123.c_str(), its_record.c_str(), EXIT_STOPPED, changed_123},
        // A stale write-back of last night's winner, a level the sysop set: all given OLDSECLVL, and named.
        {"two records at the prize level", {"10", "20"}, synthetic_users(300, 10, {{7, 20}, {9, 20}}),
         yesterday.c_str(), nullptr, EXIT_COMPLETED, ""},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = c.users;
        if (c.log != nullptr)
            platform.files["veskaro.log"] = bytes_of(c.log);
        if (c.record != nullptr)
            platform.files["prandel.und"] = bytes_of(c.record);
        const Files before = platform.files;
        EXPECT_EQ(run(platform, c.args), c.status) << c.name << ": " << platform.screen;
        const bool stopped = c.status == EXIT_STOPPED;
        const bool dry = std::find(c.args.begin(), c.args.end(), std::string_view("--dry-run")) != c.args.end();
        std::string screen = platform.screen;
        screen.erase(std::remove(screen.begin(), screen.end(), '\r'), screen.end());
        if (stopped) {
            std::string dry_stop = c.stop;
            const std::string night_stopped = "The night stopped and changed no level;";
            dry_stop.replace(dry_stop.find(night_stopped), night_stopped.size(), "A night now would stop and change no level;");
            dry_stop += "A night now would stop there too, with status 1.\n\nA dry run: nothing was written.\n";
            EXPECT_TRUE(ends_with(screen, dry ? dry_stop : c.stop))
                << c.name << ": " << screen;
            const auto alarm = std::find(platform.calls.begin(), platform.calls.end(), Call{CALL_COLOR, "28"});
            EXPECT_NE(alarm, platform.calls.end()) << c.name;
        }
        EXPECT_EQ(platform.files == before, stopped || dry) << c.name;  // the backups too
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
    // The two at the prize level both get the ordinary level back, and the screen names them.
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(300, 10, {{7, 20}, {9, 20}});
    ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 7), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 9), 10);
    EXPECT_NE(platform.screen.find("User # 7 holds 20 and gets 10 back.\nUser # 9 holds 20 and gets 10 back."),
              std::string::npos)
        << platform.screen;
}

// What the night says of last night's levels, where it cannot compare them
// and where last night's winner holds a third level; neither stops it.
TEST(Night, LastNightsLevelsUnknownOrItsWinnerElsewhereAreSaid)
{
    const std::string yesterday = "03/04/00 03:30:00 User # 7 was the winner today.\r\n";
    struct Case {
        const char* name;
        Bytes users;
        const char* record;
        std::string said;  // "" where nothing of the kind is said
    };
    const std::string unknown = "\nThe levels the last night in veskaro.log ran with are not known (prandel.und\n"
                                "does not name that night): tonight's could not be compared with them.\n";
    const std::string its_record = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night "
                                   "puts them back\nnight 03/04/00 03:30:00 10 20\n";
    const Case cases[] = {
        {"no record", synthetic_users(300, 10, {{7, 20}}), nullptr, unknown},
        {"its record", synthetic_users(300, 10, {{7, 20}}), its_record.c_str(), ""},
        {"its winner at 30", synthetic_users(300, 10, {{7, 30}}), its_record.c_str(),
         "\nLast night's winner, User # 7, holds 30, neither 10 nor 20: it keeps level 30.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = c.users;
        platform.files["veskaro.log"] = bytes_of(yesterday);
        if (c.record != nullptr)
            platform.files["prandel.und"] = bytes_of(c.record);
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        std::string screen = platform.screen;
        screen.erase(std::remove(screen.begin(), screen.end(), '\r'), screen.end());
        if (!c.said.empty()) {
            EXPECT_NE(screen.find(c.said), std::string::npos) << c.name << ": " << screen;
        }
        EXPECT_EQ(screen.find("not known") != std::string::npos, c.said == unknown) << c.name << ": " << screen;
        EXPECT_EQ(screen.find("keeps level") != std::string::npos, c.said.find("keeps level") != std::string::npos)
            << c.name << ": " << screen;
    }
}

// A node that kept a record over last night writes it back: the next night
// finds the record it wrote, its user the same by its bytes, back at the
// level the night found it at, and says so before its reset, without a
// stop. A record whose bytes changed too is not guessed at.
TEST(Night, LastNightsLevelsThatDidNotStickAreSaid)
{
    const std::string lost = "Last night's winner, User # 3, holds 10 again, the level it had before it won: a "
                             "node may have written an older copy of its record back over the night's, and it has "
                             "lost the prize.";
    const std::string again_alone = "User # 1 holds the prize level 20 again, which last night took back: a node may "
                                    "have written an older copy of its record back over the night's.";
    const std::string again_beside = "User # 1 holds the prize level 20 again, which last night took back, and so does "
                                     "last night's winner, User # 3: a node may have written an older copy of its "
                                     "record back over the night's.";
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> written_back;  // records back at a level
        bool logged_in;                                 // the winner's record rewritten too
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"nothing", {}, false, {}},
        {"the winner's old copy", {{3, 10}}, false, {lost}},
        {"last night's winner's old copy", {{1, 20}}, false, {again_beside}},
        {"both old copies", {{1, 20}, {3, 10}}, false, {lost, again_alone}},
        {"the winner back at 10, its record rewritten", {{3, 10}}, true, {}},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of("03/04/00 03:30:00 User # 1 was the winner today.\r\n");
        ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
        Bytes& users = platform.files["users.bbs"];
        ASSERT_EQ(level_at(users, 3), 20);
        for (const auto& [record, level] : c.written_back)
            users[static_cast<std::size_t>(record) * USER_RECORD_SIZE + SECLVL_OFFSET] = static_cast<unsigned char>(level);
        if (c.logged_in)
            users[3 * USER_RECORD_SIZE + 20] ^= 0x5A;
        platform.screen.clear();
        EXPECT_EQ(run(platform, {"--again", "10", "20"}), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        std::string screen = platform.screen;
        std::replace(screen.begin(), screen.end(), '\n', ' ');
        const std::size_t reset = screen.find("Resetting last nights winner");
        for (const std::string& line : c.said)
            EXPECT_LT(screen.find(line), reset) << c.name << ": " << platform.screen;
        EXPECT_EQ(screen.find("older copy") == std::string::npos, c.said.empty()) << c.name << ": " << platform.screen;
    }
}

}  // namespace
