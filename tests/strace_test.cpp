// The real binary on real files with real failing system calls: strace
// fails (or kills at) every listed call of the night and of the copy's
// processes in turn, and a BBS writes into USERS.BBS while the night is held
// between its load and its write-back. Skipped, and said so, where strace is
// not installed; PRANDEL_REQUIRE_STRACE=1 makes that a failure instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "end_to_end.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int RECORDS = 60;
constexpr int OLD_LEVEL = 10;
constexpr int NEW_LEVEL = 20;

bool have_strace()
{
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

bool strace_required()
{
    const char* required = std::getenv("PRANDEL_REQUIRE_STRACE");
    return required != nullptr && std::string(required) == "1";
}

#define SKIP_WITHOUT_STRACE()                                                                     \
    do {                                                                                          \
        if (!have_strace()) {                                                                     \
            if (strace_required())                                                                \
                FAIL() << "strace is required (PRANDEL_REQUIRE_STRACE=1) but is not installed";   \
            GTEST_SKIP() << "skipped: strace is not installed";                                   \
        }                                                                                         \
    } while (false)

const Bytes OLD_LOG = {'0', '1', '/', '0', '1', '/', '0', '0', '\r', '\n', 0x1A};

// One BBS directory as a night finds it: two users at the prize level 20 (so
// that a night always changes a level, even when it draws one of them again),
// a user at a level of their own, last night's backup, a log ending in Ctrl-Z.
struct Bbs {
    TempDirectory dir;
    Bytes users;
    Bytes backup;

    Bbs()
    {
        EXPECT_TRUE(make_users(dir.file("users.bbs"), {std::to_string(RECORDS), "10", "0=100", "5=20", "6=20"}));
        EXPECT_TRUE(make_users(dir.file("users.bak"), {"7", "10"}));
        EXPECT_TRUE(write_file(dir.file("veskaro.log"), OLD_LOG));
        users = read_file(dir.file("users.bbs"));
        backup = read_file(dir.file("users.bak"));
    }
};

// USERS.BBS after a completed night seeded at this second.
Bytes night_done(const Bytes& before, std::time_t second)
{
    Bytes after = before;
    std::vector<int> levels(RECORDS);
    for (int i = 0; i < RECORDS; ++i)
        levels[static_cast<std::size_t>(i)] = file_level_at(before, static_cast<std::size_t>(i));
    std::replace(levels.begin(), levels.end(), NEW_LEVEL, OLD_LEVEL);  // last night's winner
    DrawRng rng{};
    rng_seed(rng, seed_from_clock(static_cast<long long>(second)));
    const int lucky = rng_next(rng) % RECORDS + 1;
    if (lucky < RECORDS && levels[static_cast<std::size_t>(lucky)] == OLD_LEVEL)
        levels[static_cast<std::size_t>(lucky)] = NEW_LEVEL;
    for (int i = 0; i < RECORDS; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * USER_RECORD_SIZE + SECLVL_OFFSET;
        after[at] = static_cast<unsigned char>(levels[static_cast<std::size_t>(i)] & 0xFF);
        after[at + 1] = static_cast<unsigned char>((levels[static_cast<std::size_t>(i)] >> 8) & 0xFF);
    }
    return after;
}

struct Night {
    Outcome outcome;
    std::time_t first_second = 0;
    std::time_t last_second = 0;
};

Night run_night_in(const std::string& directory, std::vector<std::string> command)
{
    Night night;
    night.first_second = std::time(nullptr);
    night.outcome = run_in(directory, std::move(command));
    night.last_second = std::time(nullptr);
    return night;
}

std::vector<std::string> traced(const std::string& injection, const std::string& log = "/dev/null")
{
    // What the failing programs say goes nowhere: the files tell.
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", "timeout", "60",
                                     "strace", "-f", "-qq", "-o", log};
    if (!injection.empty())
        command.insert(command.end(), {"-e", injection});
    command.insert(command.end(), {PRANDEL_BINARY, "10", "20"});
    return command;
}

const std::vector<std::string> SYSCALLS = {"write",     "pwrite64", "fsync",  "close",  "openat", "read",
                                           "pread64",   "ftruncate", "lseek", "newfstatat", "rename", "unlink"};

