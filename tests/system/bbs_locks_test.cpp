// A BBS's locks on the user file, whole or a record, and a save by rename
// while the night waits for them: on the real binary and real files.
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

const std::string BOARD_BUSY = "The board is busy, try again later.\n";


// A BBS's lock on bytes of the user file, held by a program of the tests'
// own (lock_holder.c) for milliseconds, or until it goes.
struct HeldLock {
    Started holder;
    bool held = false;

    HeldLock(const std::string& directory, long long offset, long long length, int milliseconds)
        : holder(start_in(directory, {LOCK_HOLDER, "users.bbs", std::to_string(offset), std::to_string(length),
                                      std::to_string(milliseconds)}))
    {
        char said[5] = {};
        held = holder.pid > 0 && read(holder.reader, said, sizeof said) == 5 && std::memcmp(said, "held\n", 5) == 0;
    }
    // NOLINTNEXTLINE(bugprone-exception-escape): only running out of memory throws, which ends the test anyway
    ~HeldLock()
    {
        if (holder.pid > 0)
            (void)kill(holder.pid, SIGTERM);
        (void)finish(holder);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
};

// The output of a night started in the background, read until it holds text.
bool read_until(const Started& started, std::string& output, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd ready{started.reader, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(started.reader, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return output.find(text) != std::string::npos;
}

// Whether some process holds a lock on the record that meets a write lock.
bool record_locked(const std::string& path, int record)
{
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock asked{};
    asked.l_type = F_WRLCK;
    asked.l_whence = SEEK_SET;
    asked.l_start = static_cast<off_t>(record) * static_cast<off_t>(USER_RECORD_SIZE);
    asked.l_len = static_cast<off_t>(USER_RECORD_SIZE);
    const bool locked = file >= 0 && fcntl(file, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
    (void)close(file);
    return locked;
}

// A BBS holding a classic fcntl lock, as one takes it while it packs the
// user file (over the whole of it) or while a user is on line (over that
// user's record): the whole file is waited for the time --wait gives, then
// the night stops as busy with status 75 and every file and backup as it
// was; let go of within the wait, the night runs. A user's record that the
// night does not write keeps no night waiting.
TEST(NightSafety, ABbsLockOnTheUserFileIsWaitedForThenStopsTheNightAsBusy)
{
    struct Case {
        const char* name;
        long long offset;
        long long length;
        int held_for;  // milliseconds; 0: past the night
        int status;
        const char* waiting;  // null: no wait
    };
    const std::string record_two = "\nUser # 2's record is locked by another program";
    const Case cases[] = {
        {"the whole file, held past the wait", 0, 0, 0, 75, "\nUSERS.BBS is locked whole by another program (a pack?)"},
        {"the whole file, let go of after a second", 0, 0, 1000, 0,
         "\nUSERS.BBS is locked whole by another program (a pack?)"},
        {"user 2's record, held all night", 2LL * 158, 158, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        Bbs bbs;
        const auto before = snapshot_of(bbs.dir.path);
        const HeldLock lock(bbs.dir.path, c.offset, c.length, c.held_for);
        ASSERT_TRUE(lock.held) << c.name;
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> command = NIGHT;
        command.insert(command.begin() + 1, {"--wait", "2"});
        const Outcome outcome = run_in(bbs.dir.path, command, at_fixed_second());
        const auto waited = std::chrono::steady_clock::now() - started;
        const std::string said = unwrapped({outcome.output});
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.output;
        EXPECT_EQ(said.find(" waiting up to 2 seconds.") != std::string::npos, c.waiting != nullptr)
            << c.name << ": " << outcome.output;
        if (c.waiting != nullptr) {
            EXPECT_NE(said.find(unwrapped({c.waiting})), std::string::npos) << c.name << ": " << outcome.output;
            EXPECT_GE(waited, std::chrono::milliseconds(c.status == 0 ? 900 : 1900)) << c.name;
        }
        if (c.status == 0) {
            EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night()) << c.name;
            EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night()) << c.name;
            continue;
        }
        EXPECT_NE(said.find(unwrapped({"\nUSERS.BBS is locked whole by another program: the night stopped and nothing "
                                       "was changed.\n",
                                       BOARD_BUSY})),
                  std::string::npos)
            << c.name << ": " << outcome.output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << c.name;
    }
}

// A BBS that saves the user file by writing a new one and renaming it
// over USERS.BBS while the night waits for its lock: the copy, the load
// and the checks all read the file the night opened, so the copy is the
// file as loaded, and the night then finds the name moved on and stops
// with nothing written, every backup where it was.
TEST(NightSafety, ASaveByRenameDuringTheWaitStopsTheNightAsChangedNotAsABadCopy)
{
    for (const bool dry : {false, true}) {
        Bbs bbs;
        const HeldLock lock(bbs.dir.path, 0, 0, 1000);
        ASSERT_TRUE(lock.held);
        std::vector<std::string> command = NIGHT;
        command.insert(command.begin() + 1, {"--wait", "5"});
        if (dry)
            command.emplace_back("--dry-run");
        Started night = start_in(bbs.dir.path, command, at_fixed_second());
        std::string output;
        ASSERT_TRUE(read_until(night, output, "waiting up to 5")) << output;
        ASSERT_TRUE(make_users(bbs.dir.file("saved.tmp"), {"61", "10", "0=100", "5=20"}));
        const Bytes saved = read_file(bbs.dir.file("saved.tmp"));
        ASSERT_EQ(rename(bbs.dir.file("saved.tmp").c_str(), bbs.dir.file("users.bbs").c_str()), 0);
        const auto before = snapshot_of(bbs.dir.path);
        const Outcome outcome = finish(night);
        output += outcome.output;
        const std::string said = unwrapped({output});
        EXPECT_EQ(outcome.status, 1) << output;
        EXPECT_EQ(said.find("USERS.BBS changed while it was copied"), std::string::npos) << output;
        EXPECT_NE(said.find(dry ? "USERS.BBS changed while the night ran"
                                : "USERS.BBS changed while the night ran: nothing of the night was written."),
                  std::string::npos)
            << output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), saved);
        EXPECT_EQ(snapshot_of(bbs.dir.path), before);
    }
}

// Tonight's winner's record locked by the BBS: the copy and the load read
// past it, and the night waits for it at its write-back holding none of
// the records it writes (last night's winner's is free to the BBS), with
// no backup moved yet; past the wait it stops as busy, naming the user, and
// every file and backup is as it was. The dry run asks instead, takes none,
// and says the same.
TEST(NightSafety, ANightWaitingForARecordHoldsNoneAndMovesNoBackup)
{
    const std::string lucky = "\nUser # " + std::to_string(Bbs::LUCKY) + "'s record is locked by another program";
    for (const bool dry : {true, false}) {
        Bbs bbs;
        const auto before = snapshot_of(bbs.dir.path);
        const HeldLock lock(bbs.dir.path, static_cast<long long>(Bbs::LUCKY) * 158, 158, 0);
        ASSERT_TRUE(lock.held);
        std::vector<std::string> command = NIGHT;
        command.insert(command.begin() + 1, {"--wait", "2"});
        if (dry)
            command.emplace_back("--dry-run");
        Started night = start_in(bbs.dir.path, command, at_fixed_second());
        std::string output;
        const bool waiting = read_until(night, output, "waiting up to 2");
        EXPECT_TRUE(waiting) << (dry ? "the dry run: " : "the night: ") << output;
        if (waiting) {
            EXPECT_FALSE(record_locked(bbs.dir.file("users.bbs"), 5)) << (dry ? "the dry run" : "the night");
            EXPECT_FALSE(exists(bbs.dir.file("users.b01"))) << (dry ? "the dry run" : "the night");
        }
        const Outcome outcome = finish(night);
        output += outcome.output;
        const std::string said = unwrapped({output});
        EXPECT_EQ(outcome.status, 75) << output;
        EXPECT_NE(said.find(unwrapped({lucky, " (a node?): waiting up to 2 seconds."})), std::string::npos) << output;
        EXPECT_NE(said.find(unwrapped({lucky,
                                       dry ? ": a night now would stop and change nothing.\n"
                                           : ": the night stopped and nothing was changed.\n",
                                       BOARD_BUSY})),
                  std::string::npos)
            << output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << (dry ? "the dry run" : "the night");
    }
}

}  // namespace
