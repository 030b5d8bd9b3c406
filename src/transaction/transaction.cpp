#include "transaction/transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dry_run.h"
#include "transaction/directory.h"
#include "transaction/journal.h"
#include "userfile/backup.h"
#include "userfile/record_locks.h"

namespace {

static_assert(sizeof(JournalText::bytes) + std::size_t{16} * 1024 <= DRY_RUN_BYTES,
              "a dry run holds the journal of a full table");

bool take_lock(Platform& platform, Console& console)
{
    const Locked lock = platform.lock_night();
    switch (lock.result) {
    case LOCK_TAKEN:
        return true;
    case LOCK_BUSY:
        return console_refuse(console, "\nAnother night of prandel is running in this directory: this one stopped and touched nothing.\n");
    case LOCK_FAILED:
        break;
    }
    return console_refuse(console, "\nCould not lock this directory for the night: the night stopped and touched nothing.\n",
                          platform.night_lock_name(), lock.reason);
}

// A journal that cannot be trusted is kept for the operator, never guessed at.
bool refuse_journal(Console& console, const FailureReason& reason)
{
    (void)console_refuse(console, "\nprandel.jnl, left by a night that was stopped, cannot be used: the night stopped.\n",
                         JOURNAL_FILE_NAME, reason);
    console_say(console, "Look at it: when USERS.BBS and veskaro.log are as they should be, remove prandel.jnl; "
                         "else restore USERS.BBS from users.bak first.\n");
    return false;
}

// A level is two bytes at an even offset, so it never straddles a sector
// or a page: a power cut or a kill leaves it whole, as loaded or as written,
// and any other value is somebody's since, a sysop's 0 included. Only a
// write that this night saw fail may have landed one of its bytes.
bool level_is_the_nights(std::int16_t found, const JournalEntry& entry, bool may_be_torn)
{
    const auto loaded = static_cast<std::uint16_t>(entry.loaded);
    const auto written = static_cast<std::uint16_t>(entry.written);
    const auto pattern = static_cast<std::uint16_t>(found);
    if (pattern == written || !may_be_torn || pattern == loaded)
        return pattern == written;
    const auto low_written = static_cast<std::uint16_t>((loaded & 0xFF00U) | (written & 0x00FFU));
    const auto high_written = static_cast<std::uint16_t>((written & 0xFF00U) | (loaded & 0x00FFU));
    return pattern == low_written || pattern == high_written;
}

// Where a put-back reads the records: the open user file.
struct Records {
    Platform* platform;
    int file;
    FailureReason* failure;  // why a read failed
};

RecordRead read_record(const Records& records, int i, UserRecord& record)
{
    return read_user_record(*records.platform, records.file, i, record, *records.failure);
}

enum Verdict {
    THE_NIGHTS,   // the night's record at the night's level: its level goes back
    NOT_WRITTEN,  // a level the night did not write (the load's, or someone's since), or no record: left alone
    STRANGER,     // another user in the night's place: a pack moved the records, or the file is another
    UNREADABLE,
};

// Who stands at a place beside a record the night wrote: the user the
// night loaded there, one it loaded at another place (the records moved),
// someone it does not know (a login rewrote the record, or it is another
// file), or no one.
enum Standing { STANDS_AS_LOADED, STANDS_MOVED, STANDS_UNKNOWN, STANDS_NONE, STANDS_UNREADABLE };

// Whether a record is one of the users the journal knows around the
// night's record: that record itself, or its neighbours.
bool known_near(const UserRecord& found, const JournalEntry& entry)
{
    const std::uint64_t without_level = neighbour_checksum(found);
    UserRecord at_written = found;
    set_record_seclvl(at_written, entry.written);
    return record_checksum(at_written) == entry.checksum ||
           (entry.before != NO_NEIGHBOUR && without_level == entry.before) ||
           (entry.after != NO_NEIGHBOUR && without_level == entry.after);
}

Standing standing_at(const Records& records, int i, std::uint64_t loaded, const JournalEntry& entry)
{
    UserRecord found{};
    switch (read_record(records, i, found)) {
    case RECORD_FAILED:
        return STANDS_UNREADABLE;
    case RECORD_ABSENT:
        return STANDS_NONE;
    case RECORD_READ:
        break;
    }
    if (neighbour_checksum(found) == loaded)
        return STANDS_AS_LOADED;
    return known_near(found, entry) ? STANDS_MOVED : STANDS_UNKNOWN;
}

// What a record the journal lists is now, judged by the journal's
// checksums alone, whatever file USERS.BBS is now: the same one, one the
// BBS saved anew, or another board's. The BBS keeps writing its users'
// records after a killed night (a login rewrites the user's own): the
// record the night wrote, rewritten since, is still that user's when a
// record beside it is as the night loaded it and no user the night knew
// stands where another stood. A pack moves every record after the one it
// deletes, so that the record after the night's is never as loaded then,
// and the night's place or the one before it holds a user the journal
// knows from another place. A record that cannot be told so (the night's
// neighbours both unknown, or none) tells of a pack or another file: then
// the users the night wrote elsewhere may have moved as well, and a level
// put back at one of them would give the prize twice. The journals of
// versions 2 and 3 are judged so.
Verdict judge_by_checksums(const Records& records, const Journal& journal, const JournalEntry& entry, bool may_be_torn)
{
    UserRecord found{};
    switch (read_record(records, entry.record, found)) {
    case RECORD_FAILED:
        return UNREADABLE;
    case RECORD_ABSENT: {
        // Deleted since, and not written back into being; unless the record
        // before it has changed, when a pack may have moved this one up too.
        if (entry.before == NO_NEIGHBOUR)
            return NOT_WRITTEN;
        const Standing before = standing_at(records, entry.record - 1, entry.before, entry);
        return before == STANDS_AS_LOADED ? NOT_WRITTEN : before == STANDS_UNREADABLE ? UNREADABLE : STRANGER;
    }
    case RECORD_READ:
        break;
    }
    const bool nights_level = level_is_the_nights(record_seclvl(found), entry, may_be_torn);
    const Verdict at_level = nights_level ? THE_NIGHTS : NOT_WRITTEN;
    if (holds_entry_user(journal, entry, found))
        return at_level;
    // Rewritten, or another user: a journal without neighbours cannot tell.
    if (journal.version < 3)
        return STRANGER;
    const std::uint64_t here = neighbour_checksum(found);
    if ((entry.before != NO_NEIGHBOUR && here == entry.before) || (entry.after != NO_NEIGHBOUR && here == entry.after))
        return STRANGER;
    const Standing before =
        entry.before == NO_NEIGHBOUR ? STANDS_NONE : standing_at(records, entry.record - 1, entry.before, entry);
    const Standing after =
        entry.after == NO_NEIGHBOUR ? STANDS_NONE : standing_at(records, entry.record + 1, entry.after, entry);
    if (before == STANDS_UNREADABLE || after == STANDS_UNREADABLE)
        return UNREADABLE;
    if (before == STANDS_MOVED || after == STANDS_MOVED)
        return STRANGER;
    return before == STANDS_AS_LOADED || after == STANDS_AS_LOADED ? at_level : STRANGER;
}

// A verdict, and the place of the record it is of.
struct Judgment {
    Verdict verdict;
    int place;
};

// Where the entry's user is now when its place holds someone else: the one
// record of the file, wherever, that is exactly the user's, as a pack
// leaves it; -1 where there is none or more than one, or -2 when a read
// fails. A user the BBS rewrote and moved too is not found: nothing tells
// it from another.
int place_of_exact_match(const Records& records, const Journal& journal, const JournalEntry& entry)
{
    int place = -1;
    for (int i = 0;; ++i) {
        UserRecord found{};
        switch (read_record(records, i, found)) {
        case RECORD_FAILED:
            return -2;
        case RECORD_ABSENT:
            return place;
        case RECORD_READ:
            break;
        }
        if (!holds_entry_user(journal, entry, found))
            continue;
        if (place >= 0)
            return -1;  // two of them: which one is the user cannot be told
        place = i;
    }
}

// What a record the journal lists is now. A journal of version 4 knows the
// record's bytes: the place holds the night's user only where they are
// exactly those, the level aside; anywhere else the user is followed only
// to the one record that is exactly its own. Whatever else is there, a new
// user in the place or the user rewritten as well as moved, is a stranger:
// a level put back beside it might give the prize twice.
Judgment judge_record(const Records& records, const Journal& journal, const JournalEntry& entry, bool may_be_torn)
{
    if (journal.version < 4)
        return {judge_by_checksums(records, journal, entry, may_be_torn), entry.record};
    UserRecord found{};
    const RecordRead read = read_record(records, entry.record, found);
    if (read == RECORD_FAILED)
        return {UNREADABLE, entry.record};
    int place = entry.record;
    if (read == RECORD_ABSENT || !holds_entry_user(journal, entry, found)) {
        place = place_of_exact_match(records, journal, entry);
        if (place < 0)
            return {place == -2 ? UNREADABLE : STRANGER, entry.record};
        if (read_record(records, place, found) != RECORD_READ)
            return {UNREADABLE, place};
    }
    return {level_is_the_nights(record_seclvl(found), entry, may_be_torn && place == entry.record) ? THE_NIGHTS
                                                                                                   : NOT_WRITTEN,
            place};
}

enum PutBack { PUT_BACK, PUT_BACK_FAILED, NOT_THE_NIGHTS };

// Where each level the journal lists goes back: at the place of every
// record still the night's at the night's level, or -1. The put-back is
// whole or none: where another user now stands in a place the night wrote,
// the records have moved and none is put back. A level the BBS has changed
// since is the BBS's, and a record deleted since is not written back into
// being.
struct Plan {
    PutBack result;
    int places[USER_TABLE_CAPACITY];
};

void plan_put_back(const Records& records, const Journal& journal, int failed_record, Plan& plan)
{
    plan.result = PUT_BACK;
    for (int i = 0; i < journal.count; ++i)
        plan.places[i] = -1;
    for (int i = 0; i < journal.count; ++i) {
        const JournalEntry& entry = journal.entries[i];
        const Judgment judged = judge_record(records, journal, entry, entry.record == failed_record);
        switch (judged.verdict) {
        case THE_NIGHTS:
            plan.places[i] = judged.place;
            break;
        case NOT_WRITTEN:
            break;
        case STRANGER:
            plan.result = NOT_THE_NIGHTS;
            return;
        case UNREADABLE:
            plan.result = PUT_BACK_FAILED;
            return;
        }
    }
    // Two of the night's users followed to one place: neither is told.
    for (int i = 0; i < journal.count; ++i) {
        for (int j = 0; j < i && plan.places[i] >= 0; ++j) {
            if (plan.places[j] == plan.places[i])
                plan.result = NOT_THE_NIGHTS;
        }
    }
}

// Whether the plan puts a level anywhere but the journal's own places.
bool plan_follows(const Journal& journal, const Plan& plan)
{
    for (int i = 0; i < journal.count; ++i) {
        if (plan.places[i] >= 0 && plan.places[i] != journal.entries[i].record)
            return true;
    }
    return false;
}

struct PutBackDone {
    PutBack result;
    FailureReason reason;  // why it failed
    bool shown;            // and the failure is on the screen already
    int levels;            // how many went back
    int places[USER_TABLE_CAPACITY];  // where each entry's level went back, or -1
};

// The places a plan follows users to that the journal's own locks do not
// cover, each once: locked before the plan is made anew.
bool lock_followed_places(Platform& platform, Console& console, LockPatience& patience, int file, const Journal& journal,
                          const Plan& plan)
{
    int places[USER_TABLE_CAPACITY];
    int count = 0;
    for (int i = 0; i < journal.count; ++i) {
        const int place = plan.places[i];
        bool covered = place < 0;
        for (int j = 0; j < journal.count && !covered; ++j)
            covered = journal.entries[j].record == place;
        for (int j = 0; j < count && !covered; ++j)
            covered = places[j] == place;
        if (!covered)
            places[count++] = place;
    }
    return lock_records(platform, console, file, places, count, patience);
}

// failed_record: the record whose level write this night saw fail, or -1.
// A level goes back at another place than the journal's only with a
// console to say why the night waits for its lock: the records the journal
// lists are locked already, and a place a pack moved a user to is locked,
// then judged anew.
void put_back_levels(Platform& platform, int file, const Journal& journal, int failed_record, Console* console,
                     LockPatience* patience, PutBackDone& done)
{
    done = PutBackDone{PUT_BACK, {}, false, 0, {}};
    for (int i = 0; i < journal.count; ++i)
        done.places[i] = -1;
    const Records records{&platform, file, &done.reason};
    Plan plan{};
    plan_put_back(records, journal, failed_record, plan);
    if (plan.result == PUT_BACK && plan_follows(journal, plan)) {
        if (console == nullptr || patience == nullptr) {
            plan.result = NOT_THE_NIGHTS;
        } else if (!lock_followed_places(platform, *console, *patience, file, journal, plan)) {
            done.result = PUT_BACK_FAILED;
            done.shown = true;
            return;
        } else {
            Plan locked{};
            plan_put_back(records, journal, failed_record, locked);
            for (int i = 0; i < journal.count && locked.result == PUT_BACK; ++i) {
                const int place = locked.places[i];
                if (place >= 0 && place != plan.places[i] && place != journal.entries[i].record)
                    locked.result = NOT_THE_NIGHTS;  // moved again meanwhile: not under the locks taken
            }
            plan = locked;
        }
    }
    if (plan.result != PUT_BACK) {
        done.result = plan.result;
        return;
    }
    for (int i = 0; i < journal.count; ++i) {
        if (plan.places[i] < 0)
            continue;
        const Done written = write_level(platform, file, plan.places[i], journal.entries[i].loaded);
        if (!written.ok) {
            done.result = PUT_BACK_FAILED;
            done.reason = written.reason;
            return;
        }
        done.places[i] = plan.places[i];
        ++done.levels;
    }
    const Done synced = platform.file_sync(file);
    done.result = synced.ok ? PUT_BACK : PUT_BACK_FAILED;
    done.reason = synced.reason;
}

// The log as the journal's night found it.
LogBeforeLine log_in_journal(const Journal& journal)
{
    return {journal.log_file, journal.log_length, journal.log_ctrl_z, journal.log_appended,
            journal.version < 3 ? nullptr : journal.log_text, journal.log_made};
}

Done remove_journal(Platform& platform)
{
    const Done removed = platform.file_remove(JOURNAL_FILE_NAME);
    if (!removed.ok && !removed.reason.missing)
        return removed;
    return platform.file_sync_directory();
}

// The log as it is now, whatever file: its bytes after the length the
// night found tell whether the night's line is there, in the same file or
// in one saved anew; a log rotated away since has other bytes there, or
// fewer. Nothing to cut back when it is missing. A log the night made goes
// once it is empty again. cut says whether a line went.
Done put_back_log(Platform& platform, const Journal& journal, bool& cut)
{
    cut = false;
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return {opened.reason.missing, opened.reason};
    const Done put_back =
        close_after(platform, opened.file, cut_log_back(platform, opened.file, log_in_journal(journal), cut));
    if (put_back.ok)
        remove_draw_log_made_empty(platform, journal.log_made);
    return put_back;
}

// The night's line as the journal holds it, without its line ends.
void show_journal_line(Console& console, const Journal& journal)
{
    char line[sizeof journal.log_text + 2];
    std::size_t size = 0;
    for (long long i = 0; i < journal.log_appended; ++i) {
        const auto c = static_cast<char>(journal.log_text[i]);
        if (c != '\r' && c != '\n' && size + 1 < sizeof line)
            line[size++] = c;
    }
    line[size] = '\0';
    console_say(console, line);
    console_say(console, "\n");
}

// One level that went back: the user by its place now, and by the night's
// where a pack has moved it since.
void say_level_back(Console& console, const char* before, const JournalEntry& entry, int place)
{
    char text[120];
    if (place == entry.record)
        (void)std::snprintf(text, sizeof text, console.dry_run ? "%sUser # %d would hold %d again." : "%sUser # %d holds %d again.",
                            before, place, entry.loaded);
    else
        (void)std::snprintf(text, sizeof text,
                            console.dry_run ? "%sUser # %d (User # %d that night) would hold %d again."
                                            : "%sUser # %d (User # %d that night) holds %d again.",
                            before, place, entry.record, entry.loaded);
    console_say(console, text);
}

// What --undo put back: each user's level, and the line that left the log.
void show_undone(Console& console, const Journal& journal, const PutBackDone& levels, bool line_cut)
{
    const bool would = console.dry_run;
    if (levels.result == NOT_THE_NIGHTS) {
        console_say(console, would ? "\nUSERS.BBS changed meanwhile: --undo now would leave the last night's levels as "
                                     "they are."
                                   : "\nUSERS.BBS changed while the last night was undone: its levels are left as they "
                                     "are.");
    } else {
        console_say(console, would ? "\n--undo now would undo the last night:" : "\nThe last night is undone:");
        for (int i = 0; i < journal.count; ++i) {
            if (levels.places[i] >= 0)
                say_level_back(console, "\n", journal.entries[i], levels.places[i]);
        }
        if (journal.count == 0)
            console_say(console, "\nIt had changed no level.");
        else if (levels.levels == 0)
            console_say(console, would ? "\nNo level would go back: none holds the night's level any more."
                                       : "\nNo level went back: none held the night's level any more.");
    }
    if (!line_cut) {
        console_say(console, "\n");
        return;
    }
    console_say(console, would ? "\nThis line would leave veskaro.log:\n" : "\nThis line left veskaro.log:\n");
    show_journal_line(console, journal);
}

// Which night the journal was of, from its night line (the stamps first),
// and who got a level back: what a recovery undid, on a line of its own.
void show_what_was_put_back(Console& console, const Journal& journal, const PutBackDone& levels)
{
    char stamps[18] = {};
    (void)std::snprintf(stamps, sizeof stamps, "%.17s", journal.night);
    char line[40];
    (void)std::snprintf(line, sizeof line, "It was the night of %s.", stamps);
    console_say(console, line);
    constexpr int LISTED = 8;
    int listed = 0;
    for (int i = 0; i < journal.count && listed < LISTED; ++i) {
        if (levels.places[i] >= 0) {
            say_level_back(console, " ", journal.entries[i], levels.places[i]);
            ++listed;
        }
    }
    console_say(console, "\n");
}

// What the recovery did, or in a dry run what a night now would do.
void show_put_back(Console& console, const PutBackDone& levels, bool line_cut)
{
    const bool would = console.dry_run;
    if (levels.result == PUT_BACK && levels.levels == 0 && !line_cut) {
        console_say(console, would ? "\nThe last night was stopped before it had changed anything here: a night now would "
                                     "remove its journal.\n"
                                   : "\nThe last night was stopped before it had changed anything here: its journal is "
                                     "removed.\n");
        return;
    }
    if (levels.result == NOT_THE_NIGHTS) {
        console_say(console, would ? "\nThe last night was stopped before it finished, and a record it wrote in USERS.BBS "
                                     "may be another user's now: a night now would leave its levels as they are, and "
                                     "take the prize level back as every night does."
                                   : "\nThe last night was stopped before it finished, and a record it wrote in USERS.BBS "
                                     "may be another user's now: its levels are left as they are, and this night takes "
                                     "the prize level back as every night does.");
        console_say(console, !line_cut ? "\n" : would ? " It would take its log line out.\n" : " Its log line is taken out.\n");
        return;
    }
    if (would) {
        console_say(console, line_cut ? "\nThe last night was stopped before it finished: a night now would put back its "
                                        "levels and its log line.\n"
                                      : "\nThe last night was stopped before it finished: a night now would put back its "
                                        "levels (it had appended no line to veskaro.log, or not to the one here).\n");
        return;
    }
    console_say(console, line_cut ? "\nThe last night was stopped before it finished: its levels and its log line are put back.\n"
                                    : "\nThe last night was stopped before it finished: its levels are put back (it had "
                                      "appended no line to veskaro.log, or not to the one here).\n");
}

// Once a night is undone, the log ends with the night before it: its
// levels are kept in prandel.uned's place, so that the next night can still
// compare its own with them. A record that cannot be kept costs that
// comparison alone.
void keep_levels_of_night_before(Platform& platform, Console& console, const Journal& journal)
{
    if (journal.before[0] == '\0')
        return;
    // A record there is the night before's own, which --undo can still use;
    // none is there after an undo, or a night put back on a new board.
    const Opened there = platform.file_open(UNDO_FILE_NAME, FILE_READ);
    if (there.file != NO_FILE || !there.reason.missing) {
        if (there.file != NO_FILE)
            (void)platform.file_close(there.file);  // only asked
        return;
    }
    LevelsRecord record{};
    format_levels_record(journal.before, record);
    const Opened opened = platform.file_open(UNDO_FILE_NAME, FILE_CREATE_NEW);
    Done kept = opened.file != NO_FILE ? platform.file_write(opened.file, record.bytes, record.size) : Done{false, opened.reason};
    if (kept.ok)
        kept = platform.file_sync(opened.file);
    if (opened.file != NO_FILE)
        kept = close_after(platform, opened.file, kept);
    if (kept.ok)
        kept = platform.file_sync_directory();
    if (kept.ok)
        return;
    if (opened.file != NO_FILE)
        (void)platform.file_remove(UNDO_FILE_NAME);  // a torn record would only be refused
    console_say(console, "The levels of the night before could not be kept in prandel.und: the next night cannot "
                         "compare its levels with them.\n");
    console_write_reason(console, UNDO_FILE_NAME, kept.reason);
}

// A record under UNDO_FILE_NAME of the very night a journal puts back is
// no record of a night that stands: --undo --force leaves one when it is
// stopped before it removes it. Removed before the journal is, so that a
// stop between the two finds the journal and comes here again.
Done remove_record_of_night(Platform& platform, const Journal& journal)
{
    const Opened opened = platform.file_open(UNDO_FILE_NAME, FILE_READ_OWN);
    if (opened.file == NO_FILE)
        return {opened.reason.missing, opened.reason};
    char head[256];
    const Amount read = platform.file_read(opened.file, head, sizeof head);
    (void)platform.file_close(opened.file);  // read only
    JournalNight kept{};
    char night[sizeof journal.night + 16] = "";
    if (read.bytes > 0 && parse_journal_night(head, static_cast<std::size_t>(read.bytes), kept))
        (void)std::snprintf(night, sizeof night, "%s %s %d %d", kept.date_stamp, kept.time_stamp, kept.old_level,
                            kept.new_level);
    const bool same = std::strcmp(night, journal.night) == 0;
    return same ? platform.file_remove(UNDO_FILE_NAME) : Done{true, {}};
}

// The journal's record bytes (its checksums, before version 4), not the
// file numbers, say whose the records are: a BBS that packs or saves
// USERS.BBS anew (a copy renamed over it) gives the same users another
// file, and a journal of another board finds none of its records here, so
// that nothing is put back.
// An undo that finds, under its locks, that the users have moved since its
// check writes nothing: the record goes back to prandel.und, or, after
// --undo --force, which wrote a journal of its own beside it, that journal
// goes, so that the undo can be tried again.
bool keep_undo_record(Platform& platform, Console& console)
{
    const Opened kept = platform.file_open(UNDO_FILE_NAME, FILE_READ);
    if (kept.file != NO_FILE)
        (void)platform.file_close(kept.file);  // only asked
    Done done = kept.file != NO_FILE ? platform.file_remove(JOURNAL_FILE_NAME)
                                     : platform.file_rename(JOURNAL_FILE_NAME, UNDO_FILE_NAME, RENAME_REPLACING);
    if (done.ok)
        done = platform.file_sync_directory();
    if (!done.ok)
        return console_refuse(console,
                              "\nUSERS.BBS changed while the last night was undone, and prandel.jnl could not be put "
                              "back as prandel.und: the next run puts the undo's levels back where they are still the "
                              "night's.\n",
                              JOURNAL_FILE_NAME, done.reason);
    return console_refuse(console, console.dry_run
                                       ? "\nUSERS.BBS would have changed while the last night was undone: nothing "
                                         "would be undone.\n"
                                       : "\nUSERS.BBS changed while the last night was undone: nothing was undone, and "
                                         "prandel.und is kept.\n");
}

// The records a journal lists, each at the place the night wrote it.
bool lock_journal_records(Platform& platform, Console& console, int file, const Journal& journal,
                          LockPatience& patience)
{
    int records[USER_TABLE_CAPACITY];
    int count = 0;
    for (int i = 0; i < journal.count && count < USER_TABLE_CAPACITY; ++i)
        records[count++] = journal.entries[i].record;
    return lock_records(platform, console, file, records, count, patience);
}

constexpr const char* PUT_BACK_FAILED_TEXT =
    "\nCould not put back the night that prandel.jnl lists: the night stopped, and prandel.jnl is kept for the next "
    "one.\n";

// The put-back over users, open for update with the journal's records
// locked; closes it.
bool put_back_locked(Platform& platform, Console& console, int users, const Journal& journal, bool undoing,
                     LockPatience& patience)
{
    const char* failed = PUT_BACK_FAILED_TEXT;
    PutBackDone levels{};
    put_back_levels(platform, users, journal, -1, &console, &patience, levels);
    if (levels.shown) {
        (void)platform.file_close(users);  // nothing was written
        console_say(console, "prandel.jnl is kept for the next night.\n");
        return false;
    }
    if (undoing && levels.result == NOT_THE_NIGHTS) {
        (void)platform.file_close(users);  // nothing was written
        return keep_undo_record(platform, console);
    }
    const Done closed = close_after(platform, users, {levels.result != PUT_BACK_FAILED, levels.reason});
    if (!closed.ok)
        return console_refuse(console, failed, USER_FILE_NAME, closed.reason);
    bool line_cut = false;
    const Done log_put_back = put_back_log(platform, journal, line_cut);
    if (!log_put_back.ok)
        return console_refuse(console, failed, DRAW_LOG_NAME, log_put_back.reason);
    const Done record_removed = remove_record_of_night(platform, journal);
    if (!record_removed.ok)
        return console_refuse(console, failed, UNDO_FILE_NAME, record_removed.reason);
    const Done removed = platform.file_remove(JOURNAL_FILE_NAME);
    if (!removed.ok)
        return console_refuse(console, failed, JOURNAL_FILE_NAME, removed.reason);
    const Done synced = platform.file_sync_directory();
    if (!synced.ok)
        return console_refuse(console,
                              "\nThe last night is put back, but the removal of its journal could not be made sure of: "
                              "the night stopped.\n",
                              ".", synced.reason);
    if (undoing) {
        show_undone(console, journal, levels, line_cut);
    } else {
        show_put_back(console, levels, line_cut);
        if (levels.result == PUT_BACK && (levels.levels > 0 || line_cut))
            show_what_was_put_back(console, journal, levels);
    }
    keep_levels_of_night_before(platform, console, journal);
    return true;
}

bool put_back_night(Platform& platform, Console& console, const Journal& journal, bool undoing, LockPatience& patience)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return console_refuse(console, PUT_BACK_FAILED_TEXT, USER_FILE_NAME, opened.reason);
    if (!lock_journal_records(platform, console, opened.file, journal, patience)) {
        (void)platform.file_close(opened.file);  // nothing was written
        console_say(console, "prandel.jnl is kept for the next night.\n");
        return false;
    }
    return put_back_locked(platform, console, opened.file, journal, undoing, patience);
}

