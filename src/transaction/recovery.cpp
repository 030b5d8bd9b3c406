#include "transaction/recovery.h"

#include <cstdio>
#include <cstring>

#include "transaction/put_back.h"
#include "userfile/backup.h"

namespace {

// A journal that cannot be trusted is kept for the operator, never guessed at.
bool refuse_journal(Console& console, const FailureReason& reason)
{
    (void)console_refuse(console,
                         console.dry_run
                             ? "\nprandel.jnl, left by a night that was stopped, cannot be used: a night now would "
                               "stop.\n"
                             : "\nprandel.jnl, left by a night that was stopped, cannot be used: the night stopped.\n",
                         JOURNAL_FILE_NAME, reason);
    console_say(console, "Look at it: when USERS.BBS and veskaro.log are as they should be, remove prandel.jnl; "
                         "else restore USERS.BBS from users.bak first.\n");
    return false;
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

const char* put_back_failed_text(const Console& console)
{
    return console.dry_run ? "\nCould not put back the night that prandel.jnl lists: a night now would stop, and "
                             "prandel.jnl is kept for the next one.\n"
                           : "\nCould not put back the night that prandel.jnl lists: the night stopped, and "
                             "prandel.jnl is kept for the next one.\n";
}

bool put_back_night(Platform& platform, Console& console, const Journal& journal, bool undoing, LockPatience& patience)
{
    const Opened opened = platform.file_open(USER_FILE_NAME, FILE_UPDATE);
    if (opened.file == NO_FILE)
        return console_refuse(console, put_back_failed_text(console), USER_FILE_NAME, opened.reason);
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

}  // namespace

bool put_back_locked(Platform& platform, Console& console, int users, const Journal& journal, bool undoing,
                     LockPatience& patience)
{
    const char* failed = put_back_failed_text(console);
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
                              console.dry_run
                                  ? "\nThe last night is put back, but the removal of its journal could not be made "
                                    "sure of: a night now would stop.\n"
                                  : "\nThe last night is put back, but the removal of its journal could not be made "
                                    "sure of: the night stopped.\n",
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

bool recover_last_night(Platform& platform, Console& console, JournalRoom& room, LockPatience& patience,
                        bool& carried_out, bool undoing)
{
    carried_out = false;
    JournalText& text = room.text;
    Journal& journal = room.journal;
    text.size = 0;
    clear_journal(journal);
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
    (void)console_refuse(console,
                         console.dry_run
                             ? "\nprandel.rot, left by a night that was stopped, cannot be used: a night now would "
                               "stop.\n"
                             : "\nprandel.rot, left by a night that was stopped, cannot be used: the night stopped.\n",
                         ROTATION_RECORD_NAME, why);
    console_say(console, "It names the backups that night moved down. Look at it: once users.bak and users.b01 to "
                         "users.b07 are as they should be, remove prandel.rot and prandel.b08.\n");
    return false;
}
