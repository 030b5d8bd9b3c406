#include "userfile/record_locks.h"

#include <cstdio>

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

// One lock, tried again while another program holds one that meets it.
bool lock_waiting(Platform& platform, Console& console, int file, long long offset, long long length, LockKind kind,
                  bool& said)
{
    constexpr int TRIES = LOCK_WAIT_SECONDS * 1000 / LOCK_WAIT_STEP_MILLISECONDS;
    for (int tried = 0;; ++tried) {
        const Locked locked = platform.file_lock_range(file, offset, length, kind);
        if (locked.result == LOCK_TAKEN)
            return true;
        if (locked.result == LOCK_FAILED || tried == TRIES)
            return refuse_locked(console, locked.reason, locked.result == LOCK_BUSY);
        if (!said) {
            char text[96];
            (void)std::snprintf(text, sizeof text, "\nAnother program holds USERS.BBS locked: waiting up to %d seconds.",
                                LOCK_WAIT_SECONDS);
            console_write(console, text);
            said = true;
        }
        platform.clock_sleep(LOCK_WAIT_STEP_MILLISECONDS);
    }
}

}  // namespace

bool lock_user_file_shared(Platform& platform, Console& console, int file)
{
    bool said = false;
    return lock_waiting(platform, console, file, 0, WHOLE_FILE, LOCK_RANGE_SHARED, said);
}

bool lock_user_records(Platform& platform, Console& console, int file, const int records[], int count)
{
    bool said = false;
    for (int i = 0; i < count; ++i) {
        const long long offset = static_cast<long long>(records[i]) * static_cast<long long>(USER_RECORD_SIZE);
        if (!lock_waiting(platform, console, file, offset, static_cast<long long>(USER_RECORD_SIZE), LOCK_RANGE_EXCLUSIVE,
                          said))
            return false;
    }
    return true;
}