enum JournalFound { JOURNAL_NONE, JOURNAL_READ, JOURNAL_REFUSED };

// Only "no such file" means no journal: one that cannot be opened or read
// may still list a half-written night.
// A journal's text, read whole from a file of this user's own that no one
// else may write; reason says why it could not be.
enum TextRead { TEXT_MISSING, TEXT_READ, TEXT_UNOPENED, TEXT_UNREAD };
TextRead read_journal_text(Platform& platform, const char* name, JournalText& text, FailureReason& reason)
{
    const Opened opened = platform.file_open(name, FILE_READ_OWN);
    if (opened.file == NO_FILE) {
        reason = opened.reason;
        return opened.reason.missing ? TEXT_MISSING : TEXT_UNOPENED;
    }
    const Amount read = platform.file_read(opened.file, text.bytes, sizeof text.bytes);
    (void)platform.file_close(opened.file);  // read only
    if (read.bytes < 0) {
        reason = read.reason;
        return TEXT_UNREAD;
    }
    if (read.bytes == static_cast<long long>(sizeof text.bytes)) {
        reason = reason_in_words("read_journal_text", name, "larger than any journal of this program's");
        return TEXT_UNREAD;
    }
    text.size = static_cast<std::size_t>(read.bytes);
    return TEXT_READ;
}

