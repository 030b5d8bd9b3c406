// The real binary on real files with real failing system calls: strace
// fails (or kills at) every listed call of the night and of the copy's
// processes in turn, holds a night at one call while another night or the
// BBS works in its directory. Skipped, and said so, where strace is not
// installed; PRANDEL_REQUIRE_STRACE=1 makes that a failure instead. Every
// night runs under a wall clock that stands still (end_to_end.h), so a whole
// night is known to the byte.
#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "end_to_end.h"
#include "nothing_lost.h"

namespace {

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

// The night under strace -f: every process of it, the copy's too.
std::vector<std::string> traced(const std::string& expression, const std::string& log = "/dev/null")
{
    // What the failing programs say goes nowhere: the files tell.
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "sh", "timeout", "60",
                                     "strace", "-f", "-qq", "-o", log};
    if (!expression.empty())
        command.insert(command.end(), {"-e", expression});
    command.insert(command.end(), {prandel_binary(), "10", "20"});
    return command;
}

// The night alone under strace, held for a while at one of its calls; its
// copy runs untraced.
std::vector<std::string> held(const std::string& injection, const std::string& log = "/dev/null")
{
    return {"strace", "-qq", "-o", log, "-e", injection, prandel_binary(), "10", "20"};
}

// What the night and its copy call to change or learn the files, the lock
// and the copy, each call by the names it has on the architectures and C
// libraries there are (i386 has no newfstatat, arm64 no rename), and the
// error it fails with. A night that lands removes nothing: its journal
// ends by a rename.
struct Syscall {
    std::vector<std::string> names;
    std::string error;
};
const std::vector<Syscall> SYSCALLS = {
    {{"openat"}, "EACCES"},
    {{"read"}, "EIO"},
    {{"pread64"}, "EIO"},
    {{"write"}, "ENOSPC"},
    {{"pwrite64"}, "ENOSPC"},
    {{"fsync"}, "EIO"},
    {{"close"}, "EIO"},
    {{"newfstatat", "fstatat64", "statx", "fstat", "fstat64", "stat", "stat64", "lstat", "lstat64"}, "EIO"},
    {{"ftruncate", "ftruncate64"}, "EIO"},
    {{"lseek", "_llseek"}, "EIO"},
    {{"rename", "renameat", "renameat2"}, "EIO"},
    {{"flock"}, "ENOLCK"},
    {{"getdents64"}, "EIO"},
    {{"copy_file_range"}, "ENOSPC"},
    {{"wait4"}, "ECHILD"},
};

// Every name, each marked so that strace leaves out the names its
// architecture does not have rather than refuse the whole set.
std::string syscall_set()
{
    std::string set;
    for (const Syscall& syscall : SYSCALLS) {
        for (const std::string& name : syscall.names)
            set += (set.empty() ? "?" : ",?") + name;
    }
    return set;
}

// The lines of a strace log: the process and the call.
struct Call {
    std::string process;
    std::string name;
    std::string line;
};

std::vector<Call> calls_in(const std::string& log)
{
    std::vector<Call> calls;
    std::ifstream in(log);
    std::string line;
    const std::regex call(R"(^(\d+ +)?([a-z0-9_]+)\()");
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_search(line, match, call))
            calls.push_back({match[1].str(), match[2].str(), line});
    }
    // Each process's calls in its order, the processes as they appear.
    std::vector<std::string> processes;
    std::map<std::string, std::string> names;
    for (const Call& each : calls) {
        if (names.count(each.process) == 0)
            processes.push_back(each.process);
        names[each.process] += each.name + "\n";
    }
    std::string transcript;
    for (const std::string& process : processes)
        transcript += "process\n" + names[process];
    add_to_transcript("calls", transcript);
    return calls;
}

// How often each listed call is made by the busiest process of a clean
// night, traced as the tables trace it; and that the clean night is the
// whole night of the fixed second, so that the clock stands still under
// strace -f, in the night and in its copy alike.
std::map<std::string, int> calls_per_process()
{
    Bbs bbs;
    const std::string log = bbs.dir.file("trace.txt");
    const Outcome outcome = run_in(bbs.dir.path, traced("trace=" + syscall_set(), log), at_fixed_second());
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
    std::map<std::pair<std::string, std::string>, int> counts;
    for (const Call& call : calls_in(log))
        ++counts[{call.process, call.name}];
    std::map<std::string, int> most;
    for (const auto& [key, count] : counts)
        most[key.second] = std::max(most[key.second], count);
    for (const Syscall& syscall : SYSCALLS) {
        EXPECT_TRUE(std::any_of(syscall.names.begin(), syscall.names.end(),
                                [&most](const std::string& name) { return most.count(name) != 0; }))
            << "a listed call that a night does not make: " << syscall.names.front();
    }
    return most;
}