// How often each listed call is made by the busiest process of a clean night.
std::map<std::string, int> calls_per_process()
{
    Bbs bbs;
    std::string set;
    for (const std::string& name : SYSCALLS)
        set += (set.empty() ? "" : ",") + name;
    const std::string log = bbs.dir.file("trace.txt");
    const Outcome outcome = run_in(bbs.dir.path, traced("trace=" + set, log));
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    std::map<std::pair<std::string, std::string>, int> counts;
    std::ifstream in(log);
    std::string line;
    const std::regex call(R"(^(\d+) +([a-z0-9_]+)\()");
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_search(line, match, call))
            ++counts[{match[1].str(), match[2].str()}];
    }
    std::map<std::string, int> most;
    for (const auto& [key, count] : counts)
        most[key.second] = std::max(most[key.second], count);
    return most;
}

bool only_levels_differ(const Bytes& before, const Bytes& after)
{
    if (before.size() != after.size())
        return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::size_t in_record = i % USER_RECORD_SIZE;
        if (in_record != SECLVL_OFFSET && in_record != SECLVL_OFFSET + 1 && before[i] != after[i])
            return false;
    }
    return true;
}

// All of the night's levels, for some second the night may have started in.
bool is_new(const Bytes& users, const Bytes& before, const Night& night)
{
    for (std::time_t s = night.first_second - 1; s <= night.last_second; ++s) {
        if (users == night_done(before, s))
            return true;
    }
    return false;
}

bool is_old_or_new(const Bytes& users, const Bytes& before, const Night& night)
{
    return users == before || is_new(users, before, night);
}

