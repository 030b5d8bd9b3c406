// The BBS directory itself: whose it is, and what is in it. Before a night
// touches a file, root becomes the directory's owner, its path is checked
// to hold the night's names, and one look over the
// directory removes what killed nights left and refuses a name of the
// night's that is there under two spellings.
#pragma once

#include "console/console.h"
#include "platform/platform.h"

enum OwnerResult {
    OWNER_SELF,     // the night's user may work here as it is
    OWNER_ACTING,   // root, in a directory another user owns: from now on the night is that user
    OWNER_UNSAFE,   // root, in a directory others may write but no one user owns: the night must not run
    OWNER_FAILED,   // the directory could not be examined, or the change of user failed
};
struct [[nodiscard]] Owned {
    OwnerResult result;
    FailureReason reason;
};

// Makes sure that nothing the night creates or writes is root's in a
// directory another user owns: OWNER_SELF, or OWNER_ACTING with owner the
// name of the user the night now is; else OWNER_UNSAFE or OWNER_FAILED,
// with why, the night's user then unchanged.
Owned act_as_directory_owner(Platform& platform, char* owner, std::size_t capacity);

// Root becomes the directory's owner, with the owner's own groups, or the
// night refuses a directory that root alone should not work in. False,
// with the message shown, when the night must not go on.
[[nodiscard]] bool become_directory_owner(Platform& platform, Console& console);

// Whether the directory's path leaves room for every name the night opens
// or makes, the lock's among them: false, with the message shown, where the
// system's whole paths are too short for them. Nothing is written before.
[[nodiscard]] bool path_holds_night_names(Platform& platform, Console& console);

// The night's one listing of the directory: removes every regular file
// that one of the leftover_count patterns of leftovers stands for, exactly,
// as file_create_temp names them (what a night that was killed left), and
// tells whether each of names is spelt at most one way, that is, whether
// no two names listed are one of them but for ASCII letter case (as a
// directory that tells letter case apart allows). Where the directory
// cannot be listed, there is no clash. True when there is none; else false,
// clash the first name spelt two ways.
[[nodiscard]] bool look_over_names(Platform& platform, const char* const leftovers[], int leftover_count,
                                   const char* const names[], int count, char* clash, std::size_t capacity);

// Removes the temporary copies of nights that were killed, and says
// whether each of the night's names is spelt one way at most. False, with
// the message shown, when one is not: which one is meant cannot be told.
[[nodiscard]] bool look_over_directory(Platform& platform, Console& console);