// What every night leaves, however it ended, once the next night has put
// back what a kill left (that night then stops at a copy that fails, so
// that what it left is what it recovered).
void expect_nothing_lost_after_the_next_night(const Bbs& bbs, const Outcome& night, const std::string& where)
{
    ASSERT_NE(night.status, 124) << where << ": the night hung";
    const bool journal_left = exists(bbs.dir.file("prandel.jnl"));
    const bool copy_left = !temporary_copies_in(bbs.dir.path).empty();
    if (journal_left || copy_left) {
        TempDirectory tools;
        put_tool(tools, "cp", "exit 1\n");
        const Outcome next = run_in(bbs.dir.path, {prandel_binary(), "10", "20"}, at_fixed_second(FIXED_SECOND, with_tools(tools)));
        EXPECT_EQ(next.status, 1) << where << ": the next night\n" << next.output;
        EXPECT_NE(next.output.find("\nCould not back users.bbs up"), std::string::npos) << where << ": the next night\n"
                                                                                         << next.output;
    }
    expect_nothing_lost(bbs, NightEnd{night.status == 0, journal_left, true}, GENERATIONS_MOVED_OR_NOT, where);
}

// Each listed call of the night and its copy in turn, the k-th of each
// process, for every k a clean night reaches.
template <typename Check>
void for_every_call(const std::string& action, Check check)
{
    const std::map<std::string, int> most = calls_per_process();
    ASSERT_GT(most.at("pwrite64"), 0);
    for (const Syscall& syscall : SYSCALLS) {
        for (const std::string& name : syscall.names) {
            const int count = most.count(name) != 0 ? most.at(name) : 0;
            for (int k = 1; k <= count; ++k) {
                const std::string injection = "inject=" + name + ":" +
                                              (action.empty() ? "error=" + syscall.error : action) +
                                              ":when=" + std::to_string(k);
                check(injection);
            }
        }
    }
}

TEST(RealSystemCalls, EveryFailedCallLosesNothingAndNoFailedNightReportsSuccess)
{
    SKIP_WITHOUT_STRACE();
    for_every_call("", [](const std::string& injection) {
        Bbs bbs;
        const Outcome night = run_in(bbs.dir.path, traced(injection), at_fixed_second());
        expect_nothing_lost_after_the_next_night(bbs, night, injection);
    });
}

TEST(RealSystemCalls, KillAtAnyCallLosesNothing)
{
    SKIP_WITHOUT_STRACE();
    for_every_call("signal=SIGKILL", [](const std::string& injection) {
        Bbs bbs;
        const Outcome night = run_in(bbs.dir.path, traced(injection), at_fixed_second());
        expect_nothing_lost_after_the_next_night(bbs, night, injection);
    });
}

// A full week of backups, and the night killed at each rename of its
// rotation in turn (a power cut leaves the same: the renames reach the disk
// in order). The night run again that day finishes the rotation: every old
// backup is a generation further down, and only the oldest is gone.
TEST(RealSystemCalls, KillAtEachRenameOfTheWeekLosesNoBackup)
{
    SKIP_WITHOUT_STRACE();
    for (int rename = 1; rename <= 9; ++rename) {
        const std::string where = "killed at rename " + std::to_string(rename);
        Bbs bbs;
        std::vector<Bytes> week{bbs.backup};  // users.bak, then users.b01 to users.b07
        for (int i = 1; i <= 7; ++i) {
            const std::string name = bbs.dir.file("users.b0" + std::to_string(i));
            ASSERT_TRUE(write_file(name, bytes_of_text("generation " + std::to_string(i))));
            week.push_back(read_file(name));
        }
        const Outcome killed =
            run_in(bbs.dir.path, held("inject=renameat2:signal=SIGKILL:when=" + std::to_string(rename)), at_fixed_second());
        EXPECT_EQ(killed.signal, SIGKILL) << where;
        const Outcome again = run_in(bbs.dir.path, {prandel_binary(), "10", "20"}, at_fixed_second());
        EXPECT_EQ(again.status, 0) << where << "\n" << again.output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users) << where;
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(read_file(bbs.dir.file("users.b0" + std::to_string(i))), week[static_cast<std::size_t>(i - 1)])
                << where << ": users.b0" << i;
    }
}

