#include "transaction/transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/target.h"
#include "transaction/directory.h"
#include "transaction/journal.h"
#include "userfile/backup.h"
#include "userfile/record_locks.h"

namespace {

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
                          NIGHT_LOCK_NAME, lock.reason);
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
// put back at one of them would give the prize twice.
Verdict judge_record(const Records& records, const Journal& journal, const JournalEntry& entry, bool may_be_torn)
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
    UserRecord at_written = found;
    set_record_seclvl(at_written, entry.written);
    if (record_checksum(at_written) == entry.checksum)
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

enum PutBack { PUT_BACK, PUT_BACK_FAILED, NOT_THE_NIGHTS };

// Which of the levels the journal lists go back: every one whose record is
// still the night's, at the night's level. The put-back is whole or none:
// where another user now stands in a place the night wrote, the records
// have moved and none is put back. A level the BBS has changed since is the
// BBS's, and a record deleted since is not written back into being.
PutBack plan_put_back(const Records& records, const Journal& journal, int failed_record, bool put[])
{
    for (int i = 0; i < journal.count; ++i) {
        const JournalEntry& entry = journal.entries[i];
        switch (judge_record(records, journal, entry, entry.record == failed_record)) {
        case THE_NIGHTS:
            put[i] = true;
            break;
        case NOT_WRITTEN:
            break;
        case STRANGER:
            return NOT_THE_NIGHTS;
        case UNREADABLE:
            return PUT_BACK_FAILED;
        }
    }
    return PUT_BACK;
}

struct PutBackDone {
    PutBack result;
    FailureReason reason;  // why it failed
    int levels = 0;        // how many went back
    int records[8] = {};   // the first of them, by record, and the level each got back
    std::int16_t got_back[8] = {};
};

// failed_record: the record whose level write this night saw fail, or -1.
PutBackDone put_back_levels(Platform& platform, int file, const Journal& journal, int failed_record)
{
    bool put[USER_TABLE_CAPACITY] = {};
    FailureReason reason{};
    const PutBack plan = plan_put_back(Records{&platform, file, &reason}, journal, failed_record, put);
    if (plan != PUT_BACK)
        return {plan, reason};
    int levels = 0;
    PutBackDone done{PUT_BACK, {}, 0};
    for (int i = 0; i < journal.count; ++i) {
        if (!put[i])
            continue;
        const Done written = write_level(platform, file, journal.entries[i].record, journal.entries[i].loaded);
        if (!written.ok)
            return {PUT_BACK_FAILED, written.reason};
        if (levels < static_cast<int>(sizeof done.records / sizeof done.records[0])) {
            done.records[levels] = journal.entries[i].record;
            done.got_back[levels] = journal.entries[i].loaded;
        }
        ++levels;
    }
    const Done synced = platform.file_sync(file);
    done.result = synced.ok ? PUT_BACK : PUT_BACK_FAILED;
    done.reason = synced.reason;
    done.levels = levels;
    return done;
}

