#include "draw/draw.h"

std::optional<std::int16_t> parse_level(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Unsigned 16-bit arithmetic wraps, which is the rule: only the low
    // 16 bits of the number count.
    if (*p < '0' || *p > '9')
        return std::nullopt;
    std::uint16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = static_cast<std::uint16_t>(value * 10U + static_cast<unsigned>(*p - '0'));
    if (negative)
        value = static_cast<std::uint16_t>(0U - value);
    return static_cast<std::int16_t>(value);
}

void rng_seed(DrawRng& rng, std::uint16_t seed)
{
    rng.state = seed;
}

int rng_next(DrawRng& rng)
{
    rng.state = rng.state * 214013U + 2531011U;
    return static_cast<int>((rng.state >> 16U) & 0x7FFFU);
}

std::uint16_t seed_from_clock(long long seconds_since_1970)
{
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(seconds_since_1970) & 0xFFFFU);
}

void reset_winner_level(Console& console, UserTable& table, std::int16_t old_level, std::int16_t new_level)
{
    console_write(console, "\nResetting last nights winner Sec Level.\n");
    if (new_level == 0)
        return;  // level 0 is never taken back
    for (int i = 0; i < table.record_count; ++i) {
        if (record_seclvl(table.slots[i]) == new_level)
            set_record_seclvl(table.slots[i], old_level);
    }
}

DrawResult draw_winner(Console& console, UserTable& table, std::int16_t old_level, std::int16_t new_level, DrawRng& rng)
{
    console_write(console, "\nChecking to see if we have a winner today.\n");
    if (table.record_count == 0)
        return DrawResult{DRAW_NO_WINNER, 0};  // nothing to draw from

    const int lucky_number = rng_next(rng) % table.record_count + 1;
    // The lucky number is read as a zero-based position: the first record is
    // never a candidate, and lucky_number == record_count names none.
    if (lucky_number < table.record_count && record_seclvl(table.slots[lucky_number]) == old_level) {
        set_record_seclvl(table.slots[lucky_number], new_level);
        return DrawResult{DRAW_WINNER, static_cast<std::int16_t>(lucky_number)};
    }
    return DrawResult{DRAW_NO_WINNER, static_cast<std::int16_t>(lucky_number)};
}
