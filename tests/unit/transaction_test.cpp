// The night's transaction: the lock, the recovery of a night left half-done,
// and the commit's checks before it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "night_memory.h"
#include "test_platform.h"
#include "transaction/directory.h"
#include "transaction/journal.h"
#include "transaction/transaction.h"

namespace {

const std::string OLD_LOG = "01/01/00 00:00:00 User # 1 was the winner today.\r\n";
const std::string NIGHT_LINE = "03/05/00 09:05:07 User # 2 was the winner today.\r\n";

Bytes users_at(const std::vector<int>& levels)
{
    Bytes users;
    for (const int level : levels) {
        const Bytes one = synthetic_users(1, static_cast<std::int16_t>(level));
        users.insert(users.end(), one.begin(), one.end());
    }
    return users;
}

std::vector<int> levels_of(const Bytes& users)
{
    std::vector<int> levels;
    for (std::size_t i = 0; i < users.size() / USER_RECORD_SIZE; ++i)
        levels.push_back(level_at(users, static_cast<int>(i)));
    return levels;
}

// The journal a night writes for these level changes, naming the files as
// the platform knows them.
Bytes journal_for(TestPlatform& platform, std::initializer_list<LevelChange> changes)
{
    return journal_for_night(platform, OLD_LOG, 0, NIGHT_LINE, changes);
}

// What a night killed before its journal's removal leaves: the prize level
// moved from user 1 to user 2, and the night's line in the log.
void left_by_a_killed_night(TestPlatform& platform)
{
    platform.files["users.bbs"] = users_at({10, 10, 20});
    platform.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE);
    platform.files["prandel.jnl"] = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});
}

