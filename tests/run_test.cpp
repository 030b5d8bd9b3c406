#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "run/run.h"
#include "test_platform.h"

namespace {

// Rows end in a plain \n, as they do on the screen of a platform whose console was left at its
// default. With ConsoleInfo{true, ...} the same rows arrive with \r\n, so a test that sets it has
// to spell the rows out again or strip the \r before comparing.
const std::string BANNER =
    "\n"
    "*******************************************************************************\n"
    "*                           Quillmoor Version 1.0                             *\n"
    "*         A prize draw among the users of this board, held every night        *\n"
    "*******************************************************************************\n";

// The list is taken by value because the program's name is put in front of it: the caller's
// vector, often one row of a table that is run more than once, keeps just the words after the
// name.
int run(TestPlatform& platform, std::vector<const char*> args)
{
    // The insertion may move the vector's storage, so the span is made after it. The span only
    // views this local vector and is good for the length of the call.
    args.insert(args.begin(), "prandel");
    return run_night(std::span<const char* const>(args.data(), args.size()), platform);
}

// The draw of a night seeded at this second, on this many records.
int lucky_for(std::time_t seconds, int record_count)
{
    DrawRng rng{};
    rng_seed(rng, seed_from_clock(seconds));
    return rng_next(rng) % record_count + 1;
}

// A second at which the night draws this lucky number.
std::time_t second_giving(int lucky_number, int record_count)
{
    for (std::time_t s = 1'000'000'000; s < 1'000'065'536; ++s) {
        if (lucky_for(s, record_count) == lucky_number)
            return s;
    }
    return 0;
}

TEST(Night, BannerLinesAreFramedAtSeventyNineCharacters)
{
    std::size_t start = 1;
    for (int line = 0; line < 4; ++line) {
        const std::size_t end = BANNER.find('\n', start);
        EXPECT_EQ(end - start, 79U);
        EXPECT_EQ(BANNER[start], '*');
        EXPECT_EQ(BANNER[end - 1], '*');
        start = end + 1;
    }
}

TEST(Night, CompletedNightInItsOrder)
{
    TestPlatform platform;
    platform.console = ConsoleInfo{true, 80, 25};
    platform.seconds = second_giving(2, 3);
    platform.files["users.bbs"] = synthetic_users(3, 10, {{1, 20}});
    const Bytes before = platform.files["users.bbs"];

    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);

    const std::string the_draw = "text \r\nResetting last nights winner Sec Level.\r\n"
                                 "\r\nChecking to see if we have a winner today.\r\n"
                                 "03/05/00 09:05:07 User # 2 was the winner today.\r\n";
    const std::vector<std::string> expected = {
        "clock seconds", "clock local", "clock local", "clear", "color 12",
        "text \r\n"
        "*******************************************************************************\r\n"
        "*                           Quillmoor Version 1.0                             *\r\n"
        "*         A prize draw among the users of this board, held every night        *\r\n"
        "*******************************************************************************\r\n",
        "color 11",
        "open prandel.jnl read",
        "text \r\nMaking Backup of USERS.BBS ...",
        "create users.bak.tmp", "shell copy users.bbs users.bak.tmp", "replace users.bak.tmp users.bak",
        "open users.bbs read", "read", "close",
        "text \r\n\r\nRead 3 records from Users.bbs into memory.\r\n",
        "open veskaro.log append", "length",
        the_draw,
        "open users.bbs update",
        "text \r\nWriting Updated USERS.BBS file to disk.",
        "length", "open prandel.jnl rewrite", "write", "close",
        "write at 290", "write at 448", "sync", "close", "remove prandel.jnl",
        "write", "sync", "close",
        "color normal", "text \r\n", "color normal",
    };
    EXPECT_EQ(platform.calls, expected);
    EXPECT_EQ(platform.files["users.bak"], before);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 2), 20);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of("03/05/00 09:05:07 User # 2 was the winner today.\r\n"));
}

struct End {
    const char* name;
    std::vector<const char*> args;
    void (*setup)(TestPlatform&);
    int status;
    const char* last_text;
    bool log_line;
    bool users_changed;
};

