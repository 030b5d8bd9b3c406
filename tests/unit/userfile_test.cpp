#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(UserFileTest, LoadsWholeRecordsAndSaysWhatIsLeftAlone)
{
    struct Case {
        const char* name;
        std::size_t size;
        int records;
        const char* more;  // what the screen says after the count
    };
    const std::size_t R = USER_RECORD_SIZE;
    const Case cases[] = {
        {"three records", 3 * R, 3, ""},
        {"shorter than one record", R - 1, 0,
         "users.bbs ends in 157 bytes that make no whole record: they are left alone.\n"},
        {"part-record", 3 * R + 50, 3, "users.bbs ends in 50 bytes that make no whole record: they are left alone.\n"},
        {"exactly 800", 800 * R, 800, ""},
        {"799 and a part-record", 799 * R + 37, 799,
         "users.bbs ends in 37 bytes that make no whole record: they are left alone.\n"},
        {"exactly 800 and a part-record", 800 * R + 37, 800,
         "users.bbs ends in 37 bytes that make no whole record: they are left alone.\n"},
        {"more than 800", 805 * R + 7, 800,
         "\nUsers.bbs has more than 800 records: only the first 800 take part in the draw.\n"},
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
        EXPECT_EQ(fresh.screen, "\n\nRead " + std::to_string(c.records) + " records from Users.bbs into memory.\n" + c.more)
            << c.name;
        for (int i = 0; i < loaded->record_count; ++i) {
            ASSERT_EQ(0, std::memcmp(loaded->slots[i].bytes, file.data() + static_cast<std::size_t>(i) * R, R)) << c.name;
            ASSERT_EQ(loaded->loaded_seclvl[i], 10) << c.name;
        }
        // One read for the table, one more only when it is full.
        std::vector<Call> load_calls{{CALL_OPEN, "users.bbs", FILE_READ}, {CALL_READ_AT, "0"}, {CALL_LENGTH},
                                     {CALL_IDENTITY}, {CALL_CLOSE}};
        if (c.records == USER_TABLE_CAPACITY)
            load_calls.insert(load_calls.begin() + 2, {CALL_READ_AT, std::to_string(USER_TABLE_CAPACITY * R)});
        EXPECT_EQ(std::vector<Call>(fresh.calls.begin(), fresh.calls.begin() + static_cast<long>(load_calls.size())),
                  load_calls)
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

    const int file = platform.file_open("users.bbs", FILE_UPDATE).file;
    EXPECT_EQ(user_file_state(platform, file, *table).state, USER_FILE_UNCHANGED);
    int failed = 0;
    ASSERT_TRUE(write_changed_levels(platform, file, *table, failed).ok);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(platform.calls,
              (std::vector<Call>{{CALL_OPEN, "users.bbs", FILE_UPDATE},
                                 {CALL_IDENTITY},
                                 {CALL_NAMES_OPEN, "users.bbs"},
                                 {CALL_READ_AT, "316"},
                                 {CALL_WRITE_AT, "448"}}));
    Bytes expected = before;
    expected[448] = 0x00;
    expected[449] = 0x80;
    EXPECT_EQ(platform.files["users.bbs"], expected);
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

// What the BBS may have done between the load and the write-back.
TEST_F(UserFileTest, WriteBackSeesWhenTheFileIsNoLongerTheOneItLoaded)
{
    struct Case {
        const char* name;
        void (*meanwhile)(TestPlatform&);
        UserFileState state;
    };
    const Case cases[] = {
        {"nothing", [](TestPlatform&) {}, USER_FILE_UNCHANGED},
        {"another record's level and data written", [](TestPlatform& p) {
             p.files["users.bbs"][0 * 158 + 132] = 55;
             p.files["users.bbs"][3 * 158 + 7] = 'Z';
         }, USER_FILE_UNCHANGED},
        {"a level the night changes written", [](TestPlatform& p) { p.files["users.bbs"][1 * 158 + 132] = 55; },
         USER_FILE_CHANGED},
        {"packed: a new file renamed into place", [](TestPlatform& p) {
             p.files["new"] = p.files["users.bbs"];
             (void)p.rename_over("new", "users.bbs");
         }, USER_FILE_CHANGED},
        {"shortened past a record the night changes", [](TestPlatform& p) { p.files["users.bbs"].resize(158); },
         USER_FILE_CHANGED},
        {"the changed record's own data rewritten", [](TestPlatform& p) { p.files["users.bbs"][1 * 158 + 20] = 'Q'; },
         USER_FILE_CHANGED},
        {"packed in place: the next user moved up, at the same level", [](TestPlatform& p) {
             Bytes& file = p.files["users.bbs"];
             file.erase(file.begin() + 158, file.begin() + std::ptrdiff_t{2} * 158);
             file[1 * 158 + 132] = 20;
         }, USER_FILE_CHANGED},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["users.bbs"] = synthetic_users(4, 10, {{1, 20}});
        auto loaded = std::make_unique<UserTable>();
        ASSERT_TRUE(load_user_table(fresh, out, *loaded));
        set_record_seclvl(loaded->slots[1], 10);
        c.meanwhile(fresh);
        const int file = fresh.file_open("users.bbs", FILE_UPDATE).file;
        EXPECT_EQ(user_file_state(fresh, file, *loaded).state, c.state) << c.name;
    }
}

TEST_F(UserFileTest, MissingFileShowsTheAlarmAndItsReason)
{
    platform.console.is_terminal = true;
    console = console_open(platform);
    EXPECT_FALSE(load_user_table(platform, console, *table));
    EXPECT_EQ(platform.calls, (std::vector<Call>{{CALL_OPEN, "users.bbs", FILE_READ},
                                                 {CALL_COLOR, "28"},
                                                 {CALL_TEXT, "\r\nCan't open file users.bbs for reading.\r\n"},
                                                 {CALL_DIRECTORY_PATH},  // to say where it looked
                                                 {CALL_TEXT, "users.bbs: No such file or directory\r\n"}}));
}

TEST_F(UserFileTest, FailedReadEndsTheLoadWithItsMessage)
{
    struct Case {
        int records;
        int failing;  // which read
    };
    for (const Case c : {Case{5, 1}, Case{801, 2}}) {  // the table's read, the read past a full table
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["users.bbs"] = synthetic_users(c.records, 10);
        fresh.faults = {{CALL_READ_AT, "", c.failing}};
        auto loaded = std::make_unique<UserTable>();
        EXPECT_FALSE(load_user_table(fresh, out, *loaded)) << c.records;
        EXPECT_EQ(fresh.failed_operations, 1) << c.records;
        EXPECT_EQ(fresh.screen, "\nError reading USERS.BBS file.\nusers.bbs: Input/output error\n") << c.records;
        EXPECT_EQ(fresh.open_handles(), 0) << c.records;
    }
}

}  // namespace