TEST(Recovery, PutsBackTheLevelsTheJournalListsAndTheLogLine)
{
    struct Case {
        const char* name;
        std::vector<int> levels_before;
        std::string log_before;
        std::vector<int> levels_after;
        int version;  // of the journal
    };
    // A record deleted since is told from one a pack moved by the records
    // beside it, which a journal of version 3 alone knows: see
    // AVersion4JournalKnowsItsUsersByTheirBytesAlone.
    const Case cases[] = {
        {"killed between the two level writes", {10, 10, 10}, OLD_LOG, {10, 20, 10}, 4},
        {"killed after the levels, before the line", {10, 10, 20}, OLD_LOG, {10, 20, 10}, 4},
        {"killed with half the line written", {10, 10, 20}, OLD_LOG + NIGHT_LINE.substr(0, 20), {10, 20, 10}, 4},
        {"killed before the journal's removal", {10, 10, 20}, OLD_LOG + NIGHT_LINE, {10, 20, 10}, 4},
        {"the BBS changed a level since", {10, 10, 55}, OLD_LOG + NIGHT_LINE, {10, 20, 55}, 4},
        {"a record deleted since", {10, 10}, OLD_LOG, {10, 20}, 3},
        // A note after the night's line stays; the line goes from under it.
        {"the log grew past the line: a note after it", {10, 10, 20}, OLD_LOG + NIGHT_LINE + "a note\r\n",
         {10, 20, 10}, 4},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = users_at(c.levels_before);
        platform.files["veskaro.log"] = bytes_of(c.log_before);
        platform.files["prandel.jnl"] =
            journal_for_night(platform, OLD_LOG, 0, NIGHT_LINE, {{1, 20, 10}, {2, 10, 20}}, "03/05/00 09:05:07 10 20", c.version);

        EXPECT_TRUE(begin_night(platform, console)) << c.name << ": " << platform.screen;
        EXPECT_EQ(levels_of(platform.files["users.bbs"]), c.levels_after) << c.name;
        const bool grown = c.log_before.size() > OLD_LOG.size() + NIGHT_LINE.size();
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(grown ? OLD_LOG + "a note\r\n" : OLD_LOG)) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        const bool had_a_line = c.log_before.size() > OLD_LOG.size();
        const std::string said =
            had_a_line ? "\nThe last night was stopped before it finished: its levels and its log line are\nput back.\n"
                       : "\nThe last night was stopped before it finished: its levels are put back (it had\n"
                         "appended no line to veskaro.log, or not to the one here).\n";
        EXPECT_EQ(platform.screen.rfind(said, 0), 0U) << c.name << ": " << platform.screen;
        // And what it undid: the night, by its stamps, and each user given a level back.
        std::string undid = platform.screen.substr(said.size());
        std::replace(undid.begin(), undid.end(), '\n', ' ');
        EXPECT_EQ(undid.rfind("It was the night of 03/05/00 09:05:07.", 0), 0U) << c.name << ": " << platform.screen;
        for (std::size_t i = 0; i < c.levels_before.size(); ++i) {
            if (c.levels_before[i] != c.levels_after[i]) {
                EXPECT_NE(undid.find("User # " + std::to_string(i) + " holds " + std::to_string(c.levels_after[i]) +
                                     " again."),
                          std::string::npos)
                    << c.name << ": " << platform.screen;
            }
        }
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

TEST(Recovery, AJournalThatCannotBeTrustedStopsTheNightAndIsKept)
{
    struct Case {
        const char* name;
        void (*setup)(TestPlatform&);
        const char* reason;
    };
    const Case cases[] = {
        {"cannot be opened", [](TestPlatform& p) { p.refused_opens.insert({"prandel.jnl", FILE_READ_OWN}); },
         "prandel.jnl: Permission denied\n"},
        {"another user's, or others may write it", [](TestPlatform& p) { p.untrusted.insert("prandel.jnl"); },
         "prandel.jnl: not this user's own file, or others may write it\n"},
        {"not a journal", [](TestPlatform& p) { p.files["prandel.jnl"] = bytes_of("hello\nend\n"); },
         "prandel.jnl: not a journal this program wrote, or damaged\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        left_by_a_killed_night(platform);
        c.setup(platform);
        const Files before = platform.files;

        EXPECT_FALSE(begin_night(platform, console)) << c.name;
        EXPECT_EQ(platform.files, before) << c.name;
        const std::string said = "\nprandel.jnl, left by a night that was stopped, cannot be used: the night\nstopped.\n" +
                                 std::string(c.reason) +
                                 "Look at it: when USERS.BBS and veskaro.log are as they should be, remove\n"
                                 "prandel.jnl; else restore USERS.BBS from users.bak first.\n";
        EXPECT_EQ(platform.screen, said) << c.name;
    }
}

// What follows a real kill or power cut, before the next night: the BBS
// goes on (users log in, the sysop edits a level, a pack moves users), the
// disk may come back under another device number, a lost write leaves
// zeros, and a DOS log may end in Ctrl-Zs as long as the line. The next
// night recovers each without a stop, and never gives a level to a user
// the night did not write.
TEST(Recovery, WhatTheBbsAndTheDiskDoAfterAKillNeedsNoOperator)
{
    const Bytes loaded = synthetic_users(6, 10, {{1, 20}});  // user 1 last night's winner, 4 the killed night's
    const Bytes written = synthetic_users(6, 10, {{4, 20}});
    const std::string ctrl_zs(NIGHT_LINE.size(), '\x1a');
    struct Case {
        const char* name;
        std::int16_t level_from, level_to;      // the levels of the night
        std::string log_found;                   // the log as the killed night found it
        std::function<void(TestPlatform&)> since;  // what happened after the kill
        std::vector<int> levels;                 // of users 1 and 4 once recovered
        std::string log;                         // once recovered
        bool moved;                              // the recovery cannot tell the users: nothing put back
        int winner_at;                           // where user 4 is once the BBS is done
    };
    const auto login = [](int user) {
        return [user](TestPlatform& p) { p.files["users.bbs"][static_cast<std::size_t>(user) * USER_RECORD_SIZE + 140] ^= 0x5A; };
    };
    const Case cases[] = {
        {"the disk back under another device number", 10, 20, OLD_LOG,
         [](TestPlatform& p) { p.device = 8; }, {20, 10}, OLD_LOG, false, 4},
        // A login rewrites the record: by its bytes no longer the one the
        // night wrote, and another user may have its place.
        {"the killed night's winner logged in", 10, 20, OLD_LOG, login(4), {20, 20}, OLD_LOG, true, 4},
        {"both users logged in", 10, 20, OLD_LOG,
         [&](TestPlatform& p) { login(1)(p); login(4)(p); }, {10, 20}, OLD_LOG, true, 4},
        {"a pack moved user 5 into user 4's place", 10, 20, OLD_LOG,
         [](TestPlatform& p) {
             Bytes& users = p.files["users.bbs"];
             users.erase(users.begin() + 4 * USER_RECORD_SIZE, users.begin() + 5 * USER_RECORD_SIZE);
             users[4 * USER_RECORD_SIZE + SECLVL_OFFSET] = 20;  // at the night's level, but not the night's user
         },
         {10, 20}, OLD_LOG, true, 4},
        // The users after the one a pack removed move up: user 5, at the
        // ordinary level, is now in user 4's place, and user 4 in user 3's
        // at the prize level, the one record exactly its own: followed there.
        {"a pack removed user 2, and a user at another level moved into user 4's place", 10, 20, OLD_LOG,
         [](TestPlatform& p) {
             Bytes& users = p.files["users.bbs"];
             users.erase(users.begin() + 2 * USER_RECORD_SIZE, users.begin() + 3 * USER_RECORD_SIZE);
         },
         {20, 10}, OLD_LOG, false, 3},
        {"a pack removed users 2 and 5, and user 4's place is past the end", 10, 20, OLD_LOG,
         [](TestPlatform& p) {
             Bytes& users = p.files["users.bbs"];
             users.erase(users.begin() + 5 * USER_RECORD_SIZE, users.end());
             users.erase(users.begin() + 2 * USER_RECORD_SIZE, users.begin() + 3 * USER_RECORD_SIZE);
         },
         {20, 10}, OLD_LOG, false, 3},
        {"a log that ends in as many Ctrl-Zs as the line is long", 10, 20, OLD_LOG + ctrl_zs, nullptr, {20, 10},
         OLD_LOG + ctrl_zs, false, 4},
        {"the line lost to zeros", 10, 20, OLD_LOG,
         [](TestPlatform& p) { std::fill(p.files["veskaro.log"].begin() + static_cast<long>(OLD_LOG.size()),
                                         p.files["veskaro.log"].end(), 0); },
         {20, 10}, OLD_LOG, false, 4},
        // The log grew, and its bytes never landed: the Ctrl-Z that was cut
        // off is read back where the line starts, zeros after it.
        {"the line lost after a log ending in Ctrl-Z, the Ctrl-Z read back before the zeros", 10, 20,
         OLD_LOG + "\x1a",
         [](TestPlatform& p) {
             Bytes& log = p.files["veskaro.log"];
             std::fill(log.begin() + static_cast<long>(OLD_LOG.size()), log.end(), 0);
             log[OLD_LOG.size()] = 0x1A;
         },
         {20, 10}, OLD_LOG + "\x1a", false, 4},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = loaded;
        platform.files["veskaro.log"] = bytes_of(c.log_found);
        const std::string kept = c.log_found.substr(0, OLD_LOG.size());
        const auto ctrl_z = static_cast<long long>(c.log_found.size() - kept.size());
        platform.files["prandel.jnl"] = journal_for_night(platform, kept, ctrl_z, NIGHT_LINE, {{1, 20, 10}, {4, 10, 20}});
        // Killed before the journal's removal: every write landed.
        platform.files["users.bbs"] = written;
        platform.files["veskaro.log"] = bytes_of(kept + NIGHT_LINE);
        platform.settle();
        if (c.since)
            c.since(platform);
        Bytes expected = platform.files["users.bbs"];
        if (!c.moved) {
            expected[1 * USER_RECORD_SIZE + SECLVL_OFFSET] = static_cast<unsigned char>(c.levels[0]);
            expected[static_cast<std::size_t>(c.winner_at) * USER_RECORD_SIZE + SECLVL_OFFSET] =
                static_cast<unsigned char>(c.levels[1]);
        }

        EXPECT_TRUE(begin_night(platform, console)) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files["users.bbs"], expected) << c.name;  // and what the BBS wrote is kept
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(c.log)) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        EXPECT_EQ(platform.screen.find("stopped.\n"), std::string::npos) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.screen.find("may be another user's now") != std::string::npos, c.moved)
            << c.name << ": " << platform.screen;
    }
}

