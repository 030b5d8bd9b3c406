// Running a real prandel binary on real files, for the end-to-end tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "draw/draw.h"
#include "temp_directory.h"
#include "userfile/userfile.h"

struct Outcome {
    int status = -1;  // the exit status, or -1 when the process died of a signal
    int signal = 0;   // the signal it died of
    std::string output;  // standard output; standard error is left to the test's own
};

// Runs command in directory with its standard output on a pipe, or on a
// terminal of 80 by 25 when on_terminal is true; path_first, when given, is
// put before the directories of PATH.
inline Outcome run_in(const std::string& directory, std::vector<std::string> command, bool on_terminal = false,
                      const std::string& path_first = "")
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
    std::vector<char*> argv(command.size() + 1, nullptr);
    std::transform(command.begin(), command.end(), argv.begin(), [](std::string& arg) { return arg.data(); });

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(125);
        if (!path_first.empty()) {
            const char* path = std::getenv("PATH");
            (void)setenv("PATH", (path_first + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        }
        (void)dup2(writer, STDOUT_FILENO);
        (void)close(reader);
        execvp(argv[0], argv.data());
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
    if (waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status))
            outcome.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

inline bool make_users(const std::string& path, const std::vector<std::string>& args)
{
    std::string command = std::string("'") + MAKE_USERS_BINARY + "' '" + path + "'";
    for (const std::string& arg : args)
        command += " " + arg;
    return std::system(command.c_str()) == 0;
}

inline int file_level_at(const std::vector<unsigned char>& file, std::size_t record)
{
    const std::size_t at = record * USER_RECORD_SIZE + SECLVL_OFFSET;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8)));
}

inline std::vector<std::string> log_lines(const std::vector<unsigned char>& log)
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

inline void expect_only_levels_changed(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after)
{
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::size_t in_record = i % USER_RECORD_SIZE;
        if (in_record != SECLVL_OFFSET && in_record != SECLVL_OFFSET + 1) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

// The log line names the one record at the prize level, or none.
inline void expect_draw_agrees_with_log(const std::vector<unsigned char>& users, const std::string& line, int prize = 20)
{
    std::vector<std::size_t> at_prize;
    for (std::size_t i = 0; i < users.size() / USER_RECORD_SIZE; ++i) {
        if (file_level_at(users, i) == prize)
            at_prize.push_back(i);
    }
    unsigned number = 0;
    if (line.size() > 18 && std::sscanf(line.c_str() + 18, "User # %u was the winner today.", &number) == 1) {
        EXPECT_EQ(at_prize, std::vector<std::size_t>{number}) << line;
    } else {
        EXPECT_TRUE(line.size() > 18 && std::sscanf(line.c_str() + 18, "No winner today. Lucky # was %u.", &number) == 1)
            << line;
        EXPECT_TRUE(at_prize.empty()) << line;
    }
}

// The lucky number of the log line follows from the clock second of its own
// stamp: the seed is read first, so it may lie one second before.
inline void expect_number_follows_from_stamp(const std::string& line, int record_count)
{
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    unsigned number = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d", &month, &day, &year, &hour, &minute, &second), 6) << line;
    const bool parsed = std::sscanf(line.c_str() + 18, "User # %u", &number) == 1 ||
                        std::sscanf(line.c_str() + 18, "No winner today. Lucky # was %u", &number) == 1;
    ASSERT_TRUE(parsed) << line;
    std::tm stamp{};
    stamp.tm_year = 100 + year;
    stamp.tm_mon = month - 1;
    stamp.tm_mday = day;
    stamp.tm_hour = hour;
    stamp.tm_min = minute;
    stamp.tm_sec = second;
    stamp.tm_isdst = -1;
    const std::time_t at = std::mktime(&stamp);
    bool agrees = false;
    for (const std::time_t seeded : {at, at - 1}) {
        DrawRng rng{};
        rng_seed(rng, seed_from_clock(static_cast<long long>(seeded)));
        agrees = agrees || static_cast<unsigned>(rng_next(rng) % record_count + 1) == number;
    }
    EXPECT_TRUE(agrees) << line;
}
