// --undo: the last night that landed, put back whole or not at all, with
// everything else the BBS wrote since kept.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "run/run.h"
#include "screen_text.h"
#include "test_platform.h"
#include "transaction/journal.h"

namespace {

int run(TestPlatform& platform, std::vector<const char*> args)
{
    args.insert(args.begin(), "prandel");
    return run_night(std::span<const char* const>(args.data(), args.size()), platform);
}

// Seed 12: the generator's first value is 77, and 77 % 5 + 1 = 3.
constexpr std::time_t LUCKY_3_OF_5 = 1'638'400'000 + 12;
const std::string LAST_NIGHT = "03/04/00 03:30:00 User # 1 was the winner today.\r\n";
const std::string TONIGHT = "03/05/00 09:05:07 User # 3 was the winner today.\r\n";

// A board after a night that landed: user 1, last night's winner, back at
// 10, user 3 raised to 20, the line in the log, the backups made.
struct Board {
    TestPlatform platform;
    Bytes before;  // USERS.BBS before the night

    Board()
    {
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of(LAST_NIGHT);
        before = platform.files["users.bbs"];
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT + TONIGHT));
        EXPECT_EQ(platform.files.count("prandel.und"), 1U);
        platform.screen.clear();
        platform.calls.clear();
    }
};

// Night B landed after night A, whose record prandel.und kept: B's journal
// names A and the levels it ran with.
void land_a_night_after_a_kept_one(TestPlatform& platform)
{
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    platform.files["veskaro.log"] = bytes_of(LAST_NIGHT);
    platform.files["prandel.und"] =
        bytes_of("prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night puts them back\n"
                 "night 03/04/00 03:30:00 10 20\nusers 1\nlog 2 0 0 \nend\n");
    ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
}

// What the BBS does after the night: a login rewrites the own record of
// user 2, whose level the night left alone, and a new user signs up at the
// end.
Bytes login_and_sign_up(TestPlatform& platform)
{
    Bytes& users = platform.files["users.bbs"];
    users[2 * USER_RECORD_SIZE + 20] ^= 0x5A;  // user 2's last-call date, say
    const Bytes newcomer = synthetic_users(6, 10);
    users.insert(users.end(), newcomer.end() - USER_RECORD_SIZE, newcomer.end());
    return users;
}

TEST(Undo, PutsBackOnlyTheNightsLevelsAndTakesItsLineOut)
{
    Board board;
    TestPlatform& platform = board.platform;
    const Bytes bbs_wrote = login_and_sign_up(platform);
    const Files backups = {{"users.bak", platform.files["users.bak"]}};

    ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
    // Levels as the night found them; the login and the new user stay.
    Bytes expected = bbs_wrote;
    expected[1 * USER_RECORD_SIZE + SECLVL_OFFSET] = 20;
    expected[3 * USER_RECORD_SIZE + SECLVL_OFFSET] = 10;
    EXPECT_EQ(platform.files["users.bbs"], expected);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT));
    EXPECT_EQ(platform.files["users.bak"], backups.at("users.bak"));  // the backups are left alone
    EXPECT_EQ(platform.files.count("prandel.und"), 0U);
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_NE(platform.screen.find("\nThe last night is undone:\nUser # 1 holds 20 again.\nUser # 3 holds 10 again.\n"
                                   "This line left veskaro.log:\n03/05/00 09:05:07 User # 3 was the winner today.\n"),
              std::string::npos)
        << platform.screen;

    // Undone, it is not a night of today: the next one runs without --again.
    platform.screen.clear();
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    // And there is nothing left to undo of the night before.
    platform.screen.clear();
    EXPECT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(run(platform, {"--undo"}), EXIT_STOPPED);
    EXPECT_NE(platform.screen.find("There is no night to undo"), std::string::npos) << platform.screen;
}

