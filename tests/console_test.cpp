#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "test_platform.h"

namespace {

struct ConsoleTest : testing::Test {
    TestPlatform platform;
    Console console;

    void open_terminal(int columns, int rows)
    {
        platform.console = ConsoleInfo{true, columns, rows};
        console = console_open(platform);
    }
};

TEST_F(ConsoleTest, FullRowThenLineFeedLeavesAnEmptyRowBelow)
{
    open_terminal(80, 25);
    console_write(console, (std::string(80, 'x') + "\n").c_str());
    EXPECT_EQ(platform.screen, std::string(80, 'x') + "\r\n\r\n");
    EXPECT_EQ(console.row, 2);
    EXPECT_EQ(console.column, 0);
}

TEST_F(ConsoleTest, TerminalThatWrapsAtOnceIsNotMovedOnTwice)
{
    platform.console = ConsoleInfo{true, 80, 25, true};
    console = console_open(platform);
    console_write(console, (std::string(80, 'x') + "\n").c_str());
    EXPECT_EQ(platform.screen, std::string(80, 'x') + "\r\n");
    EXPECT_EQ(console.row, 2);
}

TEST_F(ConsoleTest, SeventyNineCharactersAndLineFeedFillOneRow)
{
    open_terminal(80, 25);
    console_write(console, (std::string(79, 'x') + "\n").c_str());
    EXPECT_EQ(platform.screen, std::string(79, 'x') + "\r\n");
    EXPECT_EQ(console.row, 1);
}

TEST_F(ConsoleTest, LineFeedOnTheBottomRowScrollsAndStaysThere)
{
    open_terminal(80, 3);
    console_write(console, "a\nb\nc\n");
    EXPECT_EQ(console.row, 2);
    console_write(console, "d");
    EXPECT_EQ(console.row, 2);
    EXPECT_EQ(console.column, 1);
    EXPECT_EQ(platform.screen, "a\r\nb\r\nc\r\nd");
}

TEST_F(ConsoleTest, CarriageReturnGoesToColumnZeroOfTheSameRow)
{
    open_terminal(80, 25);
    console_write(console, "\nabc\r");
    EXPECT_EQ(console.row, 1);
    EXPECT_EQ(console.column, 0);
    EXPECT_EQ(platform.screen, "\r\nabc\r");
}

TEST_F(ConsoleTest, ControlCharactersShowAsGlyphsAndTakeOneCell)
{
    open_terminal(4, 25);
    console_write(console, "\x01\t\x1b\x7f");
    EXPECT_EQ(platform.screen, "\u263A\u25CB\u2190\u2302\r\n");
    EXPECT_EQ(console.row, 1);
}

TEST_F(ConsoleTest, NotATerminalGetsTheTextsExactlyAndNoSequences)
{
    platform.console = ConsoleInfo{false, 80, 25};
    console = console_open(platform);
    console_clear(console);
    console_set_color(console, COLOR_BANNER);
    const std::string long_row = std::string(100, 'x') + "\n\x01\r\n";
    console_write(console, long_row.c_str());
    console_set_color(console, COLOR_NORMAL);
    console_finish(console);
    EXPECT_EQ(platform.screen, long_row);
    ASSERT_EQ(platform.calls.size(), 1U);  // the text alone: no clear, no colour
}

TEST_F(ConsoleTest, ColoursOnATerminalAndNormalIsTheTerminalsOwn)
{
    open_terminal(80, 25);
    console_clear(console);
    console_set_color(console, COLOR_BANNER);
    console_set_color(console, COLOR_ALARM);
    console_set_color(console, COLOR_NORMAL);
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"clear", "color 12", "color 28", "color normal"}));
}

TEST_F(ConsoleTest, FinishEndsAnOpenRowAndRestoresTheTerminal)
{
    struct Case {
        bool terminal;
        const char* text;
        const char* screen;
        bool restores;
    };
    const Case cases[] = {
        {true, "\nWriting", "\r\nWriting\r\n", true},
        {true, "done\n", "done\r\n", true},
        {false, "\nWriting", "\nWriting\n", false},
        {false, "done\n", "done\n", false},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        fresh.console = ConsoleInfo{c.terminal, 80, 25};
        Console on = console_open(fresh);
        console_write(on, c.text);
        console_finish(on);
        EXPECT_EQ(fresh.screen, c.screen) << c.text;
        EXPECT_EQ(fresh.calls.back() == "color normal", c.restores) << c.text;
    }
}

}  // namespace
