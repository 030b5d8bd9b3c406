#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "transaction/journal.h"

namespace {

const std::string HEADER =
    "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night puts them back\n";
const std::string HEADER_4 =
    "prandel journal 4: a night writing USERS.BBS and veskaro.log; the next night puts them back\n";
const std::string LEVEL = "level 1 20 10 0123456789abcdef - 00000000000000ff\n";

std::string journal_text(const std::string& levels, const std::string& end = "end\n")
{
    return HEADER + "night 03/05/00 09:05:07 10 20\nusers 12\nlog 13 51 1 0d0a\n" + levels + end;
}

JournalParse parse(const std::string& text, Journal& journal)
{
    return parse_journal(text.data(), text.size(), journal);
}

// Each LF made CR LF, as an editor on DOS leaves it.
std::string with_crlf(const std::string& text)
{
    std::string crlf;
    for (const char c : text) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    return crlf;
}

TEST(Journal, ReadsBackWhatItWrote)
{
    Journal written{};
    written.version = 4;
    (void)std::snprintf(written.night, sizeof written.night, "03/05/00 09:05:07 10 20");
    (void)std::snprintf(written.before, sizeof written.before, "03/04/00 03:30:00 10 20");
    written.users_file = 18446744073709551615ULL;
    written.log_file = 4;
    written.log_length = 51;
    written.log_ctrl_z = 2;
    const std::string line = "\r\n03/05/00 09:05:07 User # 37 was the winner today.\r\n";
    written.log_appended = static_cast<long long>(line.size());
    std::memcpy(written.log_text, line.data(), line.size());
    UserRecord first{};
    UserRecord last{};
    std::string first_hex;
    std::string last_hex;
    for (std::size_t b = 0; b < USER_RECORD_SIZE; ++b) {
        first.bytes[b] = static_cast<unsigned char>(b * 37U + 1U);
        last.bytes[b] = static_cast<unsigned char>(255U - b);
    }
    set_record_seclvl(first, 32767);
    set_record_seclvl(last, 20);
    for (std::size_t b = 0; b < USER_RECORD_SIZE; ++b) {
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(first.bytes[b]));
        first_hex += two;
        (void)std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(last.bytes[b]));
        last_hex += two;
    }
    written.entries[0] = JournalEntry{0, -32768, 32767, 0, NO_NEIGHBOUR, NO_NEIGHBOUR, first};
    written.entries[1] = JournalEntry{799, 10, 20, 0, NO_NEIGHBOUR, NO_NEIGHBOUR, last};
    written.count = 2;
    JournalText text{};
    ASSERT_TRUE(format_journal(written, text));
    std::string hex;
    for (const char c : line) {
        char two[3];
        (void)std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += two;
    }
    EXPECT_EQ(std::string(text.bytes, text.size),
              HEADER_4 + "night 03/05/00 09:05:07 10 20\nbefore 03/04/00 03:30:00 10 20\nusers 18446744073709551615\nlog 4 51 2 " + hex +
                  "\nlevel 0 -32768 32767 " + first_hex + "\nlevel 799 10 20 " + last_hex + "\nend\n");

    Journal read{};
    ASSERT_EQ(parse_journal(text.bytes, text.size, read), JOURNAL_PARSED);
    EXPECT_EQ(read.version, 4);
    EXPECT_STREQ(read.night, written.night);
    EXPECT_STREQ(read.before, written.before);
    EXPECT_EQ(read.users_file, written.users_file);
    EXPECT_EQ(read.log_file, 4U);
    EXPECT_EQ(read.log_length, 51);
    EXPECT_EQ(read.log_ctrl_z, 2);
    ASSERT_EQ(read.log_appended, written.log_appended);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.log_text), line.size()), line);
    ASSERT_EQ(read.count, 2);
    EXPECT_EQ(read.entries[0].loaded, -32768);
    EXPECT_EQ(read.entries[0].written, 32767);
    EXPECT_EQ(read.entries[1].record, 799);
    EXPECT_EQ(std::memcmp(read.entries[0].bytes.bytes, first.bytes, USER_RECORD_SIZE), 0);
    EXPECT_EQ(std::memcmp(read.entries[1].bytes.bytes, last.bytes, USER_RECORD_SIZE), 0);
    EXPECT_FALSE(read.log_made);

    // A log the night made is named so on its line.
    written.log_made = true;
    ASSERT_TRUE(format_journal(written, text));
    EXPECT_NE(std::string(text.bytes, text.size).find("\nlog 4 51 2 " + hex + " new\nlevel 0 "), std::string::npos);
    ASSERT_EQ(parse_journal(text.bytes, text.size, read), JOURNAL_PARSED);
    EXPECT_TRUE(read.log_made);
}

