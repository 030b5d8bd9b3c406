#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_platform.h"
#include "userfile/userfile.h"

namespace {

struct UserFileTest : testing::Test {
    TestPlatform platform;
    // Members are initialised in the order they are declared, so platform has to stand above the
    // console opened on it.
    Console console = console_open(platform);
    std::unique_ptr<UserTable> table = std::make_unique<UserTable>();
};

TEST_F(UserFileTest, LoadsWholeRecordsAndWritesThemBackByteForByte)
{
    struct Case {
        const char* name;
        std::size_t size;
        int records;
    };
    const std::size_t R = USER_RECORD_SIZE;
    const Case cases[] = {
        {"three records", 3 * R, 3},
        {"empty file", 0, 0},
        {"shorter than one record", R - 1, 0},
        {"part-record", 3 * R + 50, 3},
        {"exactly 800", 800 * R, 800},
        {"more than 800", 805 * R + 7, 800},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        Bytes file = synthetic_users(static_cast<int>(c.size / R) + 1, 10);
        file.resize(c.size);
        fresh.files["users.bbs"] = file;
        auto loaded = std::make_unique<UserTable>();

        ASSERT_TRUE(load_user_table(fresh, out, *loaded)) << c.name;
        EXPECT_EQ(loaded->record_count, c.records) << c.name;
        std::string expected = "\n\nRead " + std::to_string(c.records) + " records from Users.bbs into memory.\n";
        if (c.size >= 801 * R)
            expected += "\nUsers.bbs has more than 800 records: only the first 800 take part in the draw.\n";
        EXPECT_EQ(fresh.screen, expected) << c.name;
        for (int i = 0; i < loaded->record_count; ++i) {
            ASSERT_EQ(0, std::memcmp(loaded->slots[i].bytes, file.data() + static_cast<std::size_t>(i) * R, R)) << c.name;
        }

        // One read for the table, one more only when it is full.
        std::vector<std::string> load_calls{"open users.bbs read", "read", "close"};
        if (c.records == USER_TABLE_CAPACITY)
            load_calls.insert(load_calls.begin() + 2, "read");
        EXPECT_EQ(std::vector<std::string>(fresh.calls.begin(), fresh.calls.begin() + static_cast<long>(load_calls.size())),
                  load_calls)
            << c.name;

        // Nothing changed: nothing is written.
        fresh.screen.clear();
        fresh.calls.clear();
        ASSERT_TRUE(write_user_table(fresh, out, *loaded)) << c.name;
        EXPECT_EQ(fresh.files["users.bbs"], file) << c.name;
        EXPECT_EQ(fresh.screen, "\nWriting Updated USERS.BBS file to disk.") << c.name;
        EXPECT_EQ(fresh.calls, (std::vector<std::string>{"open users.bbs update",
                                                         "text \nWriting Updated USERS.BBS file to disk.", "close"}))
            << c.name;
        EXPECT_EQ(fresh.open_handles(), 0) << c.name;
    }
}

TEST_F(UserFileTest, OnlyTheChangedLevelBytesAreWrittenEachAtItsOffset)
{
    // Record 2's level lies at bytes 2 * 158 + 132 = 448 and 449, written here
    // by hand: a wrong offset in the program fails this test.
    Bytes before = synthetic_users(4, 10);
    before[448] = 0x34;
    before[449] = 0x12;
    platform.files["users.bbs"] = before;
    ASSERT_TRUE(load_user_table(platform, console, *table));
    EXPECT_EQ(record_seclvl(table->slots[2]), 0x1234);
    set_record_seclvl(table->slots[2], -32768);
    platform.calls.clear();

    ASSERT_TRUE(write_user_table(platform, console, *table));
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"open users.bbs update",
                                                        "text \nWriting Updated USERS.BBS file to disk.", "length",
                                                        "open prandel.jnl rewrite", "write", "close",
                                                        "write at 448", "sync", "close", "remove prandel.jnl"}));
    Bytes expected = before;
    expected[448] = 0x00;
    expected[449] = 0x80;
    EXPECT_EQ(platform.files["users.bbs"], expected);
    EXPECT_EQ(platform.durable["users.bbs"], expected);
}

