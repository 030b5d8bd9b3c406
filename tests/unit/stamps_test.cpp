#include <gtest/gtest.h>

#include "run/stamps.h"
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

}  // namespace
