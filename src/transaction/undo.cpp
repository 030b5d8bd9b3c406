#include "transaction/transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "transaction/judge.h"
#include "transaction/put_back.h"
#include "transaction/recovery.h"

namespace {

const char* cannot_undo(const Console& console)
{
    return console.dry_run ? "\nThe last night cannot be undone: nothing would be changed.\n"
                           : "\nThe last night cannot be undone: nothing was changed.\n";
}

bool refuse_undo(Console& console, const char* why)
{
    (void)console_refuse(console, cannot_undo(console));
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
        (void)console_refuse(console,
                             console.dry_run
                                 ? "\nprandel.und, the record of the last night, cannot be read: nothing would be "
                                   "changed.\n"
                                 : "\nprandel.und, the record of the last night, cannot be read: nothing was "
                                   "changed.\n",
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
    (void)console_refuse(console,
                         console.dry_run
                             ? "\nprandel.und, the record of the last night, cannot be used: nothing would be "
                               "changed.\n"
                             : "\nprandel.und, the record of the last night, cannot be used: nothing was changed.\n",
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
            return console_refuse(console, cannot_undo(console), USER_FILE_NAME, done.reason);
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
            (void)console_refuse(console, cannot_undo(console));
        if (refused <= 8)
            say_not_the_nights(console, records, entry, judged);
        why = "";
    }
    if (!done.ok)
        return console_refuse(console, cannot_undo(console), USER_FILE_NAME, done.reason);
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
                                     : console_refuse(console, cannot_undo(console),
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
        return console_refuse(console, cannot_undo(console), USER_FILE_NAME, opened.reason);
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
            return console_refuse(console, cannot_undo(console), JOURNAL_FILE_NAME, reason);
        }
    } else {
        const Done turned = platform.file_rename(UNDO_FILE_NAME, JOURNAL_FILE_NAME, RENAME_REPLACING);
        if (!turned.ok) {
            (void)platform.file_close(users);  // nothing was written
            return console_refuse(console, cannot_undo(console), UNDO_FILE_NAME, turned.reason);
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
