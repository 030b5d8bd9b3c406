// Whole nights beside a BBS that holds locks on USERS.BBS: the night reads
// past a node's lock over one user's record, waits a few seconds for a
// pack's and for the records it writes, then stops as busy with nothing
// changed, or runs once they are gone.
#include <gtest/gtest.h>

#include <iterator>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"
#include "screen_text.h"
#include "test_platform.h"
#include "userfile/record_locks.h"

namespace {

const std::string WAITING_5 = ": waiting up to 5 seconds.";
const std::string BUSY = ": the night stopped and nothing was changed.\nThe board is busy, try again later.\n";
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

std::string record_held(int user)
{
    return "\nUser # " + std::to_string(user) + "'s record is locked by another program";
}
const std::string WHOLE_HELD = "\nUSERS.BBS is locked whole by another program";


// However the BBS's lock meets a record the night writes, the night waits
// the stated time once, for all its records together, holding none of
// them meanwhile, and stops as busy before its journal and its rotation:
// nothing is changed, the backups least of all.
TEST(RecordLocks, ALockOverARecordTheNightWritesStopsItAsBusyWithNothingChanged)
{
    struct Case {
        const char* name;
        std::vector<std::vector<long long>> locks;  // offset, length, and 1 for exclusive
        std::string waited_for;                     // whom the wait names
        std::string given_up_on;                    // whom the end names
    };
    const Case cases[] = {
        {"last night's winner, exclusive", {{1 * RECORD, RECORD, 1}}, record_held(1), record_held(1)},
        {"tonight's winner, shared", {{3 * RECORD, RECORD, 0}}, record_held(3), record_held(3)},
        {"only the level's last byte", {{3 * RECORD + 133, 1, 1}}, record_held(3), record_held(3)},
        {"the whole file, as a BBS packing it", {{0, PAST_ANY_END, 1}}, WHOLE_HELD, WHOLE_HELD},
        {"both records: one deadline for the two", {{1 * RECORD, RECORD, 1}, {3 * RECORD, RECORD, 1}},
         record_held(1), record_held(3)},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        set_board(platform);
        platform.files["users.bak"] = bytes_of("last night's backup");
        platform.settle();
        const Files before = platform.files;
        // Taken once the night has copied the file under its shared lock.
        std::vector<TestPlatform::OtherLock> locks;
        std::transform(c.locks.begin(), c.locks.end(), std::back_inserter(locks), [&platform](const auto& lock) {
            return lock_of(platform, lock[0], lock[1], lock[2] == 1 ? LOCK_RANGE_EXCLUSIVE : LOCK_RANGE_SHARED);
        });
        platform.after_copy = [locks](TestPlatform& p) { p.other_locks = locks; };
        // The first of two locks goes halfway through the wait: the second
        // still ends it at the same deadline.
        bool held_one_while_waiting = false;
        platform.on_sleep = [&held_one_while_waiting](TestPlatform& p) {
            for (const std::string& lock : p.night_locks[p.number_of("users.bbs")])
                held_one_while_waiting = held_one_while_waiting || lock.ends_with(" exclusive");
            if (p.other_locks.size() == 2 && p.slept_milliseconds == 2500)
                p.other_locks.erase(p.other_locks.begin());
        };

        EXPECT_EQ(run(platform), EXIT_BUSY) << c.name;
        EXPECT_EQ(sleeps(platform), WAIT_STEPS) << c.name;
        EXPECT_EQ(platform.slept_milliseconds, LOCK_WAIT_SECONDS * 1000) << c.name;
        EXPECT_FALSE(held_one_while_waiting) << c.name;
        const std::string who = c.waited_for == WHOLE_HELD ? " (a pack?)" : " (a node?)";
        EXPECT_TRUE(unwrapped({platform.screen})
                        .ends_with(unwrapped({"\nWriting Updated USERS.BBS file to disk.", c.waited_for, who,
                                              WAITING_5, c.given_up_on, BUSY})))
            << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files, before) << c.name;
        EXPECT_EQ(std::count_if(platform.calls.begin(), platform.calls.end(),
                                [](const Call& call) {
                                    return (call.kind == CALL_OPEN && call.detail == "prandel.jnl" &&
                                            call.mode == FILE_CREATE_NEW) ||
                                           call.kind == CALL_RENAME;
                                }),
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
        EXPECT_EQ(unwrapped({platform.screen}).find(WAITING_5) != std::string::npos, c.slept > 0) << c.name;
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
// it judges them: held past the wait, nothing is put back, the night ends as
// busy and the journal stays for the next night, which puts it back once
// the lock is gone.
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

    EXPECT_EQ(run(platform), EXIT_BUSY);
    EXPECT_EQ(sleeps(platform), WAIT_STEPS);
    EXPECT_TRUE(unwrapped({platform.screen})
                    .ends_with(unwrapped({record_held(4), " (a node?)", WAITING_5, record_held(4), BUSY,
                                          "prandel.jnl is kept for the next night.\n"})))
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

// At the copy and the load, a node's lock over one user's record keeps
// nothing out: that record is read unlocked, the rest under the night's
// shared locks. A record that cannot be read under its lock (as on
// Windows), or a pack's lock over the whole file, is waited for before
// anything is copied: held past the wait, the night ends as busy with every
// file and every backup as it was; let go of in time, the copy follows.
TEST(RecordLocks, ANodesLockLetsTheCopyPassAndAPacksIsWaitedFor)
{
    struct Case {
        const char* name;
        long long offset;
        long long length;
        bool unreadable;     // the first read of the held record fails
        int released_after;  // steps of the wait; 0: never
        int status;
        long long slept;
        std::vector<std::string> shared;  // the night's shared locks
        std::string waited_for;
    };
    const Case cases[] = {
        {"a node over user 2's record, all night", 2 * RECORD, RECORD, false, 0, EXIT_COMPLETED, 0,
         {"0+316 shared", "474+0 shared"}, ""},
        {"a node over user 0's record, all night", 0, RECORD, false, 0, EXIT_COMPLETED, 0, {"158+0 shared"}, ""},
        {"a sign-up past the last record, all night", 5 * RECORD, RECORD, false, 0, EXIT_COMPLETED, 0,
         {"0+790 shared"}, ""},
        {"user 2's record, unreadable once", 2 * RECORD, RECORD, true, 0, EXIT_COMPLETED, 1,
         {"0+316 shared", "474+0 shared"}, record_held(2)},
        {"a pack, let go of after four steps", 0, 0, false, 4, EXIT_COMPLETED, 4, {"0+0 shared"}, WHOLE_HELD},
        {"a pack, past the wait", 0, 0, false, 0, EXIT_BUSY, WAIT_STEPS, {}, WHOLE_HELD},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        set_board(platform);
        platform.files["users.bak"] = bytes_of("last night's backup");
        platform.settle();
        platform.other_locks.push_back(lock_of(platform, c.offset, c.length, LOCK_RANGE_EXCLUSIVE));
        if (c.unreadable)
            platform.faults = {{CALL_READ_AT, std::to_string(c.offset)}};
        const int released_after = c.released_after;
        platform.on_sleep = [released_after](TestPlatform& p) {
            if (p.slept_milliseconds == released_after * LOCK_WAIT_STEP_MILLISECONDS)
                p.other_locks.clear();
        };
        const Files before = platform.files;

        EXPECT_EQ(run(platform), c.status) << c.name << ": " << platform.screen;
        EXPECT_EQ(sleeps(platform), c.slept) << c.name;
        std::vector<std::string> shared;
        const std::vector<std::string>& taken = platform.night_locks[platform.number_of("users.bbs")];
        std::copy_if(taken.begin(), taken.end(), std::back_inserter(shared),
                     [](const std::string& lock) { return lock.ends_with(" shared"); });
        EXPECT_EQ(shared, c.shared) << c.name;
        const std::string said = unwrapped({platform.screen});
        const std::string who = c.waited_for == WHOLE_HELD ? " (a pack?)" : " (a node?)";
        EXPECT_EQ(said.find(unwrapped({c.waited_for, who, WAITING_5})) != std::string::npos, !c.waited_for.empty())
            << c.name << ": " << platform.screen;
        if (c.status == EXIT_BUSY) {
            EXPECT_TRUE(said.ends_with(
                unwrapped({"\nMaking Backup of USERS.BBS ...", WHOLE_HELD, who, WAITING_5, WHOLE_HELD, BUSY})))
                << c.name << ": " << platform.screen;
            EXPECT_EQ(platform.files, before) << c.name;
            EXPECT_EQ(std::count_if(platform.calls.begin(), platform.calls.end(),
                                    [](const Call& call) { return call.kind == CALL_SHELL; }),
                      0)
                << c.name;
        } else {
            EXPECT_EQ(platform.files["users.b01"], bytes_of("last night's backup")) << c.name;
            EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 20) << c.name;
        }
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

// --wait sets how long each step waits; 0 gives up at once.
TEST(RecordLocks, WaitSetsHowLongTheNightWaits)
{
    for (const int seconds : {0, 1, 12}) {
        TestPlatform platform;
        set_board(platform);
        const TestPlatform::OtherLock lock = lock_of(platform, 3 * RECORD, RECORD, LOCK_RANGE_EXCLUSIVE);
        platform.after_copy = [lock](TestPlatform& p) { p.other_locks = {lock}; };
        const std::string wait = std::to_string(seconds);
        const char* const args[] = {"prandel", "--wait", wait.c_str(), "10", "20"};
        EXPECT_EQ(run_night(std::span<const char* const>(args, 5), platform), EXIT_BUSY) << seconds;
        EXPECT_EQ(platform.slept_milliseconds, seconds * 1000) << seconds;
        const std::string said = unwrapped({platform.screen});
        const std::string waiting = seconds == 1 ? " waiting up to 1 second." : " waiting up to " + wait + " seconds.";
        EXPECT_EQ(said.find(waiting) != std::string::npos, seconds > 0) << seconds << ": " << platform.screen;
        EXPECT_TRUE(said.ends_with(unwrapped({record_held(3), BUSY}))) << seconds << ": " << platform.screen;
    }
}

}  // namespace
