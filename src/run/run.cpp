#include "run/run.h"

#include <cstdio>
#include <cstring>

#include "draw/levels.h"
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

// What the journal names the night by: its stamps and its levels, and
// the last night's, where they are known.
NightNames describe_night(const Night& night, const Arguments& arguments, const LastDrawLine& last,
                          const LastNightLevels& remembered)
{
    NightNames names{};
    (void)std::snprintf(names.night, sizeof names.night, "%s %s %d %d", night.stamps.date_stamp,
                        night.stamps.time_stamp, arguments.old_level, arguments.new_level);
    if (remembered.known)
        (void)std::snprintf(names.before, sizeof names.before, "%s %s %d %d", last.date_stamp, last.time_stamp,
                            remembered.old_level, remembered.new_level);
    return names;
}

bool a_level_changed(const UserTable& table)
{
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i))
            return true;
    }
    return false;
}

int status_of_stop(const LockPatience& patience)
{
    return patience.gave_up ? EXIT_BUSY : EXIT_STOPPED;
}

// A night that stops before its rotation: the log it opened and the copy
// it made go, and nothing is left changed.
int stop_before_rotation(Platform& platform, Night& night, HeldCopy& held, int status)
{
    (void)close_draw_log(platform, night.log);  // nothing was written to it
    remove_draw_log_made_empty(platform, night.log.made);
    drop_held_copy(platform, held);
    return status;
}

// The night's steps in their order, over the platform given: the system's,
// or for a dry run the one that writes nothing. The backups move only once
// nothing but a failure of a file can stop the night, which moves them back:
// every wait for another program's lock comes before, and a night that does
// not land leaves every backup as it was. A night killed after its rotation
// leaves its record, by which the next run moves them back unless the night
// landed.
int walk_night(Platform& platform, Night& night, NightMemory& memory, const Arguments& arguments)
{
    UserTable& table = memory.table;
    LockPatience patience;
    patience.seconds = arguments.wait_seconds;
    bool carried_out = false;
    if (!begin_night(platform, night.console, memory.journal, patience, carried_out))
        return status_of_stop(patience);
    if (arguments.undo) {
        // The night that was stopped is the one the sysop sees last: only
        // it is undone now, never the night before it as well.
        if (carried_out) {
            (void)console_refuse(night.console,
                                 night.console.dry_run
                                     ? "\n--undo now would stop there: the night that was stopped would be put back, "
                                       "and nothing else undone. To undo the last night that landed, run prandel "
                                       "--undo again after that.\n"
                                     : "\n--undo stopped there: the night that was stopped is put back, and nothing "
                                       "else was undone. To undo the last night that landed, run prandel --undo "
                                       "again.\n");
            return EXIT_STOPPED;
        }
        const bool undone = undo_last_night(platform, night.console, memory.journal, patience, arguments.force);
        return undone ? EXIT_COMPLETED : status_of_stop(patience);
    }
    LastDrawLine last;
    read_last_draw_line(platform, last);
    const LastNightLevels remembered = levels_of_last_night(platform, memory.journal.text, last, memory.last_night);
    if (!first_night_today(night.console, last, night.stamps.date_stamp, arguments.again))
        return EXIT_COMPLETED;
    const NightStart start{night.started, night.stamps.date};
    HeldCopy held;
    if (!back_up_and_load(platform, night.console, start, table, memory.copy_check, held, patience))
        return status_of_stop(patience);
    show_levels_that_did_not_stick(night.console, table, memory.last_night, remembered);
    const TonightsLevels tonight{arguments.old_level, arguments.new_level, arguments.force};
    if (!levels_can_be_meant(night.console, table, tonight, LastNight{last.found, last.winner, remembered})) {
        drop_held_copy(platform, held);
        return EXIT_STOPPED;
    }
    if (!open_draw_log(platform, night.console, last, night.log))
        return stop_before_rotation(platform, night, held, EXIT_STOPPED);  // its open may have made the log

    if (arguments.dry_run || records_to_take_back(table, arguments.new_level) > 1)
        show_records_at_prize_level(night.console, table, tonight);
    (void)reset_winner_level(night.console, table, arguments.old_level, arguments.new_level);
    const DrawResult result = draw_winner(night.console, table, arguments.old_level, arguments.new_level, night.rng);
    write_draw_line(night.log, night.stamps.date_stamp, night.stamps.time_stamp, result);

    // Every record the night writes is locked from here to the commit.
    const int users = open_for_write_back(platform, night.console, table, patience);
    if (users == NO_FILE)
        return stop_before_rotation(platform, night, held, status_of_stop(patience));
    const NightNames names = describe_night(night, arguments, last, remembered);
    Rotation rotation;
    if (!rotate_backups(platform, night.console, held, start, names.night, rotation)) {
        (void)platform.file_close(users);  // nothing was written
        return stop_before_rotation(platform, night, held, EXIT_STOPPED);
    }

    const Commit commit = commit_night(platform, night.console, memory.journal, table, night.log, names, users);
    if (commit == NIGHT_NOT_LANDED) {
        (void)undo_rotation(platform, night.console, rotation);  // says so when it cannot
        remove_draw_log_made_empty(platform, night.log.made);
        return EXIT_STOPPED;
    }
    keep_rotation(platform, rotation);
    if (commit == NIGHT_LANDED_UNSURE)
        return EXIT_STOPPED;
    // Only now is the line in the log: a screen or a cron log that shows it
    // shows a night that happened.
    show_draw_line(night.console, night.log);
    if (!arguments.dry_run && a_level_changed(table))
        console_say(night.console, "To undo this night, run prandel --undo here.\n");
    return EXIT_COMPLETED;
}

