// Whole nights beside a BBS that holds locks on USERS.BBS: the night waits
// a few seconds for them, then stops with nothing written, or runs once
// they are gone.
#include <gtest/gtest.h>

#include <iterator>

#include <algorithm>
#include <string>
#include <vector>

#include "run/run.h"
#include "test_platform.h"
#include "userfile/record_locks.h"

namespace {

const std::string WAITING = "\nAnother program holds USERS.BBS locked: waiting up to 5 seconds.";
const std::string HELD = "\nAnother program holds USERS.BBS locked: the night stopped and wrote nothing.\n";
constexpr int WAIT_STEPS = LOCK_WAIT_SECONDS * 1000 / LOCK_WAIT_STEP_MILLISECONDS;
constexpr long long RECORD = 158;
constexpr long long PAST_ANY_END = 1LL << 40;

int run(TestPlatform& platform)
{
    const char* const args[] = {"prandel", "10", "20"};
    return run_night(std::span<const char* const>(args, 3), platform);
}

// Five users, last night's winner 1 at the prize level; tonight 3 wins
// (the clock's second gives the lucky number 77 % 5 + 1), so the night
// writes records 1 and 3.
void set_board(TestPlatform& platform)
{
    platform.seconds = 1'638'400'000 + 12;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    platform.files["veskaro.log"] = bytes_of("old\r\n");
    platform.settle();
}

TestPlatform::OtherLock lock_of(TestPlatform& platform, long long offset, long long length, LockKind kind)
{
    return {platform.number_of("users.bbs"), offset, length, kind};
}

long long sleeps(const TestPlatform& platform)
{
    return std::count_if(platform.calls.begin(), platform.calls.end(),
                         [](const Call& call) { return call.kind == CALL_SLEEP; });
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// However the BBS's lock meets a record the night writes, the night waits
// the stated time once, for all its records together, and stops before
// its journal.
TEST(RecordLocks, ALockOverARecordTheNightWritesStopsItWithNothingWritten)
{
    struct Case {
        const char* name;
        std::vector<std::vector<long long>> locks;  // offset, length, and 1 for exclusive
    };
    const Case cases[] = {
        {"last night's winner, exclusive", {{1 * RECORD, RECORD, 1}}},
        {"tonight's winner, shared", {{3 * RECORD, RECORD, 0}}},
        {"only the level's last byte", {{3 * RECORD + 133, 1, 1}}},
        {"the whole file, as a BBS packing it", {{0, PAST_ANY_END, 1}}},
        {"both records: one deadline for the two", {{1 * RECORD, RECORD, 1}, {3 * RECORD, RECORD, 1}}},
    };
    std::string stopped = "\nWriting Updated USERS.BBS file to disk.";
    stopped += WAITING;
    stopped += HELD;
    for (const Case& c : cases) {
        TestPlatform platform;
        set_board(platform);
        // Taken once the night has copied the file under its shared lock.
        std::vector<TestPlatform::OtherLock> locks;
        std::transform(c.locks.begin(), c.locks.end(), std::back_inserter(locks), [&platform](const auto& lock) {
            return lock_of(platform, lock[0], lock[1], lock[2] == 1 ? LOCK_RANGE_EXCLUSIVE : LOCK_RANGE_SHARED);
        });
        platform.after_copy = [locks](TestPlatform& p) { p.other_locks = locks; };
        // The first of two locks goes halfway through the wait: the second
        // still ends it at the same deadline.
        platform.on_sleep = [](TestPlatform& p) {
            if (p.other_locks.size() == 2 && p.slept_milliseconds == 2500)
                p.other_locks.erase(p.other_locks.begin());
        };
        const Bytes users = platform.files["users.bbs"];

        EXPECT_EQ(run(platform), EXIT_STOPPED) << c.name;
        EXPECT_EQ(sleeps(platform), WAIT_STEPS) << c.name;
        EXPECT_EQ(platform.slept_milliseconds, LOCK_WAIT_SECONDS * 1000) << c.name;
        EXPECT_TRUE(ends_with(platform.screen, stopped))
            << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files["users.bbs"], users) << c.name;
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of("old\r\n")) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        EXPECT_EQ(std::count_if(platform.calls.begin(), platform.calls.end(),
                                [](const Call& call) { return call.kind == CALL_OPEN && call.detail == "prandel.jnl" &&
                                                              call.mode == FILE_CREATE_NEW; }),
                  0)
            << c.name;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

// Let go of within the wait, or never over a record the night writes, a
// lock keeps no night out: it takes its own over exactly the records it
// writes, before the journal.
TEST(RecordLocks, ALockLetGoOfInTimeOrElsewhereLetsTheNightRun)
{
    struct Case {
        const char* name;
        long long offset;
        long long length;
        int released_after;  // steps of the wait; 0: never
        long long slept;
    };
    const Case cases[] = {
        {"tonight's winner's record, let go of after three steps", 3 * RECORD, RECORD, 3, 3},
        {"a record the night does not write, held all night", 2 * RECORD, RECORD, 0, 0},
        {"from right after tonight's winner to the end", 4 * RECORD, PAST_ANY_END, 0, 0},
        {"up to the last night's winner", 0, RECORD, 0, 0},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        set_board(platform);
        const TestPlatform::OtherLock lock = lock_of(platform, c.offset, c.length, LOCK_RANGE_EXCLUSIVE);
        platform.after_copy = [lock](TestPlatform& p) { p.other_locks = {lock}; };
        const int released_after = c.released_after;
        platform.on_sleep = [released_after](TestPlatform& p) {
            if (p.slept_milliseconds == released_after * LOCK_WAIT_STEP_MILLISECONDS)
                p.other_locks.clear();
        };

        EXPECT_EQ(run(platform), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        EXPECT_EQ(sleeps(platform), c.slept) << c.name;
        EXPECT_EQ(platform.screen.find(WAITING) != std::string::npos, c.slept > 0) << c.name;
        EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 10) << c.name;
        EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 20) << c.name;
        EXPECT_EQ(platform.night_locks[platform.number_of("users.bbs")],
                  (std::vector<std::string>{"0+0 shared", "158+158 exclusive", "474+158 exclusive"}))
            << c.name;
    }
}

// A lock that fails (not one held by another program) stops the night at
// once, with the system's reason.
TEST(RecordLocks, ALockThatFailsStopsTheNightWithoutWaiting)
{
    TestPlatform platform;
        set_board(platform);
    platform.faults = {{CALL_LOCK_RANGE}};
    const Bytes users = platform.files["users.bbs"];

    EXPECT_EQ(run(platform), EXIT_STOPPED);
    EXPECT_EQ(sleeps(platform), 0);
    EXPECT_NE(platform.screen.find("\nCould not lock USERS.BBS: the night stopped and wrote nothing.\n"
                                   "users.bbs: Input/output error"),
              std::string::npos)
        << platform.screen;
    EXPECT_EQ(platform.files["users.bbs"], users);
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
}

// The put-back of a killed night locks the records its journal lists before
// it judges them: held past the wait, nothing is put back and the journal
// stays for the next night, which puts it back once the lock is gone.
TEST(RecordLocks, TheRecoveryWaitsForTheRecordsItsJournalLists)
{
    TestPlatform platform;
        set_board(platform);
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 10}, {4, 10}});  // 1 reset, 4 not yet raised
    platform.files["prandel.jnl"] = journal_for_night(platform, "old\r\n", 0, "03/04/00 09:05:07 User # 4 was the winner today.\r\n",
                                                   {{1, 20, 10}, {4, 10, 20}}, "03/04/00 09:05:07 10 20");
    platform.settle();
    platform.other_locks.push_back(lock_of(platform, 4 * RECORD, RECORD, LOCK_RANGE_EXCLUSIVE));
    const Bytes users = platform.files["users.bbs"];
    const Bytes journal = platform.files["prandel.jnl"];

    EXPECT_EQ(run(platform), EXIT_STOPPED);
    EXPECT_EQ(sleeps(platform), WAIT_STEPS);
    EXPECT_TRUE(ends_with(platform.screen, WAITING + HELD + "prandel.jnl is kept for the next night.\n"))
        << platform.screen;
    EXPECT_EQ(platform.files["users.bbs"], users);
    EXPECT_EQ(platform.files["prandel.jnl"], journal);
    EXPECT_EQ(platform.files.count("users.bak"), 0U);  // stopped before the copy
    EXPECT_EQ(platform.open_handles(), 0);

    TestPlatform next;
    next.start_from(platform.disk);
    next.seconds = platform.seconds;
    EXPECT_EQ(run(next), EXIT_COMPLETED) << next.screen;
    EXPECT_EQ(next.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(level_at(next.files["users.bak"], 1), 20);  // put back before the copy
}

