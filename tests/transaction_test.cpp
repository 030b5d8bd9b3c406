// The night's transaction: the lock, the recovery of a night left half-done,
// and the commit's checks before it writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_platform.h"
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

struct Change {
    int record;
    std::int16_t loaded;
    std::int16_t written;
};

// The journal a night writes for these level changes, naming the files as
// the platform knows them, each record's checksum taken from the user file
// as it stands, at the written level.
Bytes journal_for(TestPlatform& platform, std::initializer_list<Change> changes)
{
    static Journal journal;
    journal = Journal{};
    (void)std::snprintf(journal.night, sizeof journal.night, "03/05/00 09:05:07 10 20");
    journal.users = FileIdentity{7, platform.number_of("users.bbs")};
    journal.log = FileIdentity{7, platform.number_of("veskaro.log")};
    journal.log_length = static_cast<long long>(OLD_LOG.size());
    journal.log_appended = static_cast<long long>(NIGHT_LINE.size());
    const Bytes& users = platform.files["users.bbs"];
    for (const Change& change : changes) {
        UserRecord record{};
        const auto at = static_cast<std::size_t>(change.record) * USER_RECORD_SIZE;
        if (at + USER_RECORD_SIZE <= users.size())
            std::memcpy(record.bytes, users.data() + at, USER_RECORD_SIZE);
        set_record_seclvl(record, change.written);
        journal.entries[journal.count++] = JournalEntry{change.record, change.loaded, change.written, record_checksum(record)};
    }
    static JournalText text;
    format_journal(journal, text);
    return Bytes(text.bytes, text.bytes + text.size);
}

TEST(Recovery, PutsBackTheLevelsTheJournalListsAndTheLogLine)
{
    struct Case {
        const char* name;
        std::vector<int> levels_before;
        std::string log_before;
        std::vector<int> levels_after;
    };
    const Case cases[] = {
        {"killed between the two level writes", {10, 10, 10}, OLD_LOG, {10, 20, 10}},
        {"killed after the levels, before the line", {10, 10, 20}, OLD_LOG, {10, 20, 10}},
        {"killed with half the line written", {10, 10, 20}, OLD_LOG + NIGHT_LINE.substr(0, 20), {10, 20, 10}},
        {"killed before the journal's removal", {10, 10, 20}, OLD_LOG + NIGHT_LINE, {10, 20, 10}},
        {"the BBS changed a level since", {10, 10, 55}, OLD_LOG + NIGHT_LINE, {10, 20, 55}},
        {"a record deleted since", {10, 10}, OLD_LOG, {10, 20}},
        {"the log grew past the line: not the night's", {10, 10, 20}, OLD_LOG + NIGHT_LINE + "x", {10, 20, 10}},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = users_at(c.levels_before);
        platform.files["veskaro.log"] = bytes_of(c.log_before);
        platform.files["prandel.jnl"] = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});

        EXPECT_TRUE(begin_night(platform, console)) << c.name << ": " << platform.screen;
        EXPECT_EQ(levels_of(platform.files["users.bbs"]), c.levels_after) << c.name;
        const bool grown = c.log_before.size() > OLD_LOG.size() + NIGHT_LINE.size();
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(grown ? c.log_before : OLD_LOG)) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        const bool had_a_line = c.log_before.size() > OLD_LOG.size() && !grown;
        EXPECT_EQ(platform.screen,
                  had_a_line ? "\nThe last night was stopped before it finished: its levels and its log line are put back.\n"
                             : "\nThe last night was stopped before it finished: its levels are put back (it had\n"
                               "appended no line to veskaro.log, or not to the one here).\n")
            << c.name;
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
        {"of another USERS.BBS", [](TestPlatform& p) {
             p.files["other"] = p.files["users.bbs"];
             (void)p.rename_over("other", "users.bbs");  // the same bytes, another file
         },
         "prandel.jnl: it lists the levels of another USERS.BBS than the one here\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = users_at({10, 10, 20});
        platform.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE);
        platform.files["prandel.jnl"] = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});
        c.setup(platform);
        const Files before = platform.files;

        EXPECT_FALSE(begin_night(platform, console)) << c.name;
        EXPECT_EQ(platform.files, before) << c.name;
        const std::string said = "\nprandel.jnl, left by a night that was stopped, cannot be used: the night stopped.\n" +
                                 std::string(c.reason) +
                                 "Look at it: when USERS.BBS and veskaro.log are as they should be, remove prandel.jnl;\n"
                                 "else restore USERS.BBS from users.bak first.\n";
        EXPECT_EQ(platform.screen, said) << c.name;
    }
}

