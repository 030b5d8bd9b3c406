#include "userfile/backup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "userfile/record_locks.h"

namespace {

constexpr auto RECORD_BYTES = static_cast<long long>(USER_RECORD_SIZE);

void spell(const char* name, bool capitals, char* spelt, std::size_t capacity)
{
    std::size_t i = 0;
    for (; name[i] != '\0' && i + 1 < capacity; ++i)
        spelt[i] = capitals ? static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))) : name[i];
    spelt[i] = '\0';
}

// The user file and its backup as the directory spells them, for messages.
struct SpeltNames {
    char user_file[NAME_CAPACITY];
    char backup[NAME_CAPACITY];
};

bool backups_in_capitals(Platform& platform);

SpeltNames spelt_names(Platform& platform)
{
    SpeltNames names{};
    platform.file_spelling(USER_FILE_NAME, names.user_file, sizeof names.user_file);
    spell(BACKUP_FILE_NAME, backups_in_capitals(platform), names.backup, sizeof names.backup);
    return names;
}

// A backup that failed: the old backups stay under their names, or, where a
// rotation could not be moved back, under the next ones'.
bool fail_backup(Platform& platform, Console& console, const char* name, const FailureReason& reason,
                 bool moved = false)
{
    const SpeltNames spelt = spelt_names(platform);
    char message[2 * NAME_CAPACITY + 160];
    const bool would = console.dry_run;
    const char* stopped = moved ? (would ? "a night now would stop and change no level"
                                         : "the night stopped and no level was changed")
                                : (would ? "a night now would stop and change nothing"
                                         : "the night stopped and nothing was changed");
    (void)std::snprintf(message, sizeof message,
                        moved ? "\nCould not back %s up to %s: %s;\nthe older backups had begun to move down a "
                                "generation.\n"
                              : "\nCould not back %s up to %s: %s.\n",
                        spelt.user_file, spelt.backup, stopped);
    console_set_color(console, COLOR_ALARM);
    console_say(console, message);
    console_write_reason(console, name, reason);
    return false;
}

// The user file, open for the copy and the load: -1, with its message
// shown, when it cannot be opened or holds no whole record, since a copy of
// that would replace the last good backup with nothing.
int open_worth_copying(Platform& platform, Console& console)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_READ);
    if (opened.file == NO_FILE) {
        show_cannot_read(console, opened.reason);
        return NO_FILE;
    }
    const Amount found = platform.file_length(opened.file);
    if (found.bytes >= RECORD_BYTES)
        return opened.file;
    (void)platform.file_close(opened.file);  // read only: nothing of ours to lose
    if (found.bytes < 0) {
        (void)fail_backup(platform, console, USER_FILE_NAME, found.reason);  // shown; the night stops
        return NO_FILE;
    }
    const SpeltNames spelt = spelt_names(platform);
    char message[2 * NAME_CAPACITY + 120];
    if (platform.file_kind(BACKUP_FILE_NAME).kind == NAME_NONE)
        (void)std::snprintf(message, sizeof message,
                            console.dry_run ? "\n%s holds no whole record: a night now would stop, and make no "
                                              "backup.\n"
                                            : "\n%s holds no whole record: the night stopped, and no backup was "
                                              "made.\n",
                            spelt.user_file);
    else
        (void)std::snprintf(message, sizeof message,
                            console.dry_run
                                ? "\n%s holds no whole record: a night now would stop, and %s would be kept as it "
                                  "was.\n"
                                : "\n%s holds no whole record: the night stopped, and %s is kept as it was.\n",
                            spelt.user_file, spelt.backup);
    console_set_color(console, COLOR_ALARM);
    console_say(console, message);
    return NO_FILE;
}

enum CopyCheck { COPY_AS_LOADED, COPY_OTHER, COPY_FAILED };