// A BBS that packs the file under its own lock, or holds a user's record
// while that user is on: the night waits before it copies anything, and
// stops with every file and every backup as it was; let go of in time, the
// copy follows.
TEST(RecordLocks, ALockHeldAtTheCopyIsWaitedForBeforeAnythingIsCopied)
{
    for (const int released_after : {0, 4}) {
        TestPlatform platform;
        set_board(platform);
        platform.files["users.bak"] = bytes_of("last night's backup");
        platform.settle();
        platform.other_locks.push_back(lock_of(platform, 2 * RECORD, RECORD, LOCK_RANGE_EXCLUSIVE));
        platform.on_sleep = [released_after](TestPlatform& p) {
            if (p.slept_milliseconds == released_after * LOCK_WAIT_STEP_MILLISECONDS)
                p.other_locks.clear();
        };
        const Files before = platform.files;
        const int status = run(platform);
        if (released_after == 0) {
            EXPECT_EQ(status, EXIT_STOPPED);
            EXPECT_TRUE(ends_with(platform.screen, std::string("\nMaking Backup of USERS.BBS ...").append(WAITING).append(HELD)))
                << platform.screen;
            EXPECT_EQ(platform.files, before);
            EXPECT_EQ(std::count_if(platform.calls.begin(), platform.calls.end(),
                                    [](const Call& call) { return call.kind == CALL_SHELL; }),
                      0);
        } else {
            EXPECT_EQ(status, EXIT_COMPLETED) << platform.screen;
            EXPECT_EQ(sleeps(platform), released_after);
            EXPECT_EQ(platform.files["users.b01"], bytes_of("last night's backup"));
        }
        EXPECT_EQ(platform.open_handles(), 0);
    }
}

}  // namespace
