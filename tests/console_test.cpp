#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "test_platform.h"

namespace {

// The console is left unopened: a test that uses it sets platform.console first, then assigns what
// console_open returns. The table tests open a fresh pair per case.
struct ConsoleTest : testing::Test {
    TestPlatform platform;
    Console console;
};

TEST_F(ConsoleTest, TextPositionOnATerminal)
{
    struct Case {
        const char* name;
        // Terminal or not, columns, rows and, where given, whether the cursor wraps as soon as a
        // row is full.
        ConsoleInfo terminal;
        std::string text;
        std::string screen;
        // The position the Console keeps afterwards, counted from 0. The row stops at the bottom:
        // with 3 rows, three line feeds end on row 2.
        int row, column;
    };
    // 80 characters fill the row, so the console ends it and the text's line feed ends the empty
    // one below: row 2. If the terminal wraps at once, the cursor has already moved and one line
    // end is enough. 79 leave the last column free, so the line feed leads to row 1.
    const std::string row80(80, 'x');
    const std::string row79(79, 'x');
    // In the last case four control characters become four glyphs of one cell and fill the 4
    // columns, so a line end follows: row 1, column 0.
    const Case cases[] = {
        {"a full row, then a line feed, leaves an empty row below", {true, 80, 25}, row80 + "\n", row80 + "\r\n\r\n", 2, 0},
        {"79 characters and a line feed fill one row", {true, 80, 25}, row79 + "\n", row79 + "\r\n", 1, 0},
        {"a terminal that wraps at once is not moved on twice", {true, 80, 25, true}, row80 + "\n", row80 + "\r\n", 2, 0},
        {"a line feed on the bottom row scrolls and stays there", {true, 80, 3}, "a\nb\nc\nd", "a\r\nb\r\nc\r\nd", 2, 1},
        {"a carriage return goes to column 0 of the same row", {true, 80, 25}, "\nabc\r", "\r\nabc\r", 1, 0},
        {"control characters show as glyphs, one cell each", {true, 4, 25}, "\x01\t\x1b\x7f",
         "\u263A\u25CB\u2190\u2302\r\n", 1, 0},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        fresh.console = c.terminal;
        Console on = console_open(fresh);
        console_write(on, c.text.c_str());
        EXPECT_EQ(fresh.screen, c.screen) << c.name;
        EXPECT_EQ(on.row, c.row) << c.name;
        EXPECT_EQ(on.column, c.column) << c.name;
    }
}

TEST_F(ConsoleTest, NotATerminalGetsTheTextsExactlyAndNoSequences)
{
    platform.console = ConsoleInfo{false, 80, 25};
    console = console_open(platform);
    console_clear(console);
    console_set_color(console, COLOR_BANNER);
    // Wider than 80 columns, with a control byte and its own carriage return, so that a break, a
    // glyph or an added return would show. It ends in a line feed, which leaves console_finish no
    // row to end.
    const std::string long_row = std::string(100, 'x') + "\n\x01\r\n";
    console_write(console, long_row.c_str());
    console_set_color(console, COLOR_NORMAL);
    console_finish(console);
    EXPECT_EQ(platform.screen, long_row);
    ASSERT_EQ(platform.calls.size(), 1U);  // the text alone: no clear, no colour
}

TEST_F(ConsoleTest, ColoursOnATerminalAndNormalIsTheTerminalsOwn)
{
    platform.console = ConsoleInfo{true, 80, 25};
    console = console_open(platform);
    console_clear(console);
    console_set_color(console, COLOR_BANNER);
    console_set_color(console, COLOR_ALARM);
    console_set_color(console, COLOR_NORMAL);
    EXPECT_EQ(platform.calls, (std::vector<Call>{{CALL_CLEAR}, {CALL_COLOR, "12"}, {CALL_COLOR, "28"}, {CALL_COLOR_NORMAL}}));
}

// Where the night looked: a file that is not there, and the directory
// itself, are named with the directory's absolute path, when it can be told.
TEST_F(ConsoleTest, ReasonLineNamesTheDirectoryWhereItMatters)
{
    struct Case {
        const char* directory;
        const char* name;
        bool missing;
        const char* line;
    };
    const Case cases[] = {
        {"/srv/bbs", "users.bbs", true, "users.bbs in /srv/bbs: the reason\n"},
        {"/srv/bbs", ".", false, "/srv/bbs: the reason\n"},
        {"/srv/bbs", "veskaro.log", false, "veskaro.log: the reason\n"},
        {"", "users.bbs", true, "users.bbs: the reason\n"},  // a directory that cannot be told
        {"", ".", false, ".: the reason\n"},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        fresh.directory = c.directory;
        Console on = console_open(fresh);
        FailureReason reason = reason_in_words("the reason");
        reason.missing = c.missing;
        console_write_reason(on, c.name, reason);
        EXPECT_EQ(fresh.screen, c.line) << c.name << " in " << c.directory;
    }
}

TEST_F(ConsoleTest, FinishEndsAnOpenRowAndRestoresTheTerminal)
{
    struct Case {
        bool terminal;
        const char* text;
        const char* screen;
        bool restores;
    };
    // A row is open when its text does not end in a line feed: "Writing" gets a line end, while
    // "done" with its line feed gets no second one.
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
        EXPECT_EQ(fresh.calls.back() == Call{CALL_COLOR_NORMAL}, c.restores) << c.text;
    }
}

}  // namespace