// Whether the held copy is the user file as the load found it: its length,
// and the bytes of every record loaded. why says how it differs.
CopyCheck copy_as_loaded(Platform& platform, int file, const UserTable& table, const UserFileRead& read,
                         CopyCheckChunk& chunk, FailureReason& why)
{
    const Amount length = platform.file_length(file);
    if (length.bytes < 0) {
        why = length.reason;
        return COPY_FAILED;
    }
    if (length.bytes != read.length) {
        char text[96];
        (void)std::snprintf(text, sizeof text, "the copy has %lld bytes of %lld", length.bytes, read.length);
        why = reason_in_words("copy_as_loaded", USER_FILE_NAME, text);
        return COPY_OTHER;
    }
    for (int first = 0; first < table.record_count; first += COPY_CHECK_CHUNK) {
        const int records = table.record_count - first < COPY_CHECK_CHUNK ? table.record_count - first : COPY_CHECK_CHUNK;
        const auto bytes = static_cast<std::size_t>(records) * USER_RECORD_SIZE;
        const Amount got = platform.file_read_at(file, first * RECORD_BYTES, chunk.records, bytes);
        if (got.bytes < 0) {
            why = got.reason;
            return COPY_FAILED;
        }
        if (got.bytes != static_cast<long long>(bytes) || std::memcmp(chunk.records, &table.slots[first], bytes) != 0) {
            why = reason_in_words("copy_as_loaded", USER_FILE_NAME, "the copy is not USERS.BBS as it was loaded");
            return COPY_OTHER;
        }
    }
    return COPY_AS_LOADED;
}

// One copy through the interpreter into the emptied held file. A copy that
// fails says why in plain words: most often the disk is full.
bool copy_once(Platform& platform, Console& console, int users, const HeldCopy& held)
{
    const Done emptied = platform.file_truncate(held.file, 0);
    if (!emptied.ok)
        return fail_backup(platform, console, ".", emptied.reason);
    console_end_row_for_other_output(console);
    const Copied copied = platform.copy_into_held(users, USER_FILE_NAME, held.file);
    if (copied.status == 0)
        return true;
    if (copied.status < 0)  // none ran: COPY_REFUSED, or no interpreter
        return fail_backup(platform, console, USER_FILE_NAME, copied.reason);
    const Amount needed = platform.file_length(users);
    const Amount room = platform.disk_free_bytes();
    if (needed.bytes >= 0 && room.bytes >= 0 && room.bytes < needed.bytes)
        return fail_backup(platform, console, ".",
                           reason_in_words("copy_once", ".", "the disk is full: there is no room for the copy"));
    return fail_backup(platform, console, USER_FILE_NAME,
                       reason_in_words("copy_once", USER_FILE_NAME, "the copy did not finish"));
}

// Copies and loads until the copy is the file as loaded: a BBS that signs
// a user up or packs the file during the copy spoils it, and the next try
// most likely finds it at rest.
bool copy_and_load(Platform& platform, Console& console, int users, const HeldCopy& held, UserTable& table,
                   CopyCheckChunk& chunk, UserFileRead& read)
{
    FailureReason why{};
    for (int attempt = 1; attempt <= BACKUP_COPY_TRIES; ++attempt) {
        if (attempt > 1)
            console_say(console, "\nUSERS.BBS changed while it was copied: copying it again.");
        if (!copy_once(platform, console, users, held))
            return false;
        const Done loaded = read_user_table(platform, users, table, read);
        if (!loaded.ok) {
            show_read_failure(console, loaded.reason);
            return false;
        }
        switch (copy_as_loaded(platform, held.file, table, read, chunk, why)) {
        case COPY_AS_LOADED:
            return true;
        case COPY_FAILED:
            return fail_backup(platform, console, USER_FILE_NAME, why);
        case COPY_OTHER:
            break;
        }
    }
    return fail_backup(platform, console, USER_FILE_NAME, why);
}

enum Spelling { SPELT_NOWHERE, SPELT_SMALL, SPELT_CAPITALS };

// How the directory spells a name (given in small letters): a name that is
// not there is given back as asked for, in either spelling.
Spelling spelling_here(Platform& platform, const char* name)
{
    char capitals[NAME_CAPACITY];
    spell(name, true, capitals, sizeof capitals);
    char found[NAME_CAPACITY];
    platform.file_spelling(name, found, sizeof found);
    if (std::strcmp(found, capitals) == 0)
        return SPELT_CAPITALS;
    if (std::strcmp(found, name) != 0)
        return SPELT_SMALL;  // in mixed letters: not all capitals
    platform.file_spelling(capitals, found, sizeof found);
    return std::strcmp(found, capitals) == 0 ? SPELT_NOWHERE : SPELT_SMALL;
}

