// The backups a whole night keeps: a generation a night, and every one
// kept by a night that does not land.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "night_run.h"
#include "run/run.h"
#include "test_platform.h"
#include "transaction/journal.h"

namespace {

// Each night's backup moves the older ones down a generation; a night whose
// copy fails moves none.
TEST(Night, AWeekOfBackupsOneGenerationANight)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    std::vector<Bytes> nights;  // the user file as each night found it
    for (int night = 0; night < 10; ++night) {
        Bytes users = synthetic_users(5, 10);
        users[2 * 158 + 7] = static_cast<unsigned char>('A' + night);  // each night's file differs
        platform.files["users.bbs"] = users;
        nights.push_back(users);
        platform.local_readings = {LocalTime{2000, 3, 5 + night, 9, 5, 7}};  // one night a day
        ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << night;
    }
    EXPECT_EQ(platform.files["users.bak"], nights[9]);
    for (int generation = 1; generation <= 7; ++generation) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "users.b%02d", generation);
        EXPECT_EQ(platform.files[name], nights[static_cast<std::size_t>(9 - generation)]) << name;
    }
    EXPECT_EQ(platform.files.count("users.b08"), 0U);

    const Files before = platform.files;
    platform.files["users.bbs"][7] = 'Q';
    platform.copy_does_nothing = true;
    platform.local_readings = {LocalTime{2000, 3, 15, 9, 5, 7}};
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED);
    platform.files["users.bbs"] = before.at("users.bbs");
    EXPECT_EQ(platform.files, before);
}

// A night that does not land, whatever stops it, leaves users.bak and every
// generation with the bytes and names they had: the undo copy of the night
// before is never lost to a refused one, on the day of that night or the next.
TEST(Night, ANightThatDoesNotLandKeepsEveryBackup)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        int day;  // of March 2000; the night before ran on the 5th
        void (*setup)(TestPlatform&);
        int status;
    };
    const Case cases[] = {
        {"a usage error", {"10"}, 6, [](TestPlatform&) {}, EXIT_USAGE},
        {"a second night the same day", {"10", "20"}, 5, [](TestPlatform&) {}, EXIT_COMPLETED},
        {"a second night the same day, --force given", {"10", "20", "--force"}, 5, [](TestPlatform&) {}, EXIT_COMPLETED},
        {"levels swapped", {"20", "10"}, 6, [](TestPlatform&) {}, EXIT_STOPPED},
        {"a read-only USERS.BBS", {"10", "20"}, 6,
         [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); }, EXIT_STOPPED},
        {"an unwritable veskaro.log", {"10", "20"}, 6,
         [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); }, EXIT_STOPPED},
        {"the journal cannot be made", {"10", "20"}, 6, [](TestPlatform& p) { p.faults = {{CALL_OPEN, "prandel.jnl"}}; },
         EXIT_STOPPED},
        {"a level write fails", {"10", "20"}, 6, [](TestPlatform& p) { p.faults = {{CALL_WRITE_AT}}; }, EXIT_STOPPED},
        {"the log line fails", {"10", "20"}, 6, [](TestPlatform& p) { p.faults = {{CALL_WRITE, "", 2}}; },
         EXIT_STOPPED},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.local_readings = {LocalTime{2000, 3, c.day, 10, 0, 0}};
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of("03/05/00 03:30:00 User # 1 was the winner today.\r\n");
        platform.files["users.bak"] = bytes_of("before the night of the 5th");
        for (int g = 1; g <= 7; ++g)
            platform.files["users.b0" + std::to_string(g)] = bytes_of("generation " + std::to_string(g));
        platform.settle();
        c.setup(platform);
        const Files before = platform.files;
        EXPECT_EQ(run(platform, c.args), c.status) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files, before) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

// Where there was no log, a night that does not land leaves none, not an
// empty one its open made.
TEST(Night, ANightThatDoesNotLandWhereThereWasNoLogLeavesNone)
{
    for (const CallKind failing : {CALL_WRITE_AT, CALL_OPEN}) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        if (failing == CALL_OPEN)
            platform.refused_opens.insert({"users.bbs", FILE_UPDATE});
        else
            platform.faults = {{failing}};
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED) << platform.screen;
        EXPECT_EQ(platform.files.count("veskaro.log"), 0U) << platform.screen;
    }
    // The log made by its open, then found unreadable: its length or its
    // identity not to be had, at whichever of those calls that comes.
    for (const CallKind failing : {CALL_LENGTH, CALL_IDENTITY}) {
        for (int from = 1; from <= 6; ++from) {
            TestPlatform platform;
            platform.seconds = LUCKY_3_OF_5;
            platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
            Fault fault{failing};
            fault.from = from;
            platform.faults = {fault};
            (void)run(platform, {"10", "20"});
            const bool landed = platform.files.count("veskaro.log") != 0 && !platform.files["veskaro.log"].empty();
            EXPECT_TRUE(landed || platform.files.count("veskaro.log") == 0)
                << call_text(Call{failing}) << " " << from << ": " << platform.screen;
        }
    }
}

}  // namespace
