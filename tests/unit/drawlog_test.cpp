#include <gtest/gtest.h>

#include <string>

#include "drawlog/drawlog.h"
#include "test_platform.h"

namespace {

struct DrawLogTest : testing::Test {
    TestPlatform platform;
    Console console = console_open(platform);
    DrawLog log;
    const char* date_stamp = "03/05/00";
    const char* time_stamp = "09:05:07";
};

// Opens the log, appends the line for result and closes it, as a night's
// commit does.
void append_one_line(TestPlatform& platform, const DrawResult& result)
{
    Console console = console_open(platform);
    DrawLog log;
    ASSERT_TRUE(open_draw_log(platform, console, LastDrawLine{}, log));
    write_draw_line(log, "03/05/00", "09:05:07", result);
    ASSERT_TRUE(append_draw_line(platform, log).ok);
    ASSERT_TRUE(close_draw_log(platform, log).ok);
    EXPECT_EQ(platform.open_handles(), 0);
}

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
        append_one_line(fresh, c.result);
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of(c.line));
        EXPECT_EQ(fresh.durable()["veskaro.log"], bytes_of(c.line));  // synced
    }
}

TEST_F(DrawLogTest, TheLineStartsOnARowOfItsOwnAfterEveryCtrlZIsGone)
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
        {"three Ctrl-Z", "a\r\n\x1a\x1a\x1a", "a\r\n" + line},
        {"more Ctrl-Z than one read takes", "a\r\n" + std::string(150, '\x1a'), "a\r\n" + line},
        {"nothing but Ctrl-Z", std::string(3, '\x1a'), line},
        {"no final line end", "a", "a\r\n" + line},
        {"no final line end before a Ctrl-Z", "a\x1a", "a\r\n" + line},
        {"a final LF only", "a\n", "a\n" + line},
        {"a lone CR is ended, not doubled", "a\r", "a\r\n" + line},
        {"a lone CR before a Ctrl-Z", "a\r\x1a", "a\r\n" + line},
        {"empty", "", line},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        fresh.files["veskaro.log"] = bytes_of(c.before);
        append_one_line(fresh, DrawResult{DRAW_WINNER, 5});
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of(c.after)) << c.name;
        EXPECT_EQ(fresh.screen, "") << c.name;
    }
}

TEST_F(DrawLogTest, TheScreenShowsTheLineWithoutTheRowEndAddedForTheFile)
{
    platform.files["veskaro.log"] = bytes_of("a");
    ASSERT_TRUE(open_draw_log(platform, console, LastDrawLine{}, log));
    write_draw_line(log, date_stamp, time_stamp, DrawResult{DRAW_NO_WINNER, 12});
    show_draw_line(console, log);
    EXPECT_EQ(platform.screen, "03/05/00 09:05:07 No winner today. Lucky # was 12.\n");
    EXPECT_TRUE(close_draw_log(platform, log).ok);
}

TEST_F(DrawLogTest, LogThatCannotBeOpenedOrFreedOfItsCtrlZFailsWithItsReason)
{
    // Each operation of the open failing, until none is left to fail, is a
    // log that cannot be opened.
    int k = 1;
    for (;; ++k) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["veskaro.log"] = bytes_of("a\r\n\x1a");
        fresh.fail_operation(k);
        DrawLog fresh_log;
        const bool opened = open_draw_log(fresh, out, LastDrawLine{}, fresh_log);
        if (fresh.failed_operations == 0) {
            EXPECT_TRUE(opened);
            break;
        }
        EXPECT_FALSE(opened) << k;
        EXPECT_EQ(fresh.screen, "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Input/output error\n") << k;
        EXPECT_EQ(fresh.files["veskaro.log"], bytes_of("a\r\n\x1a")) << k;
        EXPECT_EQ(fresh.open_handles(), 0) << k;
    }
    EXPECT_GT(k, 3);  // the open, the length, the truncate at least
}

TEST_F(DrawLogTest, RefusedLogIsNotCreatedAndSaysWhy)
{
    platform.refused_opens.insert({"veskaro.log", FILE_APPEND});
    EXPECT_FALSE(open_draw_log(platform, console, LastDrawLine{}, log));
    EXPECT_EQ(platform.files.count("veskaro.log"), 0U);
    EXPECT_EQ(platform.screen, "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Permission denied\n");
}

}  // namespace
