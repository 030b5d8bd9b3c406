#include "run/run.h"

#include <cstdio>
#include <cstring>

#include "platform/dry_run.h"
#include "run/arguments.h"
#include "transaction/transaction.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"

namespace {

void show_banner(Console& console)
{
    console_set_color(console, COLOR_BANNER);
    console_write(console, "\n");
    console_write(console, "*******************************************************************************\n");
    console_write(console, "*                           Quillmoor Version 1.0                             *\n");
    console_write(console, "*         A prize draw among the users of this board, held every night        *\n");
    console_write(console, "*******************************************************************************\n");
    console_set_color(console, COLOR_TEXT);
}

// The night's one user table, zero-filled at the start of every night.
UserTable night_table;

// What the journal names the night by: its stamps and its levels.
void describe_night(const Night& night, const Arguments& arguments, char* text, std::size_t capacity)
{
    (void)std::snprintf(text, capacity, "%s %s %d %d", night.stamps.date_stamp, night.stamps.time_stamp,
                        arguments.old_level, arguments.new_level);
}

// The records the reset pass would take the prize level back from.
void show_records_at_prize_level(Console& console, const UserTable& table, std::int16_t old_level,
                                 std::int16_t new_level)
{
    constexpr int SHOWN = 20;
    int found = 0;
    for (int i = 0; i < table.record_count && new_level != 0; ++i) {
        if (record_seclvl(table.slots[i]) != new_level)
            continue;
        if (++found <= SHOWN) {
            char line[80];
            // The levels as numbers, so that levels given the wrong way round show.
            (void)std::snprintf(line, sizeof line, "\nUser # %d holds %d and would get %d back.", i, new_level,
                                old_level);
            console_write(console, line);
        }
    }
    if (found > SHOWN) {
        char line[64];
        (void)std::snprintf(line, sizeof line, "\n... and %d more.", found - SHOWN);
        console_write(console, line);
    }
}

// A night takes the prize level back from one record, last night's winner.
// From more, the levels were most likely typed the wrong way round, and the
// night would hand the prize to nearly every user: it stops before it writes
// anything, unless told that this is the night meant.
bool levels_look_right(Console& console, const UserTable& table, const Arguments& arguments)
{
    const int holding = records_to_take_back(table, arguments.new_level);
    if (holding <= 1 || arguments.force)
        return true;
    char message[320];
    (void)std::snprintf(message, sizeof message,
                        "\n%d records hold level %d, the prize level NEWSECLVL.\n"
                        "A night normally takes it back from one record: last night's winner.\n"
                        "Are the levels swapped? The night stopped and changed no level;\n"
                        "to run it as it is, give --force.\n",
                        holding, arguments.new_level);
    console_set_color(console, COLOR_ALARM);
    console_write(console, message);
    return false;
}

// The night's steps in their order, over the platform given: the system's,
// or for a dry run the one that writes nothing.
int walk_night(Platform& platform, Night& night, UserTable& table, const Arguments& arguments)
{
    if (!begin_night(platform, night.console))
        return EXIT_FILE_FAILURE;
    if (!backup_user_file(platform, night.console, NightStart{night.started, night.stamps.date}))
        return EXIT_FILE_FAILURE;
    if (!load_user_table(platform, night.console, table))
        return EXIT_FILE_FAILURE;
    if (!levels_look_right(night.console, table, arguments))
        return EXIT_STOPPED;
    if (!open_draw_log(platform, night.console, night.log))
        return EXIT_FILE_FAILURE;

    if (arguments.dry_run)
        show_records_at_prize_level(night.console, table, arguments.old_level, arguments.new_level);
    (void)reset_winner_level(night.console, table, arguments.old_level, arguments.new_level);
    const DrawResult result = draw_winner(night.console, table, arguments.old_level, arguments.new_level, night.rng);
    write_draw_line(night.log, night.stamps, result);

    char description[40];
    describe_night(night, arguments, description, sizeof description);
    if (!commit_night(platform, night.console, table, night.log, description))
        return EXIT_FILE_FAILURE;
    // Only now is the line in the log: a screen or a cron log that shows it
    // shows a night that happened.
    show_draw_line(night.console, night.log);
    return EXIT_COMPLETED;
}

// The same night over a platform that writes, creates, removes and locks
// nothing: its status is the night's.
int dry_run_night(Platform& platform, Night& night, UserTable& table, const Arguments& arguments)
{
    console_write(night.console, "\nA dry run: the night as it would go now. No file is written.");
    DryRunPlatform nothing_written(platform);
    const int status = walk_night(nothing_written, night, table, arguments);
    console_write(night.console, "\nA dry run: nothing was written.\n");
    return status;
}

}  // namespace

int end_run(Night& night, int status)
{
    console_finish(night.console);
    return status;
}

int run_night(std::span<const char* const> args, Platform& platform)
{
    Night night{};
    UserTable& table = night_table;
    std::memset(&table, 0, sizeof table);

    night.started = platform.clock_seconds();
    rng_seed(night.rng, seed_from_clock(static_cast<long long>(night.started)));
    night.stamps = take_stamps(platform);
    night.console = console_open(platform);
    if (answer_option(night.console, args))
        return end_run(night, EXIT_COMPLETED);

    console_clear(night.console);
    show_banner(night.console);
    Arguments arguments;
    if (!read_arguments(night.console, args, arguments))
        return end_run(night, EXIT_USAGE);
    const int status = arguments.dry_run ? dry_run_night(platform, night, table, arguments)
                                         : walk_night(platform, night, table, arguments);
    if (status == EXIT_COMPLETED)
        console_set_color(night.console, COLOR_NORMAL);
    return end_run(night, status);
}
