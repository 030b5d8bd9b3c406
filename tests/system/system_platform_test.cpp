// The POSIX platform on real files, calls one at a time. What both systems
// must do alike is in platform_contract.cpp; this is the POSIX side's own.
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

namespace {

constexpr const char* PATTERN = BACKUP_COPY_PATTERN;

// Works inside a scratch directory, as the night works inside the BBS's.
struct SystemPlatformTest : testing::Test {
    TempDirectory directory;
    std::string previous;
    SystemPlatform platform;

    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        ASSERT_EQ(chdir(directory.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous.c_str()), 0); }

    static void touch(const std::string& name) { ASSERT_TRUE(write_file(name, {'x'})); }
    static bool directory_is_empty() { return std::system("[ -z \"$(ls -A)\" ]") == 0; }
    // A copy as the night makes one: of the file it opened by the name.
    Copied copy_by_name(const char* name, int held)
    {
        const Opened source = platform.file_open(name, FILE_READ);
        if (source.file == NO_FILE)
            return {COPY_REFUSED, source.reason};
        const Copied copied = platform.copy_into_held(source.file, name, held);
        (void)platform.file_close(source.file);  // read only
        return copied;
    }
};

// Runs body in a child process (for calls that change the process for good)
// and gives its exit status.
template <typename Body>
int in_child(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(SystemPlatformTest, FindsNamesIgnoringLetterCase)
{
    struct Case {
        std::vector<std::string> present;
        const char* asked;
        const char* found;
    };
    const Case cases[] = {
        {{"users.bbs", "USERS.BBS"}, "users.bbs", "users.bbs"},  // the exact spelling first
        {{"USERS.BBS"}, "users.bbs", "USERS.BBS"},
        {{"Users.Bbs", "USERS.BBS", "uSERS.bbs"}, "users.bbs", "USERS.BBS"},  // first in byte order
        {{"other.bbs"}, "users.bbs", "users.bbs"},  // none: the spelling a new file gets
        {{"USERS.BBSX", "XUSERS.BBS"}, "users.bbs", "users.bbs"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -f ./*"), 0);
        for (const std::string& name : c.present)
            touch(name);
        char found[256];
        ASSERT_TRUE(find_file_name(c.asked, found, sizeof found));
        EXPECT_STREQ(found, c.found);
    }
    char tiny[4];
    EXPECT_FALSE(find_file_name("users.bbs", tiny, sizeof tiny));
}

TEST_F(SystemPlatformTest, OpensEachModeTheWayTheNightNeeds)
{
    const Opened missing = platform.file_open("users.bbs", FILE_READ);
    EXPECT_EQ(missing.file, NO_FILE);
    EXPECT_TRUE(missing.reason.missing);
    EXPECT_STREQ(missing.reason.text, std::strerror(ENOENT));
    EXPECT_EQ(platform.file_open("users.bbs", FILE_UPDATE).file, NO_FILE);
    EXPECT_FALSE(exists("users.bbs"));  // an update never creates

    const int log = platform.file_open("veskaro.log", FILE_APPEND).file;
    ASSERT_NE(log, NO_FILE);
    EXPECT_TRUE(platform.file_write(log, "ab\x1a", 3).ok);
    EXPECT_EQ(platform.file_length(log).bytes, 3);
    unsigned char last = 0;
    EXPECT_EQ(platform.file_read_at(log, 2, &last, 1).bytes, 1);
    EXPECT_EQ(last, 0x1A);
    EXPECT_TRUE(platform.file_truncate(log, 2).ok);
    EXPECT_TRUE(platform.file_write(log, "c", 1).ok);  // at the end, wherever the position was
    EXPECT_TRUE(platform.file_sync(log).ok);
    EXPECT_TRUE(platform.file_close(log).ok);
    EXPECT_EQ(read_file("veskaro.log"), (std::vector<unsigned char>{'a', 'b', 'c'}));

    ASSERT_TRUE(write_file("USERS.BBS", {1, 2, 3, 4}));
    const int users = platform.file_open("users.bbs", FILE_UPDATE).file;
    ASSERT_NE(users, NO_FILE);
    EXPECT_TRUE(platform.file_write_at(users, 2, "\x09", 1).ok);
    EXPECT_TRUE(platform.file_write(users, "\x08", 1).ok);  // positioned writes leave the position alone
    EXPECT_TRUE(platform.file_close(users).ok);
    EXPECT_EQ(read_file("USERS.BBS"), (std::vector<unsigned char>{8, 2, 9, 4}));  // neither truncated nor moved
    EXPECT_FALSE(exists("users.bbs"));

    // A DOS spelling is appended to, never a second log made beside it.
    ASSERT_EQ(rename("veskaro.log", "VESKARO.LOG"), 0);
    const int dos_log = platform.file_open("veskaro.log", FILE_APPEND).file;
    ASSERT_NE(dos_log, NO_FILE);
    EXPECT_TRUE(platform.file_write(dos_log, "d", 1).ok);
    EXPECT_TRUE(platform.file_close(dos_log).ok);
    EXPECT_EQ(read_file("VESKARO.LOG"), (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
    EXPECT_FALSE(exists("veskaro.log"));
    EXPECT_TRUE(platform.file_remove("veskaro.log").ok);  // by its DOS spelling, too
    EXPECT_FALSE(exists("VESKARO.LOG"));
}

TEST_F(SystemPlatformTest, ReadsGiveWholeRequestsUntilTheEnd)
{
    ASSERT_TRUE(write_file("users.bbs", std::vector<unsigned char>(200, 7)));
    const int file = platform.file_open("users.bbs", FILE_READ).file;
    ASSERT_NE(file, NO_FILE);
    unsigned char buffer[158];
    EXPECT_EQ(platform.file_read(file, buffer, sizeof buffer).bytes, 158);
    EXPECT_EQ(platform.file_read(file, buffer, sizeof buffer).bytes, 42);
    EXPECT_EQ(platform.file_read(file, buffer, sizeof buffer).bytes, 0);
    EXPECT_EQ(platform.file_read_at(file, 190, buffer, sizeof buffer).bytes, 10);
    const Done refused = platform.file_write(file, buffer, 1);
    EXPECT_FALSE(refused.ok);  // opened for reading only
    EXPECT_FALSE(refused.reason.missing);
    EXPECT_TRUE(platform.file_close(file).ok);
}

TEST_F(SystemPlatformTest, OnlyARegularFileOpensAndNoneWaits)
{
    ASSERT_TRUE(write_file("target", {1, 2}));
    ASSERT_EQ(mkfifo("veskaro.log", 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", "users.bak"), 0);
    ASSERT_EQ(symlink("target", "link.bbs"), 0);
    for (const char* name : {"veskaro.log", "users.bak"}) {
        for (const FileMode mode : {FILE_READ, FILE_UPDATE, FILE_APPEND, FILE_READ_OWN})
            EXPECT_EQ(platform.file_open(name, mode).file, NO_FILE) << name << " " << mode;
    }
    const int linked = platform.file_open("link.bbs", FILE_READ).file;  // a link to a regular file is one
    EXPECT_NE(linked, NO_FILE);
    EXPECT_TRUE(platform.file_close(linked).ok);
}

// The journal's two modes: made new through no name that is there, and read
// only from a file of the night's own user that no one else may write.
TEST_F(SystemPlatformTest, NewFilesAndOwnFilesGoThroughNoLink)
{
    TempDirectory outside;
    const std::string target = outside.file("target");
    ASSERT_TRUE(write_file(target, {'t'}));
    struct Case {
        const char* name;
        void (*setup)(const std::string& target);
        bool creates;  // FILE_CREATE_NEW
        bool reads;    // FILE_READ_OWN
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&) {}, true, false},
        {"a file of ours", [](const std::string&) { ASSERT_TRUE(write_file("prandel.jnl", {'j'})); }, false, true},
        {"a link to a file",
         [](const std::string& to) { ASSERT_EQ(symlink(to.c_str(), "prandel.jnl"), 0); }, false, false},
        {"a link to nothing",
         [](const std::string& to) { ASSERT_EQ(symlink((to + ".new").c_str(), "prandel.jnl"), 0); }, false, false},
        {"a file its group may write",
         [](const std::string&) {
             ASSERT_TRUE(write_file("prandel.jnl", {'j'}));
             ASSERT_EQ(chmod("prandel.jnl", 0664), 0);
         },
         false, false},
        {"a file anyone may write",
         [](const std::string&) {
             ASSERT_TRUE(write_file("prandel.jnl", {'j'}));
             ASSERT_EQ(chmod("prandel.jnl", 0646), 0);
         },
         false, false},
        {"a file of another user's",
         [](const std::string&) {
             ASSERT_TRUE(write_file("prandel.jnl", {'j'}));
             if (geteuid() == 0) {
                 ASSERT_EQ(chown("prandel.jnl", 65534, 65534), 0);
             }
         },
         false, geteuid() != 0},  // only root can give a file away
        {"a directory", [](const std::string&) { ASSERT_EQ(mkdir("prandel.jnl", 0755), 0); }, false, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf prandel.jnl"), 0);
        c.setup(target);
        const int read = platform.file_open("prandel.jnl", FILE_READ_OWN).file;
        EXPECT_EQ(read != NO_FILE, c.reads) << c.name;
        if (read != NO_FILE) {
            EXPECT_TRUE(platform.file_close(read).ok) << c.name;
        }
        const Opened opened = platform.file_open("prandel.jnl", FILE_CREATE_NEW);
        const int made = opened.file;
        EXPECT_EQ(made != NO_FILE, c.creates) << c.name;
        if (made != NO_FILE) {
            EXPECT_TRUE(platform.file_write(made, "new", 3).ok) << c.name;
            EXPECT_TRUE(platform.file_close(made).ok) << c.name;
            EXPECT_EQ(read_file("prandel.jnl"), bytes_of_text("new")) << c.name;
        } else {
            EXPECT_FALSE(opened.reason.missing) << c.name;
        }
        EXPECT_EQ(read_file(target), bytes_of_text("t")) << c.name;
        EXPECT_FALSE(exists(target + ".new")) << c.name;
    }
    // The program's own files are made in its own spelling alone, and read
    // in any: a journal carried on DOS media comes back in capitals.
    ASSERT_EQ(std::system("rm -rf prandel.jnl && echo x > PRANDEL.JNL"), 0);
    const int found = platform.file_open("prandel.jnl", FILE_READ_OWN).file;
    ASSERT_NE(found, NO_FILE);
    char first = 0;
    EXPECT_EQ(platform.file_read(found, &first, 1).bytes, 1);
    EXPECT_EQ(first, 'x');
    EXPECT_TRUE(platform.file_close(found).ok);
    const int beside = platform.file_open("prandel.jnl", FILE_CREATE_NEW).file;
    EXPECT_NE(beside, NO_FILE);
    EXPECT_TRUE(platform.file_close(beside).ok);
    EXPECT_EQ(read_file("PRANDEL.JNL"), bytes_of_text("x\n"));
}

TEST_F(SystemPlatformTest, IdentityFollowsTheFileNotTheName)
{
    ASSERT_TRUE(write_file("users.bbs", {1}));
    const int held = platform.file_open("users.bbs", FILE_READ).file;
    ASSERT_NE(held, NO_FILE);
    FileIdentity first{};
    ASSERT_TRUE(platform.file_identity(held, first).ok);
    EXPECT_TRUE(platform.file_names_open("users.bbs", held).ok);

    const int again = platform.file_open("users.bbs", FILE_UPDATE).file;
    FileIdentity second{};
    ASSERT_TRUE(platform.file_identity(again, second).ok);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(platform.file_close(again).ok);

    // The BBS writes a new file and renames it into place.
    ASSERT_TRUE(write_file("users.new", {1}));
    ASSERT_EQ(rename("users.new", "users.bbs"), 0);
    EXPECT_FALSE(platform.file_names_open("users.bbs", held).ok);
    const int packed = platform.file_open("users.bbs", FILE_READ).file;
    FileIdentity third{};
    ASSERT_TRUE(platform.file_identity(packed, third).ok);
    EXPECT_FALSE(first == third);
    EXPECT_TRUE(platform.file_close(packed).ok);

    // A link to the held file is not the file's own name.
    ASSERT_EQ(unlink("users.bbs"), 0);
    EXPECT_FALSE(platform.file_names_open("users.bbs", held).ok);
    EXPECT_TRUE(platform.file_close(held).ok);
}

TEST_F(SystemPlatformTest, TemporaryCopyGoesIntoTheHeldFileAndReplacesTheBackupInOneStep)
{
    ASSERT_TRUE(write_file("USERS.BBS", {1, 2, 3}));
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "USERS.BBS", times, 0), 0);
    const std::vector<unsigned char> old_backup{9, 9};

    struct Case {
        const char* name;
        void (*setup)();
        bool replaced;
    };
    const Case cases[] = {
        {"no backup yet", [] {}, true},
        {"an old backup", [] { ASSERT_TRUE(write_file("users.bak", {9, 9})); }, true},
        {"a read-only backup",
         [] {
             ASSERT_TRUE(write_file("users.bak", {9, 9}));
             ASSERT_EQ(chmod("users.bak", 0444), 0);
         },
         true},
        {"a link named like the backup",
         [] {
             ASSERT_TRUE(write_file("elsewhere", {9, 9}));
             ASSERT_EQ(symlink("elsewhere", "users.bak"), 0);
         },
         true},
        {"a directory named like the backup", [] { ASSERT_EQ(mkdir("users.bak", 0755), 0); }, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf users.bak elsewhere prandel.~* prandel.b08"), 0);
        c.setup();
        char copy[64];
        const int held = platform.file_create_temp(PATTERN, copy, sizeof copy).file;
        ASSERT_NE(held, NO_FILE) << c.name;
        EXPECT_TRUE(is_held_copy(copy)) << copy;
        EXPECT_EQ(copy_by_name("users.bbs", held).status, 0) << c.name;
        EXPECT_EQ(platform.file_length(held).bytes, 3) << c.name;
        EXPECT_TRUE(platform.file_names_open(copy, held).ok) << c.name;
        EXPECT_TRUE(platform.file_sync(held).ok) << c.name;
        Rotation rotation;
        rotation.count = 0;
        for (const char* name : {static_cast<const char*>(copy), "users.bak", BACKUP_LEAVING_NAME})
            (void)std::snprintf(rotation.names[rotation.count++], NAME_CAPACITY, "%s", name);
        int failed = -1;
        bool moved = true;
        EXPECT_EQ(rotate_names(platform, rotation, held, failed, moved).ok, c.replaced) << c.name;
        // The old users.bak waits there until the night has landed.
        EXPECT_EQ(exists(BACKUP_LEAVING_NAME), c.replaced && c.name != std::string("no backup yet")) << c.name;
        EXPECT_EQ(moved, c.replaced) << c.name;  // a directory in the way: nothing moved
        struct stat backup{};
        ASSERT_EQ(lstat("users.bak", &backup), 0) << c.name;
        if (!c.replaced) {
            EXPECT_TRUE(S_ISDIR(backup.st_mode)) << c.name;
            EXPECT_TRUE(platform.file_remove(copy).ok) << c.name;
            EXPECT_FALSE(exists(copy)) << c.name;
            continue;
        }
        EXPECT_FALSE(exists(copy)) << c.name;
        EXPECT_TRUE(S_ISREG(backup.st_mode)) << c.name;
        EXPECT_EQ(read_file("users.bak"), (std::vector<unsigned char>{1, 2, 3})) << c.name;
        EXPECT_EQ(backup.st_mtime, 1'000'000'000) << c.name;  // the copy keeps the file's date
        if (exists("elsewhere")) {
            EXPECT_EQ(read_file("elsewhere"), old_backup) << c.name;  // never written through
        }
    }
}

TEST_F(SystemPlatformTest, TemporaryFilesAreNewEveryTimeAndHeldOpen)
{
    char first[64];
    char second[64];
    const int one = platform.file_create_temp(PATTERN, first, sizeof first).file;
    const int two = platform.file_create_temp(PATTERN, second, sizeof second).file;
    ASSERT_NE(one, NO_FILE);
    ASSERT_NE(two, NO_FILE);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(read_file(first), std::vector<unsigned char>{});
    EXPECT_TRUE(platform.file_write(one, "abc", 3).ok);
    EXPECT_EQ(read_file(first), bytes_of_text("abc"));
    struct stat status{};
    ASSERT_EQ(stat(first, &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0U);  // no one else's until it is the backup
    EXPECT_FALSE(platform.file_names_open(second, one).ok);
    EXPECT_TRUE(platform.file_close(one).ok);
    EXPECT_TRUE(platform.file_close(two).ok);
    char tiny[8];
    EXPECT_EQ(platform.file_create_temp(PATTERN, tiny, sizeof tiny).file, NO_FILE);
}

TEST_F(SystemPlatformTest, NoCopyOfAUserFileThatIsNotARegularFile)
{
    char copy[64];
    const int held = platform.file_create_temp(PATTERN, copy, sizeof copy).file;
    ASSERT_NE(held, NO_FILE);
    ASSERT_EQ(mkfifo("users.bbs", 0644), 0);
    EXPECT_EQ(copy_by_name("users.bbs", held).status, COPY_REFUSED);
    EXPECT_FALSE(platform.copy_would_run("users.bbs").ok);
    ASSERT_EQ(unlink("users.bbs"), 0);
    ASSERT_EQ(symlink("/dev/zero", "users.bbs"), 0);
    EXPECT_EQ(copy_by_name("users.bbs", held).status, COPY_REFUSED);
    EXPECT_FALSE(platform.copy_would_run("users.bbs").ok);
    ASSERT_EQ(unlink("users.bbs"), 0);
    // A missing one is refused: there is no file the night opened to copy.
    EXPECT_FALSE(platform.copy_would_run("users.bbs").ok);
    EXPECT_EQ(copy_by_name("users.bbs", held).status, COPY_REFUSED);
    EXPECT_EQ(platform.file_length(held).bytes, 0);
    // No name reaches the interpreter: whatever it holds, the file is copied.
    const std::string quotes(200, '\'');
    ASSERT_TRUE(write_file(quotes, {1, 2, 3}));
    EXPECT_EQ(copy_by_name(quotes.c_str(), held).status, 0);
    EXPECT_EQ(platform.file_length(held).bytes, 3);
    EXPECT_TRUE(platform.file_close(held).ok);
}

// The copy's interpreter, seen through a cp of the test's own first on PATH.
TEST_F(SystemPlatformTest, ShellGivesTheInterpretersExitStatusAndTheHeldFile)
{
    TempDirectory tools;
    const std::string cp = tools.file("cp");
    const char* path = std::getenv("PATH");
    const std::string previous_path = path != nullptr ? path : "/usr/bin:/bin";
    ASSERT_EQ(setenv("PATH", (tools.path + ":" + previous_path).c_str(), 1), 0);
    touch("USERS.BBS");
    const int held = platform.file_open("handed.txt", FILE_APPEND).file;
    ASSERT_NE(held, NO_FILE);

    struct Case {
        const char* what;
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"its exit status", "exit 3", 3},
        {"success", "exit 0", 0},
        {"death by a signal", "kill -KILL $$", 128 + SIGKILL},
        // The file the night opened and the file it holds, never a name.
        {"its words", "[ $# = 4 ] && [ \"$1\" = -p ] && [ \"$2\" = -- ] && [ \"$3\" = /dev/fd/4 ] && [ \"$4\" = /dev/fd/3 ]",
         0},
        {"the user file as the night opened it", "[ \"$(cat /dev/fd/4)\" = x ]", 0},
        // Nothing the interpreter runs can wait for a key.
        {"an empty standard input", "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]", 0},
        // The interpreter gets the usual SIGPIPE, whatever the night does with its own.
        {"the usual SIGPIPE",
         "grep -Eq '^SigIgn:[[:space:]]*[0-9a-f]*[13579bdf][0-9a-f]{3}$' /proc/self/status && exit 1; exit 0", 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file(cp, bytes_of_text(std::string("#!/bin/sh\n") + c.script + "\n"))) << c.what;
        ASSERT_EQ(chmod(cp.c_str(), 0755), 0) << c.what;
        EXPECT_EQ(copy_by_name("users.bbs", held).status, c.status) << c.what;
    }
    // The held file is the interpreter's descriptor 3, and only that.
    ASSERT_TRUE(write_file(cp, bytes_of_text("#!/bin/sh\nprintf 'from the copy' >&3\n")));
    EXPECT_EQ(copy_by_name("users.bbs", held).status, 0);
    EXPECT_EQ(read_file("handed.txt"), bytes_of_text("from the copy"));
    EXPECT_TRUE(platform.file_close(held).ok);
    ASSERT_EQ(setenv("PATH", previous_path.c_str(), 1), 0);
}

// flock on the directory: one holder at a time, whoever asks, and no file
// made for it.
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

// Whether the process now has exactly these groups: its real and effective
// group, and its supplementary ones.
bool has_groups(gid_t group, std::vector<gid_t> supplementary)
{
    std::vector<gid_t> have(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    if (getgroups(static_cast<int>(have.size()), have.data()) != static_cast<int>(have.size()))
        return false;
    std::sort(have.begin(), have.end());
    std::sort(supplementary.begin(), supplementary.end());
    return getgid() == group && getegid() == group && have == supplementary;
}

// A uid with no password entry.
uid_t unnamed_user()
{
    uid_t user = 4242;
    while (getpwuid(user) != nullptr)
        ++user;
    return user;
}

// Root is kept out of directories that others could use to point it
// anywhere, and acts with the owner's own groups, never the directory's:
// each case in a child, since acting as the owner is for good.
TEST_F(SystemPlatformTest, RootActsAsTheDirectorysOwnerWithTheOwnersGroupsOrRefuses)
{
    if (geteuid() != 0) {
        char owner[64];
        EXPECT_EQ(act_as_directory_owner(platform, owner, sizeof owner).result, OWNER_SELF);
        GTEST_SKIP() << "skipped: root's cases need root (as another user the night is always itself)";
    }
    const passwd* nobody = getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    const std::string nobody_name = nobody->pw_name;
    const gid_t nobody_group = nobody->pw_gid;
    const uid_t unnamed = unnamed_user();
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;  // the directory's
        mode_t mode;
        OwnerResult result;
        uid_t acting;
        gid_t acting_group;
        std::string owner_name;
    };
    const Case cases[] = {
        {"root's own, closed to others", 0, 0, 0755, OWNER_SELF, 0, 0, ""},
        {"root's, its group may write", 0, 0, 0775, OWNER_UNSAFE, 0, 0, ""},
        {"root's, anyone may write", 0, 0, 0777, OWNER_UNSAFE, 0, 0, ""},
        {"root's, anyone may write with the sticky bit", 0, 0, 01777, OWNER_UNSAFE, 0, 0, ""},
        {"another user's", 65534, 65534, 0755, OWNER_ACTING, 65534, nobody_group, nobody_name},
        {"another user's, anyone may write", 65534, 65534, 0777, OWNER_ACTING, 65534, nobody_group, nobody_name},
        {"another user's, its group still root's", 65534, 0, 0755, OWNER_ACTING, 65534, nobody_group, nobody_name},
        // Its groups cannot be known, and a group of the same number is
        // somebody else's (uid 999 with no entry would get systemd-journal).
        {"a user with no password entry, the group root's", unnamed, 0, 0755, OWNER_FAILED, 0, 0, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf bbs && mkdir bbs"), 0);
        ASSERT_EQ(chown("bbs", c.owner, c.group), 0);
        ASSERT_EQ(chmod("bbs", c.mode), 0);
        const int status = in_child([&c] {
            if (chdir("bbs") != 0)
                return 10;
            SystemPlatform night;
            char owner[64];
            const OwnerResult result = act_as_directory_owner(night, owner, sizeof owner).result;
            if (result != c.result)
                return 11;
            if (getuid() != c.acting || geteuid() != c.acting)
                return 12;
            if (result == OWNER_ACTING && (owner != c.owner_name || setuid(0) == 0))
                return 13;
            const std::vector<gid_t> supplementary =
                c.acting == 65534 ? std::vector<gid_t>{c.acting_group} : std::vector<gid_t>{};
            if (result == OWNER_ACTING && !has_groups(c.acting_group, supplementary))
                return 14;
            return 0;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

// In a directory with the sticky bit, another user's file cannot be renamed
// or removed by the night's user, though it may write the directory; its
// own, and any file in a directory without the bit, can.
TEST_F(SystemPlatformTest, AnotherUsersFileInAStickyDirectoryIsFixed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root, to be another user";
    struct Case {
        const char* name;
        mode_t mode;  // the directory's, which is daemon's
        uid_t file_owner;
        NameKind kind;
    };
    const Case cases[] = {
        {"another user's, sticky", 01777, 1, NAME_FIXED},
        {"the night's own, sticky", 01777, 65534, NAME_FILE},
        {"another user's, no sticky bit", 0777, 1, NAME_FILE},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf bbs && mkdir bbs && echo x > bbs/users.b01"), 0);
        ASSERT_EQ(chown("bbs/users.b01", c.file_owner, 0), 0);
        ASSERT_EQ(chown("bbs", 1, 0), 0);
        ASSERT_EQ(chmod("bbs", c.mode), 0);
        const int kind = in_child([] {
            if (chdir("bbs") != 0 || setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                return 99;
            SystemPlatform night;
            return static_cast<int>(night.file_kind("users.b01").kind);
        });
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

// A link of one of the night's names is followed only when no one but the
// night's user or root could have made it, in one step, to a regular file
// in a directory no one else may write; a second name of a file, in a
// directory others may write, is not written. As nobody, in a directory of
// nobody's that its group may write, beside a directory only nobody may
// enter, one its group may write, one anyone may write, and one of root's.
TEST_F(SystemPlatformTest, ALinkIsFollowedOnlyWhereNoOtherUserCouldHavePlantedIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root, to be the night's user and another";
    constexpr uid_t NIGHT = 65534;
    constexpr uid_t OTHER = 4242;  // another member of the group, as far as the files tell
    const char* const planted = "a link that another user could have planted: it is not followed";
    const char* const into_shared = "a link into a directory others may write: it is not followed";
    const char* const to_link = "a link to another link: it is not followed";
    const char* const to_nothing = "a link to no file: it is not followed";
    const char* const hard_link = "a file with more than one name, in a directory others may write: another user could "
                                  "have planted it, so it is not written";
    ASSERT_EQ(chmod(".", 0755), 0);
    for (const auto& [place, owner, mode] : {std::tuple{"bbs", NIGHT, 02775U}, std::tuple{"own", NIGHT, 0700U},
                                             std::tuple{"group", NIGHT, 02775U}, std::tuple{"anyone", NIGHT, 01777U},
                                             std::tuple{"roots", 0U, 0755U}}) {
        ASSERT_EQ(mkdir(place, 0700), 0);
        const std::string file = std::string(place) + "/file";
        ASSERT_TRUE(write_file(file, bytes_of_text("notes\x1a")));
        ASSERT_EQ(chmod(file.c_str(), owner == 0 ? 0666 : 0600), 0);
        ASSERT_EQ(chown(file.c_str(), owner, NIGHT), 0);
        ASSERT_EQ(chown(place, owner, NIGHT), 0);
        ASSERT_EQ(chmod(place, mode), 0);
    }
    ASSERT_EQ(symlink("file", "own/hop"), 0);
    ASSERT_EQ(lchown("own/hop", NIGHT, NIGHT), 0);
    const std::string own_file = directory.file("own/file");
    struct Case {
        const char* name;
        const char* target;  // what bbs/veskaro.log links to; nullptr: a hard link to own/file
        uid_t owner;         // the link's
        mode_t bbs_mode;
        const char* read_refused;   // the reason, or nullptr when it opens
        const char* write_refused;  // for an update or an append
    };
    const Case cases[] = {
        {"the night's user's own link into its own directory", "../own/file", NIGHT, 02775, nullptr, nullptr},
        {"the same by its absolute path", own_file.c_str(), NIGHT, 02775, nullptr, nullptr},
        {"root's link into a directory of root's", "../roots/file", 0, 02775, nullptr, nullptr},
        {"another user's link", "../own/file", OTHER, 02775, planted, planted},
        {"another user's link, in a directory only the night's user may write", "../own/file", OTHER, 0755, planted,
         planted},
        {"a link into a directory its group may write", "../group/file", NIGHT, 0755, into_shared, into_shared},
        {"a link into a directory anyone may write, sticky", "../anyone/file", NIGHT, 0755, into_shared, into_shared},
        {"root's link into a directory others may write", "../group/file", 0, 0755, into_shared, into_shared},
        {"a link into its own directory, which its group may write", "file", NIGHT, 02775, into_shared, into_shared},
        {"a link to another link", "../own/hop", NIGHT, 02775, to_link, to_link},
        {"a link to no file", "../own/missing", NIGHT, 02775, to_nothing, to_nothing},
        {"a hard link, in a directory its group may write", nullptr, NIGHT, 02775, nullptr, hard_link},
        {"a hard link, in a directory only the night's user may write", nullptr, NIGHT, 0755, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        (void)unlink("bbs/veskaro.log");
        if (c.target != nullptr) {
            ASSERT_EQ(symlink(c.target, "bbs/veskaro.log"), 0) << c.name;
            ASSERT_EQ(lchown("bbs/veskaro.log", c.owner, NIGHT), 0) << c.name;
        } else {
            ASSERT_EQ(link("own/file", "bbs/veskaro.log"), 0) << c.name;
        }
        ASSERT_EQ(chmod("bbs", c.bbs_mode), 0) << c.name;
        // Each mode's outcome, and the copy's, as the night's user sees them.
        const int mismatches = in_child([&c] {
            if (chdir("bbs") != 0 || setgroups(0, nullptr) != 0 || setresgid(NIGHT, NIGHT, NIGHT) != 0 ||
                setresuid(NIGHT, NIGHT, NIGHT) != 0)
                return 99;
            SystemPlatform night;
            int mismatched = 0;
            for (const FileMode mode : {FILE_READ, FILE_UPDATE, FILE_APPEND}) {
                const char* expected = mode == FILE_READ ? c.read_refused : c.write_refused;
                const Opened opened = night.file_open("veskaro.log", mode);
                const bool as_expected = expected == nullptr ? opened.file != NO_FILE
                                                             : opened.file == NO_FILE && !opened.reason.missing &&
                                                                   std::strcmp(opened.reason.text, expected) == 0;
                if (!as_expected) {
                    mismatched |= 1 << mode;
                    std::fprintf(stderr, "%s, mode %d: %s\n", c.name, mode, opened.reason.text);
                }
                if (opened.file != NO_FILE)
                    (void)night.file_close(opened.file);
            }
            const bool copies = night.copy_would_run("veskaro.log").ok;
            if (copies != (c.read_refused == nullptr))
                mismatched |= 1 << 8;
            return mismatched;
        });
        EXPECT_EQ(mismatches, 0) << c.name;
        EXPECT_FALSE(exists("own/missing")) << c.name;  // never created through a link
        for (const char* place : {"own", "group", "anyone", "roots"})
            EXPECT_EQ(read_file(std::string(place) + "/file"), bytes_of_text("notes\x1a")) << c.name << ": " << place;
    }
}

// A user whose password entry is longer than a first guess at its size (a
// GECOS field of 1,100 characters) is still found, with its supplementary
// groups: in a mount namespace of the child's own, over a password and a
// group file that the test writes.
TEST_F(SystemPlatformTest, RootActsAsAnOwnerWithALongPasswordEntryWithItsGroups)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root";
    const std::string passwd_file = directory.file("passwd");
    const std::string group_file = directory.file("group");
    ASSERT_EQ(std::system(("cp /etc/passwd '" + passwd_file + "' && cp /etc/group '" + group_file + "'").c_str()), 0);
    {
        std::FILE* users = std::fopen(passwd_file.c_str(), "a");
        std::FILE* groups = std::fopen(group_file.c_str(), "a");
        ASSERT_NE(users, nullptr);
        ASSERT_NE(groups, nullptr);
        (void)std::fprintf(users, "prandellong:x:4343:4343:%s:/nonexistent:/bin/false\n", std::string(1100, 'g').c_str());
        (void)std::fprintf(groups, "prandellong:x:4343:\nprandelclub:x:4344:prandellong\n");
        ASSERT_EQ(std::fclose(users), 0);
        ASSERT_EQ(std::fclose(groups), 0);
    }
    ASSERT_EQ(mkdir("bbs", 0755), 0);
    ASSERT_EQ(chown("bbs", 4343, 0), 0);
    const int status = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(passwd_file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            return 77;
        if (chdir("bbs") != 0)
            return 10;
        SystemPlatform night;
        char owner[64];
        if (act_as_directory_owner(night, owner, sizeof owner).result != OWNER_ACTING)
            return 11;
        if (std::string(owner) != "prandellong" || geteuid() != 4343)
            return 12;
        return has_groups(4343, {4343, 4344}) ? 0 : 14;
    });
    if (status == 77)
        GTEST_SKIP() << "skipped: no mount namespace here";
    EXPECT_EQ(status, 0);
}

}  // namespace
