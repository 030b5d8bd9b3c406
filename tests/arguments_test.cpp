#include <gtest/gtest.h>

#include <optional>

#include "run/arguments.h"

namespace {

TEST(ParseLevel, ReadsTheDigitsAfterBlanksAndOneSign)
{
    struct Case {
        const char* text;
        int level;
    };
    const Case cases[] = {
        {"10", 10}, {"  \t 20", 20}, {"+7", 7}, {"-5", -5}, {"12abc", 12}, {"007", 7}, {"0x1F", 0},
        {"65536", 0}, {"65535", -1}, {"-1", -1}, {"32768", -32768}, {"-32768", -32768}, {"32767", 32767},
        {"65546", 10}, {"123456789012345678901234567890", 2770}, {"99999999999999999999", -1}, {"-99999", 31073},
    };
    for (const Case& c : cases) {
        const std::optional<std::int16_t> level = parse_level(c.text);
        ASSERT_TRUE(level.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(*level, c.level) << '"' << c.text << '"';
    }
}

TEST(ParseLevel, TextWithoutADigitIsNoLevel)
{
    for (const char* text : {"", "abc", "-n", "twenty", "--5", "+-5", "- 5", "-", "+", " \t ", "\n5", "x10"})
        EXPECT_FALSE(parse_level(text).has_value()) << '"' << text << '"';
}

}  // namespace
