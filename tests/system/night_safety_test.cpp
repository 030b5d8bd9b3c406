// A night beside another started meanwhile, over a user file with nothing
// to back up or a copy that copies nothing, that cannot write its levels,
// and under the operator's Ctrl-C, a hangup or SIGCHLD ignored: on the real
// binary and real files.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "screen_text.h"
#include "night_safety.h"

namespace {

TEST(NightSafety, TwoNightsStartedTogetherNeverUndoEachOther)
{
    Bbs bbs;
    std::size_t completed = 0;
    int refused = 0;
    for (int pair = 0; pair < 100; ++pair) {
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        RunOptions options = at_fixed_second();
        options.gate = gate[0];
        Started first = start_in(bbs.dir.path, NIGHT_AGAIN, options);
        Started second = start_in(bbs.dir.path, NIGHT_AGAIN, options);
        (void)close(gate[0]);
        ASSERT_EQ(write(gate[1], "go", 2), 2);  // both start at once
        (void)close(gate[1]);
        const Outcome outcomes[] = {finish(first), finish(second)};
        std::size_t completed_now = 0;
        for (const Outcome& outcome : outcomes) {
            if (outcome.status == 0) {
                ++completed_now;
                continue;
            }
            ++refused;
            EXPECT_EQ(outcome.status, 1) << "pair " << pair << ": " << outcome.output;
            EXPECT_TRUE(outcome.output.ends_with(ANOTHER_NIGHT)) << "pair " << pair << ": " << outcome.output;
        }
        EXPECT_GE(completed_now, 1U) << "pair " << pair << ": neither night completed";
        completed += completed_now;

        // Every completed night whole, one on top of the other: at the fixed
        // second a night after a night gives the same levels again.
        ASSERT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night()) << "pair " << pair;
        const std::vector<std::string> lines = log_lines(read_file(bbs.dir.file("veskaro.log")));
        ASSERT_EQ(lines.size(), 1 + completed) << "pair " << pair;  // the old line and one per completed night
        EXPECT_EQ(lines.back() + "\r\n", winner_line(FIXED_STAMP, Bbs::LUCKY)) << "pair " << pair;
        EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl"))) << "pair " << pair;
        EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty()) << "pair " << pair;
    }
    EXPECT_GT(refused, 0) << "no two nights ever ran at once: the race was not run";
}

// Nothing to back up: the last good backup must not be replaced by it.
TEST(NightSafety, AUserFileWithNoWholeRecordNeverReplacesTheBackup)
{
    for (const std::size_t size : {0U, 100U, 157U}) {
        Bbs bbs;
        ASSERT_TRUE(write_file(bbs.dir.file("users.bbs"), Bytes(bbs.users.begin(), bbs.users.begin() + static_cast<long>(size))));
        ASSERT_EQ(unlink(bbs.dir.file("veskaro.log").c_str()), 0);
        const auto before = snapshot_of(bbs.dir.path);
        const Outcome outcome = run_in(bbs.dir.path, NIGHT);
        EXPECT_EQ(outcome.status, 1) << size << " bytes";
        EXPECT_NE(outcome.output.find("\nusers.bbs holds no whole record: the night stopped, and users.bak is kept as it\n"
                                      "was.\n"),
                  std::string::npos)
            << size << " bytes: " << outcome.output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << size << " bytes";  // the backup as it was, and no log made
    }
}

// The interpreter's status 0 proves nothing: the copy must be whole.
TEST(NightSafety, ACopyThatEndsWellWithoutCopyingIsNeverTheBackup)
{
    struct Case {
        const char* name;
        const char* cp;
        const char* reason;
    };
    const Case cases[] = {
        {"a cp that does nothing", "exit 0\n", "the copy has 0 bytes of 9480\n"},
        {"a cp that copies part", "head -c 100 \"$3\" > \"$4\"\n", "the copy has 100 bytes of 9480\n"},
        {"a cp that writes a file of its own name", "cat \"$3\" > ./users.copy\n", "the copy has 0 bytes of 9480\n"},
    };
    for (const Case& c : cases) {
        TempDirectory tools;
        put_tool(tools, "cp", c.cp);
        Bbs bbs;
        const Outcome outcome = run_in(bbs.dir.path, NIGHT, with_tools(tools));
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_NE(outcome.output.find(c.reason), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log()) << c.name;
        EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty()) << c.name;
        EXPECT_FALSE(exists(bbs.dir.file("users.b01"))) << c.name;
    }
}

