#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "run/arguments.h"
#include "test_platform.h"

namespace {

enum Answer { ANSWER_HELP, ANSWER_USAGE, ANSWER_NIGHT };

struct Reading {
    Answer answer = ANSWER_USAGE;
    Arguments arguments;
    std::string screen;
};

// The command line as a night reads it: --help and the like first, then the rest.
Reading read(std::vector<const char*> args)
{
    args.insert(args.begin(), "prandel");
    const std::span<const char* const> line(args.data(), args.size());
    TestPlatform platform;
    Console console = console_open(platform);
    Reading reading;
    if (answer_option(console, line))
        reading.answer = ANSWER_HELP;
    else if (read_arguments(console, line, reading.arguments))
        reading.answer = ANSWER_NIGHT;
    reading.screen = platform.screen;
    return reading;
}

const std::string USAGE_END =
    "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\nRefer to the Documentation for proper usage.\nTry 'prandel --help'.\n";

std::string usage(const std::string& complaint, const std::string& end = USAGE_END)
{
    return "\n\nImproper Syntax!\n" + complaint + "\n" + end;
}

// On a line that asks for --undo, whatever is wrong with it.
const std::string UNDO_USAGE_END =
    "\nUSAGE: PRANDEL --undo [--force] [--dry-run]\nRefer to the Documentation for proper usage.\nTry 'prandel --help'.\n";

std::string shown(const std::vector<const char*>& args)
{
    std::string line;
    for (const char* arg : args)
        line += std::string(line.empty() ? "" : " ") + arg;
    return line;
}

#define EM_DASH "\xE2\x80\x94"

// Whatever looks like an option is one, or the line is refused: a stray
// -h or /dry-run after the levels must not run a night. A word that begins
// with a digit after its - is a level, wherever it stands.
TEST(Arguments, AWordThatLooksLikeAnOptionIsOneOrAUsageError)
{
    struct Case {
        std::vector<const char*> args;
        Answer answer;
        const char* complaint;  // for ANSWER_USAGE
        int old_level;          // for ANSWER_NIGHT
    };
    const Case cases[] = {
        // The help, as DOS, Windows and POSIX habits ask for it, with or without levels.
        {{"-h"}, ANSWER_HELP, "", 0},
        {{"-?"}, ANSWER_HELP, "", 0},
        {{"/?"}, ANSWER_HELP, "", 0},
        {{"-h", "10", "20"}, ANSWER_HELP, "", 0},
        {{"10", "20", "-h"}, ANSWER_HELP, "", 0},
        {{"10", "20", "/?"}, ANSWER_HELP, "", 0},
        {{"10", "-?", "20"}, ANSWER_HELP, "", 0},
        // One dash, or a slash, before a word: never a level, never ignored.
        {{"-n", "10", "20"}, ANSWER_USAGE, "Unknown option \"-n\".", 0},
        {{"10", "20", "-n"}, ANSWER_USAGE, "Unknown option \"-n\".", 0},
        {{"10", "20", "-dry-run"}, ANSWER_USAGE, "Unknown option \"-dry-run\": did you mean --dry-run?", 0},
        {{"-force", "20", "10"}, ANSWER_USAGE, "Unknown option \"-force\": did you mean --force?", 0},
        {{"10", "20", "/dry-run"}, ANSWER_USAGE, "Unknown option \"/dry-run\": did you mean --dry-run?", 0},
        {{"/undo"}, ANSWER_USAGE, "Unknown option \"/undo\": did you mean --undo?", 0},
        {{"10", "20", "/x"}, ANSWER_USAGE, "Unknown option \"/x\".", 0},
        {{"10", "20", "/5"}, ANSWER_USAGE, "Unknown option \"/5\".", 0},
        {{"10", "20", "/"}, ANSWER_USAGE, "Unknown option \"/\".", 0},
        {{"10", "20", "-"}, ANSWER_USAGE, "Unknown option \"-\".", 0},
        {{"10", "20", "- 5"}, ANSWER_USAGE, "Unknown option \"- 5\".", 0},
        {{"10", "20", "--dry-rn"}, ANSWER_USAGE, "Unknown option \"--dry-rn\": did you mean --dry-run?", 0},
        {{"10", "20", "-\x1b[2J"}, ANSWER_USAGE, "Unknown option \"-\\x1B[2J\".", 0},
        // A dash that is not -, pasted from a page: before or after the levels.
        {{EM_DASH "dry-run", "10", "20"}, ANSWER_USAGE,
         "\"" EM_DASH "dry-run\" looks like an option typed with a dash that is not -.\nDid you mean --dry-run?", 0},
        {{"10", "20", EM_DASH "dry-run"}, ANSWER_USAGE,
         "\"" EM_DASH "dry-run\" looks like an option typed with a dash that is not -.\nDid you mean --dry-run?", 0},
        {{"10", "20", "\xE2\x80\x93\xE2\x80\x93" "force"}, ANSWER_USAGE,
         "\"\xE2\x80\x93\xE2\x80\x93" "force\" looks like an option typed with a dash that is not -.\nDid you mean --force?", 0},
        {{"10", "20", "\xE2\x80\x90x"}, ANSWER_USAGE,  // U+2010, hyphen
         "\"\xE2\x80\x90x\" looks like an option typed with a dash that is not -.", 0},
        {{"10", "20", "\xE2\x80\x95x"}, ANSWER_USAGE,  // U+2015, horizontal bar
         "\"\xE2\x80\x95x\" looks like an option typed with a dash that is not -.", 0},
        {{"\xE2\x88\x92" "5", "20"}, ANSWER_USAGE,  // U+2212, minus sign
         "\"\xE2\x88\x92" "5\" looks like an option typed with a dash that is not -.", 0},
        {{"10", "20", "\xEF\xB9\xA3n"}, ANSWER_USAGE,  // U+FE63, small hyphen-minus
         "\"\xEF\xB9\xA3n\" looks like an option typed with a dash that is not -.", 0},
        {{"10", "20", "\xEF\xBC\x8Dn"}, ANSWER_USAGE,  // U+FF0D, full-width hyphen-minus
         "\"\xEF\xBC\x8Dn\" looks like an option typed with a dash that is not -.", 0},
        // Levels: a - before a digit, the characters beside the dashes, and
        // anything after a lone --.
        {{"-5", "20"}, ANSWER_NIGHT, "", -5},
        {{"-32768", "20"}, ANSWER_NIGHT, "", -32768},
        {{"10", "-5"}, ANSWER_NIGHT, "", 10},
        {{"10", "20", "-5"}, ANSWER_NIGHT, "", 10},
        {{"10", "20", "\xE2\x80\x96x"}, ANSWER_NIGHT, "", 10},  // U+2016, a double bar
        {{"10", "20", "\xE2\x80\x8F"}, ANSWER_NIGHT, "", 10},   // U+200F, just before the dashes
        {{"10", "20", "--", "-n"}, ANSWER_NIGHT, "", 10},
        {{"--", "-h", "20"}, ANSWER_USAGE, "OLDSECLVL \"-h\" is not a number.", 0},
        {{"--", "/?", "20"}, ANSWER_USAGE, "OLDSECLVL \"/?\" is not a number.", 0},
    };
    for (const Case& c : cases) {
        const Reading reading = read(c.args);
        EXPECT_EQ(reading.answer, c.answer) << shown(c.args) << "\n" << reading.screen;
        if (c.answer == ANSWER_HELP) {
            EXPECT_EQ(reading.screen.rfind("Usage: prandel [--dry-run]", 0), 0U) << shown(c.args);
        } else if (c.answer == ANSWER_USAGE) {
            EXPECT_EQ(reading.screen, usage(c.complaint)) << shown(c.args);
        } else {
            EXPECT_EQ(reading.arguments.old_level, c.old_level) << shown(c.args);
        }
    }
}

// A slip of the finger in a long option is told the one option it is
// nearest; a word near none, or a short one near a short name only by
// guesswork, is told nothing more.
TEST(Arguments, AMisspeltOptionIsToldTheOneNearestIt)
{
    struct Case {
        const char* typed;
        const char* meant;  // null: no suggestion
    };
    const Case cases[] = {
        {"--forse", "--force"}, {"--froce", "--force"}, {"--dryrun", "--dry-run"}, {"--agian", "--again"},
        {"--undp", "--undo"}, {"--hlep", "--help"}, {"--verison", "--version"}, {"--Force", "--force"},
        {"--dyrrun", "--dry-run"},      // two slips in a long name
        {"-forse", "--force"},          // one dash, as -force is
        {"--do", nullptr},              // two slips in a name of four letters
        {"--fc", nullptr},              // three slips
        {"--again-and-again", nullptr},
        {"--dry-run=yes", nullptr},
        {"--x", nullptr},
    };
    for (const Case& c : cases) {
        const Reading reading = read({"10", "20", c.typed});
        const std::string complaint = "Unknown option \"" + std::string(c.typed) + "\"" +
                                      (c.meant != nullptr ? std::string(": did you mean ") + c.meant + "?" : ".");
        EXPECT_EQ(reading.answer, ANSWER_USAGE) << c.typed;
        EXPECT_EQ(reading.screen, usage(complaint)) << c.typed;
    }
}

// --undo undoes the last night and runs none: levels and --again have
// nothing to act on there. --force puts back what still is the night's.
TEST(Arguments, UndoTakesNoLevelsAndNoOptionOfANight)
{
    struct Case {
        std::vector<const char*> args;
        const char* complaint;  // null: read, with undo, dry_run and force as given
        bool dry_run;
        bool force = false;
    };
    const Case cases[] = {
        {{"--undo"}, nullptr, false},
        {{"--undo", "--dry-run"}, nullptr, true},
        {{"--dry-run", "--undo", "--"}, nullptr, true},
        {{"--undo", "10", "20"}, "--undo takes no levels, but \"10\" was given.", false},
        {{"10", "--undo"}, "--undo takes no levels, but \"10\" was given.", false},
        {{"--undo", "--", "-5"}, "--undo takes no levels, but \"-5\" was given.", false},
        {{"--undo", "--force"}, nullptr, false, true},
        {{"--force", "--dry-run", "--undo"}, nullptr, true, true},
        {{"--again", "--undo", "--dry-run"}, "--undo and --again cannot go together.", false},
        {{"--undo", "-n"}, "Unknown option \"-n\".", false},
        {{"-n", "--undo"}, "Unknown option \"-n\".", false},
        {{"--undo", "--dryrun"}, "Unknown option \"--dryrun\": did you mean --dry-run?", false},
    };
    for (const Case& c : cases) {
        const Reading reading = read(c.args);
        if (c.complaint == nullptr) {
            EXPECT_EQ(reading.answer, ANSWER_NIGHT) << shown(c.args) << "\n" << reading.screen;
            EXPECT_TRUE(reading.arguments.undo) << shown(c.args);
            EXPECT_EQ(reading.arguments.dry_run, c.dry_run) << shown(c.args);
            EXPECT_EQ(reading.arguments.force, c.force) << shown(c.args);
            EXPECT_EQ(reading.screen, "") << shown(c.args);
        } else {
            EXPECT_EQ(reading.answer, ANSWER_USAGE) << shown(c.args);
            EXPECT_EQ(reading.screen, usage(c.complaint, UNDO_USAGE_END)) << shown(c.args);
        }
    }
    // After a lone -- it is a level text, and the night's usage is shown.
    EXPECT_EQ(read({"10", "--", "--undo"}).screen, usage("NEWSECLVL \"--undo\" is not a number."));
    // --again is a night's option, and only that.
    const Reading again = read({"--again", "10", "20"});
    ASSERT_EQ(again.answer, ANSWER_NIGHT) << again.screen;
    EXPECT_TRUE(again.arguments.again);
    EXPECT_FALSE(again.arguments.undo || again.arguments.force || again.arguments.dry_run);
    const Reading plain = read({"10", "20"});
    EXPECT_FALSE(plain.arguments.again || plain.arguments.undo);
}

// Words past the two levels do not stop the night, but the screen names
// them, with nothing typed reaching it raw.
TEST(Arguments, TheScreenNamesTheWordsIgnored)
{
    struct Case {
        std::vector<const char*> args;
        const char* screen;
    };
    const Case cases[] = {
        {{"10", "20"}, ""},
        {{"10", "20", "--dry-run"}, ""},
        {{"10", "20", "dry-run"}, "\nIgnored: dry-run\n"},
        {{"10", "--force", "20", "a", "--again", "b", "--", "-n"}, "\nIgnored: a, b, -n\n"},
        {{"10", "20", "\x1b[2J", "7"}, "\nIgnored: \\x1B[2J, 7\n"},
        {{"10", "20", "a123456789012345678901234567890123456789xyz"},
         "\nIgnored: a123456789012345678901234567890123456789...\n"},
    };
    for (const Case& c : cases) {
        const Reading reading = read(c.args);
        EXPECT_EQ(reading.answer, ANSWER_NIGHT) << shown(c.args) << "\n" << reading.screen;
        EXPECT_EQ(reading.screen, c.screen) << shown(c.args);
    }
}

// --wait takes the next word as the seconds one try waits for another
// program's lock, wherever it stands; anything but 0 to 3600 is refused.
TEST(Arguments, WaitTakesTheSecondsOfOneTry)
{
    struct Case {
        std::vector<const char*> args;
        const char* complaint;  // null: read, with seconds
        int seconds;
    };
    const Case cases[] = {
        {{"10", "20"}, nullptr, 5},
        {{"--wait", "1", "10", "20"}, nullptr, 1},
        {{"10", "20", "--wait", "0"}, nullptr, 0},
        {{"10", "--wait", "3600", "20"}, nullptr, 3600},
        {{"--undo", "--wait", "30"}, nullptr, 30},
        {{"10", "20", "--wait"}, "--wait needs a number of seconds.", 0},
        {{"10", "20", "--wait", "--dry-run"}, "--wait \"--dry-run\" is not a number of seconds from 0 to 3600.", 0},
        {{"--wait", "x", "10", "20"}, "--wait \"x\" is not a number of seconds from 0 to 3600.", 0},
        {{"--wait", "-1", "10", "20"}, "--wait \"-1\" is not a number of seconds from 0 to 3600.", 0},
        {{"--wait", "3601", "10", "20"}, "--wait \"3601\" is not a number of seconds from 0 to 3600.", 0},
        {{"--wait", "99999999999999999999", "10", "20"},
         "--wait \"99999999999999999999\" is not a number of seconds from 0 to 3600.", 0},
        {{"--wait", "5s", "10", "20"}, "--wait \"5s\" is not a number of seconds from 0 to 3600.", 0},
        {{"--wait", "", "10", "20"}, "--wait \"\" is not a number of seconds from 0 to 3600.", 0},
        {{"10", "20", "-wait", "5"}, "Unknown option \"-wait\": did you mean --wait?", 0},
    };
    for (const Case& c : cases) {
        const Reading reading = read(c.args);
        if (c.complaint == nullptr) {
            EXPECT_EQ(reading.answer, ANSWER_NIGHT) << shown(c.args) << "\n" << reading.screen;
            EXPECT_EQ(reading.arguments.wait_seconds, c.seconds) << shown(c.args);
            EXPECT_EQ(reading.screen, "") << shown(c.args);  // the seconds are not a word ignored
        } else {
            EXPECT_EQ(reading.answer, ANSWER_USAGE) << shown(c.args);
            EXPECT_EQ(reading.screen, usage(c.complaint)) << shown(c.args);
        }
    }
}

// The help fits a screen of 80 columns by 24 rows, names every option,
// and leaves the rest to the manual page.
TEST(Arguments, HelpLinesFitSeventyNineColumnsAndNameEveryOption)
{
    const Reading help = read({"--help"});
    std::istringstream lines(help.screen);
    std::size_t rows = 0;
    for (std::string line; std::getline(lines, line); ++rows)
        EXPECT_LE(line.size(), 79U) << line;
    EXPECT_LE(rows, 24U) << help.screen;
    for (const char* option : {"--dry-run", "--force", "--again", "--undo", "--wait", "--help", "-h", "-?", "/?", "--version"})
        EXPECT_NE(help.screen.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.screen.ends_with("man prandel\n")) << help.screen;
}

TEST(ParseLevel, ReadsTheDigitsAfterBlanksAndOneSign)
{
    struct Case {
        const char* text;
        int level;
    };
    const Case cases[] = {
        {"10", 10}, {"  \t 20", 20}, {"+7", 7}, {"-5", -5}, {"007", 7}, {"0", 0}, {"-0", 0},
        {"20 ", 20}, {"20 \t ", 20},  // blanks after the digits, as a quoted "20 " gives them
        // Only the low 16 bits count: one level, two ways of writing it.
        {"65535", -1}, {"-1", -1}, {"32768", -32768}, {"-32768", -32768}, {"32767", 32767}, {"00065535", -1},
    };
    for (const Case& c : cases) {
        std::int16_t level = 99;
        ASSERT_EQ(parse_level(c.text, level), LEVEL_PARSED) << '"' << c.text << '"';
        EXPECT_EQ(level, c.level) << '"' << c.text << '"';
    }
}

// A typo must never become a level: 1O (a letter O) is not 1, 70000 is not
// 4464. Nothing but blanks may follow the digits, and the number must be
// one of the 16-bit patterns written signed or unsigned.
TEST(ParseLevel, RefusesWhatIsNotALevel)
{
    struct Case {
        const char* text;
        LevelParse result;
    };
    const Case cases[] = {
        {"", LEVEL_NOT_A_NUMBER}, {"abc", LEVEL_NOT_A_NUMBER}, {"-n", LEVEL_NOT_A_NUMBER},
        {"twenty", LEVEL_NOT_A_NUMBER}, {"--5", LEVEL_NOT_A_NUMBER}, {"+-5", LEVEL_NOT_A_NUMBER},
        {"- 5", LEVEL_NOT_A_NUMBER}, {"-", LEVEL_NOT_A_NUMBER}, {"+", LEVEL_NOT_A_NUMBER},
        {" \t ", LEVEL_NOT_A_NUMBER}, {"\n5", LEVEL_NOT_A_NUMBER}, {"x10", LEVEL_NOT_A_NUMBER},
        {"1O", LEVEL_NOT_A_NUMBER}, {"2O", LEVEL_NOT_A_NUMBER}, {"12abc", LEVEL_NOT_A_NUMBER},
        {"0x1F", LEVEL_NOT_A_NUMBER}, {"1 0", LEVEL_NOT_A_NUMBER}, {"20\n", LEVEL_NOT_A_NUMBER},
        {"10.", LEVEL_NOT_A_NUMBER}, {"1e3", LEVEL_NOT_A_NUMBER},
        {"65536", LEVEL_OUT_OF_RANGE}, {"70000", LEVEL_OUT_OF_RANGE}, {"-32769", LEVEL_OUT_OF_RANGE},
        {"-65535", LEVEL_OUT_OF_RANGE}, {"99999999999999999999", LEVEL_OUT_OF_RANGE},
        {"123456789012345678901234567890", LEVEL_OUT_OF_RANGE}, {"70000x", LEVEL_NOT_A_NUMBER},
    };
    for (const Case& c : cases) {
        std::int16_t level = 99;
        EXPECT_EQ(parse_level(c.text, level), c.result) << '"' << c.text << '"';
        EXPECT_EQ(level, 99) << '"' << c.text << '"';
    }
}

}  // namespace