// A level is two bytes at an even offset: no power cut lands one of them
// alone, so a value the night neither loaded nor wrote is somebody's since,
// however it looks. Here the sysop set user 1 to 0 after the kill, which
// with the levels 255 and 256 is 256's high byte over 255's low one.
TEST(Recovery, ALevelTheSysopSetSinceIsNeverTakenForATornWrite)
{
    TestPlatform platform;
    Console console = console_open(platform);
    platform.files["users.bbs"] = synthetic_users(3, 255, {{1, 256}});
    platform.files["veskaro.log"] = bytes_of(OLD_LOG);
    platform.files["prandel.jnl"] = journal_for_night(platform, OLD_LOG, 0, NIGHT_LINE, {{1, 256, 255}, {2, 255, 256}});
    platform.files["users.bbs"] = synthetic_users(3, 255, {{1, 0}, {2, 256}});
    platform.settle();
    EXPECT_TRUE(begin_night(platform, console)) << platform.screen;
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 0);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 2), 255);
}

TEST(Recovery, AJournalNeverFinishedIsRemovedAndNothingElseTouched)
{
    TestPlatform platform;
    Console console = console_open(platform);
    platform.files["users.bbs"] = users_at({10, 10, 20});
    const Bytes whole = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});
    platform.files["prandel.jnl"] = Bytes(whole.begin(), whole.end() - 6);
    EXPECT_TRUE(begin_night(platform, console));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 10, 20}));
    EXPECT_EQ(platform.screen, "\nprandel.jnl, left unfinished by a night that wrote nothing, is removed.\n");
}