// A directory copied from DOS spells its files in capitals. A new backup
// name (one that fills a gap, or the first) is spelt as the backups there
// already are, so that they all read alike whatever the user file is
// called since; with no backup yet, as the user file.
bool backups_in_capitals(Platform& platform)
{
    Spelling spelling = spelling_here(platform, BACKUP_FILE_NAME);
    for (int i = 0; spelling == SPELT_NOWHERE && i < BACKUP_GENERATION_COUNT; ++i)
        spelling = spelling_here(platform, BACKUP_GENERATIONS[i]);
    if (spelling == SPELT_NOWHERE)
        spelling = spelling_here(platform, USER_FILE_NAME);
    return spelling == SPELT_CAPITALS;
}

// Whether users.bak was made on the night's own day: a re-run then keeps
// the generations where they are.
bool backed_up_today(Platform& platform, const NightStart& start)
{
    LocalTime made{};
    return platform.file_modified(BACKUP_FILE_NAME, made).ok && made.year == start.local.year &&
           made.month == start.local.month && made.day == start.local.day;
}

// The names of the rotation in their order: the copy, users.bak, on a new
// day the generations, and the oldest's parking place.
void name_rotation(Platform& platform, const HeldCopy& held, const NightStart& start, Rotation& rotation)
{
    const bool capitals = backups_in_capitals(platform);
    rotation.count = 0;
    (void)std::snprintf(rotation.names[rotation.count++], BACKUP_NAME_CAPACITY, "%s", held.name);
    spell(BACKUP_FILE_NAME, capitals, rotation.names[rotation.count++], BACKUP_NAME_CAPACITY);
    if (!backed_up_today(platform, start)) {
        for (const char* generation : BACKUP_GENERATIONS)
            spell(generation, capitals, rotation.names[rotation.count++], BACKUP_NAME_CAPACITY);
    }
    (void)std::snprintf(rotation.names[rotation.count++], BACKUP_NAME_CAPACITY, "%s", BACKUP_LEAVING_NAME);
}

// Only the copy, users.bak and the oldest's parking place: a night re-run
// on the day of users.bak names no generation.
constexpr int SAME_DAY_NAMES = 3;

// Appends words and a name to a message, as much as fits.
void append_words(char* message, std::size_t capacity, const char* words, const char* name)
{
    const std::size_t size = std::strlen(message);
    (void)std::snprintf(message + size, capacity - size, "%s%s", words, name);
}

// What a dry run's night would do with the backups, in the names it gives
// them: the older ones that move down a day, up to the first one missing,
// and the oldest that goes; or users.bak alone replaced on a re-run.
void say_rotation(Console& console, const Rotation& rotation)
{
    const char* const backup = rotation.names[1];
    char message[4 * BACKUP_NAME_CAPACITY + 240];
    // names[1] to names[reached - 1] move down into the name after each; the
    // last name is the parking place, from which the oldest goes.
    const int reached = rotation.reached;
    if (reached < 2) {
        (void)std::snprintf(message, sizeof message,
                            "\nThere is no %s yet: a night now would make it, and no older backup would move.\n",
                            backup);
    } else if (rotation.count == SAME_DAY_NAMES) {
        (void)std::snprintf(message, sizeof message,
                            "\n%s was made today: a night now would replace it alone, and the older backups would "
                            "stay where they are.\n",
                            backup);
    } else {
        const int filled = rotation.parked ? reached - 1 : reached;  // the lowest generation filled
        (void)std::snprintf(message, sizeof message,
                            "\nOn the first night of a day the older backups move down one day: a night now would "
                            "move %s to %s",
                            backup, rotation.names[2]);
        if (filled >= 3) {
            append_words(message, sizeof message, filled == 3 ? " and " : ", and so on down to ",
                         rotation.names[filled - 1]);
            append_words(message, sizeof message, " to ", rotation.names[filled]);
        }
        if (rotation.parked)
            append_words(message, sizeof message, ", and remove the old ", rotation.names[reached - 1]);
        append_words(message, sizeof message, ".\n", "");
    }
    console_say(console, message);
}

FailureReason not_the_copy(const char* name)
{
    return reason_in_words("rotate_names", name, "no longer the file the night opened");
}

