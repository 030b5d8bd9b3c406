#include "userfile/backup.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "userfile/userfile.h"

namespace {

constexpr auto RECORD_BYTES = static_cast<long long>(USER_RECORD_SIZE);
constexpr std::size_t GENERATION_NAME = 16;  // room for an 8.3 name

// A backup that failed: the old backups stay under their names, or, where a
// rotation could not be moved back, under the next ones'.
bool fail_backup(Console& console, const char* name, const FailureReason& reason, bool moved = false)
{
    console_set_color(console, COLOR_ALARM);
    console_write(console, moved ? "\nCould not back USERS.BBS up to users.bak: the night stopped and no level was changed;\n"
                                   "the older backups had begun to move down a generation.\n"
                                 : "\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was changed.\n");
    console_write_reason(console, name, reason);
    return false;
}

// The length of the user file as the copy will find it. -1, with its
// message shown, when it cannot be opened or holds no whole record: a copy
// of that would replace the last good backup with nothing.
long long length_worth_copying(Platform& platform, Console& console)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_READ);
    if (opened.file == NO_FILE) {
        show_cannot_read(console, opened.reason);
        return -1;
    }
    const Amount found = platform.file_length(opened.file);
    const long long length = found.bytes;
    (void)platform.file_close(opened.file);  // read only: nothing of ours to lose
    if (length < 0) {
        (void)fail_backup(console, USER_FILE_NAME, found.reason);  // shown; the night stops
        return -1;
    }
    if (length < RECORD_BYTES) {
        console_set_color(console, COLOR_ALARM);
        console_write(console, "\nUSERS.BBS holds no whole record: the night stopped, and users.bak is kept as it was.\n");
        return -1;
    }
    return length;
}

// The copy must be whole before it replaces anything: the interpreter's
// status 0 alone proves nothing (a cp that does nothing gives it too). It
// carries the night's start as its date, which tells a later night whether
// it was made that day.
bool copy_is_whole(Platform& platform, Console& console, const char* copy, int file, long long length,
                   std::time_t started)
{
    const Amount length_found = platform.file_length(file);
    const long long copied = length_found.bytes;
    if (copied < 0)
        return fail_backup(console, copy, length_found.reason);
    if (copied != length) {
        char text[96];
        (void)std::snprintf(text, sizeof text, "the copy has %lld bytes of %lld", copied, length);
        return fail_backup(console, copy, reason_in_words(text));
    }
    // Whether the name is still the held copy is the rotation's to check,
    // after the rename that would make it users.bak.
    Done done = platform.file_stamp(file, started);
    if (done.ok)
        done = platform.file_sync(file);
    if (!done.ok)
        return fail_backup(console, copy, done.reason);
    return true;
}

bool copy_into(Platform& platform, Console& console, const char* copy, int file, long long length, std::time_t started)
{
    console_end_row_for_other_output(console);
    const int status = platform.copy_into_held(USER_FILE_NAME, file);
    if (status == COPY_REFUSED)
        return fail_backup(console, USER_FILE_NAME, reason_in_words("not a regular file, or a name that cannot be copied"));
    if (status != 0) {
        char text[96];
        if (status < 0)
            (void)std::snprintf(text, sizeof text, "the command interpreter could not be started");
        else
            (void)std::snprintf(text, sizeof text, "the copy ended with status %d", status);
        return fail_backup(console, copy, reason_in_words(text));
    }
    return copy_is_whole(platform, console, copy, file, length, started);
}

// A directory copied from DOS spells its files in capitals: new backups
// take the spelling of the user file there, so that they all read alike.
bool user_file_in_capitals(Platform& platform)
{
    char user_file[NAME_CAPACITY];
    platform.file_spelling(USER_FILE_NAME, user_file, sizeof user_file);
    return std::strcmp(user_file, "USERS.BBS") == 0;
}

void spell(const char* name, bool capitals, char* spelt)
{
    std::size_t i = 0;
    for (; name[i] != '\0' && i + 1 < GENERATION_NAME; ++i)
        spelt[i] = capitals ? static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))) : name[i];
    spelt[i] = '\0';
}

// Whether users.bak was made on the night's own day: a re-run then keeps
// the generations where they are.
bool backed_up_today(Platform& platform, const NightStart& start)
{
    LocalTime made{};
    return platform.file_modified(BACKUP_FILE_NAME, made).ok && made.year == start.local.year &&
           made.month == start.local.month && made.day == start.local.day;
}

// The copy becomes users.bak; on a new day users.bak first becomes
// users.b01, users.b01 users.b02, and so on, and the oldest goes. A
// generation that is not there ends the move, so that a rotation a kill cut
// short is finished by the next night with nothing lost; one that is a
// directory stops the backup before anything moves. Closes the copy.
bool move_generations_down(Platform& platform, Console& console, const char* copy, int file, const NightStart& start)
{
    const bool capitals = user_file_in_capitals(platform);
    char spelt[BACKUP_GENERATION_COUNT + 1][GENERATION_NAME];
    const char* names[BACKUP_GENERATION_COUNT + 3] = {copy};
    int count = 1;
    spell(BACKUP_FILE_NAME, capitals, spelt[0]);
    names[count++] = spelt[0];
    if (!backed_up_today(platform, start)) {
        for (int i = 0; i < BACKUP_GENERATION_COUNT; ++i) {
            spell(BACKUP_GENERATIONS[i], capitals, spelt[i + 1]);
            names[count++] = spelt[i + 1];
        }
    }
    names[count++] = BACKUP_LEAVING_NAME;
    int failed = 0;
    bool moved = false;
    const Done rotated = platform.file_rotate(names, count, file, failed, moved);
    if (rotated.ok)
        return true;
    return fail_backup(console, failed >= 0 && failed < count ? names[failed] : BACKUP_FILE_NAME, rotated.reason,
                       moved);
}

}  // namespace

bool backup_user_file(Platform& platform, Console& console, const NightStart& start)
{
    console_write(console, "\nMaking Backup of USERS.BBS ...");
    const long long length = length_worth_copying(platform, console);
    if (length <= 0)
        return false;
    char copy[NAME_CAPACITY];
    const Opened made = platform.file_create_temp(BACKUP_COPY_PREFIX, copy, sizeof copy);
    if (made.file == NO_FILE)
        return fail_backup(console, ".", made.reason);  // the directory the copy could not be made in
    const int file = made.file;
    bool done = copy_into(platform, console, copy, file, length, start.seconds);
    if (!done)
        (void)platform.file_close(file);  // the night stops and says so
    else
        done = move_generations_down(platform, console, copy, file, start);
    if (done) {
        const Done synced = platform.file_sync_directory();
        if (!synced.ok)
            done = fail_backup(console, ".", synced.reason, true);
    }
    if (!done)
        (void)platform.file_remove(copy);  // the night stops and says so either way; a later night removes it
    return done;
}
