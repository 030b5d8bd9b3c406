// Whose a record is now: what a journal lists of a record the night wrote,
// against what USERS.BBS holds at its place and around it, after whatever
// the BBS has done since (a login, a pack, a file saved anew). The
// put-back and --undo both judge by it.
#pragma once

#include "platform/platform.h"
#include "transaction/journal.h"
#include "userfile/userfile.h"

// Where a put-back reads the records: the open user file.
struct Records {
    Platform* platform;
    int file;
    FailureReason* failure;  // why a read failed
};

// The record at place i.
RecordRead read_record(const Records& records, int i, UserRecord& record);

// What a record the journal lists is now.
enum Verdict {
    THE_NIGHTS,   // the night's record at the night's level: its level goes back
    NOT_WRITTEN,  // a level the night did not write (the load's, or someone's since), or no record: left alone
    STRANGER,     // another user in the night's place: a pack moved the records, or the file is another
    UNREADABLE,
};

// A verdict, and the place of the record it is of.
struct Judgment {
    Verdict verdict;
    int place;
};

// What a record the journal lists is now. A journal of version 4 knows the
// record's bytes: the place holds the night's user only where they are
// exactly those, the level aside; anywhere else the user is followed only
// to the one record that is exactly its own. Whatever else is there, a new
// user in the place or the user rewritten as well as moved, is a stranger:
// a level put back beside it might give the prize twice.
// may_be_torn: this night saw the record's level write fail.
[[nodiscard]] Judgment judge_record(const Records& records, const Journal& journal, const JournalEntry& entry,
                                    bool may_be_torn);