// The same night over a platform that writes, creates, removes and locks
// nothing: its status is the night's.
int dry_run_night(Platform& platform, Night& night, NightMemory& memory, const Arguments& arguments)
{
    console_say(night.console, "\nA dry run: the night as it would go now. No file is written.");
    DryRunPlatform nothing_written(platform, memory.dry_run);
    night.console.dry_run = true;
    const int status = walk_night(nothing_written, night, memory, arguments);
    night.console.dry_run = false;
    if (status != EXIT_COMPLETED) {
        char stopped[96];
        (void)std::snprintf(stopped, sizeof stopped, "A night now would stop there too, with status %d.\n", status);
        console_say(night.console, stopped);
    }
    if (status == EXIT_COMPLETED && night.log.text_length != 0)
        console_say(night.console, "The draw depends on the second the night starts: a night a second later would "
                                   "most likely draw another user.\n");
    console_say(night.console, "\nA dry run: nothing was written.\n");
    return status;
}

}  // namespace

int end_run(Night& night, int status)
{
    console_finish(night.console);
    return status;
}

namespace {

int run_night_in(std::span<const char* const> args, Platform& platform, Night& night, NightMemory& memory)
{
    // Only the records a night loads are read: the rest of the table's
    // 126 KB need not be zeroed again for each night.
    memory.table.record_count = 0;
    memory.table.identity = FileIdentity{};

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
    const int status = arguments.dry_run ? dry_run_night(platform, night, memory, arguments)
                                         : walk_night(platform, night, memory, arguments);
    if (status == EXIT_COMPLETED)
        console_set_color(night.console, COLOR_NORMAL);
    return end_run(night, status);
}

}  // namespace

int run_night(std::span<const char* const> args, Platform& platform, FailureReason& shown)
{
    static NightMemory memory;  // the night's one block of memory, beside the stack rather than on it
    Night night{};
    const int status = run_night_in(args, platform, night, memory);
    shown = night.console.shown;
    return status;
}

int run_night(std::span<const char* const> args, Platform& platform)
{
    FailureReason shown;
    return run_night(args, platform, shown);
}
