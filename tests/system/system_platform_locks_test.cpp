// The POSIX platform's locks: the night's on the directory, and its locks
// on bytes of a file meeting another process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/system_platform.h"
#include "temp_directory.h"
#include "temp_names.h"
#include "transaction/directory.h"
#include "userfile/backup.h"
#include "system_platform_test.h"

namespace {

TEST_F(SystemPlatformTest, OneLockOnTheDirectoryAtATime)
{
    ASSERT_EQ(platform.lock_night().result, LOCK_TAKEN);
    {
        SystemPlatform second;  // another open of the directory, as another night has
        EXPECT_EQ(second.lock_night().result, LOCK_BUSY);
    }
    EXPECT_EQ(in_child([] {
                  const int held = open(".", O_RDONLY | O_DIRECTORY);
                  return flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(platform.file_sync_directory().ok);  // through the lock's own descriptor
    EXPECT_TRUE(directory_is_empty());
}

// However its holder ends, the lock is free for the next night.
TEST_F(SystemPlatformTest, TheLockIsFreeOnceItsHolderIsGone)
{
    struct Case {
        const char* name;
        int (*holder)();
        int status;
    };
    const Case cases[] = {
        {"exits", [] { return SystemPlatform().lock_night().result == LOCK_TAKEN ? 0 : 1; }, 0},
        {"is killed",
         [] {
             SystemPlatform night;
             if (night.lock_night().result != LOCK_TAKEN)
                 return 1;
             (void)kill(getpid(), SIGKILL);
             return 2;
         },
         -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_child(c.holder), c.status) << c.name;
        SystemPlatform next;
        EXPECT_EQ(next.lock_night().result, LOCK_TAKEN) << c.name;
    }
    EXPECT_TRUE(directory_is_empty());
}

// Another process holding a lock on bytes 100 to 149 of a file, as a BBS
// holds one over a record, until the holder is gone.
struct LockHolder {
    pid_t child = -1;
    int release = -1;

    LockHolder(const char* name, int command, short type)
    {
        int ready[2];
        int go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        child = fork();
        if (child == 0) {
            close(go[1]);  // the holder's own end: its release is the test's close
            const int file = open(name, O_RDWR);
            struct flock range{};
            range.l_type = type;
            range.l_whence = SEEK_SET;
            range.l_start = 100;
            range.l_len = 50;
            const char taken = file >= 0 && fcntl(file, command, &range) == 0 ? 'y' : 'n';
            char done = 0;
            _exit(write(ready[1], &taken, 1) == 1 && read(go[0], &done, 1) >= 0 ? 0 : 1);
        }
        close(ready[1]);
        close(go[0]);
        release = go[1];
        char taken = 0;
        if (read(ready[0], &taken, 1) != 1 || taken != 'y')
            child = -1;
        close(ready[0]);
    }
    ~LockHolder()
    {
        close(release);
        int status = 0;
        if (child > 0)
            (void)waitpid(child, &status, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
};

// Whether a process of its own could take a write lock on the range now.
bool range_free_to_others(const char* name, off_t start, off_t length)
{
    return in_child([name, start, length] {
               const int file = open(name, O_RDWR);
               struct flock range{};
               range.l_type = F_WRLCK;
               range.l_whence = SEEK_SET;
               range.l_start = start;
               range.l_len = length;
               return file >= 0 && fcntl(file, F_SETLK, &range) == 0 ? 0 : 1;
           }) == 0;
}

// The night's locks meet a BBS's, a classic fcntl lock as most take it or
// an open file description lock, answer at once, and go with the file.
TEST_F(SystemPlatformTest, LocksMeetAnotherProcesssLocksAndGoAtTheClose)
{
    struct Asked {
        long long offset;
        long long length;
        LockKind kind;
        LockResult under_write_lock;
        LockResult under_read_lock;
    };
    const Asked asked[] = {
        {120, 10, LOCK_RANGE_EXCLUSIVE, LOCK_BUSY, LOCK_BUSY},  // within
        {120, 10, LOCK_RANGE_SHARED, LOCK_BUSY, LOCK_TAKEN},
        {90, 11, LOCK_RANGE_EXCLUSIVE, LOCK_BUSY, LOCK_BUSY},  // its first byte
        {149, 1, LOCK_RANGE_EXCLUSIVE, LOCK_BUSY, LOCK_BUSY},  // its last
        {0, 0, LOCK_RANGE_SHARED, LOCK_BUSY, LOCK_TAKEN},       // the whole file
        {0, 100, LOCK_RANGE_EXCLUSIVE, LOCK_TAKEN, LOCK_TAKEN},  // up to it
        {150, 8, LOCK_RANGE_EXCLUSIVE, LOCK_TAKEN, LOCK_TAKEN},  // right after it
    };
    struct Holder {
        const char* name;
        int command;
        short type;
    };
    const Holder holders[] = {
        {"classic write lock", F_SETLK, F_WRLCK},
        {"open file description write lock", F_OFD_SETLK, F_WRLCK},
        {"classic read lock", F_SETLK, F_RDLCK},
    };
    ASSERT_TRUE(write_file("users.bbs", std::vector<unsigned char>(400, 'x')));
    for (const Holder& h : holders) {
        const LockHolder holder("users.bbs", h.command, h.type);
        ASSERT_GT(holder.child, 0) << h.name;
        for (const Asked& a : asked) {
            const Opened opened = platform.file_open("users.bbs", FILE_UPDATE);
            ASSERT_NE(opened.file, NO_FILE);
            const LockResult expected = h.type == F_WRLCK ? a.under_write_lock : a.under_read_lock;
            const std::string what = std::string(h.name) + ", " + std::to_string(a.offset) + "+" +
                                     std::to_string(a.length) + (a.kind == LOCK_RANGE_SHARED ? " shared" : " exclusive");
            EXPECT_EQ(platform.file_lock_test(opened.file, a.offset, a.length, a.kind).result, expected) << what;
            EXPECT_TRUE(range_free_to_others("users.bbs", 0, 100)) << what;  // the test took none
            EXPECT_EQ(platform.file_lock_range(opened.file, a.offset, a.length, a.kind).result, expected) << what;
            if (expected == LOCK_TAKEN && a.offset + a.length <= 100 && a.length > 0) {
                EXPECT_FALSE(range_free_to_others("users.bbs", a.offset, a.length)) << what;
            }
            ASSERT_TRUE(platform.file_close(opened.file).ok);
            EXPECT_TRUE(range_free_to_others("users.bbs", 0, 100)) << what;
        }
    }
    // Gone with its holder.
    const Opened opened = platform.file_open("users.bbs", FILE_UPDATE);
    EXPECT_EQ(platform.file_lock_range(opened.file, 0, 0, LOCK_RANGE_EXCLUSIVE).result, LOCK_TAKEN);
    EXPECT_FALSE(range_free_to_others("users.bbs", 300, 1));  // to the end of the file
    EXPECT_FALSE(range_free_to_others("users.bbs", 5000, 1));  // and past it, however it grows
    // Let go of, the range is free to others while the file stays open.
    ASSERT_TRUE(platform.file_unlock_range(opened.file, 0, 0, LOCK_RANGE_EXCLUSIVE).ok);
    EXPECT_TRUE(range_free_to_others("users.bbs", 0, 100));
    EXPECT_TRUE(range_free_to_others("users.bbs", 5000, 1));
    ASSERT_TRUE(platform.file_close(opened.file).ok);
}

}  // namespace
