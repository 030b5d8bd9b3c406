#include "run/arguments.h"

#include <cstddef>
#include <cstdio>
#include <cstring>


namespace {

// The usage a line is shown: the night's, or --undo's on a line that asks
// for --undo, so that what is wrong with it is not read as a want of levels.
enum Usage { NIGHT_USAGE, UNDO_USAGE };

void show_usage(Console& console, const char* what_is_wrong, Usage usage = NIGHT_USAGE)
{
    console_write(console, "\n\nImproper Syntax!\n");
    console_write(console, what_is_wrong);
    console_write(console, usage == UNDO_USAGE ? "\nUSAGE: PRANDEL --undo [--force] [--dry-run]\n"
                                               : "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\n");
    console_write(console, "Refer to the Documentation for proper usage.\n");
    console_write(console, "Try 'prandel --help'.\n");
}

// Appends text to out, as much of it as fits before the final NUL; size
// never passes the end, whatever snprintf would have written.
void append_bounded(char* out, std::size_t capacity, std::size_t& size, const char* text)
{
    for (; *text != '\0' && size + 1 < capacity; ++text)
        out[size++] = *text;
    out[size] = '\0';
}

// The argument as typed: control characters as \xNN so that nothing typed
// reaches a terminal or a cron log raw, and a long one cut short.
void escape_argument(const char* text, char* out, std::size_t capacity, std::size_t& size)
{
    constexpr std::size_t SHOWN = 40;
    std::size_t i = 0;
    for (; i < SHOWN && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char one[8] = {static_cast<char>(c), '\0'};
        if (c < 0x20 || c == 0x7F)
            (void)std::snprintf(one, sizeof one, "\\x%02X", c);  // 4 characters: it fits
        append_bounded(out, capacity, size, one);
    }
    if (text[i] != '\0')
        append_bounded(out, capacity, size, "...");
}

// The same in double quotes.
void quote_argument(const char* text, char* out, std::size_t capacity)
{
    std::size_t size = 0;
    out[0] = '\0';
    append_bounded(out, capacity, size, "\"");
    escape_argument(text, out, capacity, size);
    append_bounded(out, capacity, size, "\"");
}

constexpr std::size_t QUOTED_CAPACITY = 4 * 40 + 8;

// The usage texts with what is wrong: before, the argument quoted, after.
bool refuse_argument(Console& console, const char* before, const char* text, const char* after,
                     Usage usage = NIGHT_USAGE)
{
    char quoted[QUOTED_CAPACITY];
    quote_argument(text, quoted, sizeof quoted);
    char message[sizeof quoted + 160];
    (void)std::snprintf(message, sizeof message, "%s%s%s\n", before, quoted, after);
    show_usage(console, message, usage);
    return false;
}

bool refuse_level(Console& console, const char* name, const char* text, LevelParse parse)
{
    char before[16];
    (void)std::snprintf(before, sizeof before, "%s ", name);
    return refuse_argument(console, before, text,
                           parse == LEVEL_OUT_OF_RANGE ? " is not a level: levels go from -32768 to 65535."
                                                       : " is not a number.");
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

// The dashes a word processor or a web page puts where a - was typed
// (hyphen, non-breaking hyphen, figure dash, en and em dash, horizontal bar,
// minus sign, small and full-width hyphen-minus), as UTF-8: the length of
// the one text begins with, or 0. The bytes are read as UTF-8 whatever the
// locale says, since that is what a terminal pastes and what the Windows
// platform makes of its wide command line.
std::size_t other_dash_length(const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (bytes[0] == 0xE2 && bytes[1] == 0x80 && bytes[2] >= 0x90 && bytes[2] <= 0x95)
        return 3;  // U+2010 to U+2015
    if (bytes[0] == 0xE2 && bytes[1] == 0x88 && bytes[2] == 0x92)
        return 3;  // U+2212
    if (bytes[0] == 0xEF && bytes[1] == 0xB9 && bytes[2] == 0xA3)
        return 3;  // U+FE63
    if (bytes[0] == 0xEF && bytes[1] == 0xBC && bytes[2] == 0x8D)
        return 3;  // U+FF0D
    return 0;
}

// What looks like an option, and so must be one: --x; -x but for -5, a
// level; /x, the DOS and Windows way, on every system; and a word that
// begins with another dash. A word taken for a level instead would run a
// night that was never asked for.
bool looks_like_option(const char* arg)
{
    if (arg[0] == '-')
        return arg[1] < '0' || arg[1] > '9';
    return arg[0] == '/' || other_dash_length(arg) != 0;
}

bool is_help(const char* arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 ||
           std::strcmp(arg, "/?") == 0;
}

constexpr const char* OPTION_NAMES[] = {"dry-run", "force", "again", "undo", "wait", "help", "version"};
constexpr std::size_t LONGEST_OPTION_NAME = 7;
// Past this many edits a word is no misspelling of the name; a name of four
// letters spares one.
constexpr std::size_t MOST_EDITS = 2;

constexpr std::size_t edits_allowed(std::size_t name_length)
{
    return name_length >= 5 ? MOST_EDITS : 1;
}

// The fewest one-letter insertions, deletions, changes and swaps of two
// neighbours that make typed into name: a finger slips that way. Words far
// longer than every name are not measured: past MOST_EDITS they are nothing.
std::size_t edits_between(const char* typed, std::size_t typed_length, const char* name)
{
    const std::size_t name_length = std::strlen(name);
    constexpr std::size_t SIDE = LONGEST_OPTION_NAME + MOST_EDITS + 1;
    std::size_t d[SIDE][SIDE] = {};
    for (std::size_t i = 0; i <= typed_length; ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= name_length; ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= typed_length; ++i) {
        for (std::size_t j = 1; j <= name_length; ++j) {
            const std::size_t changed = d[i - 1][j - 1] + (typed[i - 1] == name[j - 1] ? 0U : 1U);
            std::size_t best = d[i - 1][j] + 1 < d[i][j - 1] + 1 ? d[i - 1][j] + 1 : d[i][j - 1] + 1;
            best = changed < best ? changed : best;
            if (i > 1 && j > 1 && typed[i - 1] == name[j - 2] && typed[i - 2] == name[j - 1] && d[i - 2][j - 2] + 1 < best)
                best = d[i - 2][j - 2] + 1;
            d[i][j] = best;
        }
    }
    return d[typed_length][name_length];
}

// The long option an option typed another way most likely meant (-dry-run,
// /dry-run, an em dash and force, --forse, --dryrun), or null: the name
// itself, or the one name clearly nearest, a few slips of the finger away.
const char* meant_option(const char* arg)
{
    const char* name = arg;
    for (;;) {
        const std::size_t dash = other_dash_length(name);
        if (dash != 0)
            name += dash;
        else if (*name == '-' || *name == '/')
            ++name;
        else
            break;
    }
    for (const char* known : OPTION_NAMES) {
        if (std::strcmp(name, known) == 0)
            return known;
    }
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > LONGEST_OPTION_NAME + MOST_EDITS)
        return nullptr;
    const char* nearest = nullptr;
    std::size_t fewest = MOST_EDITS + 1;
    bool tied = false;
    for (const char* known : OPTION_NAMES) {
        const std::size_t edits = edits_between(name, length, known);
        if (edits > edits_allowed(std::strlen(known)) || edits > fewest)
            continue;
        tied = edits == fewest;
        if (!tied)
            nearest = known;
        fewest = edits;
    }
    return tied ? nullptr : nearest;
}

bool refuse_option(Console& console, const char* arg, Usage usage)
{
    const char* meant = meant_option(arg);
    char after[96];
    if (other_dash_length(arg) != 0) {
        if (meant != nullptr)
            (void)std::snprintf(after, sizeof after,
                                " looks like an option typed with a dash that is not -.\nDid you mean --%s?", meant);
        else
            (void)std::snprintf(after, sizeof after, " looks like an option typed with a dash that is not -.");
        return refuse_argument(console, "", arg, after, usage);
    }
    if (meant != nullptr)
        (void)std::snprintf(after, sizeof after, ": did you mean --%s?", meant);
    else
        (void)std::snprintf(after, sizeof after, ".");
    return refuse_argument(console, "Unknown option ", arg, after, usage);
}

// One screen of 80 by 24, so that nothing of it scrolls away: the usage,
// a line an option, the statuses; the rest is in the manual page.
void show_help(Console& console)
{
    console_write(console,
                  "Usage: prandel [--dry-run] [--force] [--again] OLDSECLVL NEWSECLVL\n"
                  "       prandel --undo [--force] [--dry-run]\n"
                  "\n"
                  "Holds the nightly prize draw among the users of the BBS in the current\n"
                  "directory: gives last night's winner OLDSECLVL back and raises one user,\n"
                  "drawn at random, from OLDSECLVL to NEWSECLVL.\n"
                  "\n"
                  "  OLDSECLVL  the security level ordinary users hold, -32768 to 65535\n"
                  "  NEWSECLVL  the prize level, another number of that range\n"
                  "  --dry-run  show the night as it would go now, and write nothing\n"
                  "  --force    run a night whose levels cannot be meant; --undo what it can\n"
                  "  --again    run a second night on a day that already had one\n"
                  "  --undo     undo the last night that landed: its levels and its log line\n"
                  "  --wait S   wait up to S seconds (0 to 3600, else 5) for a lock on USERS.BBS\n"
                  "  --help     show this help and exit (also -h, -? and /?)\n"
                  "  --version  show the version and exit\n"
                  "Options may stand anywhere on the line; after a lone -- none is read.\n"
                  "\n"
                  "Exit status: 0 the night (or the undo) completed, or one already ran today;\n"
                  "1 it stopped, and the screen says why; 2 a usage error; 75 the board is busy\n"
                  "(USERS.BBS or a record locked past --wait): try again later.\n");
    console_write(console, console.platform->documentation_line());
}

// What --undo cannot go with: it undoes a night, so it neither takes levels
// nor runs a night of its own.
bool refuse_undo_with(Console& console, const char* first_level)
{
    if (first_level != nullptr)
        return refuse_argument(console, "--undo takes no levels, but ", first_level, " was given.", UNDO_USAGE);
    show_usage(console, "--undo and --again cannot go together.\n", UNDO_USAGE);
    return false;
}

// The words past the two levels are ignored, and the screen says which, so
// that a word meant for the night is seen not to have reached it.
void show_ignored(Console& console, std::span<const char* const> args)
{
    std::size_t levels = 0;
    bool options = true;
    bool any = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const char* arg = args.data()[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
            continue;
        }
        if (options && std::strcmp(arg, "--wait") == 0) {
            ++i;  // its seconds
            continue;
        }
        if ((options && looks_like_option(arg)) || levels++ < 2)
            continue;
        char shown[QUOTED_CAPACITY];
        std::size_t size = 0;
        shown[0] = '\0';
        escape_argument(arg, shown, sizeof shown, size);
        console_write(console, any ? ", " : "\nIgnored: ");
        console_write(console, shown);
        any = true;
    }
    if (any)
        console_write(console, "\n");
}

