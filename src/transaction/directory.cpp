#include "transaction/directory.h"

#include <cstdio>

#include "drawlog/drawlog.h"
#include "platform/names.h"
#include "transaction/journal.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"


Owned act_as_directory_owner(Platform& platform, char* owner, std::size_t capacity)
{
    if (capacity > 0)
        owner[0] = '\0';
    DirectoryOwner directory{};
    const Done examined = platform.directory_owner(directory);
    if (!examined.ok)
        return {OWNER_FAILED, examined.reason};
    if (!directory.night_is_root)
        return {OWNER_SELF, {}};
    // Root following names in a directory another user can write could be
    // made to write anywhere: it becomes the directory's owner instead, as
    // logrotate does with su; in a directory of root's that others may
    // write, nobody can be trusted with it.
    if (directory.owner_is_root)
        return {directory.others_may_write ? OWNER_UNSAFE : OWNER_SELF, {}};
    const Done acting = platform.act_as_user(directory.user, owner, capacity);
    if (!acting.ok)
        return {OWNER_FAILED, acting.reason};
    return {OWNER_ACTING, {}};
}

bool become_directory_owner(Platform& platform, Console& console)
{
    char owner[64];
    const Owned owned = act_as_directory_owner(platform, owner, sizeof owner);
    switch (owned.result) {
    case OWNER_SELF:
        return true;
    case OWNER_ACTING: {
        char message[128];
        (void)std::snprintf(message, sizeof message, "\nRunning as %s, who owns this directory.\n", owner);
        console_say(console, message);
        return true;
    }
    case OWNER_UNSAFE:
        return console_refuse(console,
                              "\nThis directory is root's, and others may write it: a night run as root here could be "
                              "made to write anywhere. Run prandel as the BBS's user, or let only root write the "
                              "directory. The night stopped and touched nothing.\n");
    case OWNER_FAILED:
        break;
    }
    return console_refuse(console,
                          console.dry_run ? "\nCould not run as the user who owns this directory: a night now would "
                                            "stop.\n"
                                          : "\nCould not run as the user who owns this directory: the night stopped.\n",
                          ".", owned.reason);
}

namespace {

// Every name the night opens or makes is an 8.3 name of at most this many
// characters: where a whole path holds at most 259 (Windows), a night then
// works in every directory of up to 247.
constexpr std::size_t NIGHT_NAME_MOST = 11;

// A loop, since std::strlen is not promised to work in a constant expression. The closing zero is
// not counted: USERS.BBS measures 9.
constexpr bool short_enough(const char* name)
{
    std::size_t length = 0;
    while (name[length] != '\0')
        ++length;
    return length <= NIGHT_NAME_MOST;
}

static_assert(short_enough(USER_FILE_NAME) && short_enough(BACKUP_FILE_NAME) && short_enough(DRAW_LOG_NAME) &&
              short_enough(JOURNAL_FILE_NAME) && short_enough(UNDO_FILE_NAME) && short_enough(SET_ASIDE_FILE_NAME) &&
              short_enough(BACKUP_COPY_PATTERN) && short_enough(BACKUP_LEAVING_NAME) &&
              short_enough(ROTATION_RECORD_NAME));
static_assert(short_enough(BACKUP_GENERATIONS[0]) && short_enough(BACKUP_GENERATIONS[BACKUP_GENERATION_COUNT - 1]));

}  // namespace

bool path_holds_night_names(Platform& platform, Console& console)
{
    const Done held = platform.directory_holds_names(NIGHT_NAME_MOST);
    if (held.ok)
        return true;
    return console_refuse(console,
                          console.dry_run ? "\nThis directory's path is too long for the night's files: a night now "
                                            "would stop and touch nothing.\n"
                                          : "\nThis directory's path is too long for the night's files: the night "
                                            "stopped and touched nothing.\n",
                          ".", held.reason);
}

namespace {

// The one listing of the directory, name by name: a killed night's copy is
// removed as it is seen, and each spelling of the night's names counted.
struct Look final : NameVisitor {
    static constexpr int MOST = 16;
    Platform& platform;
    const char* const* leftovers;
    int leftover_count;
    const char* const* names;
    int count;
    int spellings[MOST] = {};
    int twice = -1;  // the first of the names spelt two ways

    Look(Platform& platform_, const char* const leftovers_[], int leftover_count_, const char* const names_[], int count_)
        : platform(platform_), leftovers(leftovers_), leftover_count(leftover_count_), names(names_), count(count_)
    {
    }

    // Only a regular file, never a link or a directory of the name.
    bool removed(const char* name)
    {
        for (int i = 0; i < leftover_count; ++i) {
            if (!is_temp_name(name, leftovers[i]))
                continue;
            FileIdentity identity{};
            return platform.file_name_identity(name, identity).ok && platform.file_remove(name).ok;
        }
        return false;
    }

    void listed(const char* name) override
    {
        if (removed(name))
            return;  // a killed night's copy, gone; one that stays harms nothing
        for (int i = 0; i < count && i < MOST; ++i) {
            if (!same_ignoring_ascii_case(name, names[i]))
                continue;
            if (++spellings[i] == 2 && twice < 0)
                twice = i;
            return;
        }
    }
};

}  // namespace

bool look_over_names(Platform& platform, const char* const leftovers[], int leftover_count, const char* const names[],
                     int count, char* clash, std::size_t capacity)
{
    Look look(platform, leftovers, leftover_count, names, count);
    // Unlisted, or listed in part: nothing more can be found to remove, and
    // the names unseen are only ever used in their exact spellings.
    (void)platform.directory_list(names, count, look);
    if (capacity > 0)
        clash[0] = '\0';
    if (look.twice < 0)
        return true;
    (void)std::snprintf(clash, capacity, "%s", names[look.twice]);
    return false;
}

// In a directory others may write, a second spelling of a name could make
// the night work on someone else's file: refused, not guessed at.
bool look_over_directory(Platform& platform, Console& console)
{
    const char* const names[] = {USER_FILE_NAME, BACKUP_FILE_NAME, BACKUP_GENERATIONS[0], BACKUP_GENERATIONS[1],
                                 BACKUP_GENERATIONS[2], BACKUP_GENERATIONS[3], BACKUP_GENERATIONS[4],
                                 BACKUP_GENERATIONS[5], BACKUP_GENERATIONS[6], DRAW_LOG_NAME, JOURNAL_FILE_NAME,
                                 UNDO_FILE_NAME, SET_ASIDE_FILE_NAME, BACKUP_LEAVING_NAME, ROTATION_RECORD_NAME};
    char clash[NAME_CAPACITY];
    const int count = static_cast<int>(sizeof names / sizeof names[0]);
    // Not the parked oldest: the record of a rotation moves it back, and
    // the run removes it only once it knows there is none (recover_rotation).
    const char* const leftovers[] = {BACKUP_COPY_PATTERN, BACKUP_COPY_FORMER_PATTERN, BACKUP_LEAVING_FORMER_NAME};
    // A dry run leaves them to the night that follows: it would only
    // pretend to remove them.
    const int leftover_count = console.dry_run ? 0 : static_cast<int>(sizeof leftovers / sizeof leftovers[0]);
    if (look_over_names(platform, leftovers, leftover_count, names, count, clash, sizeof clash))
        return true;
    char message[NAME_CAPACITY + 200];
    (void)std::snprintf(message, sizeof message,
                        "\n%s is here under more than one spelling of its letters: the night cannot tell which one is "
                        "meant, and stopped without touching anything. Remove or rename the one that is not the BBS's.\n",
                        clash);
    return console_refuse(console, message);
}
