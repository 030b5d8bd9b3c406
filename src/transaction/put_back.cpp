#include "transaction/put_back.h"

#include <cstddef>

#include "platform/dry_run.h"
#include "transaction/judge.h"

namespace {

static_assert(sizeof(JournalText::bytes) + std::size_t{16} * 1024 <= DRY_RUN_BYTES,
              "a dry run holds the journal of a full table");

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

}  // namespace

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

bool lock_journal_records(Platform& platform, Console& console, int file, const Journal& journal,
                          LockPatience& patience)
{
    int records[USER_TABLE_CAPACITY];
    int count = 0;
    for (int i = 0; i < journal.count && count < USER_TABLE_CAPACITY; ++i)
        records[count++] = journal.entries[i].record;
    return lock_records(platform, console, file, records, count, patience);
}

TextRead read_journal_text(Platform& platform, const char* name, JournalText& text, FailureReason& reason)
{
    text.size = 0;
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
