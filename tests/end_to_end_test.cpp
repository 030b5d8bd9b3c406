// The real binary, on real files in a scratch directory.
#include <gtest/gtest.h>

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
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool user_file;
        const char* in_the_way;  // a directory where a file should be
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"usage", {"10"}, true, nullptr, 2, "\n\nImproper Syntax!\n\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n"},
        {"user file missing", {"10", "20"}, false, nullptr, 1, "\nCan't open file users.bbs for reading.\n"},
        {"directory for a user file", {"10", "20"}, false, "users.bbs", 1, "\nCan't open file users.bbs for reading.\n"},
        {"directory for a log", {"10", "20"}, true, "veskaro.log", 1, "\nError openning VESKARO.LOG file for writing.\n\n"},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        if (c.user_file) {
            ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
        }
        if (c.in_the_way != nullptr) {
            ASSERT_EQ(mkdir(bbs.file(c.in_the_way).c_str(), 0755), 0);
        }
        const std::vector<unsigned char> before = c.user_file ? read_file(bbs.file("users.bbs")) : std::vector<unsigned char>{};

        std::vector<std::string> command{PRANDEL_BINARY};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const Outcome outcome = run_in(bbs.path, command);
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        if (c.user_file) {
            EXPECT_EQ(read_file(bbs.file("users.bbs")), before) << c.name;
        }
        if (c.in_the_way == nullptr) {
            EXPECT_FALSE(exists(bbs.file("veskaro.log"))) << c.name;
        }
        if (c.status == 2) {
            EXPECT_FALSE(exists(bbs.file("users.bak"))) << c.name;
        }
    }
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
    const Outcome outcome = run_in(bbs.path, {PRANDEL_BINARY, "10", "20"}, true);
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

TEST(EndToEnd, InterruptedOnATerminalLeavesItsOwnColoursAndTheFiles)
{
    // A copy that stops the night from inside the backup: its shell's parent
    // is prandel.
    TempDirectory tools;
    const std::string fake_cp = tools.file("cp");
    ASSERT_TRUE(write_file(fake_cp, bytes_of_text("#!/bin/sh\nread -r _ _ _ night _ < /proc/$PPID/stat\nkill -TERM \"$night\"\n")));
    ASSERT_EQ(chmod(fake_cp.c_str(), 0755), 0);
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
    const std::vector<unsigned char> before = read_file(bbs.file("users.bbs"));

    const Outcome outcome = run_in(bbs.path, {PRANDEL_BINARY, "10", "20"}, true, tools.path);
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.output;
    const std::string ending = "\x1b[0m\r\n";
    ASSERT_GE(outcome.output.size(), ending.size());
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - ending.size()), ending);
    EXPECT_EQ(read_file(bbs.file("users.bbs")), before);
    EXPECT_FALSE(exists(bbs.file("veskaro.log")));
}

}  // namespace