// However its files are spelt, a night and a dry run list the directory
// once: every later lookup of a name, the rotation's included, is answered
// by that one look. Counted as the listings opendir makes of ".".
TEST(RealSystemCalls, ANightListsTheDirectoryOnce)
{
    SKIP_WITHOUT_STRACE();
    for (const bool capitals : {false, true}) {
        for (const bool dry : {false, true}) {
            const std::string where = std::string(capitals ? "in capitals" : "in lower case") + (dry ? ", a dry run" : "");
            TempDirectory bbs;
            const auto spelt = [capitals](std::string name) {
                if (capitals)
                    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
                return name;
            };
            ASSERT_TRUE(make_users(bbs.file(spelt("users.bbs")), {"200", "10", "5=20"}));
            ASSERT_TRUE(write_file(bbs.file(spelt("veskaro.log")), bytes_of_text("old\r\n")));
            for (const std::string name : {"users.bak", "users.b01", "users.b02", "users.b03", "users.b04", "users.b05",
                                           "users.b06", "users.b07"}) {
                ASSERT_TRUE(write_file(bbs.file(spelt(name)), bytes_of_text(name)));
                ASSERT_TRUE(Bbs::dated_the_day_before(bbs.file(spelt(name))));  // so that they rotate
            }
            for (int i = 0; i < 500; ++i)
                ASSERT_TRUE(write_file(bbs.file("other" + std::to_string(i)), {}));
            const std::string log = bbs.file("trace.txt");
            std::vector<std::string> command = held("trace=openat", log);
            if (dry)
                command.emplace_back("--dry-run");
            const Outcome outcome = run_in(bbs.path, command, at_fixed_second());
            EXPECT_EQ(outcome.status, 0) << where << ": " << outcome.output;
            const std::vector<Call> calls = calls_in(log);
            const auto listings = std::count_if(calls.begin(), calls.end(), [](const Call& call) {
                return call.line.find("\".\"") != std::string::npos && call.line.find("O_DIRECTORY") != std::string::npos &&
                       call.line.find("O_NONBLOCK") != std::string::npos;
            });
            EXPECT_EQ(listings, 1) << where;
            if (!dry) {
                EXPECT_EQ(read_file(bbs.file(spelt("users.b01"))), bytes_of_text("users.bak")) << where;
            }
        }
    }
}

// The ordinal of the first call of the night's own process whose line holds
// text, from a clean traced night: where to hold a night.
int ordinal_of(const std::string& name, const std::string& text)
{
    Bbs bbs;
    const std::string log = bbs.dir.file("trace.txt");
    const Outcome outcome = run_in(bbs.dir.path, held("trace=" + name, log), at_fixed_second());
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    int ordinal = 0;
    for (const Call& call : calls_in(log)) {
        if (call.name != name)
            continue;
        ++ordinal;
        if (call.line.find(text) != std::string::npos)
            return ordinal;
    }
    ADD_FAILURE() << "a clean night makes no " << name << " with " << text;
    return 0;
}

// The night is held for a second at its first level write, its journal
// already written; meanwhile the BBS rewrites a user's own data, the
// operator changes the level of user 0 (never drawn, never reset here), and
// a new user is appended.
TEST(RealSystemCalls, WhatALiveBbsWritesDuringTheNightSurvives)
{
    SKIP_WITHOUT_STRACE();
    Bbs bbs;
    const std::string users = bbs.dir.file("users.bbs");
    Started night = start_in(bbs.dir.path, held("inject=pwrite64:delay_enter=1000000:when=1"), at_fixed_second());
    ASSERT_TRUE(wait_for([&] { return exists(bbs.dir.file("prandel.jnl")); })) << "the night never reached its write-back";
    // The journal is made before the check of the records it is about to
    // write: a moment more, and the night is held past the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Bytes bbs_wrote = read_file(users);
    bbs_wrote[30 * USER_RECORD_SIZE + 7] = 'Z';  // user 30's own data
    bbs_wrote = with_levels(bbs_wrote, {{0, 55}});  // user 0's level, by the operator
    const Bytes one_more(USER_RECORD_SIZE, 'N');
    bbs_wrote.insert(bbs_wrote.end(), one_more.begin(), one_more.end());
    ASSERT_TRUE(write_in_place(users, bbs_wrote));  // in place: the same file, never cut short meanwhile

    const Outcome outcome = finish(night);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(users), with_levels(bbs_wrote, {{5, 10}, {Bbs::LUCKY, 20}}));
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
}