// Whether the name is still the held copy, closed since: the same file,
// not a link to it nor anything put in its place. Not ok, with the system's
// reason when the system could not tell; else with not_the_copy: a name
// not there, or one the platform itself refused (not a regular file), is
// not the copy.
Done names_the_copy(Platform& platform, const char* name, const FileIdentity& copy)
{
    FileIdentity named{};
    const Done identified = platform.file_name_identity(name, named);
    if (identified.ok && copy.number != 0 && named == copy)
        return {true, {}};
    const bool told = identified.ok || identified.reason.missing ||
                      std::strcmp(identified.reason.call, "file_name_identity") == 0;
    return {false, told ? not_the_copy(name) : identified.reason};
}

// Moves names[first] to names[last] back up one place each, the highest
// first, each into the name the one before it left free: false when one
// cannot move, which stops the rest.
bool move_back(Platform& platform, const Rotation& rotation, const bool present[], int first, int last)
{
    for (int i = first; i < last; ++i) {
        if (present[i] && !platform.file_rename(rotation.names[i + 1], rotation.names[i], RENAME_NEVER_REPLACING).ok)
            return false;
    }
    return true;
}

// The record of a rotation, in plain text for the operator:
//
//   prandel rotation 1: backups a night moves down; unless it lands, the next run moves them back
//   night 03/05/00 09:05:07 10 20
//   copy NUMBER
//   name users.bak
//   ...
//   end
//
// copy is the file number of the night's copy; the names are those the
// rotation moves down, users.bak first, down to the one it moves into last.
constexpr char RECORD_HEAD[] =
    "prandel rotation 1: backups a night moves down; unless it lands, the next run moves them back";
constexpr std::size_t RECORD_CAPACITY = sizeof RECORD_HEAD + 64 + ROTATION_NAMES * (BACKUP_NAME_CAPACITY + 8) + 8;

// Appends a line to the record's text: false when it does not fit.
bool record_line(char* text, std::size_t& size, const char* words, const char* value)
{
    const int length = std::snprintf(text + size, RECORD_CAPACITY - size, "%s%s\n", words, value);
    if (length < 0 || static_cast<std::size_t>(length) >= RECORD_CAPACITY - size)
        return false;
    size += static_cast<std::size_t>(length);
    return true;
}

// Made new and on the disk with its directory entry before the first
// rename: a kill or a power cut after it finds it.
Done record_rotation(Platform& platform, const Rotation& rotation, int last, unsigned long long copy)
{
    char text[RECORD_CAPACITY];
    std::size_t size = 0;
    char number[24];
    (void)std::snprintf(number, sizeof number, "%llu", copy);
    bool fits = record_line(text, size, RECORD_HEAD, "") && record_line(text, size, "night ", rotation.night) &&
                record_line(text, size, "copy ", number);
    for (int i = 1; fits && i <= last; ++i)
        fits = record_line(text, size, "name ", rotation.names[i]);
    if (!fits || !record_line(text, size, "end", ""))
        return {false, reason_in_words("record_rotation", ROTATION_RECORD_NAME, "the record does not fit its room")};
    const Opened opened = platform.file_open(ROTATION_RECORD_NAME, FILE_CREATE_NEW);
    if (opened.file == NO_FILE)
        return {false, opened.reason};  // and whatever has that name is not ours to remove
    Done done = platform.file_write(opened.file, text, size);
    if (done.ok)
        done = platform.file_sync(opened.file);
    done = close_after(platform, opened.file, done);
    if (done.ok)
        done = platform.file_sync_directory();
    if (!done.ok)
        (void)platform.file_remove(ROTATION_RECORD_NAME);  // nothing moved: a later night removes it if this cannot
    return done;
}

// Whether a name in a record is one the rotation moves: a backup's, in
// either spelling, or the parked oldest's. Nothing else is ever renamed by
// a record, whoever wrote it.
bool a_rotation_name(const char* name)
{
    const auto alike = [name](const char* known) {
        std::size_t i = 0;
        for (; known[i] != '\0' && name[i] != '\0'; ++i) {
            if (std::tolower(static_cast<unsigned char>(name[i])) != known[i])
                return false;
        }
        return known[i] == name[i];
    };
    if (std::strcmp(name, BACKUP_LEAVING_NAME) == 0 || alike(BACKUP_FILE_NAME))
        return true;
    for (const char* generation : BACKUP_GENERATIONS) {
        if (alike(generation))
            return true;
    }
    return false;
}