JournalFound read_journal(Platform& platform, Console& console, JournalText& text)
{
    FailureReason reason{};
    switch (read_journal_text(platform, JOURNAL_FILE_NAME, text, reason)) {
    case TEXT_MISSING:
        return JOURNAL_NONE;
    case TEXT_READ:
        return JOURNAL_READ;
    case TEXT_UNOPENED:
    case TEXT_UNREAD:
        break;
    }
    (void)refuse_journal(console, reason);  // shown; the night stops
    return JOURNAL_REFUSED;
}

// carried_out says whether a journal of a night, or of an undo, that was
// stopped half-way was carried out: put back, or finished.
// Only the log's last night is put back: a journal of another (an old
// record renamed back, a night whose line a later night's follows) would
// give back levels that are no longer that night's to give.
bool set_journal_aside(Platform& platform, Console& console)
{
    Done moved = platform.file_rename(JOURNAL_FILE_NAME, SET_ASIDE_FILE_NAME, RENAME_REPLACING);
    if (moved.ok)
        moved = platform.file_sync_directory();
    if (!moved.ok)
        return refuse_journal(console, moved.reason);
    console_say(console, console.dry_run ? "\nprandel.jnl is of a night that is not the last in veskaro.log: a night now "
                                           "would set it aside as prandel.old, and carry none of it out.\n"
                                         : "\nprandel.jnl is of a night that is not the last in veskaro.log: it is set "
                                           "aside as prandel.old, and none of it is carried out.\n");
    return true;
}