// An unfinished journal whose removal fails, or cannot be made sure of,
// stops the night before anything else; the next night removes it.
TEST(Recovery, AnUnfinishedJournalThatCannotBeRemovedStopsTheNight)
{
    for (const Fault& fault : {Fault{CALL_REMOVE, "prandel.jnl"}, Fault{CALL_SYNC_DIRECTORY}}) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = users_at({10, 10, 20});
        platform.files["veskaro.log"] = bytes_of(OLD_LOG);
        const Bytes whole = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});
        platform.files["prandel.jnl"] = Bytes(whole.begin(), whole.end() - 6);
        platform.settle();
        platform.faults = {fault};
        const std::string name = call_text({fault.kind, fault.detail});
        EXPECT_FALSE(begin_night(platform, console)) << name;
        EXPECT_EQ(platform.failed_operations, 1) << name;
        EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 10, 20})) << name;
        EXPECT_EQ(platform.screen, "\nprandel.jnl, left by a night that was stopped, cannot be used: the night\n"
                                   "stopped.\nprandel.jnl: Input/output error\n"
                                   "Look at it: when USERS.BBS and veskaro.log are as they should be, remove\n"
                                   "prandel.jnl; else restore USERS.BBS from users.bak first.\n")
            << name;
        EXPECT_EQ(platform.open_handles(), 0) << name;

        TestPlatform next;
        Console next_console = console_open(next);
        next.start_from(platform.disk);
        EXPECT_TRUE(begin_night(next, next_console)) << name << ": " << next.screen;
        EXPECT_EQ(next.files.count("prandel.jnl"), 0U) << name;
    }
}

