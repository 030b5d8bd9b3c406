// The rules of the levels a night is given: levels it cannot have been
// meant with stop it before it writes anything, unless --force runs it as
// it is, and what the reset pass will take back is shown.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "userfile/userfile.h"

// The levels the night is given, OLDSECLVL and NEWSECLVL, and whether
// --force runs it whatever they look like.
struct TonightsLevels {
    std::int16_t old_level;
    std::int16_t new_level;
    bool force;
};

// The levels the last night that landed ran with, where they are known.
struct LastNightLevels {
    bool known;
    std::int16_t old_level;
    std::int16_t new_level;
};

// The last night as the rules see it: whether veskaro.log names one, the
// user its winner line names (else -1), and the levels it ran with.
struct LastNight {
    bool logged;
    int winner;
    LastNightLevels levels;
};

// How many records the reset pass would give old_level back to.
int records_to_take_back(const UserTable& table, std::int16_t new_level);

// Of the records the draw can reach (all but the first), how many hold
// each level, as loaded.
struct LevelCounts {
    int at_old;
    int at_new;
};
LevelCounts count_reachable_levels(const UserTable& table, std::int16_t old_level, std::int16_t new_level);

// The records the reset pass takes the prize level back from.
void show_records_at_prize_level(Console& console, const UserTable& table, const TonightsLevels& tonight);

// Levels a night cannot have been meant with stop it before it writes
// anything: given the wrong way round (more than one record the draw can
// reach holds the prize level, and more of them than the ordinary one), a
// level no one the draw can reach would hold once the reset has given the
// prize back (no one could win), or levels other than those the last night
// ran with. False, with the message shown, when the night stops.
[[nodiscard]] bool levels_can_be_meant(Console& console, const UserTable& table, const TonightsLevels& tonight,
                                       const LastNight& last);
