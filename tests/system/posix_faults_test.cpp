// The POSIX platform on real files, in this process, with its system calls
// failed one at a time through its table of calls: each call of a whole
// night in turn, the k-th of it for every k a clean night reaches. The same
// properties as the strace tables check from outside the real binary, here
// under the sanitizers too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <ostream>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "end_to_end.h"
#include "night_memory.h"
#include "nothing_lost.h"
#include "platform/platform_wrapper.h"
#include "system/system_platform.h"
#include "run/run.h"
#include "transaction/transaction.h"
#include "userfile/backup.h"

namespace {

// Which call fails, and at which of its calls; a night that counts
// instead fails none. The table's entries are plain function pointers, so
// what they share is here.
struct Fault {
    std::string call;
    int when = 0;
    int seen = 0;
    bool every = false;  // and every call of it after that one
    bool counting = false;
    std::map<std::string, int> counts;
};
Fault fault;

// Whether this call is the one to fail: then errno is error.
bool fails(const char* call)
{
    if (fault.counting) {
        ++fault.counts[call];
        return false;
    }
    return fault.call == call && (++fault.seen == fault.when || (fault.every && fault.seen > fault.when));
}

template <typename Result>
Result failed(int error, Result result)
{
    errno = error;
    return result;
}

// Each call as the system would fail it: a full disk for the writes, a
// refusal for the opens, an I/O error for the rest. A close that fails has
// closed the descriptor all the same, as Linux's does.
void install_faults(PosixCalls& calls)
{
    calls.open = [](const char* name, int flags, mode_t mode) {
        return fails("open") ? failed(EACCES, -1) : SYSTEM_CALLS.open(name, flags, mode);
    };
    calls.openat = [](int directory, const char* name, int flags, mode_t mode) {
        return fails("openat") ? failed(EACCES, -1) : SYSTEM_CALLS.openat(directory, name, flags, mode);
    };
    calls.read = [](int file, void* buffer, std::size_t size) {
        return fails("read") ? failed(EIO, ssize_t{-1}) : SYSTEM_CALLS.read(file, buffer, size);
    };
    calls.pread = [](int file, void* buffer, std::size_t size, off_t offset) {
        return fails("pread") ? failed(EIO, ssize_t{-1}) : SYSTEM_CALLS.pread(file, buffer, size, offset);
    };
    calls.write = [](int file, const void* data, std::size_t size) {
        return fails("write") ? failed(ENOSPC, ssize_t{-1}) : SYSTEM_CALLS.write(file, data, size);
    };
    calls.pwrite = [](int file, const void* data, std::size_t size, off_t offset) {
        return fails("pwrite") ? failed(ENOSPC, ssize_t{-1}) : SYSTEM_CALLS.pwrite(file, data, size, offset);
    };
    calls.fsync = [](int file) { return fails("fsync") ? failed(EIO, -1) : SYSTEM_CALLS.fsync(file); };
    calls.close = [](int file) {
        if (!fails("close"))
            return SYSTEM_CALLS.close(file);
        (void)SYSTEM_CALLS.close(file);
        return failed(EIO, -1);
    };
    calls.ftruncate = [](int file, off_t length) {
        return fails("ftruncate") ? failed(EIO, -1) : SYSTEM_CALLS.ftruncate(file, length);
    };
    calls.fstat = [](int file, struct stat* status) {
        return fails("fstat") ? failed(EIO, -1) : SYSTEM_CALLS.fstat(file, status);
    };
    calls.fstatat = [](int directory, const char* name, struct stat* status, int flags) {
        return fails("fstatat") ? failed(EIO, -1) : SYSTEM_CALLS.fstatat(directory, name, status, flags);
    };
    calls.stat = [](const char* name, struct stat* status) {
        return fails("stat") ? failed(EIO, -1) : SYSTEM_CALLS.stat(name, status);
    };
    calls.lstat = [](const char* name, struct stat* status) {
        return fails("lstat") ? failed(EIO, -1) : SYSTEM_CALLS.lstat(name, status);
    };
    calls.futimens = [](int file, const struct timespec times[2]) {
        return fails("futimens") ? failed(EIO, -1) : SYSTEM_CALLS.futimens(file, times);
    };
    calls.rename = [](const char* from, const char* to) {
        return fails("rename") ? failed(EIO, -1) : SYSTEM_CALLS.rename(from, to);
    };
    calls.rename_no_replace = [](const char* from, const char* to) {
        return fails("rename_no_replace") ? failed(EIO, -1) : SYSTEM_CALLS.rename_no_replace(from, to);
    };
    calls.unlink = [](const char* name) { return fails("unlink") ? failed(EIO, -1) : SYSTEM_CALLS.unlink(name); };
    calls.fcntl_lock = [](int file, int command, struct flock* request) {
        return fails("fcntl_lock") ? failed(ENOLCK, -1) : SYSTEM_CALLS.fcntl_lock(file, command, request);
    };
    calls.flock = [](int file, int operation) {
        return fails("flock") ? failed(ENOLCK, -1) : SYSTEM_CALLS.flock(file, operation);
    };
    calls.opendir = [](const char* name) {
        return fails("opendir") ? failed(EIO, static_cast<DIR*>(nullptr)) : SYSTEM_CALLS.opendir(name);
    };
    // A listing that fails part-way ends there.
    calls.readdir = [](DIR* directory) {
        return fails("readdir") ? failed(EIO, static_cast<dirent*>(nullptr)) : SYSTEM_CALLS.readdir(directory);
    };
}

// In the BBS's directory, with the console's texts sent nowhere (what the
// files hold tells).
struct InDirectory {
    std::string previous;
    int screen = -1;

