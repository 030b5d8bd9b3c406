#include "transaction/transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "transaction/directory.h"
#include "transaction/put_back.h"
#include "transaction/recovery.h"

namespace {

bool take_lock(Platform& platform, Console& console)
{
    const Locked lock = platform.lock_night();
    switch (lock.result) {
    case LOCK_TAKEN:
        return true;
    case LOCK_BUSY:
        return console_refuse(console, console.dry_run
                                           ? "\nAnother night of prandel is running in this directory: a night now "
                                             "would stop and touch nothing.\n"
                                           : "\nAnother night of prandel is running in this directory: this one "
                                             "stopped and touched nothing.\n");
    case LOCK_FAILED:
        break;
    }
    return console_refuse(console,
                          console.dry_run
                              ? "\nCould not lock this directory for the night: a night now would stop and touch "
                                "nothing.\n"
                              : "\nCould not lock this directory for the night: the night stopped and touched "
                                "nothing.\n",
                          platform.night_lock_name(), lock.reason);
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
Stage write_night(Platform& platform, const Console& console, int users, const UserTable& table, const DrawLog& log,
                  JournalRoom& room, Failure& failure, UserFileState& state, int& changed_record, int& failed_record)
{
    if (!write_journal(platform, room.journal, room.text, failure.reason)) {
        failure.message = console.dry_run ? "\nCould not write the journal: nothing of the night would be written.\n"
                                          : "\nCould not write the journal: nothing of the night was written.\n";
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
    clear_journal(journal);
    journal_of_night(table, log, names, journal);

    Failure failure{"", "", {}};
    UserFileState state = USER_FILE_UNCHANGED;
    int changed_record = -1;
    int failed_record = -1;
    const Stage stage =
        write_night(platform, console, users, table, log, room, failure, state, changed_record, failed_record);
    if (stage != LANDED) {
        // Before the first level nothing needs putting back: a level that now
        // holds what the night would write may be the BBS's own.
        const bool undone = stage == NOTHING_WRITTEN ||
                            (stage == JOURNAL_WRITTEN ? remove_journal(platform).ok
                                                      : undo_night(platform, users, journal, failed_record));
        (void)platform.file_close(users);  // the night has failed; the message says so
        (void)close_draw_log(platform, log);
        if (state == USER_FILE_CHANGED) {
            (void)console_refuse(console, console.dry_run
                                              ? "\nUSERS.BBS changed while the night ran: nothing of the night would "
                                                "be written.\n"
                                              : "\nUSERS.BBS changed while the night ran: nothing of the night was "
                                                "written.\n");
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
