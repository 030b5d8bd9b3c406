#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_platform.h"
#include "userfile/userfile.h"

namespace {

struct UserFileTest : testing::Test {
    TestPlatform platform;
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

        fresh.screen.clear();
        fresh.calls.clear();
        ASSERT_TRUE(write_user_table(fresh, out, *loaded)) << c.name;
        EXPECT_EQ(fresh.files["users.bbs"], file) << c.name;
        EXPECT_EQ(fresh.screen, "\nWriting Updated USERS.BBS file to disk.") << c.name;
        std::vector<std::string> calls{"open users.bbs update"};
        calls.insert(calls.end(), static_cast<std::size_t>(c.records), "write");
        calls.insert(calls.end(), {"sync", "close"});
        calls.insert(calls.begin() + 1, "text \nWriting Updated USERS.BBS file to disk.");
        EXPECT_EQ(fresh.calls, calls) << c.name;
        EXPECT_EQ(fresh.open_handles(), 0) << c.name;
    }
}

TEST_F(UserFileTest, ChangedLevelsAreTheOnlyChangedBytes)
{
    const Bytes before = synthetic_users(4, 10);
    platform.files["users.bbs"] = before;
    ASSERT_TRUE(load_user_table(platform, console, *table));
    set_record_seclvl(table->slots[2], -32768);
    ASSERT_TRUE(write_user_table(platform, console, *table));
    const Bytes& after = platform.files["users.bbs"];
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool level_bytes = i == 2 * USER_RECORD_SIZE + SECLVL_OFFSET || i == 2 * USER_RECORD_SIZE + SECLVL_OFFSET + 1;
        if (!level_bytes) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[2 * USER_RECORD_SIZE + SECLVL_OFFSET], 0x00);
    EXPECT_EQ(after[2 * USER_RECORD_SIZE + SECLVL_OFFSET + 1], 0x80);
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
    for (const int failing : {2, 4}) {  // the first read, a later read
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["users.bbs"] = synthetic_users(5, 10);
        fresh.fail_operation = failing;
        auto loaded = std::make_unique<UserTable>();
        EXPECT_FALSE(load_user_table(fresh, out, *loaded));
        EXPECT_EQ(fresh.screen, "\nError reading USERS.BBS file.\n");
        EXPECT_EQ(fresh.open_handles(), 0);
    }
}

TEST_F(UserFileTest, FailedWriteBackStepsShowTheirMessage)
{
    platform.files["users.bbs"] = synthetic_users(3, 10);
    ASSERT_TRUE(load_user_table(platform, console, *table));
    const int first = platform.file_operations;
    // open, write, write, write, sync, close
    for (int k = 1; k <= 6; ++k) {
        platform.fail_operation = platform.file_operations + k;
        platform.screen.clear();
        EXPECT_FALSE(write_user_table(platform, console, *table)) << k;
        const std::string expected = k == 1 ? "\nCan't open file USERS.BBS for writing"
                                            : "\nWriting Updated USERS.BBS file to disk.\nError writing USERS.BBS file to disk.\n";
        EXPECT_EQ(platform.screen, expected) << k;
        EXPECT_EQ(platform.open_handles(), 0) << k;
    }
    EXPECT_GT(platform.file_operations, first);
}

TEST_F(UserFileTest, BackupShowsItsMessageAndIgnoresTheCopysResult)
{
    for (const bool shell : {true, false}) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.shell_available = shell;
        fresh.files["users.bbs"] = synthetic_users(2, 10);
        backup_user_file(fresh, out);
        EXPECT_EQ(fresh.screen, "\nMaking Backup of USERS.BBS ...");
        EXPECT_EQ(fresh.calls.back(), "shell copy users.bbs users.bak");
        EXPECT_EQ(fresh.files.count("users.bak"), shell ? 1U : 0U);
    }
}

}  // namespace