// The night an undo leaves the log ending with keeps its levels: the next
// night still compares its own with them, and nothing more can be undone.
TEST(Undo, LeavesTheLevelsOfTheNightBeforeForTheNextNight)
{
    TestPlatform platform;
    land_a_night_after_a_kept_one(platform);
    ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT));
    LevelsRecord record{};
    format_levels_record("03/04/00 03:30:00 10 20", record);
    EXPECT_EQ(platform.files["prandel.und"], Bytes(record.bytes, record.bytes + record.size));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);

    platform.screen.clear();
    EXPECT_EQ(run(platform, {"--undo"}), EXIT_STOPPED);
    EXPECT_NE(platform.screen.find("There is no night to undo: the last night was undone already"), std::string::npos)
        << platform.screen;

    const Files before = platform.files;
    platform.screen.clear();
    EXPECT_EQ(run(platform, {"10", "200"}), EXIT_STOPPED);
    EXPECT_NE(platform.screen.find("Last night ran with 10 20, tonight with 10 200."), std::string::npos)
        << platform.screen;
    EXPECT_EQ(platform.files, before);

    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT + TONIGHT));
    Journal kept{};
    const Bytes& und = platform.files["prandel.und"];
    ASSERT_EQ(parse_journal(reinterpret_cast<const char*>(und.data()), und.size(), kept), JOURNAL_PARSED);
    EXPECT_STREQ(kept.before, "03/04/00 03:30:00 10 20");
}

// A board's first night made the log: undone, it leaves none, as there was
// none before it. A log that was there, empty, stays.
TEST(Undo, AFirstNightUndoneLeavesTheLogAsItWas)
{
    for (const bool empty_log_before : {false, true}) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10);
        if (empty_log_before)
            platform.files["veskaro.log"] = {};
        const Bytes before = platform.files["users.bbs"];
        ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
        ASSERT_EQ(platform.files["veskaro.log"], bytes_of(TONIGHT));

        ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
        EXPECT_EQ(platform.files["users.bbs"], before) << empty_log_before;
        EXPECT_EQ(platform.files.count("veskaro.log"), empty_log_before ? 1U : 0U) << empty_log_before;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << empty_log_before;
    }
}

// Winners of two and three digits: last night's, User # 123, gets the prize
// back, tonight's, User # 78 (77 % 300 + 1), gives it up, and the line
// that names it leaves the log, the Ctrl-Z the night took from its end back.
TEST(Undo, ANightOfWinnersOfSeveralDigitsIsUndone)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(300, 10, {{123, 20}});
    const std::string last_night = "03/04/00 03:30:00 User # 123 was the winner today.\r\n\x1a";
    platform.files["veskaro.log"] = bytes_of(last_night);
    const Bytes before = platform.files["users.bbs"];
    ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    ASSERT_EQ(platform.files["veskaro.log"],
              bytes_of("03/04/00 03:30:00 User # 123 was the winner today.\r\n"
                       "03/05/00 09:05:07 User # 78 was the winner today.\r\n"));
    platform.screen.clear();

    ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["users.bbs"], before);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(last_night));
    EXPECT_NE(platform.screen.find("\nUser # 78 holds 10 again.\nUser # 123 holds 20 again.\n"
                                   "This line left veskaro.log:\n03/05/00 09:05:07 User # 78 was the winner today.\n"),
              std::string::npos)
        << platform.screen;
}

// Whole or not at all: when the night's levels or its line are no longer
// as it left them, nothing is put back and --undo says why.
TEST(Undo, RefusesWhatIsNoLongerTheNightsAndChangesNothing)
{
    struct Case {
        const char* name;
        void (*meanwhile)(TestPlatform&);
        const char* why;
    };
    const Case cases[] = {
        {"the winner's level changed since",
         [](TestPlatform& p) { p.files["users.bbs"][3 * USER_RECORD_SIZE + SECLVL_OFFSET] = 30; },
         "\nUser # 3 holds 30, not the 20 the night gave it.\n"},
        {"the winner logged in since",
         [](TestPlatform& p) { p.files["users.bbs"][3 * USER_RECORD_SIZE + 20] ^= 0x5A; },
         "\nUser # 3's record differs in byte 20 from the one the night wrote"},
        // The BBS gave the winner's place to a new user, who holds the
        // prize: no byte of its record but the level is the winner's.
        {"a new user in the winner's place",
         [](TestPlatform& p) {
             for (std::size_t b = 0; b < USER_RECORD_SIZE; ++b) {
                 if (b != SECLVL_OFFSET && b != SECLVL_OFFSET + 1)
                     p.files["users.bbs"][3 * USER_RECORD_SIZE + b] ^= 0xFF;
             }
         },
         "\nUser # 3's record differs in bytes 0-131 and 134-157 from the one the night\nwrote"},
        {"the file cut short before the winner",
         [](TestPlatform& p) { p.files["users.bbs"].resize(3 * USER_RECORD_SIZE); },
         "\nUser # 3's record is no longer in USERS.BBS"},
        {"a line came after the night's",
         [](TestPlatform& p) {
             const Bytes more = bytes_of("03/05/00 10:00:00 a note of the sysop's\r\n");
             p.files["veskaro.log"].insert(p.files["veskaro.log"].end(), more.begin(), more.end());
         },
         "veskaro.log has changed since the night: its line is no longer the last.\n"},
        {"no record of a night", [](TestPlatform& p) { p.files.erase("prandel.und"); },
         "\nThere is no night to undo: prandel.und, which a night leaves when it lands, is\nnot here.\n"},
    };
    for (const Case& c : cases) {
        for (const bool dry : {false, true}) {
            Board board;
            TestPlatform& platform = board.platform;
            c.meanwhile(platform);
            const Files before = platform.files;
            const int status = dry ? run(platform, {"--undo", "--dry-run"}) : run(platform, {"--undo"});
            EXPECT_EQ(status, EXIT_STOPPED) << c.name;
            EXPECT_EQ(platform.files, before) << c.name;
            EXPECT_NE(platform.screen.find(c.why), std::string::npos) << c.name << ": " << platform.screen;
        }
    }
}

