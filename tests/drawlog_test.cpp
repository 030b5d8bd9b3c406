#include <gtest/gtest.h>

#include <string>

#include "drawlog/drawlog.h"
#include "test_platform.h"

namespace {

TEST(Stamps, TimeThenDateInTwoReadingsOfTheClock)
{
    struct Case {
        LocalTime time_reading, date_reading;
        const char* time_stamp;
        const char* date_stamp;
    };
    const Case cases[] = {
        {{2000, 3, 5, 9, 5, 7}, {2000, 3, 5, 9, 5, 7}, "09:05:07", "03/05/00"},
        {{2000, 3, 5, 21, 5, 7}, {2000, 3, 5, 21, 5, 7}, "21:05:07", "03/05/00"},
        {{1991, 7, 14, 2, 30, 5}, {1991, 7, 14, 2, 30, 5}, "02:30:05", "07/14/91"},
        // Started on the stroke of midnight: the time before it, the date after.
        {{1999, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}, "23:59:59", "01/01/00"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.local_readings = {c.time_reading, c.date_reading};
        const Stamps stamps = take_stamps(platform);
        EXPECT_STREQ(stamps.time_stamp, c.time_stamp);
        EXPECT_STREQ(stamps.date_stamp, c.date_stamp);
    }
}

struct DrawLogTest : testing::Test {
    TestPlatform platform;
    Console console = console_open(platform);
    DrawLog log;
    Stamps stamps{"09:05:07", "03/05/00"};
};

TEST_F(DrawLogTest, BothLinesByteForByte)
{
    struct Case {
        DrawResult result;
        const char* line;
    };
    const Case cases[] = {
        {{DRAW_WINNER, 799}, "03/05/00 09:05:07 User # 799 was the winner today.\r\n"},
        {{DRAW_NO_WINNER, 800}, "03/05/00 09:05:07 No winner today. Lucky # was 800.\r\n"},
        {{DRAW_WINNER, 7}, "03/05/00 09:05:07 User # 7 was the winner today.\r\n"},
        {{DRAW_NO_WINNER, 0}, "03/05/00 09:05:07 No winner today. Lucky # was 0.\r\n"},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        DrawLog fresh_log;
        ASSERT_TRUE(open_draw_log(fresh, out, fresh_log));
        write_draw_line(fresh_log, stamps, c.result);
        ASSERT_TRUE(close_draw_log(fresh, out, fresh_log));
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of(c.line));
    }
    EXPECT_EQ(std::string("03/05/00 09:05:07 User # 799 was the winner today.\r\n").size(), 52U);
    EXPECT_EQ(std::string("03/05/00 09:05:07 No winner today. Lucky # was 800.\r\n").size(), 53U);
}

TEST_F(DrawLogTest, AppendsToWhatTheLogHolds)
{
    const std::string line = "03/05/00 09:05:07 User # 5 was the winner today.\r\n";
    struct Case {
        const char* name;
        std::string before, after;
    };
    const Case cases[] = {
        {"plain", "01/01/00 00:00:01 User # 1 was the winner today.\r\n",
         "01/01/00 00:00:01 User # 1 was the winner today.\r\n" + line},
        {"one Ctrl-Z", "a\r\n\x1a", "a\r\n" + line},
        {"two Ctrl-Z", "a\r\n\x1a\x1a", "a\r\n\x1a" + line},
        {"no final line end", "a", "a" + line},
        {"empty", "", line},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["veskaro.log"] = bytes_of(c.before);
        DrawLog fresh_log;
        ASSERT_TRUE(open_draw_log(fresh, out, fresh_log)) << c.name;
        write_draw_line(fresh_log, stamps, DrawResult{DRAW_WINNER, 5});
        ASSERT_TRUE(close_draw_log(fresh, out, fresh_log)) << c.name;
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of(c.after)) << c.name;
        EXPECT_EQ(fresh.screen, "") << c.name;
    }
}

TEST_F(DrawLogTest, MissingLogIsCreatedAndAnOpenLogWithoutALineGainsNothing)
{
    ASSERT_TRUE(open_draw_log(platform, console, log));
    EXPECT_EQ(platform.files.count("veskaro.log"), 1U);
    EXPECT_TRUE(close_draw_log(platform, console, log));
    EXPECT_TRUE(platform.files["veskaro.log"].empty());
    EXPECT_EQ(platform.open_handles(), 0);
}

TEST_F(DrawLogTest, LogThatCannotBeOpenedOrFreedOfItsCtrlZFails)
{
    // open, length, read of the last byte, truncate: each failing is a log that cannot be opened.
    for (int k = 1; k <= 4; ++k) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["veskaro.log"] = bytes_of("a\r\n\x1a");
        fresh.fail_operation = k;
        DrawLog fresh_log;
        EXPECT_FALSE(open_draw_log(fresh, out, fresh_log)) << k;
        EXPECT_EQ(fresh.screen, "\nError openning VESKARO.LOG file for writing.\n\n") << k;
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of("a\r\n\x1a")) << k;
        EXPECT_EQ(fresh.open_handles(), 0) << k;
        EXPECT_TRUE(close_draw_log(fresh, out, fresh_log)) << k;  // nothing left to close
    }
}

TEST_F(DrawLogTest, RefusedLogIsNotCreated)
{
    platform.refused_opens.insert({"veskaro.log", FILE_APPEND});
    EXPECT_FALSE(open_draw_log(platform, console, log));
    EXPECT_EQ(platform.files.count("veskaro.log"), 0U);
}

TEST_F(DrawLogTest, FailedLineLeavesTheLogAsItWasOnceItsCtrlZWasGone)
{
    // after open, length, read of the last byte, truncate: write, sync, close
    const char* const steps[] = {"write", "sync", "close"};
    for (int step = 0; step < 3; ++step) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["veskaro.log"] = bytes_of("a\r\n\x1a");
        DrawLog fresh_log;
        ASSERT_TRUE(open_draw_log(fresh, out, fresh_log));
        write_draw_line(fresh_log, stamps, DrawResult{DRAW_WINNER, 5});
        fresh.fail_operation = fresh.file_operations + 1 + step;
        EXPECT_FALSE(close_draw_log(fresh, out, fresh_log)) << steps[step];
        EXPECT_EQ(fresh.screen, "\nError writing VESKARO.LOG file.\n") << steps[step];
        const std::string kept = step < 2 ? "a\r\n" : "a\r\n03/05/00 09:05:07 User # 5 was the winner today.\r\n";
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of(kept)) << steps[step];
        EXPECT_EQ(fresh.open_handles(), 0) << steps[step];
    }
}

}  // namespace