// A record's bytes are whole, and hold the level the line says the night
// wrote: anything else is no line of this program's.
TEST(Journal, AVersion4LevelLineHoldsTheWholeRecordAsWritten)
{
    const std::string head = HEADER_4 + "night 03/05/00 09:05:07 10 20\nbefore -\nusers 12\nlog 13 51 1 0d0a\n";
    std::string at_20(2 * USER_RECORD_SIZE, '0');
    at_20[2 * SECLVL_OFFSET] = '1';
    at_20[2 * SECLVL_OFFSET + 1] = '4';  // 0x14, little-endian
    struct Case {
        const char* name;
        std::string line;
        JournalParse parse;
    };
    const Case cases[] = {
        {"whole", "level 3 10 20 " + at_20 + "\n", JOURNAL_PARSED},
        {"a byte short", "level 3 10 20 " + at_20.substr(2) + "\n", JOURNAL_DAMAGED},
        {"a byte more", "level 3 10 20 " + at_20 + "00\n", JOURNAL_DAMAGED},
        {"another level in its bytes", "level 3 10 30 " + at_20 + "\n", JOURNAL_DAMAGED},
        {"capital hex", "level 3 10 20 " + at_20.substr(0, 2 * USER_RECORD_SIZE - 2) + "FF\n", JOURNAL_DAMAGED},
        {"a checksum of version 3", LEVEL, JOURNAL_DAMAGED},
    };
    for (const Case& c : cases) {
        Journal journal{};
        EXPECT_EQ(parse(head + c.line + "end\n", journal), c.parse) << c.name;
    }
}