bool recover_last_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience,
                        bool& carried_out, bool undoing = false)
{
    carried_out = false;
    JournalText& text = room.text;
    Journal& journal = room.journal;
    std::memset(&text, 0, sizeof text);
    std::memset(&journal, 0, sizeof journal);
    const JournalFound found = read_journal(platform, console, text);
    if (found != JOURNAL_READ)
        return found == JOURNAL_NONE;
    switch (parse_journal(text.bytes, text.size, journal)) {
    case JOURNAL_PARSED: {
        FailureReason reason{};
        switch (night_in_log(platform, log_in_journal(journal), reason)) {
        case NIGHT_IS_LAST:
            break;
        case NIGHT_NOT_LAST:
            return set_journal_aside(platform, console);
        case NIGHT_LOG_UNREADABLE:
            return refuse_journal(console, reason);
        }
        carried_out = put_back_night(platform, console, journal, undoing, patience);
        return carried_out;
    }
    case JOURNAL_INCOMPLETE: {
        // Written in one piece and synced before any level: without its end
        // line, nothing was written under it.
        const Done removed = remove_journal(platform);
        if (!removed.ok)
            return refuse_journal(console, removed.reason);
        console_say(console, console.dry_run
                                 ? "\nprandel.jnl, left unfinished by a night that wrote nothing, would be removed.\n"
                                 : "\nprandel.jnl, left unfinished by a night that wrote nothing, is removed.\n");
        return true;
    }
    case JOURNAL_DAMAGED:
        break;
    }
    return refuse_journal(console,
                          reason_in_words("parse_journal", JOURNAL_FILE_NAME, "not a journal this program wrote, or damaged"));
}