// A record the night wrote that is not the same user, or not at the
// night's level, is named, and the backups and --force pointed to.
// --undo --force then puts back the levels of the records that hold the
// night's level at their place, whoever they are now, and no other.
TEST(Undo, ForcedItPutsBackOnlyTheLevelsStillTheNights)
{
    Board board;
    TestPlatform& platform = board.platform;
    Bytes& users = platform.files["users.bbs"];
    users[3 * USER_RECORD_SIZE + 20] ^= 0x5A;            // the winner logged in
    users[1 * USER_RECORD_SIZE + SECLVL_OFFSET] = 30;  // and the sysop gave last night's winner 30
    const Files before = platform.files;
    ASSERT_EQ(run(platform, {"--undo"}), EXIT_STOPPED);
    EXPECT_EQ(platform.files, before);
    EXPECT_NE(platform.screen.find("\nUser # 1 holds 30, not the 10 the night gave it.\nUser # 3's record differs in "
                                   "byte 20 from the one the night wrote"),
              std::string::npos)
        << platform.screen;
    EXPECT_NE(platform.screen.find("users.bak"), std::string::npos) << platform.screen;
    EXPECT_NE(platform.screen.find("prandel --undo --force"), std::string::npos) << platform.screen;

    for (const bool dry : {true, false}) {
        platform.screen.clear();
        ASSERT_EQ(dry ? run(platform, {"--undo", "--force", "--dry-run"}) : run(platform, {"--force", "--undo"}),
                  EXIT_COMPLETED)
            << platform.screen;
        const std::string held = dry ? "would hold" : "holds";
        const std::string kept = dry ? "would keep" : "keeps";
        EXPECT_NE(platform.screen.find("\nUser # 3 " + held + " 10 again.\nThis line "), std::string::npos)
            << platform.screen;
        EXPECT_NE(platform.screen.find("\nUser # 1 " + kept + " 30, which is not the level the night gave it.\n"),
                  std::string::npos)
            << platform.screen;
        if (dry) {
            EXPECT_EQ(platform.files, before);
        }
    }
    Bytes expected = before.at("users.bbs");
    expected[3 * USER_RECORD_SIZE + SECLVL_OFFSET] = 10;
    EXPECT_EQ(platform.files["users.bbs"], expected);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(platform.files.count("prandel.und"), 0U);  // the night before had no levels known

    // Where no record holds the night's level any more, there is nothing to force.
    Board other;
    other.platform.files["users.bbs"][3 * USER_RECORD_SIZE + SECLVL_OFFSET] = 30;
    other.platform.files["users.bbs"][1 * USER_RECORD_SIZE + SECLVL_OFFSET] = 30;
    const Files untouched = other.platform.files;
    EXPECT_EQ(run(other.platform, {"--undo", "--force"}), EXIT_STOPPED);
    EXPECT_EQ(other.platform.files, untouched);
    EXPECT_NE(other.platform.screen.find("No record the night wrote holds the level it gave it any more."),
              std::string::npos)
        << other.platform.screen;
}

