// The BBS directory itself: whose it is, and what is in it. Before a night
// touches a file, root becomes the directory's owner, its path is checked
// to hold the night's names, and one look over the
// directory removes what killed nights left and refuses a name of the
// night's that is there under two spellings.
#pragma once

#include "console/console.h"
#include "platform/platform.h"

// Root becomes the directory's owner, with the owner's own groups, or the
// night refuses a directory that root alone should not work in. False,
// with the message shown, when the night must not go on.
[[nodiscard]] bool become_directory_owner(Platform& platform, Console& console);

// Whether the directory's path leaves room for every name the night opens
// or makes, the lock's among them: false, with the message shown, where the
// system's whole paths are too short for them. Nothing is written before.
[[nodiscard]] bool path_holds_night_names(Platform& platform, Console& console);

// Removes the temporary copies of nights that were killed, and says
// whether each of the night's names is spelt one way at most. False, with
// the message shown, when one is not: which one is meant cannot be told.
[[nodiscard]] bool look_over_directory(Platform& platform, Console& console);
