#include "userfile/record_locks.h"

#include <cstdio>

#include "userfile/userfile.h"

namespace {

constexpr long long WHOLE_FILE = 0;  // a length of 0 locks to the end of the file, however it grows
constexpr auto RECORD_BYTES = static_cast<long long>(USER_RECORD_SIZE);

long long offset_of(int record)
{
    return static_cast<long long>(record) * RECORD_BYTES;
}

bool refuse_failed(Console& console, const FailureReason& reason)
{
    return console_refuse(console,
                          console.dry_run ? "\nCould not lock USERS.BBS: a night now would stop and write nothing.\n"
                                          : "\nCould not lock USERS.BBS: the night stopped and wrote nothing.\n",
                          USER_FILE_NAME, reason);
}

// Who holds what the night waits for: every record (a pack), or a record
// of one user's (a node, while that user is on line).
struct Holder {
    bool whole = false;
    int record = -1;
};

void describe(const Holder& holder, char* text, std::size_t capacity)
{
    if (holder.whole)
        (void)std::snprintf(text, capacity, "USERS.BBS is locked whole by another program");
    else
        (void)std::snprintf(text, capacity, "User # %d's record is locked by another program", holder.record);
}

// How long a step still waits: one deadline for all the locks of the step,
// however many records they are, and one line to say that it waits.
struct Waiting {
    int steps_left;
    bool said = false;
};

Waiting waiting_for(const LockPatience& patience)
{
    return Waiting{patience.seconds * (1000 / LOCK_WAIT_STEP_MILLISECONDS)};
}

// One step of the wait, or, once it is over, the night's end as busy.
bool wait_a_step(Platform& platform, Console& console, const Holder& holder, Waiting& waiting, LockPatience& patience)
{
    char who[96];
    describe(holder, who, sizeof who);
    if (waiting.steps_left <= 0) {
        char message[256];
        (void)std::snprintf(message, sizeof message,
                            console.dry_run
                                ? "\n%s: a night now would stop and change nothing.\nThe board is busy, try again "
                                  "later.\n"
                                : "\n%s: the night stopped and nothing was changed.\nThe board is busy, try again "
                                  "later.\n",
                            who);
        patience.gave_up = true;
        return console_refuse(console, message);
    }
    if (!waiting.said) {
        char message[192];
        (void)std::snprintf(message, sizeof message, "\n%s (%s): waiting up to %d second%s.", who,
                            holder.whole ? "a pack?" : "a node?", patience.seconds, patience.seconds == 1 ? "" : "s");
        console_say(console, message);
        waiting.said = true;
    }
    platform.clock_sleep(LOCK_WAIT_STEP_MILLISECONDS);
    --waiting.steps_left;
    return true;
}

// What the copy and the load can read past: each record another program
// holds against a shared lock, found by asking, is left out of the night's
// shared locks, which cover the stretches between them and all past the
// last record. LOCK_BUSY, with none of them held, while every record is held
// or one that is held cannot be read (Windows refuses reads under a lock):
// holder says whose.
Locked lock_around_held(Platform& platform, int file, Holder& holder)
{
    const Amount length = platform.file_length(file);
    if (length.bytes < 0)
        return {LOCK_FAILED, length.reason};
    const auto records = static_cast<int>(length.bytes / RECORD_BYTES);
    holder = Holder{};
    int free = 0;
    int start = 0;  // the first record of the stretch not yet locked
    bool unreadable = false;
    Locked taken{LOCK_TAKEN, {}};
    for (int i = 0; i < records && taken.result == LOCK_TAKEN; ++i) {
        const Locked asked = platform.file_lock_test(file, offset_of(i), RECORD_BYTES, LOCK_RANGE_SHARED);
        if (asked.result == LOCK_FAILED) {
            taken = asked;
            break;
        }
        if (asked.result == LOCK_TAKEN) {
            ++free;
            continue;
        }
        UserRecord record{};
        const Amount read = platform.file_read_at(file, offset_of(i), &record, sizeof record);
        if (holder.record < 0 || (read.bytes < 0 && !unreadable))
            holder.record = i;
        unreadable = unreadable || read.bytes < 0;
        if (i > start)
            taken = platform.file_lock_range(file, offset_of(start), offset_of(i) - offset_of(start), LOCK_RANGE_SHARED);
        start = i + 1;
    }
    if (taken.result == LOCK_TAKEN && free > 0 && !unreadable) {
        // Past the last record too, where a sign-up adds one; held there,
        // the copy's check against the load finds what it added.
        const bool tail_free =
            platform.file_lock_test(file, offset_of(records), WHOLE_FILE, LOCK_RANGE_SHARED).result == LOCK_TAKEN;
        if (tail_free)
            taken = platform.file_lock_range(file, offset_of(start), WHOLE_FILE, LOCK_RANGE_SHARED);
        else if (records > start)
            taken = platform.file_lock_range(file, offset_of(start), offset_of(records) - offset_of(start),
                                             LOCK_RANGE_SHARED);
        if (taken.result == LOCK_TAKEN)
            return taken;
    }
    holder.whole = free == 0;
    (void)platform.file_unlock_range(file, 0, WHOLE_FILE, LOCK_RANGE_SHARED);  // none held while the night waits
    return taken.result == LOCK_FAILED ? taken : Locked{LOCK_BUSY, {}};
}

// The records of a step, all locked, or none.
struct RecordSet {
    const int* records;
    int count;
};

Locked lock_all_or_none(Platform& platform, int file, const RecordSet& set, int& held)
{
    for (int k = 0; k < set.count; ++k) {
        const Locked locked = platform.file_lock_range(file, offset_of(set.records[k]), RECORD_BYTES, LOCK_RANGE_EXCLUSIVE);
        if (locked.result == LOCK_TAKEN)
            continue;
        held = set.records[k];
        for (int j = 0; j < k; ++j)
            (void)platform.file_unlock_range(file, offset_of(set.records[j]), RECORD_BYTES, LOCK_RANGE_EXCLUSIVE);
        return locked;
    }
    return {LOCK_TAKEN, {}};
}

// Whether the lock that keeps a record out is a pack's: every record held.
Holder holder_of(Platform& platform, int file, int record)
{
    Holder holder;
    holder.record = record;
    const Amount length = platform.file_length(file);
    const auto records = static_cast<int>(length.bytes > 0 ? length.bytes / RECORD_BYTES : 0);
    holder.whole = records > 1;
    for (int i = 0; i < records && holder.whole; ++i)
        holder.whole = platform.file_lock_test(file, offset_of(i), RECORD_BYTES, LOCK_RANGE_SHARED).result == LOCK_BUSY;
    return holder;
}

bool lock_records_together(Platform& platform, Console& console, int file, const RecordSet& set, LockPatience& patience)
{
    Waiting waiting = waiting_for(patience);
    for (;;) {
        int held = -1;
        const Locked locked = lock_all_or_none(platform, file, set, held);
        if (locked.result == LOCK_TAKEN)
            return true;
        if (locked.result == LOCK_FAILED)
            return refuse_failed(console, locked.reason);
        if (!wait_a_step(platform, console, holder_of(platform, file, held), waiting, patience))
            return false;
    }
}

}  // namespace

