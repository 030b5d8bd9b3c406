#include "run/run.h"

#include <cstdio>
#include <cstring>
#include <optional>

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

void show_usage_lines(Console& console)
{
    console_write(console, "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n");
    console_write(console, "Refer to the Documentation for proper usage.\n");
}

void show_usage(Console& console)
{
    console_write(console, "\n\nImproper Syntax!\n");
    show_usage_lines(console);
}

// The argument as typed, quoted: control characters as \xNN so that nothing
// typed reaches a terminal or a cron log raw, and a long one cut short.
void quote_argument(const char* text, char* out, std::size_t capacity)
{
    constexpr std::size_t SHOWN = 40;
    std::size_t size = 0;
    out[size++] = '"';
    std::size_t i = 0;
    for (; i < SHOWN && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            size += static_cast<std::size_t>(std::snprintf(out + size, capacity - size, "\\x%02X", c));
        else
            out[size++] = static_cast<char>(c);
    }
    if (text[i] != '\0')
        size += static_cast<std::size_t>(std::snprintf(out + size, capacity - size, "..."));
    (void)std::snprintf(out + size, capacity - size, "\"");
}

void show_not_a_number(Console& console, const char* name, const char* text)
{
    char quoted[4 * 40 + 8];
    quote_argument(text, quoted, sizeof quoted);
    char message[sizeof quoted + 40];
    (void)std::snprintf(message, sizeof message, "%s %s is not a number.\n", name, quoted);
    console_write(console, "\n\nImproper Syntax!\n");
    console_write(console, message);
    show_usage_lines(console);
}

void show_help(Console& console)
{
    console_write(console,
                  "Usage: prandel OLDSECLVL NEWSECLVL\n"
                  "\n"
                  "Holds the nightly prize draw among the users of the BBS in the current\n"
                  "directory: gives last night's winner OLDSECLVL back and raises one user,\n"
                  "drawn at random, from OLDSECLVL to NEWSECLVL.\n"
                  "\n"
                  "  OLDSECLVL  the security level ordinary users hold, a number\n"
                  "  NEWSECLVL  the prize level, a number\n"
                  "  --help     show this help and exit\n"
                  "  --version  show the version and exit\n"
                  "\n"
                  "Files, in the current directory: USERS.BBS, users.bak, veskaro.log, prandel.jnl.\n"
                  "Exit status 0: the night completed; 1: a file failed; 2: a usage error.\n"
                  "See the manual page prandel(1).\n");
}

void show_version(Console& console)
{
    console_write(console, "prandel " PRANDEL_VERSION "\nQuillmoor Version 1.0\n");
}

// --help or --version as the first argument: answered before the screen is
// cleared, and no file is touched.
bool answer_option(Console& console, std::span<const char* const> args)
{
    if (args.size() < 2)
        return false;
    if (std::strcmp(args[1], "--help") == 0) {
        show_help(console);
        return true;
    }
    if (std::strcmp(args[1], "--version") == 0) {
        show_version(console);
        return true;
    }
    return false;
}

// Both levels, or false once the message for the first one that has no
// digit is shown.
bool read_levels(Console& console, const char* old_text, const char* new_text, std::int16_t& old_level,
                 std::int16_t& new_level)
{
    const std::optional<std::int16_t> old_parsed = parse_level(old_text);
    if (!old_parsed) {
        show_not_a_number(console, "OLDSECLVL", old_text);
        return false;
    }
    const std::optional<std::int16_t> new_parsed = parse_level(new_text);
    if (!new_parsed) {
        show_not_a_number(console, "NEWSECLVL", new_text);
        return false;
    }
    old_level = *old_parsed;
    new_level = *new_parsed;
    return true;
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
    Night night{};
    UserTable& table = night_table;
    std::memset(&table, 0, sizeof table);

    rng_seed(night.rng, seed_from_clock(static_cast<long long>(platform.clock_seconds())));
    night.stamps = take_stamps(platform);
    night.console = console_open(platform);
    if (answer_option(night.console, args))
        return end_run(platform, night, EXIT_COMPLETED);

    console_clear(night.console);
    show_banner(night.console);
    if (args.size() < 3) {
        show_usage(night.console);
        return end_run(platform, night, EXIT_USAGE);
    }
    std::int16_t old_level = 0;
    std::int16_t new_level = 0;
    if (!read_levels(night.console, args[1], args[2], old_level, new_level))
        return end_run(platform, night, EXIT_USAGE);

    if (!recover_user_file(platform, night.console))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    const bool backed_up = backup_user_file(platform, night.console);
    if (!load_user_table(platform, night.console, table))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    if (!backed_up) {
        show_backup_failure(night.console);
        return end_run(platform, night, EXIT_FILE_FAILURE);
    }
    if (!open_draw_log(platform, night.console, night.log))
        return end_run(platform, night, EXIT_FILE_FAILURE);

    reset_winner_level(night.console, table, old_level, new_level);
    const DrawResult result = draw_winner(night.console, table, old_level, new_level, night.rng);
    write_draw_line(night.log, night.stamps, result);
    show_draw_line(night.console, night.log);

    if (!write_user_table(platform, night.console, table))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    if (!close_draw_log(platform, night.console, night.log))
        return end_run(platform, night, EXIT_FILE_FAILURE);
    console_set_color(night.console, COLOR_NORMAL);
    return end_run(platform, night, EXIT_COMPLETED);
}