TEST(Night, EveryEndWithItsStatusAndLastText)
{
    const End ends[] = {
        {"no argument", {}, [](TestPlatform&) {}, EXIT_USAGE,
         "\n\nImproper Syntax!\n\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\nRefer to the Documentation for proper usage.\n", false, false},
        {"one argument", {"10"}, [](TestPlatform&) {}, EXIT_USAGE, "Refer to the Documentation for proper usage.\n", false, false},
        {"user file missing", {"10", "20"}, [](TestPlatform& p) { p.files.erase("users.bbs"); }, EXIT_FILE_FAILURE,
         "\nMaking Backup of USERS.BBS ...\nCan't open file users.bbs for reading.\n", false, false},
        {"user file read fails", {"10", "20"}, [](TestPlatform& p) { p.fail_operation = 6; }, EXIT_FILE_FAILURE,
         "\nError reading USERS.BBS file.\n", false, false},
        {"backup fails", {"10", "20"}, [](TestPlatform& p) { p.fail_operation = 3; }, EXIT_FILE_FAILURE,
         "\n\nRead 5 records from Users.bbs into memory.\n"
         "\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was changed.\n",
         false, false},
        {"no interpreter", {"10", "20"}, [](TestPlatform& p) { p.shell_available = false; }, EXIT_FILE_FAILURE,
         "\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was changed.\n", false, false},
        {"backup fails, user file missing", {"10", "20"},
         [](TestPlatform& p) {
             p.files.erase("users.bbs");
             p.shell_available = false;
         },
         EXIT_FILE_FAILURE, "\nMaking Backup of USERS.BBS ...\nCan't open file users.bbs for reading.\n", false, false},
        {"log cannot be opened", {"10", "20"}, [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); },
         EXIT_FILE_FAILURE, "\nError openning VESKARO.LOG file for writing.\n\n", false, false},
        {"user file cannot be reopened", {"10", "20"},
         [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); }, EXIT_FILE_FAILURE,
         "Checking to see if we have a winner today.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "\nCan't open file USERS.BBS for writing\n",
         true, false},
        {"completed", {"10", "20"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "Checking to see if we have a winner today.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "\nWriting Updated USERS.BBS file to disk.\n",
         true, true},
        {"no winner", {"10", "20"}, [](TestPlatform& p) { p.seconds = second_giving(5, 5); }, EXIT_COMPLETED,
         "Checking to see if we have a winner today.\n03/05/00 09:05:07 No winner today. Lucky # was 5.\n"
         "\nWriting Updated USERS.BBS file to disk.\n",
         true, true},
        {"third argument ignored", {"10", "20", "30"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "\nWriting Updated USERS.BBS file to disk.\n", true, true},
    };
    for (const End& end : ends) {
        TestPlatform platform;
        platform.seconds = second_giving(3, 5);
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        const Bytes before = platform.files["users.bbs"];
        end.setup(platform);

        EXPECT_EQ(run(platform, end.args), end.status) << end.name;
        const std::string& screen = platform.screen;
        EXPECT_EQ(screen.rfind(BANNER, 0), 0U) << end.name;
        EXPECT_TRUE(screen.size() >= std::strlen(end.last_text) &&
                    screen.compare(screen.size() - std::strlen(end.last_text), std::string::npos, end.last_text) == 0)
            << end.name << ": " << screen;
        EXPECT_EQ(platform.open_handles(), 0) << end.name;
        EXPECT_EQ(platform.files.count("veskaro.log") != 0 && !platform.files["veskaro.log"].empty(), end.log_line) << end.name;
        if (platform.files.count("users.bbs") != 0) {
            EXPECT_EQ(platform.files["users.bbs"] != before, end.users_changed) << end.name;
        }
        if (end.status == EXIT_USAGE) {
            EXPECT_EQ(platform.file_operations, 0) << end.name;
            EXPECT_EQ(platform.files.count("users.bak"), 0U) << end.name;
        }
    }
}