// Night A is held for three seconds just before it ends its journal, the
// moment its night happens; night B, started meanwhile, must end at once and
// touch nothing, and A must then complete its whole night.
TEST(RealSystemCalls, ANightStartedWhileAnotherRunsEndsAtOnceAndTouchesNothing)
{
    SKIP_WITHOUT_STRACE();
    Bbs bbs;
    // Its one plain rename, the commit's: the rotation renames with renameat2.
    Started first = start_in(bbs.dir.path, held("inject=?rename,?renameat:delay_enter=3000000:when=1"),
                             at_fixed_second());
    ASSERT_TRUE(wait_for([&] { return exists(bbs.dir.file("prandel.jnl")); })) << "night A never reached its commit";
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto before = snapshot_of(bbs.dir.path);
    const auto started = std::chrono::steady_clock::now();
    const Outcome second = run_in(bbs.dir.path, {prandel_binary(), "10", "20"}, at_fixed_second());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "night B waited";
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_TRUE(second.output.ends_with(
        "\nAnother night of prandel is running in this directory: this one stopped and\ntouched nothing.\n"))
        << second.output;
    EXPECT_EQ(snapshot_of(bbs.dir.path), before);  // every file byte for byte, nothing made or removed

    const Outcome outcome = finish(first);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("users.b01")), bbs.backup);
    EXPECT_EQ(directory_names(bbs.dir.path),
              (std::vector<std::string>{"prandel.und", "users.b01", "users.bak", "users.bbs", "veskaro.log"}));
}

// The rotation's first rename (users.bak down to users.b01) held for three
// seconds, after the night looked and found users.b01 free; meanwhile a
// users.b01 appears. The rename does not replace it: the night stops, and
// every file is as it was, the one that appeared too.
TEST(RealSystemCalls, ARotationNeverReplacesANameThatAppearedSinceItLooked)
{
    SKIP_WITHOUT_STRACE();
    Bbs bbs;
    Started night = start_in(bbs.dir.path, held("inject=?rename,?renameat,?renameat2:delay_enter=3000000:when=1"),
                             at_fixed_second());
    ASSERT_TRUE(wait_for([&] { return !temporary_copies_in(bbs.dir.path).empty(); }))
        << "the night never made its copy";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Bytes appeared = bytes_of_text("a file of the sysop's");
    ASSERT_TRUE(write_file(bbs.dir.file("users.b01"), appeared));

    const Outcome outcome = finish(night);
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.b01")), appeared);
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.backup);
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users);
    EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty());
}

// A dry run while a night runs, held with its temporary copy made as it
// opens USERS.BBS for its write-back, before it locks a record: the dry run
// takes no lock and so does not wait, removes nothing (the copy is the
// running night's, not a killed one's), changes nothing, and the night then
// completes whole.
TEST(RealSystemCalls, ADryRunWhileANightRunsTouchesNothingOfIt)
{
    SKIP_WITHOUT_STRACE();
    const int open_for_update = ordinal_of("openat", "\"users.bbs\", O_RDWR");
    ASSERT_GT(open_for_update, 0);
    Bbs bbs;
    Started night = start_in(bbs.dir.path,
                             held("inject=openat:delay_enter=3000000:when=" + std::to_string(open_for_update)),
                             at_fixed_second());
    ASSERT_TRUE(wait_for([&] { return !temporary_copies_in(bbs.dir.path).empty(); }))
        << "the night never made its copy";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto before = snapshot_of(bbs.dir.path);
    const auto started = std::chrono::steady_clock::now();
    const Outcome dry = run_in(bbs.dir.path, {prandel_binary(), "--dry-run", "10", "20"}, at_fixed_second());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500)) << "the dry run waited";
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_EQ(snapshot_of(bbs.dir.path), before);  // the running night's copy too

    const Outcome outcome = finish(night);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users);
    EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty());
}