// The BBS deleted the killed night's winner, the last user, after the
// kill: the put-back writes no level past the file's end, so the deleted
// record does not come back into being, whole or in part. By a journal of
// version 3, whose neighbours tell a deletion from a pack, last night's
// winner, in its place, gets its level back; one of version 4 cannot tell
// that the winner is not elsewhere, rewritten, and leaves both.
TEST(Recovery, AUserFileShortenedSinceTheKillIsNeverGrownBack)
{
    for (const int version : {3, 4}) {
        for (const std::size_t left : {3 * USER_RECORD_SIZE, 3 * USER_RECORD_SIZE + 100}) {
            TestPlatform platform;
            Console console = console_open(platform);
            platform.files["users.bbs"] = users_at({20, 10, 10, 10});
            platform.files["veskaro.log"] = bytes_of(OLD_LOG);
            platform.files["prandel.jnl"] = journal_for_night(platform, OLD_LOG, 0, NIGHT_LINE, {{0, 20, 10}, {3, 10, 20}},
                                                              "03/05/00 09:05:07 10 20", version);
            platform.files["users.bbs"] = users_at({10, 10, 10, 20});  // killed before the journal's removal
            platform.settle();
            platform.files["users.bbs"].resize(left);
            Bytes expected = platform.files["users.bbs"];
            if (version == 3)
                expected[SECLVL_OFFSET] = 20;
            EXPECT_TRUE(begin_night(platform, console)) << left << ": " << platform.screen;
            EXPECT_EQ(platform.files["users.bbs"], expected) << version << " " << left;
            EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << left;
        }
    }
}

// veskaro.log replaced by another file after the kill: the bytes at the
// length the night found tell, not the file. One saved anew (a copy renamed
// over it) loses the night's line; one rotated away, or restored with a
// line of its own there, is left alone. The levels go back either way.
TEST(Recovery, ALogReplacedSinceTheKillIsJudgedByItsBytes)
{
    const std::string other_line = "03/05/00 09:05:07 User # 3 was the winner today.\r\n";
    struct Case {
        const char* name;
        std::string replaced_by;
        std::string log;  // once recovered
        bool set_aside;   // the night is not the log's last: its journal is put aside, and nothing carried out
    };
    const Case cases[] = {
        {"saved anew, the night's line in it", OLD_LOG + NIGHT_LINE, OLD_LOG, false},
        {"rotated away: a new log, empty", "", "", true},
        {"rotated away: a new log with a line of its own", NIGHT_LINE, NIGHT_LINE, false},
        {"restored with another line where the night's was", OLD_LOG + other_line, OLD_LOG + other_line, true},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        left_by_a_killed_night(platform);
        platform.settle();
        const Bytes killed_levels = platform.files["users.bbs"];
        const Bytes journal = platform.files["prandel.jnl"];
        platform.files["restored"] = bytes_of(c.replaced_by);
        ASSERT_TRUE(platform.rename_over("restored", "veskaro.log"));
        EXPECT_TRUE(begin_night(platform, console)) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(c.log)) << c.name;
        if (c.set_aside) {
            EXPECT_EQ(platform.files["users.bbs"], killed_levels) << c.name;
            EXPECT_EQ(platform.files["prandel.old"], journal) << c.name;
            EXPECT_NE(platform.screen.find("prandel.old, and none of it is carried out."), std::string::npos)
                << c.name << ": " << platform.screen;
        } else {
            EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 20, 10})) << c.name;
            EXPECT_EQ(platform.files.count("prandel.old"), 0U) << c.name;
        }
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
    }
}

// A journal is carried out only for the log's last night: an old undo
// record renamed back as prandel.jnl after a later night, whose line now
// follows its own, is set aside and never applied, whatever the levels.
TEST(Recovery, AJournalOfANightBeforeTheLogsLastIsSetAside)
{
    const std::string later_night = "03/06/00 03:30:00 User # 1 was the winner today.\r\n";
    TestPlatform platform;
    Console console = console_open(platform);
    left_by_a_killed_night(platform);
    platform.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE + later_night);
    platform.files["users.bbs"] = users_at({10, 20, 10});  // the later night's levels
    const Files before = platform.files;
    EXPECT_TRUE(begin_night(platform, console)) << platform.screen;
    EXPECT_EQ(platform.files["users.bbs"], before.at("users.bbs"));
    EXPECT_EQ(platform.files["veskaro.log"], before.at("veskaro.log"));
    EXPECT_EQ(platform.files["prandel.old"], before.at("prandel.jnl"));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_NE(platform.screen.find("prandel.old, and none of it is carried out."), std::string::npos) << platform.screen;
}