void journal_of_night(const UserTable& table, const DrawLog& log, const NightNames& names, Journal& journal)
{
    journal.version = 4;
    (void)std::snprintf(journal.night, sizeof journal.night, "%s", names.night);
    (void)std::snprintf(journal.before, sizeof journal.before, "%s", names.before);
    journal.users_file = table.identity.number;
    const LogBeforeLine before = log_before_line(log);
    journal.log_file = before.file_number;
    journal.log_length = before.length;
    journal.log_ctrl_z = before.ctrl_zs;
    journal.log_made = before.made;
    journal.log_appended = std::min(before.appended, static_cast<long long>(sizeof journal.log_text));
    std::memcpy(journal.log_text, before.text, static_cast<std::size_t>(journal.log_appended));
    journal.count = 0;
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i))
            journal.entries[journal.count++] = JournalEntry{i,           table.loaded_seclvl[i], record_seclvl(table.slots[i]),
                                                            0,           NO_NEIGHBOUR,           NO_NEIGHBOUR,
                                                            table.slots[i]};
    }
}

// A journal that did not reach the disk whole is emptied before it is
// removed: should the removal fail, or a power cut bring it back, a later
// night finds a journal without its end line, which it knows for one that
// nothing was written under, and not a night to put back. file is the
// journal still open, or NO_FILE.
void empty_journal(Platform& platform, int file)
{
    if (file != NO_FILE) {
        if (platform.file_truncate(file, 0).ok)
            (void)platform.file_sync(file);  // best done: what is left is removed next
        return;
    }
    const Opened opened = platform.file_open(JOURNAL_FILE_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return;
    if (platform.file_truncate(opened.file, 0).ok)
        (void)platform.file_sync(opened.file);
    (void)platform.file_close(opened.file);  // emptied or not, it is removed next
}

// Made new, never through a name that is there, and on the disk with its
// directory entry before the first level is written: a power cut at any
// later moment finds it.
bool write_journal(Platform& platform, const Journal& journal, JournalText& text, FailureReason& reason)
{
    if (!format_journal(journal, text)) {
        reason = reason_in_words("format_journal", JOURNAL_FILE_NAME, "the journal does not fit its room");
        return false;
    }
    const Opened opened = platform.file_open(JOURNAL_FILE_NAME, FILE_CREATE_NEW);
    if (opened.file == NO_FILE) {
        reason = opened.reason;
        return false;  // and whatever has that name is not ours to remove
    }
    Done written = platform.file_write(opened.file, text.bytes, text.size);
    if (written.ok)
        written = platform.file_sync(opened.file);
    if (!written.ok)
        empty_journal(platform, opened.file);
    const bool whole = written.ok;
    written = close_after(platform, opened.file, written);
    if (whole && !written.ok)
        empty_journal(platform, NO_FILE);  // the close lost it
    if (written.ok) {
        written = platform.file_sync_directory();
        if (!written.ok)
            empty_journal(platform, NO_FILE);
    }
    if (!written.ok) {
        reason = written.reason;
        if (platform.file_remove(JOURNAL_FILE_NAME).ok)
            (void)platform.file_sync_directory();  // a later night removes it if this cannot
    }
    return written.ok;
}

// The night failed after its journal reached the disk: undo what landed,
// and end the journal only once all of it is undone. failed_record is the
// record whose level write failed, or -1.
bool undo_night(Platform& platform, int users, const Journal& journal, int failed_record)
{
    // Where the records have moved since the check, none is the night's to put back.
    PutBackDone levels{};
    put_back_levels(platform, users, journal, failed_record, nullptr, nullptr, levels);
    // Through a handle of its own, not the night's, which appends wherever
    // it writes: a note after the line moves down in the line's place.
    bool cut = false;
    const Done line = put_back_log(platform, journal, cut);
    return levels.result != PUT_BACK_FAILED && line.ok && remove_journal(platform).ok;
}

struct Failure {
    const char* message;
    const char* name;
    FailureReason reason;
};

// Open for the write-back; the file is checked once the journal is written,
// right before the levels, so that nothing the BBS writes meanwhile is lost.
int open_user_file_for_write_back(Platform& platform, Console& console)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE) {
        console_write(console, "\nCan't open file USERS.BBS for writing");
        console_write_reason(console, USER_FILE_NAME, opened.reason);
        return NO_FILE;
    }
    console_write(console, console.dry_run ? "\nA night now would write the changed levels to USERS.BBS."
                                           : "\nWriting Updated USERS.BBS file to disk.");
    return opened.file;
}

// How far a night got: what there is to undo when it stops.
enum Stage { NOTHING_WRITTEN, JOURNAL_WRITTEN, WRITING, LANDED };