    explicit InDirectory(const std::string& directory)
    {
        char cwd[4096];
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        EXPECT_EQ(chdir(directory.c_str()), 0);
        std::fflush(stdout);
        screen = dup(STDOUT_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        EXPECT_GE(dup2(nowhere, STDOUT_FILENO), 0);
        (void)close(nowhere);
    }
    ~InDirectory()
    {
        (void)dup2(screen, STDOUT_FILENO);
        (void)close(screen);
        EXPECT_EQ(chdir(previous.c_str()), 0);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;
};

// The system's platform on a clock that stands still at second, in the
// local time the system gives the files' dates in: the draw and the stamps
// are the second's, never the real clock's.
class FixedClock final : public PlatformWrapper {
public:
    FixedClock(Platform& target, long long second) : PlatformWrapper(target), second_(second) {}

    std::time_t clock_seconds() override { return static_cast<std::time_t>(second_); }
    LocalTime clock_local() override { return local_time_at(static_cast<std::time_t>(second_)); }

private:
    long long second_;
};

// A whole night in this process, at second, over the system's platform
// with the fault in its table; then what the next night's start makes of what it left
// (the lock, the look over the directory and the recovery), with no fault.
struct Night {
    int status = -1;
    bool recovered = false;
    FailureReason shown;  // the first reason the night showed
};
Night night_in(const Bbs& bbs, long long second)
{
    Night night;
    const InDirectory here(bbs.dir.path);
    {
        SystemPlatform system;
        install_faults(system.system_calls());
        FixedClock platform(system, second);
        const char* const args[] = {"prandel", "10", "20"};
        night.status = run_night(args, platform, night.shown);
    }
    SystemPlatform platform;
    Console console = console_open(platform);
    night.recovered = begin_night(platform, console);
    console_finish(console);
    return night;
}

// What every night leaves, however it ended, once the next night has
// begun. first_of_the_day: users.bak is from the day before.
void expect_nothing_lost_once_begun(const Bbs& bbs, const Night& night, bool first_of_the_day, const std::string& where)
{
    EXPECT_TRUE(night.recovered) << where << ": the next night could not begin";
    expect_nothing_lost(bbs, NightEnd{night.status == EXIT_COMPLETED, false, false},
                        first_of_the_day ? GENERATIONS_OF_THE_DAY_BEFORE : GENERATIONS_OF_TODAY, where);
}

// The first reason the night showed names the system call that failed and
// the file it was given.
void expect_reason_names_the_call(const Night& night, const std::string& failed, const std::string& where)
{
    if (night.shown.text[0] == '\0')
        return;
    static const std::map<std::string, std::string> SYSTEMS_NAME = {{"fcntl_lock", "fcntl"},
                                                                     {"rename_no_replace", "renameat2"}};
    const std::string expected = SYSTEMS_NAME.count(failed) != 0 ? SYSTEMS_NAME.at(failed) : failed;
    const std::string shown = night.shown.call;
    EXPECT_EQ(shown, expected)
        << where << ": the reason shown names " << shown << ": " << night.shown.text;
    static const std::regex night_file(R"(^(users\.(bbs|bak|b0[1-7])|veskaro\.log|prandel\.(jnl|und|b08|rot|~..|~\?\?)|\.)$)");
    EXPECT_TRUE(std::regex_match(std::string(night.shown.name), night_file))
        << where << ": the reason shown names \"" << night.shown.name << "\"";
}

// A night at second in a process of its own, its console sent nowhere,
// over the system's calls as change leaves them: the child's wait status.
int night_in_a_child(const Bbs& bbs, long long second, void (*change)(PosixCalls&))
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int nowhere = open("/dev/null", O_WRONLY);
        if (chdir(bbs.dir.path.c_str()) != 0 || dup2(nowhere, STDOUT_FILENO) < 0)
            _exit(2);
        SystemPlatform system;
        change(system.system_calls());
        FixedClock platform(system, second);
        const char* const args[] = {"prandel", "10", "20"};
        _exit(run_night(args, platform));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

// A night that a kill stopped at the end of its journal, in a process of
// its own: its levels and its line written, prandel.jnl whole, the
// backups rotated.
void killed_at_its_commit(const Bbs& bbs, long long second)
{
    const int status = night_in_a_child(bbs, second, [](PosixCalls& calls) {
        calls.rename = [](const char* from, const char* to) {
            if (std::string(from) == "prandel.jnl")
                (void)raise(SIGKILL);
            return SYSTEM_CALLS.rename(from, to);
        };
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the night was not killed";
    ASSERT_TRUE(exists(bbs.dir.file("prandel.jnl")));
}

void as_made(const Bbs&, long long) {}

// Every call of a night at second over the directory prepare leaves,
// failed in turn; made lists calls that such a night must make at least
// once.
void fail_every_call(void (*prepare)(const Bbs&, long long), long long second, const std::string& line,
                     const std::vector<std::string>& made)
{
    fault = Fault{};
    {
        const Bbs clean;
        prepare(clean, second);
        fault.counting = true;
        const Night night = night_in(clean, second);
        fault.counting = false;
        ASSERT_EQ(night.status, EXIT_COMPLETED);
        expect_nothing_lost_once_begun(clean, night, prepare == as_made, "no fault");
        const std::string log = text_of(read_file(clean.dir.file("veskaro.log")));
        EXPECT_NE(log.find(" " + line + "\r\n"), std::string::npos) << "the draw of this second: " << log;
    }
    const std::map<std::string, int> counts = fault.counts;
    for (const std::string& call : made)
        EXPECT_GT(counts.count(call), 0U) << "a call the night does not make: " << call;

    for (const auto& [call, count] : counts) {
        for (int when = 1; when <= count; ++when) {
            const std::string where = call + " failed at its call " + std::to_string(when);
            const Bbs bbs;
            prepare(bbs, second);
            fault = Fault{};
            fault.call = call;
            fault.when = when;
            const Night night = night_in(bbs, second);
            expect_nothing_lost_once_begun(bbs, night, prepare == as_made, where);
            expect_reason_names_the_call(night, call, where);
        }
    }
    fault = Fault{};
}

// The seconds a sweep runs at, for what their draw makes of the board: a
// new winner, last night's winner drawn again (its level goes back and up,
// so no level changes and nothing is written to USERS.BBS), and no winner
// (the lucky number names no record: only the reset is written). The
// lucky number of a second s is ((s mod 65536) * 214013 + 2531011 >> 16
// & 0x7FFF) % 60 + 1; FIXED_SECOND's low 16 bits are 0.
struct Draw {
    const char* name;
    long long second;
    const char* line;                 // what the night's line says after its stamp
    std::vector<std::string> writes;  // the writes only such a draw makes
};
const Draw DRAWS[] = {
    {"NewWinner", FIXED_SECOND, "User # 39 was the winner today.", {"pwrite"}},
    {"LastWinnerAgain", FIXED_SECOND + 8, "User # 5 was the winner today.", {}},
    {"NoWinner", FIXED_SECOND + 43, "No winner today. Lucky # was 60.", {"pwrite"}},
};

void PrintTo(const Draw& draw, std::ostream* out)
{
    *out << draw.name << " at " << draw.second;
}

class PosixFaults : public testing::TestWithParam<Draw> {};

std::vector<std::string> with(std::vector<std::string> calls, const std::vector<std::string>& more)
{
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// A night that lands removes nothing and reads by position alone.
TEST_P(PosixFaults, EveryFailedCallInProcessLosesNothingAndNoFailedNightReportsSuccess)
{
    fail_every_call(as_made, GetParam().second, GetParam().line,
                    with({"open", "pread", "write", "fsync", "close", "rename", "rename_no_replace", "fcntl_lock",
                          "flock", "opendir", "readdir", "fstat", "lstat", "futimens"},
                         GetParam().writes));
}

// The killed night's journal read, its levels and line put back, the
// journal removed, and then the night itself.
TEST_P(PosixFaults, EveryFailedCallAfterAKillLosesNothing)
{
    fail_every_call(killed_at_its_commit, GetParam().second, GetParam().line, {"read", "unlink", "ftruncate"});
}

INSTANTIATE_TEST_SUITE_P(AtEachKindOfDraw, PosixFaults, testing::ValuesIn(DRAWS),
                         [](const testing::TestParamInfo<Draw>& draw) { return std::string(draw.param.name); });

// A night killed after its rotation, at its commit: the next run finds
// that it did not land, and every backup is where it was.
TEST(PosixFaults, ANightKilledAfterItsRotationMovesNoBackup)
{
    const Bbs bbs;
    killed_at_its_commit(bbs, FIXED_SECOND);
    ASSERT_TRUE(exists(bbs.dir.file("users.b01")));  // it had rotated
    bool begun = false;
    {
        const InDirectory here(bbs.dir.path);
        SystemPlatform platform;
        Console console = console_open(platform);
        begun = begin_night(platform, console);
        console_finish(console);
    }
    EXPECT_TRUE(begun);
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.backup);
    EXPECT_FALSE(exists(bbs.dir.file("users.b01")));
    EXPECT_FALSE(exists(bbs.dir.file(BACKUP_LEAVING_NAME)));
    EXPECT_FALSE(exists(bbs.dir.file(ROTATION_RECORD_NAME)));
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users);
}

// Ctrl-C while the backups move: the night moves them back before it
// dies of the signal, as a failure of a rename does, rather than leave
// them for the next run.
TEST(PosixFaults, AnInterruptDuringTheRotationMovesTheBackupsBackBeforeTheNightDies)
{
    const Bbs bbs;
    const auto before = snapshot_of(bbs.dir.path);
    const int status = night_in_a_child(bbs, FIXED_SECOND, [](PosixCalls& calls) {
        calls.rename_no_replace = [](const char* from, const char* to) {
            (void)raise(SIGINT);
            return SYSTEM_CALLS.rename_no_replace(from, to);
        };
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the night was not interrupted: " << status;
    EXPECT_EQ(snapshot_of(bbs.dir.path), before);
}

// With the low descriptors taken before the night (as a parent may leave
// them), a failed call on an open file still names the file. The shared
// lock over USERS.BBS is taken by every night, whatever it draws (a night
// whose winner is last night's writes no level).
TEST(PosixFaultsOnOpenFiles, AFailureOnAHighDescriptorNamesItsFile)
{
    std::vector<int> taken(70);
    std::generate(taken.begin(), taken.end(), [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); });
    const Bbs bbs;
    fault = Fault{};
    fault.call = "fcntl_lock";
    fault.when = 1;
    const Night night = night_in(bbs, FIXED_SECOND);
    const int seen = fault.seen;
    fault = Fault{};
    for (const int file : taken)
        (void)close(file);
    ASSERT_EQ(seen, 1) << "the night took no lock; status " << night.status;
    EXPECT_STREQ(night.shown.call, "fcntl");
    EXPECT_STREQ(night.shown.name, "users.bbs");
}

// A directory that cannot be listed, whose log is spelt VESKARO.LOG as DOS
// left it: the night cannot tell that log's spelling, and must not guess
// one. It stops with nothing changed, and no veskaro.log is made beside it.
TEST(PosixFaults, AListingThatFailsNeverMakesASecondLog)
{
    for (const char* call : {"opendir", "readdir"}) {
        const Bbs bbs;
        ASSERT_EQ(rename(bbs.dir.file("veskaro.log").c_str(), bbs.dir.file("VESKARO.LOG").c_str()), 0);
        const std::vector<std::string> names = directory_names(bbs.dir.path);
        const auto before = snapshot_of(bbs.dir.path);
        fault = Fault{};
        fault.call = call;
        fault.when = 1;
        fault.every = true;
        int status = -1;
        FailureReason shown;
        {
            const InDirectory here(bbs.dir.path);
            SystemPlatform platform;
            install_faults(platform.system_calls());
            const char* const args[] = {"prandel", "10", "20"};
            status = run_night(args, platform, shown);
        }
        const int seen = fault.seen;
        fault = Fault{};
        EXPECT_GT(seen, 0) << call << ": the night never listed the directory";
        EXPECT_EQ(status, EXIT_STOPPED) << call;
        EXPECT_EQ(directory_names(bbs.dir.path), names) << call;
        EXPECT_TRUE(snapshot_of(bbs.dir.path) == before) << call;  // every byte of every file
        EXPECT_STREQ(shown.call, call);
    }
}

}  // namespace