// Whatever of the put-back fails, the journal stays for the next night, and
// the message says so once.
TEST(Recovery, APutBackThatFailsKeepsTheJournal)
{
    // Each operation failing in turn, until none is left to fail.
    int k = 1;
    for (;; ++k) {
        TestPlatform platform;
        Console console = console_open(platform);
        left_by_a_killed_night(platform);
        platform.fail_operation(k);
        const bool begun = begin_night(platform, console);
        if (platform.failed_operations == 0) {
            EXPECT_TRUE(begun) << platform.screen;
            break;
        }
        const std::string where = "failing " + std::to_string(k) + ", " + call_text(platform.failed_call);
        if (begun) {
            // Only what loses nothing of ours: the close of the journal once
            // read, or a look over the directory that could not list it.
            EXPECT_TRUE(platform.failed_call.kind == CALL_CLOSE || platform.failed_call.kind == CALL_LIST) << where;
            // And the put-back said so, last but for the looks for a rotation's record.
            const auto said = std::find_if(platform.calls.rbegin(), platform.calls.rend(),
                                           [](const Call& call) { return call.kind != CALL_KIND; });
            EXPECT_TRUE(said != platform.calls.rend() && said->kind == CALL_TEXT) << where;
            EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << where;
            EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 20, 10})) << where;
            continue;
        }
        const std::string& screen = platform.screen;
        EXPECT_EQ(screen.find("its levels and its log line are put back"), std::string::npos) << where;
        EXPECT_NE(screen.find("Input/output error\n"), std::string::npos) << where << ": " << screen;
        EXPECT_STREQ(console.shown.call, platform_call_name(platform.failed_call.kind)) << where;
        EXPECT_EQ(platform.open_handles(), 0) << where;
        // Gone only once all of it is put back.
        if (platform.files.count("prandel.jnl") == 0) {
            EXPECT_EQ(platform.failed_call.kind, CALL_SYNC_DIRECTORY) << where;
            EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 20, 10})) << where;
            EXPECT_EQ(platform.files["veskaro.log"], bytes_of(OLD_LOG)) << where;
        }
    }
}

// Where a step and the close after it both fail, the step's failure is
// the reason: the close cannot hide it.
TEST(Recovery, TheFirstFailureOfAPutBackIsItsReason)
{
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        const char* call;
        const char* file;
    };
    // The closes of a put-back: the journal's once read, the log's once
    // read to see that the night is its last, USERS.BBS's, the log's.
    const Case cases[] = {
        {"a level write", {{CALL_WRITE_AT}}, "file_write_at", "users.bbs"},
        {"USERS.BBS's close", {{CALL_CLOSE, "", 3}}, "file_close", "users.bbs"},
        {"a level write and USERS.BBS's close", {{CALL_WRITE_AT}, {CALL_CLOSE, "", 3}}, "file_write_at", "users.bbs"},
        {"the log's cut and its close", {{CALL_TRUNCATE}, {CALL_CLOSE, "", 4}}, "file_truncate", "veskaro.log"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        left_by_a_killed_night(platform);
        platform.faults = c.faults;
        EXPECT_FALSE(begin_night(platform, console)) << c.name;
        EXPECT_STREQ(console.shown.call, c.call) << c.name << ": " << platform.screen;
        EXPECT_STREQ(console.shown.name, c.file) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 1U) << c.name;
    }
}