// The seconds of --wait: decimal digits alone, 0 to LOCK_WAIT_MOST_SECONDS.
bool parse_seconds(const char* text, int& seconds)
{
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > LOCK_WAIT_MOST_SECONDS)
            return false;
    }
    if (*text == '\0')
        return false;
    seconds = value;
    return true;
}

// --wait and the word after it, at index i of args.
bool read_wait(Console& console, std::span<const char* const> args, std::size_t& i, Arguments& arguments, Usage usage)
{
    if (i + 1 >= args.size()) {
        show_usage(console, "--wait needs a number of seconds.\n", usage);
        return false;
    }
    const char* text = args.data()[++i];
    if (parse_seconds(text, arguments.wait_seconds))
        return true;
    char after[64];
    (void)std::snprintf(after, sizeof after, " is not a number of seconds from 0 to %d.", LOCK_WAIT_MOST_SECONDS);
    return refuse_argument(console, "--wait ", text, after, usage);
}

}  // namespace

LevelParse parse_level(const char* text, std::int16_t& level)
{
    constexpr unsigned long HIGHEST = 65535;
    constexpr unsigned long LOWEST_NEGATED = 32768;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return LEVEL_NOT_A_NUMBER;
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= HIGHEST)  // past it the number is out of range however it goes on
            value = value * 10U + static_cast<unsigned long>(*p - '0');
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '\0')
        return LEVEL_NOT_A_NUMBER;
    if (value > (negative ? LOWEST_NEGATED : HIGHEST))
        return LEVEL_OUT_OF_RANGE;
    // The 16-bit pattern is the level: 65535 and -1 are the same one.
    auto pattern = static_cast<std::uint16_t>(value);
    if (negative)
        pattern = static_cast<std::uint16_t>(0U - pattern);
    level = static_cast<std::int16_t>(pattern);
    return LEVEL_PARSED;
}