// The BBS deletes a user: it writes the file anew without that record and
// renames it into place.
Bytes packed_without(const Bbs& bbs, std::size_t record)
{
    Bytes packed = bbs.users;
    const auto at = packed.begin() + static_cast<long>(record * USER_RECORD_SIZE);
    packed.erase(at, at + static_cast<long>(USER_RECORD_SIZE));
    EXPECT_TRUE(write_file(bbs.dir.file("users.new"), packed));
    EXPECT_EQ(rename(bbs.dir.file("users.new").c_str(), bbs.dir.file("users.bbs").c_str()), 0);
    return packed;
}

// The night is held for a second and a half as it opens USERS.BBS for its
// write-back, after its load and its draw and before its rotation (before
// the open, or once it has the file open); meanwhile the BBS changes what it
// loaded, or someone plants a link where the journal will be made.
TEST(RealSystemCalls, WhatChangesBeforeTheWriteBackStopsTheNightWithNothingWritten)
{
    SKIP_WITHOUT_STRACE();
    const int open_for_update = ordinal_of("openat", "\"users.bbs\", O_RDWR");
    ASSERT_GT(open_for_update, 0);
    const std::string at_the_open = ":when=" + std::to_string(open_for_update);
    const std::string before_the_open = "inject=openat:delay_enter=1500000" + at_the_open;
    const std::string once_open = "inject=openat:delay_exit=1500000" + at_the_open;
    const std::string changed = "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n";
    struct Case {
        const char* name;
        Bytes (*meanwhile)(const Bbs& bbs, const std::string& outside);
        std::string message;
        const std::string& hold;
    };
    const Case cases[] = {
        {"the BBS packs the file: user 2 deleted, a new file renamed into place",
         [](const Bbs& bbs, const std::string&) { return packed_without(bbs, 2); }, changed, before_the_open},
        {"the BBS packs the file: user 50 deleted, after every user the night changes",
         [](const Bbs& bbs, const std::string&) { return packed_without(bbs, 50); }, changed, before_the_open},
        {"the BBS packs the file once the night has it open: user 50 deleted",
         [](const Bbs& bbs, const std::string&) { return packed_without(bbs, 50); }, changed, once_open},
        {"the BBS gives user 5, whom the night takes back to 10, level 30",
         [](const Bbs& bbs, const std::string&) {
             Bytes written = with_levels(bbs.users, {{5, 30}});
             EXPECT_TRUE(write_file(bbs.dir.file("users.bbs"), written));
             return written;
         },
         changed, before_the_open},
        {"a link planted where the journal will be made",
         [](const Bbs& bbs, const std::string& outside) {
             EXPECT_EQ(symlink(outside.c_str(), bbs.dir.file("prandel.jnl").c_str()), 0);
             return bbs.users;
         },
         "\nCould not write the journal: nothing of the night was written.\nprandel.jnl: File exists\n",
         before_the_open},
    };
    for (const Case& c : cases) {
        Bbs bbs;
        TempDirectory elsewhere;
        const std::string outside = elsewhere.file("outside");
        ASSERT_TRUE(write_file(outside, bytes_of_text("outside")));
        const Bytes old_backup = read_file(bbs.dir.file("users.bak"));
        Started night = start_in(bbs.dir.path, held(c.hold), at_fixed_second());
        // Held a moment after its copy: past its load, at the open.
        ASSERT_TRUE(wait_for([&] {
            const std::vector<std::string> copies = temporary_copies_in(bbs.dir.path);
            return copies.size() == 1 && read_file(bbs.dir.file(copies[0])) == bbs.users;
        })) << c.name << ": the night never made its copy";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Bytes users = c.meanwhile(bbs, outside);

        const Outcome outcome = finish(night);
        EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), users) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log()) << c.name;  // its Ctrl-Z too
        // The backup was made before, and moved back with the night.
        EXPECT_EQ(read_file(bbs.dir.file("users.bak")), old_backup) << c.name;
        EXPECT_FALSE(exists(bbs.dir.file("users.b01"))) << c.name;
        EXPECT_EQ(read_file(outside), bytes_of_text("outside")) << c.name;
    }
}

}  // namespace
