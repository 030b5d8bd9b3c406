// The recovery of a night that was stopped: the journal it left carried
// out (its levels and its line put back) or set aside, and its rotation
// settled. --undo carries out its own journal the same way.
#pragma once

#include "console/console.h"
#include "platform/platform.h"
#include "transaction/journal.h"
#include "transaction/transaction.h"
#include "userfile/record_locks.h"

// The journal a night that was stopped left, carried out or set aside;
// false, with the message shown, when the night must not go on.
// carried_out says whether a journal of a night, or of an undo, that was
// stopped half-way was carried out: put back, or finished.
[[nodiscard]] bool recover_last_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience,
                                      bool& carried_out, bool undoing = false);

// A night killed after its rotation: its backups move back unless it landed.
[[nodiscard]] bool recover_rotation(Platform& platform, Console& console);

// The put-back over users, open for update with the journal's records
// locked; closes it. undoing: the journal is --undo's, which says what it
// undid, and keeps prandel.und when the users moved meanwhile.
[[nodiscard]] bool put_back_locked(Platform& platform, Console& console, int users, const Journal& journal,
                                   bool undoing, LockPatience& patience);
