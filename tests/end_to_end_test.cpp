// The real binary, on real files in a scratch directory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "end_to_end.h"

namespace {

TEST(EndToEnd, TwoNightsOnADirectoryCopiedFromDos)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"254", "10", "0=100", "3=5", "47=20"}));
    const std::vector<unsigned char> original = read_file(bbs.file("USERS.BBS"));

    const Outcome first = run_in(bbs.path, {PRANDEL_BINARY, "10", "20"});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find('\x1b'), std::string::npos);  // plain text off a terminal
    EXPECT_NE(first.output.find("\n\nRead 254 records from Users.bbs into memory.\n"), std::string::npos);
    EXPECT_EQ(first.output.back(), '\n');
    EXPECT_EQ(read_file(bbs.file("users.bak")), original);
    EXPECT_FALSE(exists(bbs.file("users.bbs")));  // the DOS spelling was found, not a new file made

    const std::vector<unsigned char> after = read_file(bbs.file("USERS.BBS"));
    expect_only_levels_changed(original, after);
    EXPECT_EQ(file_level_at(after, 0), 100);
    EXPECT_EQ(file_level_at(after, 3), 5);
    std::vector<std::string> lines = log_lines(read_file(bbs.file("veskaro.log")));
    ASSERT_EQ(lines.size(), 1U);
    expect_draw_agrees_with_log(after, lines[0]);
    expect_number_follows_from_stamp(lines[0], 254);

    const Outcome second = run_in(bbs.path, {PRANDEL_BINARY, "10", "20"});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(read_file(bbs.file("users.bak")), after);
    lines = log_lines(read_file(bbs.file("veskaro.log")));
    ASSERT_EQ(lines.size(), 2U);
    expect_draw_agrees_with_log(read_file(bbs.file("USERS.BBS")), lines[1]);
}

TEST(EndToEnd, EndsThatChangeNothing)
{
    const std::string backup_failed =
        "\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was changed.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool user_file;
        void (*setup)(const TempDirectory&);
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"usage", {"10"}, true, [](const TempDirectory&) {}, 2, "\n\nImproper Syntax!\n\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n"},
        {"a mistyped level", {"-n", "10", "20"}, true, [](const TempDirectory&) {}, 2,
         "\n\nImproper Syntax!\nOLDSECLVL \"-n\" is not a number.\n\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n"},
        {"user file missing", {"10", "20"}, false, [](const TempDirectory&) {}, 1,
         "\nCan't open file users.bbs for reading.\n"},
        {"directory for a user file", {"10", "20"}, false,
         [](const TempDirectory& d) { ASSERT_EQ(mkdir(d.file("users.bbs").c_str(), 0755), 0); }, 1,
         "\nCan't open file users.bbs for reading.\n"},
        {"FIFO for a user file", {"10", "20"}, false,
         [](const TempDirectory& d) { ASSERT_EQ(mkfifo(d.file("USERS.BBS").c_str(), 0644), 0); }, 1,
         "\nCan't open file users.bbs for reading.\n"},
        {"directory for a log", {"10", "20"}, true,
         [](const TempDirectory& d) { ASSERT_EQ(mkdir(d.file("veskaro.log").c_str(), 0755), 0); }, 1,
         "\nError openning VESKARO.LOG file for writing.\n\n"},
        {"directory for a backup", {"10", "20"}, true,
         [](const TempDirectory& d) { ASSERT_EQ(mkdir(d.file("users.bak").c_str(), 0755), 0); }, 1,
         "\n\nRead 5 records from Users.bbs into memory.\n" + backup_failed},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        if (c.user_file) {
            ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
        }
        c.setup(bbs);
        const std::vector<unsigned char> before = c.user_file ? read_file(bbs.file("users.bbs")) : std::vector<unsigned char>{};

        std::vector<std::string> command{PRANDEL_BINARY};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = run_in(bbs.path, command);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        if (c.user_file) {
            EXPECT_EQ(read_file(bbs.file("users.bbs")), before) << c.name;
        }
        struct stat log{};
        EXPECT_TRUE(lstat(bbs.file("veskaro.log").c_str(), &log) != 0 || S_ISDIR(log.st_mode)) << c.name;
        if (c.status == 2) {
            EXPECT_FALSE(exists(bbs.file("users.bak"))) << c.name;
        }
    }
}

// A copy that fails part-way, as on a full disk: the last good backup stays
// byte for byte, and the night stops before it changes anything.
TEST(EndToEnd, FailedCopyKeepsTheLastGoodBackupAndStopsTheNight)
{
    TempDirectory tools;
    const std::string failing_cp = tools.file("cp");
    ASSERT_TRUE(write_file(failing_cp, bytes_of_text("#!/bin/sh\nhead -c 100 \"$3\" > \"$4\"; echo 'cp: No space left on device' >&2; exit 1\n")));
    ASSERT_EQ(chmod(failing_cp.c_str(), 0755), 0);
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"30", "10", "4=20"}));
    ASSERT_TRUE(make_users(bbs.file("users.bak"), {"29", "10", "3=20"}));
    const std::vector<unsigned char> users = read_file(bbs.file("users.bbs"));
    const std::vector<unsigned char> backup = read_file(bbs.file("users.bak"));

    const Outcome outcome = run_in(bbs.path, {PRANDEL_BINARY, "10", "20"}, false, tools.path);
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("the night stopped and nothing was changed"), std::string::npos) << outcome.output;
    EXPECT_EQ(read_file(bbs.file("users.bak")), backup);
    EXPECT_EQ(read_file(bbs.file("users.bbs")), users);
    EXPECT_FALSE(exists(bbs.file("veskaro.log")));
    const Outcome listing = run_in(bbs.path, {"/bin/sh", "-c", "ls"});
    EXPECT_EQ(listing.output, "users.bak\nusers.bbs\n");  // no temporary copy left behind
}

