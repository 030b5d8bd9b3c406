// users.bak and the week before it: the copy of USERS.BBS that every night
// makes before it reads a record, and the generations the earlier days'
// copies move down to.
#pragma once

#include <ctime>

#include "console/console.h"
#include "platform/platform.h"

constexpr const char* BACKUP_FILE_NAME = "users.bak";
// The seven days before, newest first: 8.3 names that DOS and a BBS under
// DOSBox see as they are.
constexpr const char* const BACKUP_GENERATIONS[] = {"users.b01", "users.b02", "users.b03", "users.b04",
                                                    "users.b05", "users.b06", "users.b07"};
constexpr int BACKUP_GENERATION_COUNT = static_cast<int>(sizeof BACKUP_GENERATIONS / sizeof BACKUP_GENERATIONS[0]);
// The copy being made, and the oldest generation while the others move
// down: plainly this program's, never a name of the sysop's, and removed
// by the next night when a killed one left them.
constexpr const char* BACKUP_COPY_PREFIX = "prandel-backup.";
constexpr const char* BACKUP_LEAVING_NAME = "prandel-backup.oldest";

// When the night started: its clock reading, and its local date.
struct NightStart {
    std::time_t seconds;
    LocalTime local;
};

// Copies the user file through the command interpreter into a new file the
// night holds, checks that the copy is whole, dates it with the night's
// start and syncs it, and renames it over users.bak. On the first night of
// a day the earlier users.bak and its generations first move down one; a
// night re-run on the same day moves none of them, so that a burst of
// re-runs cannot eat the week. A rotation that cannot finish is moved back.
// False, with its message shown, when the user file is missing, holds no
// whole record, or any of that fails; the backups are then as they were.
[[nodiscard]] bool backup_user_file(Platform& platform, Console& console, const NightStart& start);
