// The put-back of what a journal lists: each level still the night's goes
// back, and the night's line leaves the log; and the journal's own file,
// written, read and removed.
#pragma once

#include "console/console.h"
#include "drawlog/drawlog.h"
#include "platform/platform.h"
#include "transaction/journal.h"
#include "userfile/record_locks.h"

// How a put-back ended: done, failed, or not done since the records are
// not the night's any more (a pack moved them, or the file is another).
enum PutBack { PUT_BACK, PUT_BACK_FAILED, NOT_THE_NIGHTS };

struct PutBackDone {
    PutBack result;
    FailureReason reason;  // why it failed
    bool shown;            // and the failure is on the screen already
    int levels;            // how many went back
    int places[USER_TABLE_CAPACITY];  // where each entry's level went back, or -1
};

// Every level of the journal still the night's goes back into file, all
// of them or none, and the file is synced.
// failed_record: the record whose level write this night saw fail, or -1.
// A level goes back at another place than the journal's only with a
// console to say why the night waits for its lock: the records the journal
// lists are locked already, and a place a pack moved a user to is locked,
// then judged anew.
void put_back_levels(Platform& platform, int file, const Journal& journal, int failed_record, Console* console,
                     LockPatience* patience, PutBackDone& done);

// The log as the journal's night found it.
LogBeforeLine log_in_journal(const Journal& journal);

// Removes the journal and syncs the directory; one already gone is no
// failure.
Done remove_journal(Platform& platform);

// The log as it is now, whatever file: its bytes after the length the
// night found tell whether the night's line is there, in the same file or
// in one saved anew; a log rotated away since has other bytes there, or
// fewer. Nothing to cut back when it is missing. A log the night made goes
// once it is empty again. cut says whether a line went.
Done put_back_log(Platform& platform, const Journal& journal, bool& cut);

// The records a journal lists, each at the place the night wrote it.
[[nodiscard]] bool lock_journal_records(Platform& platform, Console& console, int file, const Journal& journal,
                                        LockPatience& patience);

// A journal's text, read whole from a file of this user's own that no one
// else may write; reason says why it could not be.
enum TextRead { TEXT_MISSING, TEXT_READ, TEXT_UNOPENED, TEXT_UNREAD };
TextRead read_journal_text(Platform& platform, const char* name, JournalText& text, FailureReason& reason);

// Made new, never through a name that is there, and on the disk with its
// directory entry before the first level is written: a power cut at any
// later moment finds it.
// text is where it is formatted; reason says why it could not be written.
[[nodiscard]] bool write_journal(Platform& platform, const Journal& journal, JournalText& text,
                                 FailureReason& reason);