// The BBS packed the file after the kill: another user now stands where
// the killed night raised one, at that level. Nothing is put back, and the
// journal is kept for the operator.
TEST(Recovery, AnotherUserInTheNightsPlaceStopsThePutBack)
{
    TestPlatform platform;
    Console console = console_open(platform);
    platform.files["users.bbs"] = synthetic_users(4, 10, {{2, 20}});
    platform.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE);
    platform.files["prandel.jnl"] = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});
    Bytes& users = platform.files["users.bbs"];
    users.erase(users.begin(), users.begin() + 158);  // user 0 deleted: user 3 is now where user 2 was
    users[2 * 158 + 132] = 20;
    const Files before = platform.files;
    EXPECT_FALSE(begin_night(platform, console));
    EXPECT_EQ(platform.files, before);
    EXPECT_NE(platform.screen.find("prandel.jnl: record 2 of USERS.BBS is no longer the one it lists\n"), std::string::npos)
        << platform.screen;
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

// Whatever of the put-back fails, the journal stays for the next night, and
// the message says so once.
TEST(Recovery, APutBackThatFailsKeepsTheJournal)
{
    TestPlatform clean;
    Console clean_console = console_open(clean);
    clean.files["users.bbs"] = users_at({10, 10, 20});
    clean.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE);
    clean.files["prandel.jnl"] = journal_for(clean, {{1, 20, 10}, {2, 10, 20}});
    ASSERT_TRUE(begin_night(clean, clean_console));
    for (int k = 1; k <= clean.file_operations; ++k) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = users_at({10, 10, 20});
        platform.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE);
        platform.files["prandel.jnl"] = journal_for(platform, {{1, 20, 10}, {2, 10, 20}});
        platform.fail_operation = k;
        const std::string where = "failing " + std::to_string(k) + ", " + platform.failed_call;
        if (begin_night(platform, console)) {
            // Only the close of the journal once read: nothing of ours to lose there.
            EXPECT_EQ(platform.calls[platform.calls.size() - 1 - 0].rfind("text ", 0), 0U) << where;
            EXPECT_EQ(platform.failed_call, "close") << where;
            EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << where;
            EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 20, 10})) << where;
            continue;
        }
        const std::string& screen = platform.screen;
        EXPECT_EQ(screen.find("its levels and its log line are put back"), std::string::npos) << where;
        EXPECT_NE(screen.find("Input/output error\n"), std::string::npos) << where << ": " << screen;
        EXPECT_EQ(platform.open_handles(), 0) << where;
        // Gone only once all of it is put back.
        if (platform.files.count("prandel.jnl") == 0) {
            EXPECT_EQ(platform.failed_call, "sync directory") << where;
            EXPECT_EQ(levels_of(platform.files["users.bbs"]), (std::vector<int>{10, 20, 10})) << where;
            EXPECT_EQ(platform.files["veskaro.log"], bytes_of(OLD_LOG)) << where;
        }
    }
}

TEST(Begin, AnotherNightOrAnUnsafeDirectoryStopsTheNightBeforeAnyFile)
{
    struct Case {
        const char* name;
        LockResult lock;
        OwnerResult owner;
        bool begun;
        const char* said;
    };
    const Case cases[] = {
        {"alone", LOCK_TAKEN, OWNER_SELF, true, ""},
        {"root in the BBS user's directory", LOCK_TAKEN, OWNER_ACTING, true, "\nRunning as bbs, who owns this directory.\n"},
        {"another night", LOCK_BUSY, OWNER_SELF, false,
         "\nAnother night of prandel is running in this directory: this one stopped and touched nothing.\n"},
        {"root in a directory others may write", LOCK_TAKEN, OWNER_UNSAFE, false,
         "\nThis directory is root's, and others may write it: a night run as root here could be\n"
         "made to write anywhere. Run prandel as the BBS's user, or let only root write the\n"
         "directory. The night stopped and touched nothing.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.lock = c.lock;
        platform.owner = c.owner;
        platform.files["users.bbs"] = users_at({10, 20});
        platform.files["prandel.jnl"] = journal_for(platform, {{1, 10, 20}});
        const Files before = platform.files;
        EXPECT_EQ(begin_night(platform, console), c.begun) << c.name;
        EXPECT_EQ(platform.screen.substr(0, std::strlen(c.said)), c.said) << c.name;
        if (!c.begun) {
            EXPECT_EQ(platform.files, before) << c.name;
            EXPECT_EQ(platform.file_operations, c.lock == LOCK_BUSY ? 1 : 0) << c.name;  // the lock alone
        }
    }
}

}  // namespace
