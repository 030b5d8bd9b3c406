/*
 * Turns two clock readings from the platform into fixed eight-character stamps, each closed by a
 * zero byte.
 */
#include "run/stamps.h"

namespace {

void put_two_digits(char* out, int value)
{
    // The second remainder lifts negatives into 0 to 99, so exactly two digits come out: 2024
    // gives 24, -1 gives 99.
    const int v = ((value % 100) + 100) % 100;
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

void format_stamp(char* stamp, int first, int second, int third, char separator)
{
    put_two_digits(stamp, first);
    stamp[2] = separator;
    put_two_digits(stamp + 3, second);
    stamp[5] = separator;
    put_two_digits(stamp + 6, third);
    stamp[8] = '\0';
}

}  // namespace

Stamps take_stamps(Platform& platform)
{
    Stamps stamps{};
    const LocalTime time = platform.clock_local();
    format_stamp(stamps.time_stamp, time.hour, time.minute, time.second, ':');
    stamps.date = platform.clock_local();
    format_stamp(stamps.date_stamp, stamps.date.month, stamps.date.day, stamps.date.year, '/');
    return stamps;
}
