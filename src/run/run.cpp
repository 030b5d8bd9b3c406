#include "run/run.h"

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

void show_usage(Console& console)
{
    console_write(console, "\n\nImproper Syntax!\n");
    console_write(console, "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n");
    console_write(console, "Refer to the Documentation for proper usage.\n");
}

}  // namespace

int end_run(Platform& platform, Night& night, int status)
{
    if (!close_draw_log(platform, night.console, night.log))
        status = EXIT_FILE_FAILURE;
    console_finish(night.console);
    return status;
}

int run_night(std::span<const char* const> args, Platform& platform)
{
    Night night{};  // zero-filled, the table's 126,400 bytes with it

    rng_seed(night.rng, seed_from_clock(static_cast<long long>(platform.clock_seconds())));
    night.stamps = take_stamps(platform);
    night.console = console_open(platform);

    console_clear(night.console);
    show_banner(night.console);
    if (args.size() < 3) {
        show_usage(night.console);
        return end_run(platform, night, EXIT_USAGE);
    }
    const std::int16_t old_level = parse_level(args[1]);
    const std::int16_t new_level = parse_level(args[2]);

    backup_user_file(platform, night.console);
    if (!load_user_table(platform, night.console, night.table))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    if (!open_draw_log(platform, night.console, night.log))
        return end_run(platform, night, EXIT_FILE_FAILURE);

    reset_winner_level(night.console, night.table, old_level, new_level);
    const DrawResult result = draw_winner(night.console, night.table, old_level, new_level, night.rng);
    write_draw_line(night.log, night.stamps, result);

    if (!write_user_table(platform, night.console, night.table))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    if (!close_draw_log(platform, night.console, night.log))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    console_set_color(night.console, COLOR_NORMAL);
    return end_run(platform, night, EXIT_COMPLETED);
}