TEST_F(UserFileTest, LevelIsSixteenBitLittleEndianSigned)
{
    UserRecord record{};
    record.bytes[SECLVL_OFFSET] = 0x00;
    record.bytes[SECLVL_OFFSET + 1] = 0x80;
    EXPECT_EQ(record_seclvl(record), -32768);
    record.bytes[SECLVL_OFFSET] = 0xFF;
    record.bytes[SECLVL_OFFSET + 1] = 0x7F;
    EXPECT_EQ(record_seclvl(record), 32767);
    set_record_seclvl(record, -1);
    EXPECT_EQ(record.bytes[SECLVL_OFFSET], 0xFF);
    EXPECT_EQ(record.bytes[SECLVL_OFFSET + 1], 0xFF);
}

TEST_F(UserFileTest, MissingFileShowsTheAlarmAndFails)
{
    platform.console.is_terminal = true;
    console = console_open(platform);
    EXPECT_FALSE(load_user_table(platform, console, *table));
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"open users.bbs read", "color 28",
                                                        "text \r\nCan't open file users.bbs for reading.\r\n"}));
}

TEST_F(UserFileTest, FailedReadEndsTheLoadWithItsMessage)
{
    struct Case {
        int records;
        int failing;
    };
    for (const Case c : {Case{5, 2}, Case{801, 3}}) {  // the table's read, the read past a full table
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["users.bbs"] = synthetic_users(c.records, 10);
        fresh.fail_operation = c.failing;
        auto loaded = std::make_unique<UserTable>();
        EXPECT_FALSE(load_user_table(fresh, out, *loaded)) << c.records;
        EXPECT_EQ(fresh.failed_call, "read") << c.records;
        EXPECT_EQ(fresh.screen, "\nError reading USERS.BBS file.\n") << c.records;
        EXPECT_EQ(fresh.open_handles(), 0) << c.records;
    }
}

// Records 1 and 3 of five change; whichever step of the write-back fails,
// the file, and what reached the disk, holds neither change.
TEST_F(UserFileTest, FailedWriteBackLeavesNoneOfTheNightsLevels)
{
    const Bytes before = synthetic_users(5, 10);
    // open, length, write at 1, write at 3, sync, close
    for (int k = 1; k <= 6; ++k) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["users.bbs"] = before;
        auto loaded = std::make_unique<UserTable>();
        ASSERT_TRUE(load_user_table(fresh, out, *loaded));
        set_record_seclvl(loaded->slots[1], 20);
        set_record_seclvl(loaded->slots[3], 20);
        fresh.durable = fresh.files;
        fresh.screen.clear();
        fresh.fail_operation = fresh.file_operations + k;

        EXPECT_FALSE(write_user_table(fresh, out, *loaded)) << k;
        const std::string expected = k == 1 ? "\nCan't open file USERS.BBS for writing"
                                            : "\nWriting Updated USERS.BBS file to disk.\nError writing USERS.BBS file to disk.\n";
        EXPECT_EQ(fresh.screen, expected) << k << ": " << fresh.failed_call;
        EXPECT_EQ(fresh.files["users.bbs"], before) << k << ": " << fresh.failed_call;
        EXPECT_EQ(fresh.durable["users.bbs"], before) << k << ": " << fresh.failed_call;
        EXPECT_EQ(fresh.open_handles(), 0) << k;
    }
}