// The night a journal names, of any version, and a record of levels
// alone, which is no journal to put back.
TEST(Journal, TheNightOfItsHeadAndARecordOfLevelsAlone)
{
    LevelsRecord record{};
    format_levels_record("03/04/00 03:30:00 -1 255", record);
    const std::string levels(record.bytes, record.size);
    EXPECT_EQ(levels, "prandel levels 4: the last night in veskaro.log and its levels; there is no night to undo\n"
                      "night 03/04/00 03:30:00 -1 255\nend\n");
    const std::string v4 = HEADER_4 + "night 03/05/00 09:05:07 10 20\nbefore -\nusers 12\nlog 13 51 1 0d0a\nend\n";
    struct Case {
        const char* name;
        std::string text;
        bool named;
        const char* date;
        const char* time;
        int old_level;
        int new_level;
    };
    const Case cases[] = {
        {"version 4", v4, true, "03/05/00", "09:05:07", 10, 20},
        {"version 3", journal_text(LEVEL), true, "03/05/00", "09:05:07", 10, 20},
        {"levels alone", levels, true, "03/04/00", "03:30:00", -1, 255},
        {"with CR LF", with_crlf(levels), true, "03/04/00", "03:30:00", -1, 255},
        {"a level out of range", HEADER + "night 03/05/00 09:05:07 10 32768\n", false, "", "", 0, 0},
        {"no night line", HEADER + "users 12\n", false, "", "", 0, 0},
        {"another header", "hello\nnight 03/05/00 09:05:07 10 20\n", false, "", "", 0, 0},
        {"its head cut short", HEADER + "night 03/05/00 09:05", false, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        JournalNight night{};
        ASSERT_EQ(parse_journal_night(c.text.data(), c.text.size(), night), c.named) << c.name;
        if (!c.named)
            continue;
        EXPECT_STREQ(night.date_stamp, c.date) << c.name;
        EXPECT_STREQ(night.time_stamp, c.time) << c.name;
        EXPECT_EQ(night.old_level, c.old_level) << c.name;
        EXPECT_EQ(night.new_level, c.new_level) << c.name;
    }
    EXPECT_TRUE(is_levels_record(levels.data(), levels.size()));
    EXPECT_FALSE(is_levels_record(v4.data(), v4.size()));
    Journal journal{};
    EXPECT_EQ(parse_journal(levels.data(), levels.size(), journal), JOURNAL_DAMAGED);  // nothing to put back
    EXPECT_EQ(parse_journal(v4.data(), v4.size(), journal), JOURNAL_PARSED);
}

// The journal of the release before: device numbers, and no neighbours or
// bytes of the line.
TEST(Journal, ReadsAJournalOfTheReleaseBefore)
{
    const std::string text =
        "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back\n"
        "night 03/05/00 09:05:07 10 20\nusers 7 12\nlog 7 13 51 52 1\nlevel 1 20 10 0123456789abcdef\nend\n";
    Journal journal{};
    ASSERT_EQ(parse(text, journal), JOURNAL_PARSED);
    EXPECT_EQ(journal.version, 2);
    EXPECT_EQ(journal.users_file, 12U);
    EXPECT_EQ(journal.log_file, 13U);
    EXPECT_EQ(journal.log_length, 51);
    EXPECT_EQ(journal.log_appended, 52);
    EXPECT_EQ(journal.log_ctrl_z, 1);
    ASSERT_EQ(journal.count, 1);
    EXPECT_EQ(journal.entries[0].checksum, 0x0123456789abcdefULL);
}

// Without its end line a journal is unfinished, whatever else it holds: the
// night syncs it before its first level. Zeros are what a lost write leaves.
// Only a journal with its end line can be damaged.
TEST(Journal, EveryTextIsParsedIncompleteOrDamaged)
{
    struct Case {
        const char* name;
        std::string text;
        JournalParse parse;
    };
    const std::string whole = journal_text(LEVEL);
    const std::string zero_head = std::string(40, '\0') + whole.substr(40);
    const Case cases[] = {
        {"no levels", journal_text(""), JOURNAL_PARSED},
        {"CR LF, as after an editor on DOS", with_crlf(whole), JOURNAL_PARSED},
        {"no final line end", journal_text(LEVEL, "end"), JOURNAL_PARSED},
        {"a Ctrl-Z after the end, as DOS editors leave it", journal_text(LEVEL, "end\r\n\x1a"), JOURNAL_PARSED},
        {"blank lines and blanks after the end", journal_text(LEVEL, "end \r\n\r\n"), JOURNAL_PARSED},

        {"empty", "", JOURNAL_INCOMPLETE},
        {"cut short in its header", HEADER.substr(0, 30), JOURNAL_INCOMPLETE},
        {"cut short in a level", journal_text("level 1 2", ""), JOURNAL_INCOMPLETE},
        {"cut short before the end line", journal_text(LEVEL, ""), JOURNAL_INCOMPLETE},
        {"cut short in its end line", journal_text(LEVEL, "en"), JOURNAL_INCOMPLETE},
        {"an unfinished last line of anything", journal_text(LEVEL + "GARBAGE", ""), JOURNAL_INCOMPLETE},
        {"an end that is part of a word", journal_text(LEVEL, "legend\n"), JOURNAL_INCOMPLETE},
        {"all zeros, as a lost write leaves it", std::string(whole.size(), '\0'), JOURNAL_INCOMPLETE},
        {"its tail zeros", whole.substr(0, 100) + std::string(whole.size() - 100, '\0'), JOURNAL_INCOMPLETE},
        {"its head zeros, its end line whole", zero_head, JOURNAL_INCOMPLETE},

        {"something else with an end line", "hello\nend\n", JOURNAL_DAMAGED},
        {"something else after the end", journal_text("", "end\nx"), JOURNAL_DAMAGED},
        {"lines after the end", journal_text("", "end\n" + LEVEL + "end\n"), JOURNAL_DAMAGED},
        {"another header", "prandel journal: levels of USERS.BBS\n1 20 10\nend\n", JOURNAL_DAMAGED},
        {"a checksum too short", journal_text("level 1 20 10 01234 - -\n"), JOURNAL_DAMAGED},
        {"no neighbours", journal_text("level 1 20 10 0123456789abcdef\n"), JOURNAL_DAMAGED},
        {"a log length past any log", HEADER + "night x\nusers 12\nlog 13 9223372036854775807 0 0d0a\nend\n",
         JOURNAL_DAMAGED},
        {"no bytes of the line", HEADER + "night x\nusers 12\nlog 13 51 0\nend\n", JOURNAL_DAMAGED},
        {"an odd digit in the line's bytes", HEADER + "night x\nusers 12\nlog 13 51 0 0d0\nend\n", JOURNAL_DAMAGED},
        {"a record past the table", journal_text("level 800 20 10 0123456789abcdef - -\n"), JOURNAL_DAMAGED},
        {"a negative record", journal_text("level -1 20 10 0123456789abcdef - -\n"), JOURNAL_DAMAGED},
        {"a level past 16 bits", journal_text("level 1 32768 10 0123456789abcdef - -\n"), JOURNAL_DAMAGED},
        {"a level below 16 bits", journal_text("level 1 -32769 10 0123456789abcdef - -\n"), JOURNAL_DAMAGED},
        {"a missing level", journal_text("level 1 20\n"), JOURNAL_DAMAGED},
        {"something after a level", journal_text("level 1 20 10 0123456789abcdef - - x\n"), JOURNAL_DAMAGED},
        {"two blanks", journal_text("level 1  20 10 0123456789abcdef - -\n"), JOURNAL_DAMAGED},
        {"a line of something else", journal_text("rm -rf /\n"), JOURNAL_DAMAGED},
        {"no file number of the user file", HEADER + "night 03/05/00 09:05:07 10 20\nlog 13 51 0 0d0a\nend\n",
         JOURNAL_DAMAGED},
        {"a file number past 64 bits", HEADER + "night x\nusers 18446744073709551616\nlog 13 51 0 0d0a\nend\n",
         JOURNAL_DAMAGED},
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
        levels += "level " + std::to_string(i) + " -32768 -32768 ffffffffffffffff ffffffffffffffff ffffffffffffffff\n";
    const std::string text = journal_text(levels);
    EXPECT_LT(text.size(), sizeof(JournalText::bytes));
    Journal journal{};
    ASSERT_EQ(parse(text, journal), JOURNAL_PARSED);
    EXPECT_EQ(journal.count, USER_TABLE_CAPACITY);
    Journal more{};
    EXPECT_EQ(parse(journal_text(levels + "level 1 1 1 0000000000000000 - -\n"), more), JOURNAL_DAMAGED);

    // And as this release writes it, every record's bytes at its longest.
    static Journal full;
    full = Journal{};
    full.version = 4;
    (void)std::snprintf(full.night, sizeof full.night, "03/05/00 09:05:07 -32768 32767");
    full.log_appended = static_cast<long long>(sizeof full.log_text);
    for (int i = 0; i < USER_TABLE_CAPACITY; ++i) {
        JournalEntry& entry = full.entries[full.count++];
        entry.record = i;
        entry.loaded = -32768;
        entry.written = -32768;
        std::memset(entry.bytes.bytes, 0xFF, USER_RECORD_SIZE);
        set_record_seclvl(entry.bytes, -32768);
    }
    static JournalText formatted;
    ASSERT_TRUE(format_journal(full, formatted));
    static Journal read;
    ASSERT_EQ(parse_journal(formatted.bytes, formatted.size, read), JOURNAL_PARSED);
    EXPECT_EQ(read.count, USER_TABLE_CAPACITY);
}

}  // namespace
