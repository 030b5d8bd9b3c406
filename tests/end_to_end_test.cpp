// The real binary, on real files in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "temp_directory.h"
#include "userfile/userfile.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the program in directory with its output on a pipe, or on a terminal
// of 80 by 25 when on_terminal is true.
Outcome run_in(const std::string& directory, std::vector<std::string> args, bool on_terminal = false)
{
    int reader = -1;
    int writer = -1;
    if (on_terminal) {
        reader = posix_openpt(O_RDWR | O_NOCTTY);
        if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0)
            return {};
        writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        (void)ioctl(writer, TIOCSWINSZ, &size);
        termios modes{};
        (void)tcgetattr(writer, &modes);
        cfmakeraw(&modes);
        (void)tcsetattr(writer, TCSANOW, &modes);
    } else {
        int ends[2];
        if (pipe(ends) != 0)
            return {};
        reader = ends[0];
        writer = ends[1];
    }
    args.insert(args.begin(), PRANDEL_BINARY);
    std::vector<char*> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(), [](std::string& arg) { return arg.data(); });

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(125);
        (void)dup2(writer, STDOUT_FILENO);
        (void)dup2(writer, STDERR_FILENO);
        (void)close(reader);
        execv(argv[0], argv.data());
        _exit(126);
    }
    (void)close(writer);
    Outcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got <= 0)
            break;  // the end of the pipe, or EIO once the terminal's last writer is gone
        outcome.output.append(buffer, static_cast<std::size_t>(got));
    }
    (void)close(reader);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

bool make_users(const std::string& path, const std::vector<std::string>& args)
{
    std::string command = std::string("'") + MAKE_USERS_BINARY + "' '" + path + "'";
    for (const std::string& arg : args)
        command += " " + arg;
    return std::system(command.c_str()) == 0;
}

int level_at(const std::vector<unsigned char>& file, std::size_t record)
{
    const std::size_t at = record * USER_RECORD_SIZE + SECLVL_OFFSET;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8)));
}

std::vector<std::string> log_lines(const std::vector<unsigned char>& log)
{
    std::vector<std::string> lines;
    const std::string text(log.begin(), log.end());
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The log's last line names the one record at the prize level, or none.
void expect_draw_agrees_with_log(const std::vector<unsigned char>& users, const std::string& line)
{
    std::vector<std::size_t> at_prize;
    for (std::size_t i = 0; i < users.size() / USER_RECORD_SIZE; ++i) {
        if (level_at(users, i) == 20)
            at_prize.push_back(i);
    }
    unsigned number = 0;
    if (std::sscanf(line.c_str() + 18, "User # %u was the winner today.", &number) == 1) {
        EXPECT_EQ(at_prize, std::vector<std::size_t>{number}) << line;
    } else {
        EXPECT_TRUE(std::sscanf(line.c_str() + 18, "No winner today. Lucky # was %u.", &number) == 1) << line;
        EXPECT_TRUE(at_prize.empty()) << line;
    }
}

TEST(EndToEnd, TwoNightsOnADirectoryCopiedFromDos)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"254", "10", "0=100", "3=5", "47=20"}));
    const std::vector<unsigned char> original = read_file(bbs.file("USERS.BBS"));

    const Outcome first = run_in(bbs.path, {"10", "20"});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find('\x1b'), std::string::npos);  // plain text off a terminal
    EXPECT_NE(first.output.find("\n\nRead 254 records from Users.bbs into memory.\n"), std::string::npos);
    EXPECT_EQ(first.output.back(), '\n');
    EXPECT_EQ(read_file(bbs.file("users.bak")), original);
    EXPECT_FALSE(exists(bbs.file("users.bbs")));  // the DOS spelling was found, not a new file made

    const std::vector<unsigned char> after = read_file(bbs.file("USERS.BBS"));
    ASSERT_EQ(after.size(), original.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::size_t in_record = i % USER_RECORD_SIZE;
        if (in_record != SECLVL_OFFSET && in_record != SECLVL_OFFSET + 1) {
            ASSERT_EQ(after[i], original[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(level_at(after, 0), 100);
    EXPECT_EQ(level_at(after, 3), 5);
    std::vector<std::string> lines = log_lines(read_file(bbs.file("veskaro.log")));
    ASSERT_EQ(lines.size(), 1U);
    expect_draw_agrees_with_log(after, lines[0]);

    const Outcome second = run_in(bbs.path, {"10", "20"});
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

        const Outcome outcome = run_in(bbs.path, c.args);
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

TEST(EndToEnd, OnATerminalColoursAndTheTerminalsOwnAttributesAtTheEnd)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10"}));
    const Outcome outcome = run_in(bbs.path, {"10", "20"}, true);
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

}  // namespace