TEST_F(UserFileTest, BackupReplacesTheOldOneOnlyWhenTheCopyIsWhole)
{
    struct Case {
        const char* name;
        bool shell;
        int failing;  // create the temporary file, copy, replace
        bool backed_up;
    };
    const Case cases[] = {
        {"copied", true, 0, true},
        {"no temporary file", true, 1, false},
        {"the copy fails half-way", true, 2, false},
        {"the rename fails", true, 3, false},
        {"no interpreter", false, 0, false},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.shell_available = c.shell;
        fresh.fail_operation = c.failing;
        fresh.files["users.bbs"] = synthetic_users(2, 10);
        fresh.files["users.bak"] = bytes_of("last good backup");
        EXPECT_EQ(backup_user_file(fresh, out), c.backed_up) << c.name;
        EXPECT_EQ(fresh.screen, "\nMaking Backup of USERS.BBS ...") << c.name;
        EXPECT_EQ(fresh.files["users.bak"], c.backed_up ? fresh.files["users.bbs"] : bytes_of("last good backup")) << c.name;
        EXPECT_EQ(fresh.files.count("users.bak.tmp"), 0U) << c.name;  // nothing left behind
    }
}

// The journal of a night killed in its write-back, as the next night finds it.
TEST_F(UserFileTest, RecoveryPutsBackWhatTheJournalListsAndNothingElse)
{
    const std::string header = "prandel journal: levels of USERS.BBS being written; the next night puts them back\n";
    struct Case {
        const char* name;
        std::string journal;
        std::vector<int> levels_before;
        bool recovered;
        std::vector<int> levels_after;
        bool journal_left;
    };
    const Case cases[] = {
        {"no journal", "", {10, 20, 10}, true, {10, 20, 10}, false},
        {"killed between the two writes", header + "1 20 10\n2 10 20\nend\n", {10, 10, 10}, true, {10, 20, 10}, false},
        {"killed after both", header + "1 20 10\n2 10 20\nend\n", {10, 10, 20}, true, {10, 20, 10}, false},
        {"the BBS changed a level since", header + "1 20 10\n2 10 20\nend\n", {10, 10, 55}, true, {10, 20, 55}, false},
        {"never complete: no level written", header + "1 20 10\n2 10", {10, 20, 10}, true, {10, 20, 10}, false},
        {"a record deleted since", header + "1 20 10\n3 10 20\nend\n", {10, 10, 10}, true, {10, 20, 10}, false},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        Bytes users;
        for (const int level : c.levels_before) {
            const Bytes one = synthetic_users(1, static_cast<std::int16_t>(level));
            users.insert(users.end(), one.begin(), one.end());
        }
        fresh.files["users.bbs"] = users;
        if (!c.journal.empty())
            fresh.files["prandel.jnl"] = bytes_of(c.journal);

        EXPECT_EQ(recover_user_file(fresh, out), c.recovered) << c.name;
        std::vector<int> levels;
        for (std::size_t i = 0; i < c.levels_before.size(); ++i)
            levels.push_back(level_at(fresh.files["users.bbs"], static_cast<int>(i)));
        EXPECT_EQ(levels, c.levels_after) << c.name;
        EXPECT_EQ(fresh.files["users.bbs"].size(), users.size()) << c.name;
        EXPECT_EQ(fresh.files.count("prandel.jnl") != 0, c.journal_left) << c.name;
    }
}

TEST_F(UserFileTest, RecoveryThatFailsKeepsTheJournalAndStopsTheNight)
{
    platform.files["users.bbs"] = synthetic_users(3, 10);
    platform.files["prandel.jnl"] = bytes_of(
        "prandel journal: levels of USERS.BBS being written; the next night puts them back\n1 20 10\nend\n");
    platform.refused_opens.insert({"users.bbs", FILE_UPDATE});
    EXPECT_FALSE(recover_user_file(platform, console));
    EXPECT_EQ(platform.screen, "\nCould not put back the levels of the night that prandel.jnl lists: the night stopped.\n");
    EXPECT_EQ(platform.files.count("prandel.jnl"), 1U);
}

}  // namespace