enum RecordParse { RECORD_PARSED, RECORD_UNFINISHED, RECORD_DAMAGED };

// One line of the text from at: its words after prefix, without the line
// end. False when there is no whole line there or it does not start so.
bool next_line(const char* text, std::size_t size, std::size_t& at, const char* prefix, char* value,
               std::size_t capacity, bool& whole)
{
    const char* end = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    whole = end != nullptr;
    if (!whole)
        return false;
    std::size_t length = static_cast<std::size_t>(end - (text + at));
    const std::size_t line_start = at;
    at += length + 1;
    if (length > 0 && text[line_start + length - 1] == '\r')
        --length;
    const std::size_t prefix_length = std::strlen(prefix);
    if (length < prefix_length || std::memcmp(text + line_start, prefix, prefix_length) != 0 ||
        length - prefix_length >= capacity)
        return false;
    std::memcpy(value, text + line_start + prefix_length, length - prefix_length);
    value[length - prefix_length] = '\0';
    return true;
}

RecordParse parse_rotation_record(const char* text, std::size_t size, RecordedRotation& rotation)
{
    std::size_t at = 0;
    bool whole = true;
    char value[BACKUP_NAME_CAPACITY + 64];
    char copy[32];
    if (!next_line(text, size, at, RECORD_HEAD, value, sizeof value, whole) || value[0] != '\0' ||
        !next_line(text, size, at, "night ", rotation.night, sizeof rotation.night, whole) ||
        !next_line(text, size, at, "copy ", copy, sizeof copy, whole))
        return whole ? RECORD_DAMAGED : RECORD_UNFINISHED;
    char* copy_end = nullptr;
    rotation.copy = std::strtoull(copy, &copy_end, 10);
    if (copy[0] < '0' || copy[0] > '9' || *copy_end != '\0')
        return RECORD_DAMAGED;
    rotation.count = 0;
    for (;;) {
        const std::size_t line = at;
        if (next_line(text, size, at, "end", value, sizeof value, whole) && value[0] == '\0')
            break;
        if (!whole)
            return RECORD_UNFINISHED;
        at = line;
        if (rotation.count == ROTATION_NAMES - 1 ||
            !next_line(text, size, at, "name ", rotation.names[rotation.count], BACKUP_NAME_CAPACITY, whole) ||
            !a_rotation_name(rotation.names[rotation.count]))
            return RECORD_DAMAGED;
        ++rotation.count;
    }
    // Nothing may follow but a power cut's zeros, which never come after an end.
    return rotation.count >= 1 && at == size ? RECORD_PARSED : RECORD_DAMAGED;
}

// The record of a rotation that is over, by a failure moved back or by the
// night landed.
void remove_record(Platform& platform, const Rotation& rotation)
{
    if (rotation.night[0] != '\0')
        (void)platform.file_remove(ROTATION_RECORD_NAME);  // a later run settles it if this cannot
}

}  // namespace

bool back_up_and_load(Platform& platform, Console& console, const NightStart& start, UserTable& table,
                      CopyCheckChunk& chunk, HeldCopy& held, LockPatience& patience)
{
    if (console.dry_run) {
        const SpeltNames spelt = spelt_names(platform);
        char line[NAME_CAPACITY + 64];
        (void)std::snprintf(line, sizeof line, "\nA night now would back USERS.BBS up to %s ...", spelt.backup);
        console_write(console, line);
    } else {
        console_write(console, "\nMaking Backup of USERS.BBS ...");
    }
    const int users = open_worth_copying(platform, console);
    if (users == NO_FILE)
        return false;
    // Held until the load is done: a BBS that packs under its own lock waits
    // for the copy, or the copy for it.
    if (!lock_user_file_for_reading(platform, console, users, patience)) {
        (void)platform.file_close(users);  // read only
        return false;
    }
    const Opened made = platform.file_create_temp(BACKUP_COPY_PATTERN, held.name, sizeof held.name);
    if (made.file == NO_FILE) {
        (void)platform.file_close(users);  // read only
        return fail_backup(platform, console, ".", made.reason);  // the directory the copy could not be made in
    }
    held.file = made.file;
    UserFileRead read;
    bool done = copy_and_load(platform, console, users, held, table, chunk, read);
    (void)platform.file_close(users);  // read only: nothing of ours to lose, and the shared lock goes
    if (done) {
        // Its date tells a later night whether it was made that day.
        Done kept = platform.file_stamp(held.file, start.seconds);
        if (kept.ok)
            kept = platform.file_sync(held.file);
        if (!kept.ok)
            done = fail_backup(platform, console, ".", kept.reason);
    }
    if (!done) {
        drop_held_copy(platform, held);
        return false;
    }
    show_user_table(platform, console, table, read);
    return true;
}

