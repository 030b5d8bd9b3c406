#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "test_platform.h"

namespace {

struct ConsoleTest : testing::Test {
    TestPlatform platform;
    Console console;
};

TEST_F(ConsoleTest, TextPositionOnATerminal)
{
    struct Case {
        const char* name;
        ConsoleInfo terminal;
        std::string text;
        std::string screen;
        int row, column;
    };
    const std::string row80(80, 'x');
    const std::string row79(79, 'x');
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

// A UTF-8 character takes one cell, however many bytes it has.
TEST_F(ConsoleTest, AMultiByteCharacterTakesOneCell)
{
    std::string cyrillic;
    for (int i = 0; i < 79; ++i)
        cyrillic += "\u0416";
    platform.console = ConsoleInfo{true, 80, 25};
    console = console_open(platform);
    console_write(console, (cyrillic + "\n").c_str());
    EXPECT_EQ(platform.screen, cyrillic + "\r\n");
    EXPECT_EQ(console.row, 1);
}

// The platform converts what it gets (Windows, to the code page a redirected
// output is read in): no character reaches it in two parts, and bytes that
// are no UTF-8 still go out whole.
struct ChunkPlatform : TestPlatform {
    std::vector<std::string> chunks;
    void console_output(const char* bytes, std::size_t size) override
    {
        chunks.emplace_back(bytes, size);
        TestPlatform::console_output(bytes, size);
    }
};

TEST_F(ConsoleTest, TheOutputIsHandedOnBetweenCharacters)
{
    const std::string long_text = std::string(511, 'x') + "\u0416\u0416\n" + std::string(600, '\x80');
    for (const bool terminal : {false, true}) {
        ChunkPlatform fresh;
        fresh.console = ConsoleInfo{terminal, 2000, 25, true};
        Console on = console_open(fresh);
        console_write(on, long_text.c_str());
        ASSERT_GT(fresh.chunks.size(), 1U) << terminal;
        for (const std::string& chunk : fresh.chunks)
            EXPECT_NE(chunk.back(), '\xD0') << terminal;  // the first byte of the two of U+0416
        EXPECT_EQ(fresh.screen.size(), long_text.size() + (terminal ? 1 : 0)) << terminal;  // the CR of the row's end
    }
}

// The program's own sentences break between words before the last column;
// console_write lays out character by character, to the right edge.
TEST_F(ConsoleTest, SentencesBreakBetweenWordsAndWrittenTextsAtTheEdge)
{
    const std::string words78 = std::string(70, 'a') + " " + std::string(7, 'b');  // 78 cells
    const std::string words77 = std::string(70, 'a') + " " + std::string(6, 'b');
    const std::string long_word(30, 'w');
    struct Case {
        const char* name;
        ConsoleInfo console;
        bool say;
        std::string before;  // written first, with console_write
        std::string text;
        std::string screen;
    };
    const Case cases[] = {
        {"a long sentence breaks at its last blank that fits, on a pipe", {false, 80, 25}, true, "",
         "\n" + words78 + " cut here.\n", "\n" + words78 + "\ncut here.\n"},
        {"and on a terminal", {true, 80, 25}, true, "", words78 + " cut here.\n",
         words78 + "\r\ncut here.\r\n"},
        {"a word that ends in the next to last column stays", {false, 80, 25}, true, "", words77 + " c\n",
         words77 + " c\n"},
        {"a pipe's width is the one the console reports", {false, 40, 25}, true, "",
         "Checking to see if we have a winner today.", "Checking to see if we have a winner\ntoday."},
        {"a sentence goes on from the column the last text left", {false, 80, 25}, true,
         "\n" + std::string(60, 'x'), " and then some more words.", " and then some more\nwords."},
        {"a blank at the end of the last text is a place to break", {false, 80, 25}, true,
         std::string(70, 'x') + " ", "sentences", "\nsentences"},
        {"blanks that would trail past the row are left out", {false, 20, 25}, true, "", "nineteen characters     \nnext",
         "nineteen characters\nnext"},
        {"several blanks before a word that moves go with the break", {false, 20, 25}, true, "",
         "fifteen letter   words", "fifteen letter\nwords"},
        {"a word wider than a row is cut at the edge, as written", {true, 20, 25}, true, "", "ab " + long_word + " c",
         "ab " + std::string(17, 'w') + "\r\n" + std::string(13, 'w') + " c"},
        {"a word of many-byte characters is counted in cells", {false, 12, 25}, true, "",
         "ab \u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416",
         "ab\n\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416"},
        {"the night's own texts are laid out character by character", {true, 20, 25}, false, "",
         "\nChecking to see if we have a winner today.\n",
         "\r\nChecking to see if w\r\ne have a winner toda\r\ny.\r\n"},
        {"a text that fits is the same either way", {true, 80, 25}, true, "",
         "\nWriting Updated USERS.BBS file to disk.", "\r\nWriting Updated USERS.BBS file to disk."},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        fresh.console = c.console;
        Console on = console_open(fresh);
        console_write(on, c.before.c_str());
        if (c.say)
            console_say(on, c.text.c_str());
        else
            console_write(on, c.text.c_str());
        EXPECT_EQ(fresh.screen, c.before + c.screen) << c.name;
    }
}

// The night's own texts, the banner's rows among them, fit on a row of
// 80 columns and are shown as they are, through either operation.
TEST_F(ConsoleTest, TheNightsOwnTextsKeepTheirLayout)
{
    const char* const texts[] = {
        "\n",
        "*******************************************************************************\n",
        "*                           Quillmoor Version 1.0                             *\n",
        "\n\nImproper Syntax!\n",
        "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n",
        "Refer to the Documentation for proper usage.\n",
        "\nMaking Backup of USERS.BBS ...",
        "\n\nRead 800 records from Users.bbs into memory.\n",
        "\nResetting last nights winner Sec Level.\n",
        "\nChecking to see if we have a winner today.\n",
        "\nWriting Updated USERS.BBS file to disk.",
        "\nCan't open file users.bbs for reading.\n",
        "\nError openning VESKARO.LOG file for writing.\n\n",
    };
    for (const bool say : {false, true}) {
        TestPlatform fresh;
        Console on = console_open(fresh);
        std::string all;
        for (const char* text : texts) {
            (say ? console_say : console_write)(on, text);
            all += text;
        }
        EXPECT_EQ(fresh.screen, all) << (say ? "said" : "written");
    }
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
        FailureReason reason = reason_in_words("file_open", "users.bbs", "the reason");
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