// The log: its old bytes, less the final Ctrl-Z, plus nothing or one line.
bool log_is_whole(const Bytes& log)
{
    const Bytes kept(OLD_LOG.begin(), OLD_LOG.end() - 1);
    if (log == OLD_LOG || log == kept)
        return true;
    if (log.size() <= kept.size() || !std::equal(kept.begin(), kept.end(), log.begin()))
        return false;
    const std::string line(log.begin() + static_cast<long>(kept.size()), log.end());
    static const std::regex format(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d (User # \d+ was the winner today|No winner today\. Lucky # was \d+)\.\r\n)");
    return std::regex_match(line, format);
}

// What every night leaves, however it ended. A journal left behind must be
// put back by the next night, which then starts from all or none of the
// levels: its own backup shows where it started.
void expect_nothing_lost(const Bbs& bbs, const Night& night, const std::string& where, bool status_counts)
{
    ASSERT_NE(night.outcome.status, 124) << where << ": the night hung";
    const Bytes users = read_file(bbs.dir.file("users.bbs"));
    EXPECT_TRUE(only_levels_differ(bbs.users, users)) << where;
    const Bytes backup = read_file(bbs.dir.file("users.bak"));
    EXPECT_TRUE(backup == bbs.backup || backup == bbs.users) << where;
    const Bytes log = read_file(bbs.dir.file("veskaro.log"));
    EXPECT_TRUE(log_is_whole(log)) << where << ": " << std::string(log.begin(), log.end());

    const bool journal_left = exists(bbs.dir.file("prandel.jnl"));
    if (!journal_left) {
        EXPECT_TRUE(is_old_or_new(users, bbs.users, night)) << where;
    } else {
        const Outcome next = run_in(bbs.dir.path, {PRANDEL_BINARY, "10", "20"});
        EXPECT_EQ(next.status, 0) << where << ": the next night\n" << next.output;
        EXPECT_TRUE(is_old_or_new(read_file(bbs.dir.file("users.bak")), bbs.users, night)) << where;
        EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl"))) << where;
    }
    if (status_counts && night.outcome.status == 0) {
        // Reported as complete: then it is.
        EXPECT_FALSE(journal_left) << where;
        EXPECT_TRUE(is_new(users, bbs.users, night)) << where;  // the same as before when last night's winner won again
        EXPECT_EQ(backup, bbs.users) << where;
        EXPECT_GT(log.size(), OLD_LOG.size()) << where;
    }
}

const std::map<std::string, std::string> ERRORS = {
    {"write", "ENOSPC"}, {"pwrite64", "ENOSPC"}, {"fsync", "EIO"},     {"close", "EIO"},
    {"openat", "EACCES"}, {"read", "EIO"},      {"pread64", "EIO"},   {"ftruncate", "EIO"},
    {"lseek", "EIO"},    {"newfstatat", "EIO"}, {"rename", "EIO"},    {"unlink", "EIO"},
};

TEST(RealSystemCalls, EveryFailedCallLosesNothingAndNoFailedNightReportsSuccess)
{
    SKIP_WITHOUT_STRACE();
    const std::map<std::string, int> most = calls_per_process();
    ASSERT_GT(most.at("pwrite64"), 0);
    int nights = 0;
    for (const std::string& name : SYSCALLS) {
        const int count = most.count(name) != 0 ? most.at(name) : 0;
        for (int k = 1; k <= count; ++k) {
            Bbs bbs;
            const std::string injection = "inject=" + name + ":error=" + ERRORS.at(name) + ":when=" + std::to_string(k);
            const Night night = run_night_in(bbs.dir.path, traced(injection));
            expect_nothing_lost(bbs, night, injection, true);
            ++nights;
        }
    }
    EXPECT_GT(nights, 20);
}

TEST(RealSystemCalls, KillAtAnyCallLosesNothing)
{
    SKIP_WITHOUT_STRACE();
    const std::map<std::string, int> most = calls_per_process();
    for (const std::string& name : SYSCALLS) {
        const int count = most.count(name) != 0 ? most.at(name) : 0;
        for (int k = 1; k <= count; ++k) {
            Bbs bbs;
            const std::string injection = "inject=" + name + ":signal=SIGKILL:when=" + std::to_string(k);
            const Night night = run_night_in(bbs.dir.path, traced(injection));
            expect_nothing_lost(bbs, night, injection, false);
        }
    }
}

// The night is held for two seconds at its first level write, its journal
// already written; meanwhile the BBS rewrites a user's own data, the
// operator changes the level of user 0 (never drawn, never reset here), and
// a new user is appended.
TEST(RealSystemCalls, WhatALiveBbsWritesDuringTheNightSurvives)
{
    SKIP_WITHOUT_STRACE();
    Bbs bbs;
    const std::string users = bbs.dir.file("users.bbs");
    const std::time_t first_second = std::time(nullptr);
    const pid_t night = fork();
    if (night == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(bbs.dir.path.c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(125);
        execlp("strace", "strace", "-qq", "-o", "/dev/null", "-e", "inject=pwrite64:delay_enter=2000000:when=1",
               PRANDEL_BINARY, "10", "20", static_cast<char*>(nullptr));
        _exit(126);
    }
    bool held = false;
    for (int wait = 0; wait < 200 && !held; ++wait) {
        held = exists(bbs.dir.file("prandel.jnl"));
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(held) << "the night never reached its write-back";

    {
        std::fstream file(users, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(30 * 158 + 7);
        file.put('Z');                  // user 30's own data
        file.seekp(0 * 158 + 132);
        file.put(static_cast<char>(55));  // user 0's level, by the operator
        file.seekp(0, std::ios::end);
        const Bytes one_more(158, 'N');
        file.write(reinterpret_cast<const char*>(one_more.data()), static_cast<std::streamsize>(one_more.size()));
    }
    Bytes bbs_wrote = read_file(users);

    int status = 0;
    ASSERT_EQ(waitpid(night, &status, 0), night);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Bytes after = read_file(users);
    ASSERT_EQ(after.size(), bbs_wrote.size());
    EXPECT_EQ(after[30 * 158 + 7], 'Z');
    EXPECT_EQ(after[0 * 158 + 132], 55);
    EXPECT_EQ(Bytes(after.end() - 158, after.end()), Bytes(158, 'N'));
    // Beyond that, only the night's own levels changed.
    bool night_levels = false;
    Bytes expected_prefix(after.begin(), after.end() - 158);
    Bytes wrote_prefix(bbs_wrote.begin(), bbs_wrote.end() - 158);
    for (std::time_t s = first_second - 1; s <= std::time(nullptr) && !night_levels; ++s)
        night_levels = night_done(wrote_prefix, s) == expected_prefix;
    EXPECT_TRUE(night_levels);
}

}  // namespace