void drop_held_copy(Platform& platform, HeldCopy& held)
{
    if (held.file == NO_FILE)
        return;
    (void)platform.file_close(held.file);  // the night stops and says so
    (void)platform.file_remove(held.name);  // a later night removes it if this cannot
    held.file = NO_FILE;
}

Done rotate_names(Platform& platform, Rotation& rotation, int held, int& failed, bool& moved)
{
    failed = -1;
    moved = false;
    rotation.reached = 0;
    rotation.parked = false;
    // Windows holds the name of a file while it is open: the copy is closed
    // to move (it was synced), and is known after by its identity.
    FileIdentity copy{};
    if (held != NO_FILE) {
        const Done identified = platform.file_identity(held, copy);
        (void)platform.file_close(held);  // synced: nothing of it is lost by the close
        if (!identified.ok) {
            failed = 0;
            return identified;
        }
    }
    const int count = rotation.count;
    if (count < 2 || count > ROTATION_NAMES)
        return {false, reason_in_words("rotate_names", rotation.count > 0 ? rotation.names[0] : "", "too many names")};
    // Every name looked at once, and none a directory, before anything moves.
    bool present[ROTATION_NAMES] = {};
    for (int i = 0; i < count; ++i) {
        const Named name = platform.file_kind(rotation.names[i]);
        present[i] = name.kind != NAME_NONE;
        if (name.kind == NAME_UNKNOWN || name.kind == NAME_DIRECTORY) {
            failed = i;
            if (name.kind == NAME_UNKNOWN)
                return {false, name.reason};
            return {false, reason_in_words("rotate_names", rotation.names[i], "a directory, not a file")};
        }
    }
    if (held != NO_FILE) {
        const Done still = present[0] ? names_the_copy(platform, rotation.names[0], copy)
                                      : Done{false, not_the_copy(rotation.names[0])};
        if (!still.ok) {
            failed = 0;
            return still;
        }
    }
    // A name not there ends the rotation: those before it move down into it,
    // and those after it stay. That is where a rotation that was killed
    // stopped, and so the next one finishes it and loses nothing.
    int last = 1;
    while (last < count - 1 && present[last])
        ++last;
    rotation.reached = last;
    rotation.parked = last == count - 1;
    // On the disk before anything moves: whatever ends the night from here
    // on, the next run finds what moved, and moves it back unless the night
    // landed.
    if (rotation.night[0] != '\0') {
        const Done recorded = record_rotation(platform, rotation, last, copy.number);
        if (!recorded.ok) {
            failed = -1;
            return recorded;
        }
    }
    // The last name is the program's own, where the oldest waits to go: one
    // a killed night left there is removed first.
    if (present[count - 1]) {
        const Done removed = platform.file_remove(rotation.names[count - 1]);
        if (!removed.ok) {
            failed = count - 1;
            remove_record(platform, rotation);
            return removed;
        }
    }
    // A signal that ends the night waits for the renames: a rotation cut
    // short would leave a gap, and the whole copy that was to fill it would
    // be removed. Each rename goes into a name the one before left free, and
    // never replaces a name that appeared there since the look, so nothing
    // is lost until all have moved; a rotation that cannot finish is moved
    // back whole, and a cause that stays (an immutable backup) costs nothing.
    platform.hold_interrupts();
    int lowest_moved = last;
    Done done{true, {}};
    for (int i = last - 1; i >= 0 && done.ok; --i) {
        if (!present[i])
            continue;
        done = platform.file_rename(rotation.names[i], rotation.names[i + 1], RENAME_NEVER_REPLACING);
        if (!done.ok) {
            // What came into the way since the look, when the reason names it.
            failed = std::strcmp(done.reason.name, rotation.names[i + 1]) == 0 ? i + 1 : i;
            break;
        }
        lowest_moved = i;
        // The held copy is kept only if the name was still that file when it
        // moved: what someone put in its place goes back.
        if (i == 0 && held != NO_FILE) {
            done = names_the_copy(platform, rotation.names[1], copy);
            if (!done.ok)
                failed = 0;
        }
    }
    // Ctrl-C or a signal that came meanwhile ends the night as soon as
    // they are released: the backups go back first, as for a failure, and
    // the copy with them, rather than wait for the next run.
    const bool interrupted = done.ok && platform.interrupt_waiting();
    if (interrupted)
        done = {false, reason_in_words("rotate_names", ".", "interrupted")};
    // The oldest waits in the last name until the night has landed.
    moved = done.ok || !move_back(platform, rotation, present, lowest_moved, last);
    if (!moved)
        remove_record(platform, rotation);
    if (interrupted && !moved)
        (void)platform.file_remove(rotation.names[0]);  // the copy; a later night removes it if this cannot
    platform.release_interrupts();
    return done;
}

