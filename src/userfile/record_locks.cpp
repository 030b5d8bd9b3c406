#include "userfile/record_locks.h"

#include <cstdio>

#include "transaction/journal.h"
#include "userfile/userfile.h"

namespace {

constexpr long long WHOLE_FILE = 0;  // a length of 0 locks to the end of the file, however it grows

bool refuse_locked(Console& console, const FailureReason& reason, bool busy)
{
    if (busy)
        return console_refuse(console, "\nAnother program holds USERS.BBS locked: the night stopped and wrote nothing.\n");
    return console_refuse(console, "\nCould not lock USERS.BBS: the night stopped and wrote nothing.\n", USER_FILE_NAME,
                          reason);
}

// How long the night still waits for other programs' locks: one deadline
// for all of the locks of a step, however many records they are.
struct LockWait {
    int steps_left = LOCK_WAIT_SECONDS * 1000 / LOCK_WAIT_STEP_MILLISECONDS;
    bool said = false;
};

// One lock, tried again while another program holds one that meets it.
bool lock_waiting(Platform& platform, Console& console, int file, long long offset, long long length, LockKind kind,
                  LockWait& wait)
{
    for (;;) {
        const Locked locked = platform.file_lock_range(file, offset, length, kind);
        if (locked.result == LOCK_TAKEN)
            return true;
        if (locked.result == LOCK_FAILED || wait.steps_left == 0)
            return refuse_locked(console, locked.reason, locked.result == LOCK_BUSY);
        if (!wait.said) {
            char text[96];
            (void)std::snprintf(text, sizeof text, "\nAnother program holds USERS.BBS locked: waiting up to %d seconds.",
                                LOCK_WAIT_SECONDS);
            console_say(console, text);
            wait.said = true;
        }
        platform.clock_sleep(LOCK_WAIT_STEP_MILLISECONDS);
        --wait.steps_left;
    }
}

bool lock_record(Platform& platform, Console& console, int file, int record, LockWait& wait)
{
    const long long offset = static_cast<long long>(record) * static_cast<long long>(USER_RECORD_SIZE);
    return lock_waiting(platform, console, file, offset, static_cast<long long>(USER_RECORD_SIZE), LOCK_RANGE_EXCLUSIVE,
                        wait);
}

}  // namespace

bool lock_user_file_shared(Platform& platform, Console& console, int file)
{
    LockWait wait;
    return lock_waiting(platform, console, file, 0, WHOLE_FILE, LOCK_RANGE_SHARED, wait);
}

bool lock_changed_records(Platform& platform, Console& console, int file, const UserTable& table)
{
    LockWait wait;
    for (int i = 0; i < table.record_count; ++i) {
        if (level_changed(table, i) && !lock_record(platform, console, file, i, wait))
            return false;
    }
    return true;
}

bool lock_journal_records(Platform& platform, Console& console, int file, const Journal& journal)
{
    LockWait wait;
    for (int i = 0; i < journal.count; ++i) {
        if (!lock_record(platform, console, file, journal.entries[i].record, wait))
            return false;
    }
    return true;
}

bool lock_records(Platform& platform, Console& console, int file, const int records[], int count)
{
    LockWait wait;
    for (int i = 0; i < count; ++i) {
        if (!lock_record(platform, console, file, records[i], wait))
            return false;
    }
    return true;
}