// The log as the journal's night found it.
LogBeforeLine log_in_journal(const Journal& journal)
{
    return {journal.log_file, journal.log_length, journal.log_ctrl_z, journal.log_appended,
            journal.version < 3 ? nullptr : journal.log_text};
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
// fewer. Nothing to cut back when it is missing. cut says whether a line
// went.
Done put_back_log(Platform& platform, const Journal& journal, bool& cut)
{
    cut = false;
    const Opened opened = platform.file_open(DRAW_LOG_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return {opened.reason.missing, opened.reason};
    return close_after(platform, opened.file, cut_log_back(platform, opened.file, log_in_journal(journal), cut));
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

// What --undo put back: each user's level, and the line that left the log.
void show_undone(Console& console, const Journal& journal, bool line_cut)
{
    console_say(console, console.dry_run ? "\n--undo now would undo the last night:" : "\nThe last night is undone:");
    for (int i = 0; i < journal.count; ++i) {
        char text[80];
        (void)std::snprintf(text, sizeof text, console.dry_run ? "\nUser # %d would hold %d again." : "\nUser # %d holds %d again.",
                            journal.entries[i].record,
                            journal.entries[i].loaded);
        console_say(console, text);
    }
    if (journal.count == 0)
        console_say(console, "\nIt had changed no level.");
    if (!line_cut) {
        console_say(console, "\n");
        return;
    }
    console_say(console, console.dry_run ? "\nThis line would leave veskaro.log:\n" : "\nThis line left veskaro.log:\n");
    show_journal_line(console, journal);
}

// Which night the journal was of, from its night line (the stamps first),
// and who got a level back: what a recovery undid, on a line of its own.
void show_what_was_put_back(Console& console, const Journal& journal, const PutBackDone& levels)
{
    char stamps[18] = {};
    (void)std::snprintf(stamps, sizeof stamps, "%.17s", journal.night);
    char line[400];
    int used = std::snprintf(line, sizeof line, "It was the night of %s.", stamps);
    const int listed = levels.levels < 8 ? levels.levels : 8;
    for (int i = 0; i < listed && used > 0 && used < static_cast<int>(sizeof line); ++i)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used),
                              console.dry_run ? " User # %d would hold %d again." : " User # %d holds %d again.",
                              levels.records[i], levels.got_back[i]);
    console_say(console, line);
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
        console_say(console, would ? "\nThe last night was stopped before it finished, and the BBS has moved the users in "
                                     "USERS.BBS since: a night now would leave its levels as they are, and take the "
                                     "prize level back as every night does."
                                   : "\nThe last night was stopped before it finished, and the BBS has moved the users in "
                                     "USERS.BBS since: its levels are left as they are, and this night takes the prize "
                                     "level back as every night does.");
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

// The journal's checksums, not the file numbers, say whose the records
// are: a BBS that packs or saves USERS.BBS anew (a copy renamed over it)
// gives the same users another file, and a journal of another board finds
// none of its records here, so that nothing is put back.
bool put_back_night(Platform& platform, Console& console, const Journal& journal, bool undoing)
{
    const char* failed = "\nCould not put back the night that prandel.jnl lists: the night stopped, and prandel.jnl is "
                         "kept for the next one.\n";
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return console_refuse(console, failed, USER_FILE_NAME, opened.reason);
    const int users = opened.file;
    if (!lock_journal_records(platform, console, users, journal)) {
        (void)platform.file_close(users);  // nothing was written
        console_say(console, "prandel.jnl is kept for the next night.\n");
        return false;
    }
    const PutBackDone levels = put_back_levels(platform, users, journal, -1);
    const Done closed = close_after(platform, users, {levels.result != PUT_BACK_FAILED, levels.reason});
    if (!closed.ok)
        return console_refuse(console, failed, USER_FILE_NAME, closed.reason);
    bool line_cut = false;
    const Done log_put_back = put_back_log(platform, journal, line_cut);
    if (!log_put_back.ok)
        return console_refuse(console, failed, DRAW_LOG_NAME, log_put_back.reason);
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
        show_undone(console, journal, line_cut);
        keep_levels_of_night_before(platform, console, journal);
        return true;
    }
    show_put_back(console, levels, line_cut);
    if (levels.result == PUT_BACK && (levels.levels > 0 || line_cut))
        show_what_was_put_back(console, journal, levels);
    return true;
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

bool recover_last_night(Platform& platform, Console& console, bool undoing = false)
{
    // 64 KB and 25 KB, beside the table rather than on the stack.
    static JournalText text;
    static Journal journal;
    std::memset(&text, 0, sizeof text);
    std::memset(&journal, 0, sizeof journal);
    const JournalFound found = read_journal(platform, console, text);
    if (found != JOURNAL_READ)
        return found == JOURNAL_NONE;
    switch (parse_journal(text.bytes, text.size, journal)) {
    case JOURNAL_PARSED:
        return put_back_night(platform, console, journal, undoing);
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

// The checksum of record i as loaded, its level left out, for the records
// beside a changed one.
std::uint64_t neighbour_as_loaded_in(const UserTable& table, int i)
{
    return i >= 0 && i < table.record_count ? neighbour_checksum(table.slots[i]) : NO_NEIGHBOUR;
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
    journal.log_appended = std::min(before.appended, static_cast<long long>(sizeof journal.log_text));
    std::memcpy(journal.log_text, before.text, static_cast<std::size_t>(journal.log_appended));
    journal.count = 0;
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i))
            journal.entries[journal.count++] =
                JournalEntry{i, table.loaded_seclvl[i], record_seclvl(table.slots[i]), record_checksum(table.slots[i]),
                             neighbour_as_loaded_in(table, i - 1), neighbour_as_loaded_in(table, i + 1)};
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
bool write_journal(Platform& platform, const Journal& journal, FailureReason& reason)
{
    static JournalText text;  // 64 KB, beside the table rather than on the stack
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
bool undo_night(Platform& platform, int users, int log, const Journal& journal, int failed_record)
{
    // Where the records have moved since the check, none is the night's to put back.
    const PutBackDone levels = put_back_levels(platform, users, journal, failed_record);
    bool cut = false;
    const Done line = cut_log_back(platform, log, log_in_journal(journal), cut);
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
Stage write_night(Platform& platform, int users, const UserTable& table, const DrawLog& log, const Journal& journal,
                  Failure& failure, UserFileState& state, int& failed_record)
{
    if (!write_journal(platform, journal, failure.reason)) {
        failure.message = "\nCould not write the journal: nothing of the night was written.\n";
        failure.name = JOURNAL_FILE_NAME;
        return NOTHING_WRITTEN;
    }
    const UserFileCheck check = user_file_state(platform, users, table);
    state = check.state;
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

bool begin_night(Platform& platform, Console& console)
{
    return become_directory_owner(platform, console) && path_holds_night_names(platform, console) &&
           take_lock(platform, console) && look_over_directory(platform, console) &&
           recover_last_night(platform, console) && recover_rotation(platform, console);
}

Commit commit_night(Platform& platform, Console& console, const UserTable& table, DrawLog& log,
                    const NightNames& names)
{
    const int users = open_user_file_for_write_back(platform, console);
    if (users == NO_FILE || !lock_changed_records(platform, console, users, table)) {
        if (users != NO_FILE)
            (void)platform.file_close(users);  // nothing was written
        (void)close_draw_log(platform, log);  // nothing was written to it
        return NIGHT_NOT_LANDED;
    }
    static Journal journal;  // 25 KB, beside the table rather than on the stack
    journal_of_night(table, log, names, journal);

    Failure failure{"", "", {}};
    UserFileState state = USER_FILE_UNCHANGED;
    int failed_record = -1;
    const Stage stage = write_night(platform, users, table, log, journal, failure, state, failed_record);
    if (stage != LANDED) {
        // Before the first level nothing needs putting back: a level that now
        // holds what the night would write may be the BBS's own.
        const bool undone = stage == NOTHING_WRITTEN ||
                            (stage == JOURNAL_WRITTEN ? remove_journal(platform).ok
                                                      : undo_night(platform, users, log.file, journal, failed_record));
        (void)platform.file_close(users);  // the night has failed; the message says so
        (void)close_draw_log(platform, log);
        if (state == USER_FILE_CHANGED) {
            (void)console_refuse(console, "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n");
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
KeptJournal read_kept_journal(Platform& platform, Console& console, Journal& journal)
{
    static JournalText text;  // beside the table rather than on the stack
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

// Every record the night wrote is still the night's at the night's level.
bool levels_still_the_nights(Platform& platform, Console& console, const Journal& journal)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_READ);
    if (opened.file == NO_FILE)
        return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", USER_FILE_NAME,
                              opened.reason);
    FailureReason reason{};
    Done done{true, {}};
    const char* why = nullptr;
    const Records records{&platform, opened.file, &reason};
    for (int i = 0; done.ok && why == nullptr && i < journal.count; ++i) {
        switch (judge_record(records, journal, journal.entries[i], false)) {
        case THE_NIGHTS:
            break;
        case NOT_WRITTEN:
            why = "A record the night wrote no longer holds the level it gave it.\n";
            break;
        case STRANGER:
            why = "The BBS has moved the users in USERS.BBS since the night.\n";
            break;
        case UNREADABLE:
            done = Done{false, reason};
            break;
        }
    }
    (void)platform.file_close(opened.file);  // read only
    if (!done.ok)
        return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", USER_FILE_NAME,
                              done.reason);
    return why == nullptr || refuse_undo(console, why);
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

bool undo_last_night(Platform& platform, Console& console)
{
    static Journal journal;  // beside the table rather than on the stack
    switch (read_kept_journal(platform, console, journal)) {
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
    if (!levels_still_the_nights(platform, console, journal) || !line_still_last(platform, console, journal))
        return false;
    const Done turned = platform.file_rename(UNDO_FILE_NAME, JOURNAL_FILE_NAME, RENAME_REPLACING);
    if (!turned.ok)
        return console_refuse(console, "\nThe last night cannot be undone: nothing was changed.\n", UNDO_FILE_NAME,
                              turned.reason);
    const Done synced = platform.file_sync_directory();
    if (!synced.ok)
        return console_refuse(console,
                              "\nThe undo is begun, but could not be made sure of: prandel.jnl is kept, and the next "
                              "run finishes the undo before anything else.\n",
                              ".", synced.reason);
    return recover_last_night(platform, console, true);
}

LastNightLevels levels_of_last_night(Platform& platform, const LastDrawLine& last)
{
    LastNightLevels levels{false, 0, 0};
    if (!last.found)
        return levels;
    const Opened opened = platform.file_open(UNDO_FILE_NAME, FILE_READ_OWN);
    if (opened.file == NO_FILE)
        return levels;  // none, or none to trust: the levels are not known
    char head[256];
    const Amount read = platform.file_read(opened.file, head, sizeof head);
    (void)platform.file_close(opened.file);  // read only
    JournalNight night{};
    if (read.bytes <= 0 || !parse_journal_night(head, static_cast<std::size_t>(read.bytes), night))
        return levels;
    if (std::strcmp(night.date_stamp, last.date_stamp) != 0 || std::strcmp(night.time_stamp, last.time_stamp) != 0)
        return levels;
    return LastNightLevels{true, night.old_level, night.new_level};
}