bool rotate_backups(Platform& platform, Console& console, HeldCopy& held, const NightStart& start,
                    const char* night, Rotation& rotation)
{
    name_rotation(platform, held, start, rotation);
    (void)std::snprintf(rotation.night, sizeof rotation.night, "%s", night);
    int failed = 0;
    bool moved = false;
    const int file = held.file;
    held.file = NO_FILE;  // closed by the rotation, whatever it does
    const Done rotated = rotate_names(platform, rotation, file, failed, moved);
    if (!rotated.ok) {
        (void)platform.file_remove(held.name);  // the night stops and says so either way; a later night removes it
        return fail_backup(platform, console,
                           failed >= 0 && failed < rotation.count ? rotation.names[failed] : ROTATION_RECORD_NAME,
                           rotated.reason, moved);
    }
    const Done synced = platform.file_sync_directory();
    if (synced.ok) {
        if (console.dry_run)
            say_rotation(console, rotation);
        return true;
    }
    (void)undo_rotation(platform, console, rotation);  // says so when it cannot
    return fail_backup(platform, console, ".", synced.reason);
}

void keep_rotation(Platform& platform, const Rotation& rotation)
{
    // The oldest first: a record still there after a kill between the two
    // finds the night landed, and removes the oldest if it is still there.
    if (rotation.parked)
        (void)platform.file_remove(BACKUP_LEAVING_NAME);  // the week's oldest; a later night removes it if this cannot
    remove_record(platform, rotation);
}

bool undo_rotation(Platform& platform, Console& console, const Rotation& rotation)
{
    const char* message = "\nThe backups could not all be moved back to their names.\n";
    Done done = platform.file_remove(rotation.names[1]);  // the night's copy
    if (!done.ok)
        return console_refuse(console, message, rotation.names[1], done.reason);
    for (int i = 1; i < rotation.reached; ++i) {
        done = platform.file_rename(rotation.names[i + 1], rotation.names[i], RENAME_REPLACING);
        if (!done.ok)
            return console_refuse(console, message, rotation.names[i + 1], done.reason);
    }
    done = platform.file_sync_directory();
    if (!done.ok)
        return console_refuse(console, message, ".", done.reason);
    remove_record(platform, rotation);
    return true;
}