// Root becomes the owner of another user's directory, whoever else may
// write it; in its own it stays root unless others may write it, and then
// the night must not run. A night not run as root is itself wherever it is.
TEST(Begin, RootActsAsTheDirectorysOwnerOrRefusesADirectoryOfRootsOthersMayWrite)
{
    struct Case {
        const char* name;
        DirectoryOwner owner;
        std::vector<Fault> faults;
        OwnerResult result;
        std::vector<unsigned long long> acted_as;
        const char* owner_name;
    };
    const Case cases[] = {
        {"not root, in a directory anyone may write", {false, false, true, 1000}, {}, OWNER_SELF, {}, ""},
        {"root, in its own directory", {true, true, false, 0}, {}, OWNER_SELF, {}, ""},
        {"root, in its own directory others may write", {true, true, true, 0}, {}, OWNER_UNSAFE, {}, ""},
        {"root, in another user's directory", {true, false, false, 1000}, {}, OWNER_ACTING, {1000}, "bbs"},
        {"root, in another user's directory anyone may write", {true, false, true, 1001}, {}, OWNER_ACTING, {1001}, "bbs"},
        {"the directory cannot be examined", {true, false, false, 1000}, {{CALL_OWNER}}, OWNER_FAILED, {}, ""},
        {"the user cannot be changed", {true, false, false, 1000}, {{CALL_ACT_AS_USER}}, OWNER_FAILED, {}, ""},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.owner = c.owner;
        platform.faults = c.faults;
        char owner[64] = "unchanged";
        const Owned owned = act_as_directory_owner(platform, owner, sizeof owner);
        EXPECT_EQ(owned.result, c.result) << c.name;
        EXPECT_EQ(platform.acted_as, c.acted_as) << c.name;
        EXPECT_STREQ(owner, c.owner_name) << c.name;
        EXPECT_EQ(owned.reason.text[0] != '\0', c.result == OWNER_FAILED) << c.name;
    }
}

TEST(Begin, AnotherNightOrAnUnsafeDirectoryStopsTheNightBeforeAnyFile)
{
    struct Case {
        const char* name;
        LockResult lock;
        DirectoryOwner owner;
        bool begun;
        const char* said;
        std::size_t name_room = 255;  // how long a name the directory's path leaves room for
    };
    const Case cases[] = {
        {"alone", LOCK_TAKEN, {}, true, ""},
        {"root in the BBS user's directory", LOCK_TAKEN, ROOT_IN_THE_BBS_USERS_DIRECTORY, true, "\nRunning as bbs, who owns this directory.\n"},
        {"another night", LOCK_BUSY, {}, false,
         "\nAnother night of prandel is running in this directory: this one stopped and\ntouched nothing.\n"},
        {"root in a directory others may write", LOCK_TAKEN, ROOT_IN_A_SHARED_DIRECTORY, false,
         "\nThis directory is root's, and others may write it: a night run as root here\n"
         "could be made to write anywhere. Run prandel as the BBS's user, or let only\n"
         "root write the directory. The night stopped and touched nothing.\n"},
        // Even the lock is a file on some systems: not taken.
        {"a path with no room for the night's names", LOCK_TAKEN, {}, false,
         "\nThis directory's path is too long for the night's files: the night stopped and\ntouched nothing.\n", 10},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.lock = c.lock;
        platform.owner = c.owner;
        platform.name_room = c.name_room;
        platform.files["users.bbs"] = users_at({10, 20});
        platform.files["prandel.jnl"] = journal_for(platform, {{1, 10, 20}});
        const Files before = platform.files;
        EXPECT_EQ(begin_night(platform, console), c.begun) << c.name;
        EXPECT_EQ(platform.screen.substr(0, std::strlen(c.said)), c.said) << c.name;
        if (!c.begun) {
            EXPECT_EQ(platform.files, before) << c.name;
            // The owner, the path's room (and the path, said) and the lock alone, and no lock
            // after a path too long.
            for (const Call& call : platform.calls)
                EXPECT_TRUE(call.kind == CALL_OWNER || call.kind == CALL_PATH_ROOM || call.kind == CALL_DIRECTORY_PATH ||
                            (call.kind == CALL_LOCK && c.name_room >= 11) || call.kind == CALL_TEXT ||
                            call.kind == CALL_COLOR)
                    << c.name << ": " << call_text(call);
        }
    }
}

}  // namespace
