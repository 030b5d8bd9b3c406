#include "draw/draw.h"

#include <cstdio>

void rng_seed(DrawRng& rng, std::uint16_t seed)
{
    rng.state = seed;
}

int rng_next(DrawRng& rng)
{
    // The unsigned 32-bit state wraps on overflow, which is part of the sequence. Seed 1 gives
    // state 2745024, whose upper bits return 41.
    rng.state = rng.state * 214013U + 2531011U;
    return static_cast<int>((rng.state >> 16U) & 0x7FFFU);
}

std::uint16_t seed_from_clock(long long seconds_since_1970)
{
    // Times 65536 seconds apart give the same seed, and so the same lucky number for the same
    // record count.
    return static_cast<std::uint16_t>(static_cast<unsigned long long>(seconds_since_1970) & 0xFFFFU);
}

int reset_winner_level(Console& console, UserTable& table, std::int16_t old_level, std::int16_t new_level)
{
    console_write(console, console.dry_run ? "\nA night now would give last night's winner the ordinary level back.\n"
                                           : "\nResetting last nights winner Sec Level.\n");
    int taken_back = 0;
    if (new_level != 0) {  // level 0 is never taken back
        // Slot 0 is included here, although the draw can never raise it.
        for (int i = 0; i < table.record_count; ++i) {
            if (record_seclvl(table.slots[i]) == new_level) {
                set_record_seclvl(table.slots[i], old_level);
                ++taken_back;
            }
        }
    }
    char message[80];
    (void)std::snprintf(message, sizeof message,
                        console.dry_run ? "The prize level would be taken back from %d record%s.\n"
                                        : "The prize level was taken back from %d record%s.\n",
                        taken_back, taken_back == 1 ? "" : "s");
    if (taken_back > 1)
        console_set_color(console, COLOR_ALARM);
    console_say(console, message);
    if (taken_back > 1)
        console_set_color(console, COLOR_TEXT);
    return taken_back;
}

DrawResult draw_winner(Console& console, UserTable& table, std::int16_t old_level, std::int16_t new_level, DrawRng& rng)
{
    console_write(console, console.dry_run ? "\nA night now would draw a lucky number and raise its user.\n"
                                           : "\nChecking to see if we have a winner today.\n");
    if (table.record_count == 0)
        return DrawResult{DRAW_NO_WINNER, 0};  // nothing to draw from

    // The empty-table return above keeps this modulo from dividing by zero. With 800 records, a
    // generator value of 41 gives 42, while 799 gives 800, which is past the last slot.
    const int lucky_number = rng_next(rng) % table.record_count + 1;
    // The lucky number is read as a zero-based position: the first record is
    // never a candidate, and lucky_number == record_count names none.
    if (lucky_number < table.record_count && record_seclvl(table.slots[lucky_number]) == old_level) {
        set_record_seclvl(table.slots[lucky_number], new_level);
        return DrawResult{DRAW_WINNER, static_cast<std::int16_t>(lucky_number)};
    }
    return DrawResult{DRAW_NO_WINNER, static_cast<std::int16_t>(lucky_number)};
}