RotationRecordFound read_rotation_record(Platform& platform, RecordedRotation& rotation, FailureReason& why)
{
    // Of this user's own, which no one else may write: a record renames files.
    const Opened opened = platform.file_open(ROTATION_RECORD_NAME, FILE_READ_OWN);
    if (opened.file == NO_FILE) {
        why = opened.reason;
        return opened.reason.missing ? ROTATION_RECORD_NONE : ROTATION_RECORD_REFUSED;
    }
    char text[RECORD_CAPACITY + 1];
    const Amount read = platform.file_read(opened.file, text, sizeof text);
    (void)platform.file_close(opened.file);  // read only
    if (read.bytes < 0) {
        why = read.reason;
        return ROTATION_RECORD_REFUSED;
    }
    switch (read.bytes > static_cast<long long>(RECORD_CAPACITY)
                ? RECORD_DAMAGED
                : parse_rotation_record(text, static_cast<std::size_t>(read.bytes), rotation)) {
    case RECORD_PARSED:
        return ROTATION_RECORD_READ;
    case RECORD_UNFINISHED: {
        // Synced whole before the first rename: without its end, nothing moved.
        const Done removed = platform.file_remove(ROTATION_RECORD_NAME);
        if (removed.ok)
            return ROTATION_RECORD_NONE;
        why = removed.reason;
        return ROTATION_RECORD_REFUSED;
    }
    case RECORD_DAMAGED:
        break;
    }
    why = reason_in_words("read_rotation_record", ROTATION_RECORD_NAME, "not a record this program wrote, or damaged");
    return ROTATION_RECORD_REFUSED;
}

namespace {

// The record of a settled rotation goes: one that stays would keep the
// night from recording its own.
bool end_record(Platform& platform, Console& console)
{
    const Done removed = platform.file_remove(ROTATION_RECORD_NAME);
    return removed.ok || console_refuse(console,
                                        console.dry_run
                                            ? "\nprandel.rot, the record of a stopped night's backups, could not be "
                                              "removed: a night now would stop.\n"
                                            : "\nprandel.rot, the record of a stopped night's backups, could not be "
                                              "removed: the night stopped.\n",
                                        ROTATION_RECORD_NAME, removed.reason);
}

}  // namespace

bool settle_rotation(Platform& platform, Console& console, const RecordedRotation& rotation, bool landed)
{
    const char* message =
        console.dry_run ? "\nThe backups a stopped night had moved could not all be moved back: a night now would "
                          "stop.\n"
                        : "\nThe backups a stopped night had moved could not all be moved back: the night stopped.\n";
    const int count = rotation.count;
    if (landed) {
        if (std::strcmp(rotation.names[count - 1], BACKUP_LEAVING_NAME) == 0)
            (void)platform.file_remove(BACKUP_LEAVING_NAME);  // gone already, or a later night removes it
        return end_record(platform, console);
    }
    // Each rename of the rotation moved the one free name up a place, from
    // the last: the first name not there is where the kill stopped it, and
    // those below it move back up. None free: the copy had become users.bak.
    int free_name = count;
    for (int i = 0; i < count && free_name == count; ++i) {
        const Named name = platform.file_kind(rotation.names[i]);
        if (name.kind == NAME_UNKNOWN || name.kind == NAME_DIRECTORY)
            return console_refuse(console, message, rotation.names[i],
                                  name.kind == NAME_UNKNOWN
                                      ? name.reason
                                      : reason_in_words("settle_rotation", rotation.names[i], "a directory, not a file"));
        if (name.kind == NAME_NONE)
            free_name = i;
    }
    if (free_name == count) {
        FileIdentity named{};
        // The night's copy, by its number (a reboot may number the disk anew);
        // anything else there was put there since, and the backups stay.
        if (!platform.file_name_identity(rotation.names[0], named).ok || named.number != rotation.copy)
            return end_record(platform, console);
        const Done removed = platform.file_remove(rotation.names[0]);
        if (!removed.ok)
            return console_refuse(console, message, rotation.names[0], removed.reason);
        free_name = 0;
    }
    const bool moving = free_name < count - 1;
    for (int i = free_name; i < count - 1; ++i) {
        const Done done = platform.file_rename(rotation.names[i + 1], rotation.names[i], RENAME_NEVER_REPLACING);
        if (!done.ok)
            return console_refuse(console, message, rotation.names[i + 1], done.reason);
    }
    const Done synced = platform.file_sync_directory();
    if (!synced.ok)
        return console_refuse(console, message, ".", synced.reason);
    if (!end_record(platform, console))
        return false;
    if (moving || free_name == 0)
        console_say(console, console.dry_run ? "\nThe backups a night stopped after its rotation had moved would be "
                                               "moved back.\n"
                                             : "\nThe backups a night stopped after its rotation had moved are moved "
                                               "back.\n");
    return true;
}