bool answer_option(Console& console, std::span<const char* const> args)
{
    const char* const* given = args.data();  // a span's [] is a checked call in some distributions' builds
    for (std::size_t i = 1; i < args.size() && std::strcmp(given[i], "--") != 0; ++i) {
        if (is_help(given[i])) {
            show_help(console);
            return true;
        }
        if (std::strcmp(given[i], "--version") == 0) {
            console_write(console, "prandel " PRANDEL_VERSION "\nQuillmoor Version 1.0\n");
            return true;
        }
    }
    return false;
}

bool read_arguments(Console& console, std::span<const char* const> args, Arguments& arguments)
{
    // An option may come before the --undo it goes wrong with.
    Usage usage = NIGHT_USAGE;
    for (std::size_t i = 1; i < args.size() && std::strcmp(args.data()[i], "--") != 0; ++i) {
        if (std::strcmp(args.data()[i], "--undo") == 0)
            usage = UNDO_USAGE;
    }
    // An option is one wherever it stands, so that "prandel 10 20 --dry-run"
    // is a dry run and not a night; after a lone -- every argument is a
    // level text.
    const char* levels[2] = {};
    std::size_t given = 0;
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const char* arg = args.data()[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && looks_like_option(arg)) {
            if (std::strcmp(arg, "--dry-run") == 0)
                arguments.dry_run = true;
            else if (std::strcmp(arg, "--force") == 0)
                arguments.force = true;
            else if (std::strcmp(arg, "--again") == 0)
                arguments.again = true;
            else if (std::strcmp(arg, "--undo") == 0)
                arguments.undo = true;
            else if (std::strcmp(arg, "--wait") == 0) {
                if (!read_wait(console, args, i, arguments, usage))
                    return false;
            } else
                return refuse_option(console, arg, usage);
        } else if (given < 2) {
            levels[given++] = arg;
        }  // arguments past the two levels are ignored
    }
    if (arguments.undo) {
        if (given > 0 || arguments.again)
            return refuse_undo_with(console, given > 0 ? levels[0] : nullptr);
        return true;
    }
    if (given < 2) {
        show_usage(console, given == 0 ? "OLDSECLVL and NEWSECLVL are missing.\n" : "NEWSECLVL is missing.\n");
        return false;
    }
    arguments.old_text = levels[0];
    arguments.new_text = levels[1];
    std::int16_t old_level = 0;
    std::int16_t new_level = 0;
    const LevelParse old_parse = parse_level(arguments.old_text, old_level);
    if (old_parse != LEVEL_PARSED)
        return refuse_level(console, "OLDSECLVL", arguments.old_text, old_parse);
    const LevelParse new_parse = parse_level(arguments.new_text, new_level);
    if (new_parse != LEVEL_PARSED)
        return refuse_level(console, "NEWSECLVL", arguments.new_text, new_parse);
    if (old_level == new_level)
        return refuse_equal_levels(console, arguments.old_text, arguments.new_text);
    arguments.old_level = old_level;
    arguments.new_level = new_level;
    show_ignored(console, args);
    return true;
}
