#include <gtest/gtest.h>

#include <string>

#include "transaction/journal.h"

namespace {

const std::string HEADER =
    "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back\n";

std::string journal_text(const std::string& levels, const std::string& end = "end\n")
{
    return HEADER + "night 03/05/00 09:05:07 10 20\nusers 7 12\nlog 7 13 51 52 1\n" + levels + end;
}

JournalParse parse(const std::string& text, Journal& journal)
{
    // The size goes along because some cases hold zero bytes, where a C string would end early.
    return parse_journal(text.data(), text.size(), journal);
}

TEST(Journal, ReadsBackWhatItWrote)
{
    Journal written{};
    std::snprintf(written.night, sizeof written.night, "03/05/00 09:05:07 10 20");
    written.users = FileIdentity{18446744073709551615ULL, 42};
    written.log = FileIdentity{3, 4};
    written.log_length = 51;
    written.log_appended = 54;
    written.log_ctrl_z = 2;
    written.entries[0] = JournalEntry{0, -32768, 32767, 0xFEDCBA9876543210ULL};
    written.entries[1] = JournalEntry{799, 10, 20, 0x1ULL};
    written.count = 2;
    JournalText text{};
    format_journal(written, text);
    EXPECT_EQ(std::string(text.bytes, text.size),
              HEADER + "night 03/05/00 09:05:07 10 20\nusers 18446744073709551615 42\nlog 3 4 51 54 2\n"
                       "level 0 -32768 32767 fedcba9876543210\nlevel 799 10 20 0000000000000001\nend\n");

    Journal read{};
    ASSERT_EQ(parse_journal(text.bytes, text.size, read), JOURNAL_PARSED);
    EXPECT_STREQ(read.night, written.night);
    EXPECT_EQ(read.users, written.users);
    EXPECT_EQ(read.log, written.log);
    EXPECT_EQ(read.log_length, 51);
    EXPECT_EQ(read.log_appended, 54);
    EXPECT_EQ(read.log_ctrl_z, 2);
    ASSERT_EQ(read.count, 2);
    EXPECT_EQ(read.entries[0].loaded, -32768);
    EXPECT_EQ(read.entries[0].written, 32767);
    EXPECT_EQ(read.entries[1].record, 799);
    EXPECT_EQ(read.entries[0].checksum, 0xFEDCBA9876543210ULL);
}

TEST(Journal, EveryTextIsParsedIncompleteOrDamaged)
{
    struct Case {
        const char* name;
        std::string text;
        JournalParse parse;
    };
    std::string crlf;
    for (const char c : journal_text("level 1 20 10 0123456789abcdef\n")) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const Case cases[] = {
        {"no levels", journal_text(""), JOURNAL_PARSED},
        {"CR LF, as after an editor on DOS", crlf, JOURNAL_PARSED},
        {"no final line end", journal_text("level 1 20 10 0123456789abcdef\n", "end"), JOURNAL_PARSED},
        {"empty", "", JOURNAL_INCOMPLETE},
        {"cut short in a level", journal_text("level 1 2", ""), JOURNAL_INCOMPLETE},
        {"cut short in a level's checksum", journal_text("level 1 20 10 01234", ""), JOURNAL_INCOMPLETE},
        {"an unfinished last line that begins no line of a journal", journal_text("level 1 20 10 0123456789abcdef\nGARBAGE", ""),
         JOURNAL_DAMAGED},
        {"a NUL in the end line", journal_text("", std::string("end\0garbage\n", 12)), JOURNAL_DAMAGED},
        {"a NUL in a level line", journal_text(std::string("level 1 20 10 0123456789abcdef\0x\n", 33)), JOURNAL_DAMAGED},
        {"a checksum too short", journal_text("level 1 20 10 01234\n"), JOURNAL_DAMAGED},
        {"a log length past any log", HEADER + "night x\nusers 7 12\nlog 7 13 9223372036854775807 52 0\nend\n",
         JOURNAL_DAMAGED},
        {"cut short before the end line", journal_text("level 1 20 10 0123456789abcdef\n", ""), JOURNAL_INCOMPLETE},
        {"cut short in its end line", journal_text("level 1 20 10 0123456789abcdef\n", "en"), JOURNAL_INCOMPLETE},
        {"cut short in its header", HEADER.substr(0, 30), JOURNAL_INCOMPLETE},
        {"a Ctrl-Z after the end, as DOS editors leave it", journal_text("level 1 20 10 0123456789abcdef\n", "end\r\n\x1a"),
         JOURNAL_PARSED},
        {"blank lines and blanks after the end", journal_text("level 1 20 10 0123456789abcdef\n", "end \r\n\r\n"), JOURNAL_PARSED},
        {"an end that is part of a word", journal_text("level 1 20 10 0123456789abcdef\n", "legend\n"), JOURNAL_DAMAGED},
        {"a first line of something else, without its line end", "hello", JOURNAL_DAMAGED},
        {"something else after the end", journal_text("", "end\nx"), JOURNAL_DAMAGED},
        {"another header", "prandel journal: levels of USERS.BBS\n1 20 10\nend\n", JOURNAL_DAMAGED},
        {"a record past the table", journal_text("level 800 20 10 0123456789abcdef\n"), JOURNAL_DAMAGED},
        {"a negative record", journal_text("level -1 20 10 0123456789abcdef\n"), JOURNAL_DAMAGED},
        {"a level past 16 bits", journal_text("level 1 32768 10 0123456789abcdef\n"), JOURNAL_DAMAGED},
        {"a level below 16 bits", journal_text("level 1 -32769 10 0123456789abcdef\n"), JOURNAL_DAMAGED},
        {"a missing level", journal_text("level 1 20\n"), JOURNAL_DAMAGED},
        {"something after a level", journal_text("level 1 20 10 0123456789abcdef x\n"), JOURNAL_DAMAGED},
        {"two blanks", journal_text("level 1  20 10 0123456789abcdef\n"), JOURNAL_DAMAGED},
        {"a line of something else", journal_text("rm -rf /\n"), JOURNAL_DAMAGED},
        {"lines after the end", journal_text("", "end\nlevel 1 20 10 0123456789abcdef\nend\n"), JOURNAL_DAMAGED},
        {"no identity of the user file",
         HEADER + "night 03/05/00 09:05:07 10 20\nlog 7 13 51 52 0\nend\n", JOURNAL_DAMAGED},
        {"an identity past 64 bits",
         HEADER + "night x\nusers 18446744073709551616 1\nlog 7 13 51 52 0\nend\n", JOURNAL_DAMAGED},
    };
    for (const Case& c : cases) {
        Journal journal{};
        EXPECT_EQ(parse(c.text, journal), c.parse) << c.name;
    }
}

TEST(Journal, HoldsEveryRecordOfAFullTable)
{
    std::string levels;
    for (int i = 0; i < USER_TABLE_CAPACITY; ++i)
        levels += "level " + std::to_string(i) + " -32768 -32768 ffffffffffffffff\n";
    const std::string text = journal_text(levels);
    EXPECT_LT(text.size(), sizeof(JournalText::bytes));
    Journal journal{};
    ASSERT_EQ(parse(text, journal), JOURNAL_PARSED);
    EXPECT_EQ(journal.count, USER_TABLE_CAPACITY);
    Journal more{};
    EXPECT_EQ(parse(journal_text(levels + "level 1 1 1 0000000000000000\n"), more), JOURNAL_DAMAGED);
}

}  // namespace
