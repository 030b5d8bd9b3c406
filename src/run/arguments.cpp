#include "run/arguments.h"

#include <cstdio>
#include <cstring>

#include "platform/target.h"

namespace {

void show_usage(Console& console, const char* what_is_wrong)
{
    console_write(console, "\n\nImproper Syntax!\n");
    console_write(console, what_is_wrong);
    console_write(console, "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n");
    console_write(console, "Refer to the Documentation for proper usage.\n");
    console_write(console, "Try 'prandel --help'.\n");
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

constexpr std::size_t QUOTED_CAPACITY = 4 * 40 + 8;

bool refuse_not_a_number(Console& console, const char* name, const char* text)
{
    char quoted[QUOTED_CAPACITY];
    quote_argument(text, quoted, sizeof quoted);
    char message[sizeof quoted + 40];
    (void)std::snprintf(message, sizeof message, "%s %s is not a number.\n", name, quoted);
    show_usage(console, message);
    return false;
}

// The same level twice takes the prize from every winner and gives it to
// nobody, or (reversed) to everybody: never what was meant.
bool refuse_equal_levels(Console& console, const char* old_text, const char* new_text)
{
    char old_quoted[QUOTED_CAPACITY];
    char new_quoted[QUOTED_CAPACITY];
    quote_argument(old_text, old_quoted, sizeof old_quoted);
    quote_argument(new_text, new_quoted, sizeof new_quoted);
    char message[2 * QUOTED_CAPACITY + 80];
    (void)std::snprintf(message, sizeof message, "OLDSECLVL %s and NEWSECLVL %s are the same level.\n", old_quoted,
                        new_quoted);
    show_usage(console, message);
    return false;
}

void show_help(Console& console)
{
    console_write(console,
                  "Usage: prandel [--dry-run] OLDSECLVL NEWSECLVL\n"
                  "\n"
                  "Holds the nightly prize draw among the users of the BBS in the current\n"
                  "directory: gives last night's winner OLDSECLVL back and raises one user,\n"
                  "drawn at random, from OLDSECLVL to NEWSECLVL.\n"
                  "\n"
                  "  OLDSECLVL  the security level ordinary users hold, a number\n"
                  "  NEWSECLVL  the prize level, a number other than OLDSECLVL\n"
                  "  --dry-run  show the night as it would go now, and write nothing\n"
                  "  --help     show this help and exit\n"
                  "  --version  show the version and exit\n"
                  "\n"
                  "Files, in the current directory: USERS.BBS, users.bak and users.b01 to\n"
                  "users.b07 (the backups, newest first), veskaro.log, prandel.jnl.\n"
                  "Exit status 0: the night completed; 1: a file failed, another night was\n"
                  "running, or USERS.BBS changed meanwhile; 2: a usage error.\n");
    console_write(console, DOCUMENTATION_LINE);
}

}  // namespace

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

bool answer_option(Console& console, std::span<const char* const> args)
{
    if (args.size() < 2)
        return false;
    if (std::strcmp(args[1], "--help") == 0) {
        show_help(console);
        return true;
    }
    if (std::strcmp(args[1], "--version") == 0) {
        console_write(console, "prandel " PRANDEL_VERSION "\nQuillmoor Version 1.0\n");
        return true;
    }
    return false;
}

bool read_arguments(Console& console, std::span<const char* const> args, Arguments& arguments)
{
    std::size_t first = 1;
    arguments.dry_run = args.size() > first && std::strcmp(args[first], "--dry-run") == 0;
    if (arguments.dry_run)
        ++first;
    const std::size_t given = args.size() > first ? args.size() - first : 0;
    if (given < 2) {
        show_usage(console, given == 0 ? "OLDSECLVL and NEWSECLVL are missing.\n" : "NEWSECLVL is missing.\n");
        return false;
    }
    arguments.old_text = args[first];
    arguments.new_text = args[first + 1];
    const std::optional<std::int16_t> old_level = parse_level(arguments.old_text);
    if (!old_level)
        return refuse_not_a_number(console, "OLDSECLVL", arguments.old_text);
    const std::optional<std::int16_t> new_level = parse_level(arguments.new_text);
    if (!new_level)
        return refuse_not_a_number(console, "NEWSECLVL", arguments.new_text);
    if (*old_level == *new_level)
        return refuse_equal_levels(console, arguments.old_text, arguments.new_text);
    arguments.old_level = *old_level;
    arguments.new_level = *new_level;
    return true;
}