// A pack moves the users up: each is followed to the one record that is
// exactly its own, and gets its level back there.
TEST(Undo, FollowsAUserAPackMovedToTheOneRecordExactlyItsOwn)
{
    Board board;
    TestPlatform& platform = board.platform;
    Bytes& users = platform.files["users.bbs"];
    users.erase(users.begin(), users.begin() + USER_RECORD_SIZE);  // user 0 deleted
    Bytes expected = users;
    expected[0 * USER_RECORD_SIZE + SECLVL_OFFSET] = 20;
    expected[2 * USER_RECORD_SIZE + SECLVL_OFFSET] = 10;
    ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["users.bbs"], expected);
    EXPECT_NE(platform.screen.find("\nUser # 0 (User # 1 that night) holds 20 again.\n"
                                   "User # 2 (User # 3 that night) holds 10 again.\n"),
              std::string::npos)
        << platform.screen;

    // Two records exactly the winner's: which one is cannot be told.
    Board twice;
    Bytes& copied = twice.platform.files["users.bbs"];
    const Bytes winner(copied.begin() + 3 * USER_RECORD_SIZE, copied.begin() + 4 * USER_RECORD_SIZE);
    copied.erase(copied.begin(), copied.begin() + USER_RECORD_SIZE);
    copied.insert(copied.end(), winner.begin(), winner.end());
    const Files before = twice.platform.files;
    EXPECT_EQ(run(twice.platform, {"--undo"}), EXIT_STOPPED);
    EXPECT_EQ(twice.platform.files, before);
}

// The dry run of --undo shows what it would put back and writes nothing.
TEST(Undo, ADryRunShowsTheUndoAndWritesNothing)
{
    Board board;
    TestPlatform& platform = board.platform;
    const Files before = platform.files;
    ASSERT_EQ(run(platform, {"--undo", "--dry-run"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files, before);
    EXPECT_NE(platform.screen.find("\n--undo now would undo the last night:\nUser # 1 would hold 20 again.\n"
                                   "User # 3 would hold 10 again.\nThis line would leave veskaro.log:\n"),
              std::string::npos)
        << platform.screen;
}

// Killed at any of its calls, --undo is finished by the next run, or left
// as if it never ran and done by the next --undo: either way the night is
// undone whole, and nothing the BBS wrote is lost.
// After a night that a kill stopped at its commit, --undo puts that night
// back and stops: the night before it, which landed, is undone only by a
// second --undo.
TEST(Undo, AfterAKilledNightItPutsThatNightBackAndStops)
{
    for (int k = 1;; ++k) {
        Board board;  // night B landed
        TestPlatform& killed = board.platform;
        const Files after_b = killed.files;
        killed.local_readings = {LocalTime{2000, 3, 6, 9, 5, 7}};  // night C, the next day
        killed.snapshot_operation = killed.file_operations + k;  // killed as it renames its journal
        (void)run(killed, {"10", "20"});
        ASSERT_NE(killed.snapshot_call.kind, CALL_ANY) << "night C never renamed its journal: " << killed.screen;
        if (killed.snapshot_call.kind != CALL_RENAME || killed.snapshot_call.detail.rfind("prandel.jnl ", 0) != 0)
            continue;
        TestPlatform next;
        next.start_from(killed.snapshot);
        ASSERT_EQ(next.files.count("prandel.jnl"), 1U);
        EXPECT_EQ(run(next, {"--undo"}), EXIT_STOPPED) << next.screen;
        EXPECT_NE(next.screen.find("--undo stopped there: the night that was stopped is put back, and nothing"),
                  std::string::npos)
            << next.screen;
        EXPECT_EQ(next.files["users.bbs"], after_b.at("users.bbs"));  // B's levels stand
        EXPECT_EQ(next.files["veskaro.log"], after_b.at("veskaro.log"));
        EXPECT_EQ(next.files["prandel.und"], after_b.at("prandel.und"));
        EXPECT_EQ(next.files.count("prandel.jnl"), 0U);

        next.screen.clear();
        ASSERT_EQ(run(next, {"--undo"}), EXIT_COMPLETED) << next.screen;  // now B
        EXPECT_EQ(next.files["users.bbs"], board.before);
        EXPECT_EQ(next.files["veskaro.log"], bytes_of(LAST_NIGHT));
        break;
    }
}

// Another program's lock over a record the night wrote (a node with that
// user on line), or over the whole file (a pack): the undo waits, then
// stops with prandel.und as it was, so that no later run carries it out.
TEST(Undo, UnderAnotherProgramsLockItChangesNothingAndKeepsItsRecord)
{
    struct Case {
        const char* name;
        long long offset;
        long long length;
    };
    const Case cases[] = {
        {"a node on the winner's record", 3 * static_cast<long long>(USER_RECORD_SIZE), USER_RECORD_SIZE},
        {"a pack under a lock of the whole file", 0, 0},
    };
    for (const Case& c : cases) {
        Board board;
        TestPlatform& platform = board.platform;
        const Files before = platform.files;
        platform.other_locks = {{platform.number_of("users.bbs"), c.offset, c.length, LOCK_RANGE_EXCLUSIVE}};
        EXPECT_EQ(run(platform, {"--undo"}), EXIT_BUSY) << c.name;
        EXPECT_EQ(platform.files, before) << c.name;  // prandel.und still there, no prandel.jnl
        EXPECT_EQ(platform.screen.find("holds"), std::string::npos) << c.name << ": " << platform.screen;
        EXPECT_NE(platform.screen.find("Nothing was undone; prandel.und is kept."), std::string::npos)
            << c.name << ": " << platform.screen;

        platform.other_locks.clear();
        const std::string next = "\nThe last night is undone:\nUser # 1 holds 20 again.\nUser # 3 holds 10 again.\n";
        platform.screen.clear();
        ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        EXPECT_NE(platform.screen.find(next), std::string::npos) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files["users.bbs"], board.before) << c.name;
    }
}

// An undo killed right after its commit (prandel.und turned into
// prandel.jnl), then a note of the sysop's after the night's line: the next
// run finishes the undo whole, the night's line out from under the note,
// which stays, and says so truly.
TEST(Undo, KilledAfterItsCommitThenANoteItIsFinishedWhole)
{
    Board board;
    TestPlatform& platform = board.platform;
    ASSERT_TRUE(platform.rename_over("prandel.und", "prandel.jnl"));  // what the undo's commit does
    const std::string note = "sysop: the board moves on Friday\r\n";
    Bytes& log = platform.files["veskaro.log"];
    log.insert(log.end(), note.begin(), note.end());
    EXPECT_EQ(run(platform, {"--undo"}), EXIT_STOPPED) << platform.screen;  // that undo, and nothing more
    EXPECT_EQ(platform.files["users.bbs"], board.before);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT + note));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(platform.screen.find("appended no line"), std::string::npos) << platform.screen;
    EXPECT_NE(platform.screen.find("its levels and its log line are\nput back."), std::string::npos) << platform.screen;
}