TEST(Night, ColourLeftByEachEndBeforeTheTerminalIsRestored)
{
    struct Case {
        const char* name;
        void (*setup)(TestPlatform&);
        const char* colour;
    };
    const Case cases[] = {
        {"read-failure end", [](TestPlatform& p) { p.files.erase("users.bbs"); }, "color 28"},
        {"backup-failure end", [](TestPlatform& p) { p.shell_available = false; }, "color 28"},
        {"log-failure end", [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); }, "color 11"},
        {"write-failure end", [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); }, "color 11"},
        {"completed run", [](TestPlatform&) {}, "color normal"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.files["users.bbs"] = synthetic_users(5, 10);
        c.setup(platform);
        (void)run(platform, {"10", "20"});
        std::string last_colour;
        for (std::size_t i = 0; i + 1 < platform.calls.size(); ++i) {
            if (platform.calls[i].rfind("color", 0) == 0)
                last_colour = platform.calls[i];
        }
        EXPECT_EQ(last_colour, c.colour) << c.name;
        EXPECT_EQ(platform.calls.back(), "color normal") << c.name;  // the terminal's own, at the very end
    }
}

TEST(Night, WriteFailureEndStillLogsTheDraw)
{
    TestPlatform platform;
    platform.seconds = second_giving(3, 5);
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    const Bytes before = platform.files["users.bbs"];
    platform.refused_opens.insert({"users.bbs", FILE_UPDATE});
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_FILE_FAILURE);
    EXPECT_EQ(platform.files["users.bbs"], before);
    EXPECT_EQ(platform.files["users.bak"], before);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of("03/05/00 09:05:07 User # 3 was the winner today.\r\n"));
}

TEST(Night, EmptyUserFileLogsANightWithoutAWinner)
{
    TestPlatform platform;
    platform.files["users.bbs"] = Bytes{};
    platform.files["veskaro.log"] = bytes_of("x\r\n\x1a");
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
    EXPECT_EQ(platform.files["users.bbs"], Bytes{});
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of("x\r\n03/05/00 09:05:07 No winner today. Lucky # was 0.\r\n"));
}

