#include "transaction/directory.h"

#include <cstdio>

#include "drawlog/drawlog.h"
#include "transaction/journal.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"


bool become_directory_owner(Platform& platform, Console& console)
{
    char owner[64];
    const Owned owned = platform.act_as_directory_owner(owner, sizeof owner);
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
    return console_refuse(console, "\nCould not run as the user who owns this directory: the night stopped.\n", ".",
                          owned.reason);
}

namespace {

// Every name the night opens or makes is an 8.3 name of at most this many
// characters: where a whole path holds at most 259 (Windows), a night then
// works in every directory of up to 247.
constexpr std::size_t NIGHT_NAME_MOST = 11;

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
                          "\nThis directory's path is too long for the night's files: the night stopped and "
                          "touched nothing.\n",
                          ".", held.reason);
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
    const int leftover_count = static_cast<int>(sizeof leftovers / sizeof leftovers[0]);
    if (platform.file_look_over(leftovers, leftover_count, names, count, clash, sizeof clash))
        return true;
    char message[NAME_CAPACITY + 200];
    (void)std::snprintf(message, sizeof message,
                        "\n%s is here under more than one spelling of its letters: the night cannot tell which one is "
                        "meant, and stopped without touching anything. Remove or rename the one that is not the BBS's.\n",
                        clash);
    return console_refuse(console, message);
}