// A night that cannot open USERS.BBS for its write-back writes nothing at
// all, and logs no winner for a raise that never happened. As root the
// directory is given to nobody, so that the night is nobody, whom a
// read-only file keeps out.
TEST(NightSafety, ANightThatCannotWriteItsLevelsLogsNoLine)
{
    Bbs bbs;
    ASSERT_EQ(chmod(bbs.dir.file("users.bbs").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + bbs.dir.path + "'").c_str()), 0);
    }
    const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second());
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("\nCan't open file USERS.BBS for writing\nusers.bbs: Permission denied\n"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log());
    EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl")));
}

// Gone, or a zombie nobody has collected yet.
bool process_ended(pid_t pid)
{
    return wait_for([pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number;
        std::string name;
        std::string state;
        return !(stat >> number >> name >> state) || state == "Z";
    });
}

TEST(NightSafety, InterruptedDuringTheCopyLeavesNoCopyAndNoCopyRunning)
{
    TempDirectory tools;
    // The copy's own process, held, and not holding the night's output open.
    put_tool(tools, "cp", "echo $$ > \"$COPY_PID\"\nexec sleep 30 </dev/null >/dev/null 2>&1\n");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Bbs bbs;
        const std::string pid_file = tools.file("pid-" + std::to_string(signal_number));
        RunOptions options = with_tools(tools);
        options.environment.push_back("COPY_PID=" + pid_file);
        Started night = start_in(bbs.dir.path, NIGHT, options);
        pid_t copy = 0;
        ASSERT_TRUE(wait_for([&] {
            const std::string text = text_of(read_file(pid_file));
            return text.ends_with("\n") && std::sscanf(text.c_str(), "%d", &copy) == 1;
        })) << "the copy never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the exec of sleep
        ASSERT_EQ(kill(night.pid, signal_number), 0);
        const Outcome outcome = finish(night);

        EXPECT_EQ(outcome.signal, signal_number) << outcome.output;
        const bool copy_ended = process_ended(copy);
        EXPECT_TRUE(copy_ended) << "signal " << signal_number << ": the copy is still running";
        if (!copy_ended)
            (void)kill(copy, SIGKILL);  // the sleep this test started
        EXPECT_EQ(directory_names(bbs.dir.path), (std::vector<std::string>{"users.bak", "users.bbs", "veskaro.log"}))
            << "signal " << signal_number;
        EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.backup) << "signal " << signal_number;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users) << "signal " << signal_number;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log()) << "signal " << signal_number;
    }
}

// Started under nohup, SIGHUP ignored: a hangup during the copy (the
// sysop's session closing) leaves the night to complete.
TEST(NightSafety, ANightStartedWithSighupIgnoredCompletesThroughAHangup)
{
    TempDirectory tools;
    // The copy says it has started, waits to be let go, then copies.
    put_tool(tools, "cp", "echo $$ > \"$COPY_PID\"\nwhile [ ! -e \"$COPY_GO\" ]; do sleep 0.01; done\nexec /bin/cp \"$@\"\n");
    Bbs bbs;
    RunOptions options = at_fixed_second(FIXED_SECOND, with_tools(tools));
    options.sighup_ignored = true;
    options.environment.push_back("COPY_PID=" + tools.file("pid"));
    options.environment.push_back("COPY_GO=" + tools.file("go"));
    Started night = start_in(bbs.dir.path, NIGHT, options);
    ASSERT_TRUE(wait_for([&] { return text_of(read_file(tools.file("pid"))).ends_with("\n"); })) << "the copy never started";
    ASSERT_EQ(kill(night.pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(write_file(tools.file("go"), Bytes{}));
    const Outcome outcome = finish(night);
    EXPECT_EQ(outcome.signal, 0) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
}

// Inherited from a service manager or a shell that ignored it: with SIGCHLD
// ignored, waiting for the copy would fail and no backup could ever be made.
TEST(NightSafety, ANightStartedWithSigchldIgnoredCompletes)
{
    RunOptions ignoring;
    ignoring.sigchld_ignored = true;
    const Outcome mask = run_in("/", {"grep", "^SigIgn:", "/proc/self/status"}, ignoring);
    unsigned long long ignored = 0;
    ASSERT_EQ(std::sscanf(mask.output.c_str(), "SigIgn: %llx", &ignored), 1) << mask.output;
    ASSERT_NE(ignored & (1ULL << (SIGCHLD - 1)), 0U) << "the night would not inherit SIGCHLD ignored";

    Bbs bbs;
    RunOptions options = at_fixed_second();
    options.sigchld_ignored = true;
    const Outcome outcome = run_in(bbs.dir.path, NIGHT, options);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
}

}  // namespace