// The night's writes in their order, up to the journal's removal, which is
// the moment the night happened; on a failure, what failed and why.
Stage write_night(Platform& platform, int users, const UserTable& table, const DrawLog& log, JournalRoom& room,
                  Failure& failure, UserFileState& state, int& changed_record, int& failed_record)
{
    if (!write_journal(platform, room.journal, room.text, failure.reason)) {
        failure.message = "\nCould not write the journal: nothing of the night was written.\n";
        failure.name = JOURNAL_FILE_NAME;
        return NOTHING_WRITTEN;
    }
    const UserFileCheck check = user_file_state(platform, users, table);
    state = check.state;
    changed_record = check.record;
    if (state != USER_FILE_UNCHANGED) {
        failure = Failure{"\nError writing USERS.BBS file to disk.\n", USER_FILE_NAME, check.reason};
        return JOURNAL_WRITTEN;
    }
    Done written = write_changed_levels(platform, users, table, failed_record);
    if (written.ok)
        written = platform.file_sync(users);
    if (!written.ok) {
        failure = Failure{"\nError writing USERS.BBS file to disk.\n", USER_FILE_NAME, written.reason};
        return WRITING;
    }
    const Done appended = append_draw_line(platform, log);
    if (!appended.ok) {
        failure = Failure{"\nError writing VESKARO.LOG file.\n", DRAW_LOG_NAME, appended.reason};
        return WRITING;
    }
    // One rename: the journal ends and becomes the record --undo reads.
    const Done ended = platform.file_rename(JOURNAL_FILE_NAME, UNDO_FILE_NAME, RENAME_REPLACING);
    if (!ended.ok) {
        failure = Failure{"\nCould not end the journal, which ends the night.\n", JOURNAL_FILE_NAME, ended.reason};
        return WRITING;
    }
    return LANDED;
}

void show_failure(Console& console, const Failure& failure, bool undone)
{
    console_say(console, failure.message);
    console_write_reason(console, failure.name, failure.reason);
    console_say(console, undone ? "Nothing of the night was kept.\n"
                                  : "The night could not be undone here: prandel.jnl is kept, and the next night "
                                    "undoes it before anything else.\n");
}

// Whether prandel.und is the night's: its commit, the journal's rename,
// happened. Read once a killed night's journal is recovered.
bool night_landed(Platform& platform, const char* night)
{
    const Opened opened = platform.file_open(UNDO_FILE_NAME, FILE_READ_OWN);
    if (opened.file == NO_FILE)
        return false;
    char head[256];
    const Amount read = platform.file_read(opened.file, head, sizeof head);
    (void)platform.file_close(opened.file);  // read only
    JournalNight kept{};
    if (read.bytes <= 0 || !parse_journal_night(head, static_cast<std::size_t>(read.bytes), kept))
        return false;
    char named[sizeof NightNames{}.night];
    (void)std::snprintf(named, sizeof named, "%s %s %d %d", kept.date_stamp, kept.time_stamp, kept.old_level,
                        kept.new_level);
    return std::strcmp(named, night) == 0;
}

// A night killed after its rotation: its backups move back unless it landed.
bool recover_rotation(Platform& platform, Console& console)
{
    if (platform.file_kind(ROTATION_RECORD_NAME).kind == NAME_NONE) {
        // Parked with no record: by an earlier version's night, killed after
        // its rotation, which kept it.
        if (platform.file_kind(BACKUP_LEAVING_NAME).kind == NAME_FILE)
            (void)platform.file_remove(BACKUP_LEAVING_NAME);  // a later night removes it if this cannot
        return true;
    }
    RecordedRotation rotation{};
    FailureReason why{};
    switch (read_rotation_record(platform, rotation, why)) {
    case ROTATION_RECORD_NONE:
        return true;
    case ROTATION_RECORD_READ:
        return settle_rotation(platform, console, rotation, night_landed(platform, rotation.night));
    case ROTATION_RECORD_REFUSED:
        break;
    }
    (void)console_refuse(console, "\nprandel.rot, left by a night that was stopped, cannot be used: the night stopped.\n",
                         ROTATION_RECORD_NAME, why);
    console_say(console, "It names the backups that night moved down. Look at it: once users.bak and users.b01 to "
                         "users.b07 are as they should be, remove prandel.rot and prandel.b08.\n");
    return false;
}

}  // namespace

bool begin_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience, bool& carried_out)
{
    carried_out = false;
    return become_directory_owner(platform, console) && path_holds_night_names(platform, console) &&
           take_lock(platform, console) && look_over_directory(platform, console) &&
           recover_last_night(platform, console, room, patience, carried_out) && recover_rotation(platform, console);
}

int open_for_write_back(Platform& platform, Console& console, const UserTable& table, LockPatience& patience)
{
    const int users = open_user_file_for_write_back(platform, console);
    if (users != NO_FILE && !lock_changed_records(platform, console, users, table, patience)) {
        (void)platform.file_close(users);  // nothing was written
        return NO_FILE;
    }
    return users;
}

Commit commit_night(Platform& platform, Console& console, JournalRoom& room, const UserTable& table, DrawLog& log,
                    const NightNames& names, int users)
{
    Journal& journal = room.journal;
    std::memset(&journal, 0, sizeof journal);  // 150 KB: never a temporary on the stack
    journal_of_night(table, log, names, journal);

    Failure failure{"", "", {}};
    UserFileState state = USER_FILE_UNCHANGED;
    int changed_record = -1;
    int failed_record = -1;
    const Stage stage = write_night(platform, users, table, log, room, failure, state, changed_record, failed_record);
    if (stage != LANDED) {
        // Before the first level nothing needs putting back: a level that now
        // holds what the night would write may be the BBS's own.
        const bool undone = stage == NOTHING_WRITTEN ||
                            (stage == JOURNAL_WRITTEN ? remove_journal(platform).ok
                                                      : undo_night(platform, users, journal, failed_record));
        (void)platform.file_close(users);  // the night has failed; the message says so
        (void)close_draw_log(platform, log);
        if (state == USER_FILE_CHANGED) {
            (void)console_refuse(console, "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n");
            if (changed_record >= 0) {
                char which[96];
                (void)std::snprintf(which, sizeof which, "User # %d's record is no longer as the night loaded it.\n",
                                    changed_record);
                console_say(console, which);
            }
            if (!undone)
                console_say(console, "prandel.jnl is kept; the next night removes it.\n");
        } else {
            show_failure(console, failure, undone);
        }
        return NIGHT_NOT_LANDED;
    }

    // The journal is gone: the night happened. What follows can fail only to
    // report it.
    const Done synced = platform.file_sync_directory();
    const Done users_closed = platform.file_close(users);
    const Done log_closed = close_draw_log(platform, log);
    if (synced.ok && users_closed.ok && log_closed.ok)
        return NIGHT_LANDED;
    console_say(console, "\nThe night is written, but its end could not be made sure of:\n");
    if (!synced.ok)
        console_write_reason(console, ".", synced.reason);
    if (!users_closed.ok)
        console_write_reason(console, USER_FILE_NAME, users_closed.reason);
    if (!log_closed.ok)
        console_write_reason(console, DRAW_LOG_NAME, log_closed.reason);
    return NIGHT_LANDED_UNSURE;
}