TEST(EndToEnd, NightRunsOnASmallStack)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"800", "10", "4=20"}));
    const Outcome outcome = run_in(bbs.path, {"/bin/sh", "-c", "ulimit -s 120 && exec '" PRANDEL_BINARY "' 10 20"});
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Read 800 records"), std::string::npos) << outcome.output;
}

TEST(EndToEnd, ClosedStandardOutputNeverLandsInTheFiles)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"30", "10", "4=20"}));
    const std::vector<unsigned char> original = read_file(bbs.file("users.bbs"));
    const std::string command = "cd '" + bbs.path + "' && exec '" PRANDEL_BINARY "' 10 20 <&- >&- 2>&-";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_only_levels_changed(original, read_file(bbs.file("users.bbs")));
    const std::vector<unsigned char> log = read_file(bbs.file("veskaro.log"));
    const std::vector<std::string> lines = log_lines(log);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(log.size(), lines[0].size() + 2);
}

TEST(EndToEnd, OnATerminalColoursAndTheTerminalsOwnAttributesAtTheEnd)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10"}));
    const Outcome outcome = run_in(bbs.path, {"env", "-u", "NO_COLOR", "TERM=xterm", PRANDEL_BINARY, "10", "20"}, true);
    EXPECT_EQ(outcome.status, 0);
    const std::string& out = outcome.output;
    EXPECT_EQ(out.rfind("\x1b[0;40m\x1b[2J\x1b[H", 0), 0U) << out;       // cleared on black first
    EXPECT_NE(out.find("\x1b[0;91;40m\r\n*****"), std::string::npos);      // banner in light red
    EXPECT_NE(out.find("\x1b[0;96;40m\r\nMaking Backup"), std::string::npos);  // text in light cyan
    EXPECT_NE(out.find("...\x1b" "7"), std::string::npos);                  // cursor kept around the copy
    EXPECT_NE(out.find("\x1b" "8\r\n\r\nRead 5 records"), std::string::npos);
    const std::string ending = "Writing Updated USERS.BBS file to disk.\x1b[0m\r\n\x1b[0m";
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
}

TEST(EndToEnd, PlainTextOnATerminalWhenAsked)
{
    struct Case {
        const char* no_color;
        const char* term;
        bool escapes;
    };
    const Case cases[] = {
        {"NO_COLOR=1", "TERM=xterm", false},
        {"NO_COLOR=", "TERM=dumb", false},
        {"NO_COLOR=", "TERM=xterm", true},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10"}));
        const std::string setting = std::string(c.no_color) + " " + c.term;
        const Outcome outcome = run_in(bbs.path, {"env", c.no_color, c.term, PRANDEL_BINARY, "10", "20"}, true);
        EXPECT_EQ(outcome.status, 0) << setting;
        EXPECT_EQ(outcome.output.find('\x1b') != std::string::npos, c.escapes) << setting << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("Read 5 records"), std::string::npos) << setting;
    }
}

TEST(EndToEnd, InterruptedOnATerminalLeavesItsOwnColoursAndTheFiles)
{
    // A copy that stops the night from inside the backup: the nearest prandel
    // among its ancestors.
    TempDirectory tools;
    const std::string fake_cp = tools.file("cp");
    ASSERT_TRUE(write_file(fake_cp, bytes_of_text("#!/bin/sh\np=$PPID\nwhile [ \"$p\" -gt 1 ]; do\n"
                                                  "  read -r _ name _ up _ < /proc/$p/stat\n"
                                                  "  if [ \"$name\" = '(prandel)' ]; then kill -TERM \"$p\"; exit 1; fi\n"
                                                  "  p=$up\ndone\nexit 1\n")));
    ASSERT_EQ(chmod(fake_cp.c_str(), 0755), 0);
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
    const std::vector<unsigned char> before = read_file(bbs.file("users.bbs"));

    const Outcome outcome = run_in(bbs.path, {"env", "-u", "NO_COLOR", "TERM=xterm", PRANDEL_BINARY, "10", "20"}, true, tools.path);
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.output;
    const std::string ending = "\x1b[0m\r\n";
    ASSERT_GE(outcome.output.size(), ending.size());
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - ending.size()), ending);
    EXPECT_EQ(read_file(bbs.file("users.bbs")), before);
    EXPECT_FALSE(exists(bbs.file("veskaro.log")));
}

}  // namespace
