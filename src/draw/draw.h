// The nightly draw: the generator, the pass that takes the prize level
// back, and the draw itself. Its
// arithmetic is fixed: the same clock second and the same user file give the
// same night on every build.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "userfile/userfile.h"

struct DrawRng {
    std::uint32_t state;
};

enum DrawOutcome { DRAW_WINNER, DRAW_NO_WINNER };

struct DrawResult {
    DrawOutcome outcome;
    std::int16_t lucky_number;  // 1 to record_count; 0 for an empty table
};

void rng_seed(DrawRng& rng, std::uint16_t seed);
int rng_next(DrawRng& rng);  // 0 to 32767

// The low 16 bits of the clock's seconds since 1970.
std::uint16_t seed_from_clock(long long seconds_since_1970);

// Gives old_level back to every record at new_level, except when new_level
// is 0, and says how many records that was: more than one is shown as an
// alarm, since it is seldom meant (levels given the wrong way round).
int reset_winner_level(Console& console, UserTable& table, std::int16_t old_level, std::int16_t new_level);

// Draws the lucky number and raises the record at that zero-based position
// from old_level to new_level when it holds old_level.
DrawResult draw_winner(Console& console, UserTable& table, std::int16_t old_level, std::int16_t new_level, DrawRng& rng);