// An undo killed after its commit is finished by the next run, whatever it
// is, and the levels of the night before are kept all the same: the night
// that run goes on to still compares its levels with them.
TEST(Undo, AKilledUndoFinishedByTheNextNightKeepsTheLevelsOfTheNightBefore)
{
    TestPlatform platform;
    land_a_night_after_a_kept_one(platform);
    ASSERT_TRUE(platform.rename_over("prandel.und", "prandel.jnl"));  // what the undo's commit does
    platform.screen.clear();
    EXPECT_EQ(run(platform, {"10", "200"}), EXIT_STOPPED) << platform.screen;
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of(LAST_NIGHT));
    EXPECT_NE(unwrapped({platform.screen}).find("Last night ran with 10 20, tonight with 10 200."), std::string::npos)
        << platform.screen;
}

// Under its locks a forced undo finds that the BBS, which takes none, has
// rewritten a record since its check: it writes nothing, cuts no line,
// and keeps prandel.und for another try.
TEST(Undo, UsersChangedUnderTheUndoUndoNothingAndKeepItsRecord)
{
    Board board;
    TestPlatform& platform = board.platform;
    const Files before = platform.files;
    Bytes rewritten;
    platform.on_open = [&](TestPlatform& p, const std::string& name, FileMode mode) {
        if (name == "prandel.jnl" && mode == FILE_CREATE_NEW && rewritten.empty()) {
            p.files["users.bbs"][3 * USER_RECORD_SIZE + 20] ^= 0x5A;  // user 3 logs in
            rewritten = p.files["users.bbs"];
        }
    };
    EXPECT_EQ(run(platform, {"--undo", "--force"}), EXIT_STOPPED) << platform.screen;
    ASSERT_FALSE(rewritten.empty()) << "the forced undo wrote no journal";
    EXPECT_EQ(platform.files["users.bbs"], rewritten);
    EXPECT_EQ(platform.files["veskaro.log"], before.at("veskaro.log"));
    EXPECT_EQ(platform.files["prandel.und"], before.at("prandel.und"));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(platform.screen.find("holds 20 again"), std::string::npos) << platform.screen;
    EXPECT_NE(unwrapped({platform.screen}).find("nothing was undone, and prandel.und is kept"), std::string::npos)
        << platform.screen;
}