bool lock_user_file_for_reading(Platform& platform, Console& console, int file, LockPatience& patience)
{
    Waiting waiting = waiting_for(patience);
    for (;;) {
        // Asked first: where shared locks are none (Windows), the answer is
        // still whether a read would be refused.
        Locked locked = platform.file_lock_test(file, 0, WHOLE_FILE, LOCK_RANGE_SHARED);
        if (locked.result == LOCK_TAKEN)
            locked = platform.file_lock_range(file, 0, WHOLE_FILE, LOCK_RANGE_SHARED);
        Holder holder;
        if (locked.result == LOCK_BUSY)
            locked = lock_around_held(platform, file, holder);
        if (locked.result == LOCK_TAKEN)
            return true;
        if (locked.result == LOCK_FAILED)
            return refuse_failed(console, locked.reason);
        if (!wait_a_step(platform, console, holder, waiting, patience))
            return false;
    }
}

bool lock_changed_records(Platform& platform, Console& console, int file, const UserTable& table,
                          LockPatience& patience)
{
    int records[USER_TABLE_CAPACITY];
    int count = 0;
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i))
            records[count++] = i;
    }
    return lock_records_together(platform, console, file, RecordSet{records, count}, patience);
}

bool lock_records(Platform& platform, Console& console, int file, const int records[], int count,
                  LockPatience& patience)
{
    return lock_records_together(platform, console, file, RecordSet{records, count}, patience);
}