namespace {

bool refuse_undo(Console& console, const char* why)
{
    (void)console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n");
    console_say(console, why);
    return false;
}

// The kept journal of the last night that landed: NOTHING when there is
// none.
enum KeptJournal { KEPT_NONE, KEPT_LEVELS_ALONE, KEPT_READ, KEPT_REFUSED };
KeptJournal read_kept_journal(Platform& platform, Console& console, JournalText& text, Journal& journal)
{
    FailureReason reason{};
    const TextRead read = read_journal_text(platform, UNDO_FILE_NAME, text, reason);
    if (read == TEXT_MISSING)
        return KEPT_NONE;
    if (read == TEXT_UNOPENED) {
        (void)console_refuse(console, "\nprandel.und, the record of the last night, cannot be read: nothing was changed.\n",
                             UNDO_FILE_NAME, reason);
        return KEPT_REFUSED;
    }
    if (read == TEXT_READ) {
        if (parse_journal(text.bytes, text.size, journal) == JOURNAL_PARSED)
            return KEPT_READ;
        if (is_levels_record(text.bytes, text.size))
            return KEPT_LEVELS_ALONE;
        reason = reason_in_words("parse_journal", UNDO_FILE_NAME, "not a record this program wrote, or damaged");
    }
    (void)console_refuse(console, "\nprandel.und, the record of the last night, cannot be used: nothing was changed.\n",
                         UNDO_FILE_NAME, reason);
    return KEPT_REFUSED;
}

// The stretches of bytes in which two records differ, as "bytes 0-35 and
// 140-157": the first few, and how many more.
void describe_difference(const UserRecord& found, const UserRecord& written, char* text, std::size_t capacity)
{
    constexpr int NAMED = 3;
    int from[NAMED] = {};
    int to[NAMED] = {};
    int stretches = 0;
    for (int b = 0; b < static_cast<int>(USER_RECORD_SIZE); ++b) {
        if (found.bytes[b] == written.bytes[b])
            continue;
        if (b == 0 || found.bytes[b - 1] == written.bytes[b - 1]) {
            if (stretches < NAMED)
                from[stretches] = b;
            ++stretches;
        }
        if (stretches <= NAMED)
            to[stretches - 1] = b;
    }
    std::size_t used = 0;
    const auto add = [&](const char* piece) {
        for (; *piece != '\0' && used + 1 < capacity; ++piece)
            text[used++] = *piece;
        text[used] = '\0';
    };
    text[0] = '\0';
    add(stretches == 1 && from[0] == to[0] ? "byte" : "bytes");
    const int named = std::min(stretches, NAMED);
    for (int i = 0; i < named; ++i) {
        char piece[40];
        const char* between = i == 0 ? " " : i == named - 1 && stretches <= NAMED ? " and " : ", ";
        if (from[i] == to[i])
            (void)std::snprintf(piece, sizeof piece, "%s%d", between, from[i]);
        else
            (void)std::snprintf(piece, sizeof piece, "%s%d-%d", between, from[i], to[i]);
        add(piece);
    }
    if (stretches > NAMED) {
        char piece[40];
        (void)std::snprintf(piece, sizeof piece, " and %d stretches more", stretches - NAMED);
        add(piece);
    }
}

// What --undo found of a record the night wrote that keeps it from undoing
// the night, in a line of its own.
void say_not_the_nights(Console& console, const Records& records, const JournalEntry& entry, const Judgment& judged)
{
    char line[240];
    UserRecord found{};
    if (judged.verdict == NOT_WRITTEN) {
        if (read_record(records, judged.place, found) != RECORD_READ)
            return;
        if (judged.place == entry.record)
            (void)std::snprintf(line, sizeof line, "User # %d holds %d, not the %d the night gave it.\n", entry.record,
                                record_seclvl(found), entry.written);
        else
            (void)std::snprintf(line, sizeof line, "User # %d (User # %d that night) holds %d, not the %d the night gave it.\n",
                                judged.place, entry.record, record_seclvl(found), entry.written);
    } else if (read_record(records, entry.record, found) == RECORD_READ) {
        char bytes[120];
        describe_difference(found, entry.bytes, bytes, sizeof bytes);
        (void)std::snprintf(line, sizeof line,
                            "User # %d's record differs in %s from the one the night wrote: another user may have its "
                            "place.\n",
                            entry.record, bytes);
    } else {
        (void)std::snprintf(line, sizeof line,
                            "User # %d's record is no longer in USERS.BBS, and no other record is the one the night "
                            "wrote.\n",
                            entry.record);
    }
    console_say(console, line);
}

// Records --undo --force leaves as they are, for the screen once the undo
// is done: the first few.
struct LeftAlone {
    int count;
    int records[8];
    std::int16_t levels[8];
    bool gone[8];
};

void show_left_alone(Console& console, const LeftAlone& left)
{
    const int listed = std::min(left.count, 8);
    for (int i = 0; i < listed; ++i) {
        char line[120];
        if (left.gone[i])
            (void)std::snprintf(line, sizeof line, "User # %d is no longer in USERS.BBS.\n", left.records[i]);
        else
            (void)std::snprintf(line, sizeof line,
                                console.dry_run ? "User # %d would keep %d, which is not the level the night gave it.\n"
                                                : "User # %d keeps %d, which is not the level the night gave it.\n",
                                left.records[i], left.levels[i]);
        console_say(console, line);
    }
    if (left.count > listed) {
        char line[64];
        (void)std::snprintf(line, sizeof line, "... and %d more.\n", left.count - listed);
        console_say(console, line);
    }
}

// --undo --force: of the records the night wrote, those that hold the
// level it gave them at their place stay in the journal, with their bytes
// as they are now, so that the put-back takes them for the night's; the
// rest leave it, and nothing is written to them. False, with the message
// shown, when none is left of a night that wrote some.
bool keep_records_at_the_nights_level(const Records& records, Console& console, Journal& journal, LeftAlone& left,
                                      Done& done)
{
    const int written = journal.count;
    int kept = 0;
    for (int i = 0; i < written && done.ok; ++i) {
        JournalEntry entry = journal.entries[i];
        UserRecord found{};
        const RecordRead read = read_record(records, entry.record, found);
        if (read == RECORD_FAILED) {
            done = Done{false, *records.failure};
            break;
        }
        if (read == RECORD_READ && record_seclvl(found) == entry.written) {
            entry.bytes = found;
            journal.entries[kept++] = entry;
            continue;
        }
        if (left.count < 8) {
            left.records[left.count] = entry.record;
            left.levels[left.count] = read == RECORD_READ ? record_seclvl(found) : std::int16_t{0};
            left.gone[left.count] = read != RECORD_READ;
        }
        ++left.count;
    }
    journal.count = kept;
    journal.version = 4;  // the bytes, whatever the journal knew before
    return !done.ok || kept > 0 || written == 0 ||
           refuse_undo(console, "No record the night wrote holds the level it gave it any more.\n");
}

// Every record the night wrote is still the night's at the night's level;
// with force, the journal is cut down to the records that hold the night's
// level at their place.
// Read through users, the handle that holds their locks (another would be
// refused those bytes where locks bind every handle but the holder's).
bool levels_still_the_nights(Platform& platform, Console& console, int users, Journal& journal, bool force,
                             LeftAlone& left)
{
    FailureReason reason{};
    Done done{true, {}};
    const Records records{&platform, users, &reason};
    if (force) {
        const bool kept = keep_records_at_the_nights_level(records, console, journal, left, done);
        if (!done.ok)
            return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", USER_FILE_NAME,
                                  done.reason);
        return kept;
    }
    const char* why = nullptr;
    int refused = 0;
    for (int i = 0; done.ok && (why == nullptr || journal.version >= 4) && i < journal.count; ++i) {
        const JournalEntry& entry = journal.entries[i];
        const Judgment judged = judge_record(records, journal, entry, false);
        if (judged.verdict == UNREADABLE) {
            done = Done{false, reason};
            break;
        }
        if (judged.verdict == THE_NIGHTS)
            continue;
        if (journal.version < 4) {
            why = judged.verdict == NOT_WRITTEN ? "A record the night wrote no longer holds the level it gave it.\n"
                                                : "The BBS has moved the users in USERS.BBS since the night.\n";
            continue;
        }
        if (refused++ == 0)
            (void)console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n");
        if (refused <= 8)
            say_not_the_nights(console, records, entry, judged);
        why = "";
    }
    if (!done.ok)
        return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", USER_FILE_NAME,
                              done.reason);
    if (why == nullptr)
        return true;
    if (refused == 0)
        (void)refuse_undo(console, why);
    if (refused > 8) {
        char more[64];
        (void)std::snprintf(more, sizeof more, "... and %d more.\n", refused - 8);
        console_say(console, more);
    }
    console_say(console, "Look at them in USERS.BBS and in its backups, users.bak and users.b01 to users.b07. To "
                         "undo the levels of the records that still hold the level the night gave them, where it gave "
                         "it, run prandel --undo --force.\n");
    return false;
}