TEST(Undo, KilledAtAnyCallTheNextRunFinishesIt)
{
    // Forced, over a winner who logged in since: the journal it writes is
    // the moment of the undo, and the kept record goes with the put-back.
    const auto winner_logged_in = [](TestPlatform& platform) {
        (void)login_and_sign_up(platform);
        platform.files["users.bbs"][3 * USER_RECORD_SIZE + 20] ^= 0x5A;
    };
    for (const bool forced : {false, true}) {
        const std::vector<const char*> undo = forced ? std::vector<const char*>{"--undo", "--force"}
                                                     : std::vector<const char*>{"--undo"};
        Board reference;
        if (forced)
            winner_logged_in(reference.platform);
        else
            (void)login_and_sign_up(reference.platform);
        ASSERT_EQ(run(reference.platform, undo), EXIT_COMPLETED) << reference.platform.screen;
        const Files undone = reference.platform.files;
        for (int k = 1;; ++k) {
            Board board;
            TestPlatform& platform = board.platform;
            if (forced)
                winner_logged_in(platform);
            else
                (void)login_and_sign_up(platform);
            platform.snapshot_operation = platform.file_operations + k;
            (void)run(platform, undo);
            if (platform.snapshot_call.kind == CALL_ANY) {
                EXPECT_GT(k, 15);
                break;  // the undo ended before it
            }
            const std::string where = std::string(forced ? "forced, " : "") + "killed before " + call_text(platform.snapshot_call);
            TestPlatform next;
            next.start_from(platform.snapshot);
            (void)run(next, undo);  // finishes it first, or does it now
            EXPECT_EQ(next.files["users.bbs"], undone.at("users.bbs")) << where << ": " << next.screen;
            EXPECT_EQ(next.files["veskaro.log"], undone.at("veskaro.log")) << where << ": " << next.screen;
            EXPECT_EQ(next.files.count("prandel.jnl"), 0U) << where;
            EXPECT_EQ(next.files.count("prandel.und"), 0U) << where;
        }
    }
}

// A power cut at each operation of --undo, and every state the disk may
// hold then (a directory's sync makes the renames before it last), then
// --undo again: the night is undone whole, once, and nothing is left of it.
TEST(Undo, APowerCutAtAnyCallLeavesAnUndoTheNextRunFinishes)
{
    Board reference;
    (void)login_and_sign_up(reference.platform);
    ASSERT_EQ(run(reference.platform, {"--undo"}), EXIT_COMPLETED) << reference.platform.screen;
    const Files undone = reference.platform.files;
    int states = 0;
    for (int k = 1;; ++k) {
        Board board;
        TestPlatform& platform = board.platform;
        (void)login_and_sign_up(platform);
        platform.settle();
        platform.snapshot_operation = platform.file_operations + k;
        (void)run(platform, {"--undo"});
        if (platform.snapshot_call.kind == CALL_ANY)
            break;  // the undo ended before it
        for (const Disk& state : platform.snapshot.crash_states()) {
            ++states;
            const std::string where = "power cut before " + call_text(platform.snapshot_call);
            TestPlatform next;
            next.start_from(state);
            (void)run(next, {"--undo"});
            EXPECT_EQ(next.files["users.bbs"], undone.at("users.bbs")) << where << ": " << next.screen;
            EXPECT_EQ(next.files["veskaro.log"], undone.at("veskaro.log")) << where << ": " << next.screen;
            EXPECT_EQ(next.files.count("prandel.jnl"), 0U) << where;
            EXPECT_EQ(next.files.count("prandel.und"), 0U) << where;
        }
    }
    EXPECT_GT(states, 15);
}

}  // namespace