// The two seconds differ by 65536, so their low 16 bits and with them the seed are the same. The
// logs can be compared whole because the platform's local time is set apart from its seconds: both
// lines carry the same stamp, and the winner is all that could differ.
TEST(Night, SameSecondModuloSixteenBitsGivesTheSameDraw)
{
    std::vector<Bytes> logs;
    for (const std::time_t second : {std::time_t{1'700'000'000}, std::time_t{1'700'000'000 + 65536}}) {
        TestPlatform platform;
        platform.seconds = second;
        platform.files["users.bbs"] = synthetic_users(250, 10);
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
        logs.push_back(platform.files["veskaro.log"]);
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(Night, LevelWithoutADigitStopsTheNightBeforeAnyFile)
{
    struct Case {
        std::vector<const char*> args;
        const char* complaint;
    };
    const Case cases[] = {
        {{"-n", "10", "20"}, "OLDSECLVL \"-n\" is not a number.\n"},
        {{"abc", "def"}, "OLDSECLVL \"abc\" is not a number.\n"},
        {{"10", "twenty"}, "NEWSECLVL \"twenty\" is not a number.\n"},
        {{"", "20"}, "OLDSECLVL \"\" is not a number.\n"},
        {{"10", "--5"}, "NEWSECLVL \"--5\" is not a number.\n"},
        {{"+-5", "20"}, "OLDSECLVL \"+-5\" is not a number.\n"},
        {{"10", "\x1b[2J"}, "NEWSECLVL \"\\x1B[2J\" is not a number.\n"},
        {{"10", "a123456789012345678901234567890123456789xyz"},
         "NEWSECLVL \"a123456789012345678901234567890123456789...\" is not a number.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        const Bytes before = platform.files["users.bbs"];
        EXPECT_EQ(run(platform, c.args), EXIT_USAGE) << c.complaint;
        const std::string expected = BANNER + "\n\nImproper Syntax!\n" + c.complaint +
                                     "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\nRefer to the Documentation for proper usage.\n";
        EXPECT_EQ(platform.screen, expected);
        EXPECT_EQ(platform.file_operations, 0) << c.complaint;
        EXPECT_EQ(platform.files.size(), 1U) << c.complaint;
        EXPECT_EQ(platform.files["users.bbs"], before) << c.complaint;
    }
    // Beside them, texts that begin with digits still count.
    for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{{"10abc", "20"}, {"0x1F", "20"}}) {
        TestPlatform platform;
        platform.files["users.bbs"] = synthetic_users(5, 10);
        EXPECT_EQ(run(platform, args), EXIT_COMPLETED) << args[0];
    }
}

// The BBS at work between the load and the write-back: a user logging in
// rewrites a record the night does not change, an operator edits another's
// level, and a user is appended. All of it survives the night.
TEST(Night, WhatTheBbsWritesMeanwhileSurvives)
{
    TestPlatform platform;
    platform.seconds = second_giving(3, 5);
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

TEST(Night, FileShortenedMeanwhileStaysShortAndGetsNoLevel)
{
    TestPlatform platform;
    platform.seconds = second_giving(3, 5);
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    Bytes shortened;
    platform.on_open = [&](TestPlatform& p, const std::string& name, FileMode mode) {
        if (name == "users.bbs" && mode == FILE_UPDATE) {
            shortened = p.files["users.bbs"];
            shortened.resize(std::size_t{3} * 158);  // records 3 and 4 deleted
            p.files["users.bbs"] = shortened;
        }
    };
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_FILE_FAILURE);
    EXPECT_EQ(platform.files["users.bbs"], shortened);
    EXPECT_TRUE(platform.screen.find("\nWriting Updated USERS.BBS file to disk."
                                     "\nUSERS.BBS has become shorter since it was read: no level was written.\n") !=
                std::string::npos)
        << platform.screen;
    EXPECT_EQ(platform.open_handles(), 0);
}

// Killed between its two level writes, last night left its journal: this
// night starts from the levels that night loaded, and backs those up.
TEST(Night, NightAfterAKilledOneStartsFromWhatThatOneLoaded)
{
    TestPlatform platform;
    platform.seconds = second_giving(3, 5);
    const Bytes loaded_last_night = synthetic_users(5, 10, {{1, 20}});
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 10}, {4, 10}});  // 1 reset, 4 not yet raised
    platform.files["prandel.jnl"] = bytes_of(
        "prandel journal: levels of USERS.BBS being written; the next night puts them back\n1 20 10\n4 10 20\nend\n");
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["users.bak"], loaded_last_night);
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_NE(platform.screen.find(BANNER + "\nThe last night was stopped while it wrote USERS.BBS: its levels are put back.\n"
                                            "\nMaking Backup of USERS.BBS ..."),
              std::string::npos)
        << platform.screen;
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 20);
}

TEST(Night, HelpAndVersionAnswerWithoutClearingOrTouchingAFile)
{
    struct Case {
        std::vector<const char*> args;
        const char* first_line;
        const char* last_line;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: prandel OLDSECLVL NEWSECLVL\n", "See the manual page prandel(1).\n"},
        {{"--version", "10", "20"}, "prandel 1.0.0\n", "Quillmoor Version 1.0\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        const Bytes before = platform.files["users.bbs"];
        EXPECT_EQ(run(platform, c.args), EXIT_COMPLETED) << c.first_line;
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "clear"), 0) << c.first_line;
        const std::string screen = platform.screen;
        EXPECT_EQ(screen.find(std::string(c.first_line).replace(std::strlen(c.first_line) - 1, 1, "\r\n")), 0U) << screen;
        const std::string last = std::string(c.last_line).replace(std::strlen(c.last_line) - 1, 1, "\r\n");
        EXPECT_EQ(screen.substr(screen.size() - last.size()), last) << screen;
        EXPECT_EQ(platform.file_operations, 0) << c.first_line;
        EXPECT_EQ(platform.files.size(), 1U) << c.first_line;
        EXPECT_EQ(platform.files["users.bbs"], before) << c.first_line;
    }
}

}  // namespace
