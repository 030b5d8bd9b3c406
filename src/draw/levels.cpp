#include "draw/levels.h"

#include <cstdio>

namespace {

bool stop_unless_forced(Console& console, const char* message)
{
    console_set_color(console, COLOR_ALARM);
    console_say(console, message);
    console_say(console, console.dry_run ? "A night now would stop and change no level; to run it as it is, give --force.\n"
                                         : "The night stopped and changed no level; to run it as it is, give --force.\n");
    return false;
}

// Last night's winner at a level that is neither of tonight's (a level the
// sysop gave it, another user packed into its place) keeps it: said, never
// a reason to stop.
void show_last_winner_at_another_level(Console& console, const UserTable& table, const TonightsLevels& tonight,
                                       const LastNight& last)
{
    if (last.winner <= 0 || last.winner >= table.record_count)
        return;
    const std::int16_t held = record_seclvl(table.slots[last.winner]);
    if (held == tonight.old_level || held == tonight.new_level)
        return;
    char message[160];
    (void)std::snprintf(message, sizeof message,
                        "\nLast night's winner, User # %d, holds %d, neither %d nor %d: it keeps level %d.\n",
                        last.winner, held, tonight.old_level, tonight.new_level, held);
    console_say(console, message);
}

// Tonight's levels against those the last night ran with: a new level is
// seldom meant, and the prize of last night's winner stays where the reset
// does not look for it.
bool levels_as_last_night(Console& console, const UserTable& table, const TonightsLevels& tonight, const LastNight& last)
{
    if (!last.levels.known) {
        if (last.logged)
            console_say(console, "\nThe levels the last night in veskaro.log ran with are not known (prandel.und "
                                 "does not name that night): tonight's could not be compared with them.\n");
        return true;
    }
    if (last.levels.old_level == tonight.old_level && last.levels.new_level == tonight.new_level)
        return true;
    char keeps[120] = "";
    if (last.levels.new_level != tonight.new_level && last.winner > 0 && last.winner < table.record_count &&
        record_seclvl(table.slots[last.winner]) == last.levels.new_level)
        (void)std::snprintf(keeps, sizeof keeps, " (User # %d holds %d and keeps it until you give it %d)",
                            last.winner, last.levels.new_level, last.levels.old_level);
    char message[400];
    (void)std::snprintf(message, sizeof message,
                        "\nLast night ran with %d %d, tonight with %d %d. If the %s level changed, run once by "
                        "hand: prandel --force %d %d%s.\n",
                        last.levels.old_level, last.levels.new_level, tonight.old_level, tonight.new_level,
                        last.levels.new_level != tonight.new_level ? "prize" : "ordinary", tonight.old_level,
                        tonight.new_level, keeps);
    return stop_unless_forced(console, message);
}

}  // namespace

int records_to_take_back(const UserTable& table, std::int16_t new_level)
{
    if (new_level == 0)
        return 0;  // level 0 is never taken back
    int found = 0;
    for (int i = 0; i < table.record_count; ++i) {
        if (record_seclvl(table.slots[i]) == new_level)
            ++found;
    }
    return found;
}

LevelCounts count_reachable_levels(const UserTable& table, std::int16_t old_level, std::int16_t new_level)
{
    LevelCounts counts{0, 0};
    for (int i = 1; i < table.record_count; ++i) {
        const std::int16_t level = record_seclvl(table.slots[i]);
        if (level == old_level)
            ++counts.at_old;
        else if (level == new_level)
            ++counts.at_new;
    }
    return counts;
}

void show_records_at_prize_level(Console& console, const UserTable& table, const TonightsLevels& tonight)
{
    constexpr int SHOWN = 20;
    int found = 0;
    for (int i = 0; i < table.record_count && tonight.new_level != 0; ++i) {
        if (record_seclvl(table.slots[i]) != tonight.new_level)
            continue;
        if (++found <= SHOWN) {
            char line[80];
            // The levels as numbers, so that levels given the wrong way round show.
            (void)std::snprintf(line, sizeof line, console.dry_run ? "\nUser # %d holds %d and would get %d back."
                                                                    : "\nUser # %d holds %d and gets %d back.",
                                i, tonight.new_level, tonight.old_level);
            console_say(console, line);
        }
    }
    if (found > SHOWN) {
        char line[64];
        (void)std::snprintf(line, sizeof line, "\n... and %d more.", found - SHOWN);
        console_say(console, line);
    }
}

bool levels_can_be_meant(Console& console, const UserTable& table, const TonightsLevels& tonight, const LastNight& last)
{
    show_last_winner_at_another_level(console, table, tonight, last);
    if (tonight.force)
        return true;
    const LevelCounts loaded = count_reachable_levels(table, tonight.old_level, tonight.new_level);
    char message[400];
    if (loaded.at_new > 1 && loaded.at_new > loaded.at_old) {
        (void)std::snprintf(message, sizeof message,
                            "\n%d records hold level %d, the prize level NEWSECLVL,\n"
                            "and %d %s level %d, OLDSECLVL: are the levels swapped?\n"
                            "A night normally takes the prize back from one record: last night's winner.\n",
                            loaded.at_new, tonight.new_level, loaded.at_old, loaded.at_old == 1 ? "holds" : "hold",
                            tonight.old_level);
        return stop_unless_forced(console, message);
    }
    const int could_win = loaded.at_old + (tonight.new_level != 0 ? loaded.at_new : 0);
    if (table.record_count > 1 && could_win == 0) {
        (void)std::snprintf(message, sizeof message,
                            "\nNo record the draw can reach holds level %d, OLDSECLVL: no one could win, "
                            "and last night's winner would be given level %d. Last night's winner keeps the "
                            "prize until a night runs.\n",
                            tonight.old_level, tonight.old_level);
        return stop_unless_forced(console, message);
    }
    return levels_as_last_night(console, table, tonight, last);
}
