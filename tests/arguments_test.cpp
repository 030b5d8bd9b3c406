#include <gtest/gtest.h>

#include "run/arguments.h"

namespace {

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