// The night's line is the log's last: the log ends in exactly the bytes the
// night appended.
bool line_still_last(Platform& platform, Console& console, const Journal& journal)
{
    const char* why = "veskaro.log has changed since the night: its line is no longer the last.\n";
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_READ);
    if (opened.file == NO_FILE)
        return opened.reason.missing ? refuse_undo(console, why)
                                     : console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n",
                                                      DRAW_LOG_NAME, opened.reason);
    const Amount length = platform.file_length(opened.file);
    bool last = length.bytes == journal.log_length + journal.log_appended;
    if (last) {
        unsigned char tail[sizeof journal.log_text];
        const Amount got = platform.file_read_at(opened.file, journal.log_length, tail,
                                                 static_cast<std::size_t>(journal.log_appended));
        last = got.bytes == journal.log_appended &&
               std::memcmp(tail, journal.log_text, static_cast<std::size_t>(journal.log_appended)) == 0;
    }
    (void)platform.file_close(opened.file);  // read only
    return last || refuse_undo(console, why);
}

}  // namespace

bool undo_last_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience, bool force)
{
    Journal& journal = room.journal;
    switch (read_kept_journal(platform, console, room.text, journal)) {
    case KEPT_NONE:
        return console_refuse(console, "\nThere is no night to undo: prandel.und, which a night leaves when it lands, is not here.\n");
    case KEPT_LEVELS_ALONE:
        return console_refuse(console, "\nThere is no night to undo: the last night was undone already, and prandel.und "
                                       "keeps only the levels of the night before it.\n");
    case KEPT_REFUSED:
        return false;
    case KEPT_READ:
        break;
    }
    // The records are locked and checked before the undo's commit, and
    // written under the same locks: a node's lock, or a pack under the
    // BBS's, stops the undo while prandel.und is still there.
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", USER_FILE_NAME,
                              opened.reason);
    const int users = opened.file;
    if (!lock_journal_records(platform, console, users, journal, patience)) {
        (void)platform.file_close(users);  // nothing was written
        console_say(console, "Nothing was undone; prandel.und is kept.\n");
        return false;
    }
    LeftAlone left{};
    if (!levels_still_the_nights(platform, console, users, journal, force, left) ||
        !line_still_last(platform, console, journal)) {
        (void)platform.file_close(users);  // nothing was written
        return false;
    }
    if (force) {
        // The journal cut down to the records the sysop has looked at: its
        // write is the moment of the undo, and the put-back removes the
        // record of the night before it removes the journal.
        FailureReason reason{};
        if (!write_journal(platform, journal, room.text, reason)) {
            (void)platform.file_close(users);  // nothing was written
            return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", JOURNAL_FILE_NAME,
                                  reason);
        }
    } else {
        const Done turned = platform.file_rename(UNDO_FILE_NAME, JOURNAL_FILE_NAME, RENAME_REPLACING);
        if (!turned.ok) {
            (void)platform.file_close(users);  // nothing was written
            return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", UNDO_FILE_NAME,
                                  turned.reason);
        }
        const Done synced = platform.file_sync_directory();
        if (!synced.ok) {
            (void)platform.file_close(users);  // nothing was written; the journal says what to
            return console_refuse(console,
                                  "\nThe undo is begun, but could not be made sure of: prandel.jnl is kept, and the "
                                  "next run finishes the undo before anything else.\n",
                                  ".", synced.reason);
        }
    }
    if (!put_back_locked(platform, console, users, journal, true, patience))
        return false;
    show_left_alone(console, left);
    return true;
}

LastNightLevels levels_of_last_night(Platform& platform, JournalText& text, const LastDrawLine& last, Journal& record)
{
    std::memset(&record, 0, sizeof record);  // 150 KB: never a temporary on the stack
    LastNightLevels levels{false, 0, 0};
    if (!last.found)
        return levels;
    FailureReason reason{};
    if (read_journal_text(platform, UNDO_FILE_NAME, text, reason) != TEXT_READ)
        return levels;  // none, or none to trust: the levels are not known
    JournalNight night{};
    if (!parse_journal_night(text.bytes, text.size, night))
        return levels;
    if (std::strcmp(night.date_stamp, last.date_stamp) != 0 || std::strcmp(night.time_stamp, last.time_stamp) != 0)
        return levels;
    if (parse_journal(text.bytes, text.size, record) != JOURNAL_PARSED)
        std::memset(&record, 0, sizeof record);  // a record of levels alone: no record to compare
    return LastNightLevels{true, night.old_level, night.new_level};
}

namespace {

// Where the user of a record last night wrote is in the table: its place,
// where it is that user, or else the one record exactly its own; -1 where
// there is none. The checksums of a record before version 4 tell the place
// alone.
int place_in_table(const UserTable& table, const Journal& record, const JournalEntry& entry)
{
    if (entry.record < table.record_count && holds_entry_user(record, entry, table.slots[entry.record]))
        return entry.record;
    if (record.version < 4)
        return -1;
    int place = -1;
    for (int i = 0; i < table.record_count; ++i) {
        if (!holds_entry_user(record, entry, table.slots[i]))
            continue;
        if (place >= 0)
            return -1;
        place = i;
    }
    return place;
}

}  // namespace

void show_levels_that_did_not_stick(Console& console, const UserTable& table, const Journal& record,
                                    const LastNightLevels& levels)
{
    if (!levels.known)
        return;
    int winner = -1;  // last night's winner, where it still holds the prize
    for (int i = 0; i < record.count; ++i) {
        const JournalEntry& entry = record.entries[i];
        const int place = place_in_table(table, record, entry);
        if (entry.written == levels.new_level && place >= 0 && record_seclvl(table.slots[place]) == levels.new_level)
            winner = place;
    }
    for (int i = 0; i < record.count; ++i) {
        const JournalEntry& entry = record.entries[i];
        const int place = place_in_table(table, record, entry);
        // A record back at the level the night found it at is an older copy of it.
        if (place < 0 || record_seclvl(table.slots[place]) != entry.loaded)
            continue;
        char line[300];
        if (entry.written == levels.new_level)
            (void)std::snprintf(line, sizeof line,
                                "\nLast night's winner, User # %d, holds %d again, the level it had before it won: a "
                                "node may have written an older copy of its record back over the night's, and it has "
                                "lost the prize.\n",
                                place, entry.loaded);
        else if (entry.loaded == levels.new_level && winner >= 0)
            (void)std::snprintf(line, sizeof line,
                                "\nUser # %d holds the prize level %d again, which last night took back, and so does "
                                "last night's winner, User # %d: a node may have written an older copy of its record "
                                "back over the night's.\n",
                                place, entry.loaded, winner);
        else if (entry.loaded == levels.new_level)
            (void)std::snprintf(line, sizeof line,
                                "\nUser # %d holds the prize level %d again, which last night took back: a node may "
                                "have written an older copy of its record back over the night's.\n",
                                place, entry.loaded);
        else
            continue;
        console_say(console, line);
    }
}
