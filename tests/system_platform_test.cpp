// The POSIX platform on real files, calls one at a time. What both systems
// must do alike is in platform_contract.cpp; this is the POSIX side's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_platform.h"
#include "temp_directory.h"

namespace {

constexpr char PREFIX[] = "prandel-backup.";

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
    EXPECT_EQ(platform.file_open("users.bbs", FILE_READ), NO_FILE);
    EXPECT_TRUE(platform.last_failure().missing);
    EXPECT_STREQ(platform.last_failure().text, std::strerror(ENOENT));
    EXPECT_EQ(platform.file_open("users.bbs", FILE_UPDATE), NO_FILE);
    EXPECT_FALSE(exists("users.bbs"));  // an update never creates

    const int log = platform.file_open("veskaro.log", FILE_APPEND);
    ASSERT_NE(log, NO_FILE);
    EXPECT_TRUE(platform.file_write(log, "ab\x1a", 3));
    EXPECT_EQ(platform.file_length(log), 3);
    unsigned char last = 0;
    EXPECT_EQ(platform.file_read_at(log, 2, &last, 1), 1);
    EXPECT_EQ(last, 0x1A);
    EXPECT_TRUE(platform.file_truncate(log, 2));
    EXPECT_TRUE(platform.file_write(log, "c", 1));  // at the end, wherever the position was
    EXPECT_TRUE(platform.file_sync(log));
    EXPECT_TRUE(platform.file_close(log));
    EXPECT_EQ(read_file("veskaro.log"), (std::vector<unsigned char>{'a', 'b', 'c'}));

    ASSERT_TRUE(write_file("USERS.BBS", {1, 2, 3, 4}));
    const int users = platform.file_open("users.bbs", FILE_UPDATE);
    ASSERT_NE(users, NO_FILE);
    EXPECT_TRUE(platform.file_write_at(users, 2, "\x09", 1));
    EXPECT_TRUE(platform.file_write(users, "\x08", 1));  // positioned writes leave the position alone
    EXPECT_TRUE(platform.file_close(users));
    EXPECT_EQ(read_file("USERS.BBS"), (std::vector<unsigned char>{8, 2, 9, 4}));  // neither truncated nor moved
    EXPECT_FALSE(exists("users.bbs"));

    // A DOS spelling is appended to, never a second log made beside it.
    ASSERT_EQ(rename("veskaro.log", "VESKARO.LOG"), 0);
    const int dos_log = platform.file_open("veskaro.log", FILE_APPEND);
    ASSERT_NE(dos_log, NO_FILE);
    EXPECT_TRUE(platform.file_write(dos_log, "d", 1));
    EXPECT_TRUE(platform.file_close(dos_log));
    EXPECT_EQ(read_file("VESKARO.LOG"), (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
    EXPECT_FALSE(exists("veskaro.log"));
    EXPECT_TRUE(platform.file_remove("veskaro.log"));  // by its DOS spelling, too
    EXPECT_FALSE(exists("VESKARO.LOG"));
}

TEST_F(SystemPlatformTest, ReadsGiveWholeRequestsUntilTheEnd)
{
    ASSERT_TRUE(write_file("users.bbs", std::vector<unsigned char>(200, 7)));
    const int file = platform.file_open("users.bbs", FILE_READ);
    ASSERT_NE(file, NO_FILE);
    unsigned char buffer[158];
    EXPECT_EQ(platform.file_read(file, buffer, sizeof buffer), 158);
    EXPECT_EQ(platform.file_read(file, buffer, sizeof buffer), 42);
    EXPECT_EQ(platform.file_read(file, buffer, sizeof buffer), 0);
    EXPECT_EQ(platform.file_read_at(file, 190, buffer, sizeof buffer), 10);
    EXPECT_FALSE(platform.file_write(file, buffer, 1));  // opened for reading only
    EXPECT_FALSE(platform.last_failure().missing);
    EXPECT_TRUE(platform.file_close(file));
}

TEST_F(SystemPlatformTest, OnlyARegularFileOpensAndNoneWaits)
{
    ASSERT_TRUE(write_file("target", {1, 2}));
    ASSERT_EQ(mkfifo("veskaro.log", 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", "users.bak"), 0);
    ASSERT_EQ(symlink("target", "link.bbs"), 0);
    for (const char* name : {"veskaro.log", "users.bak"}) {
        for (const FileMode mode : {FILE_READ, FILE_UPDATE, FILE_APPEND, FILE_READ_OWN})
            EXPECT_EQ(platform.file_open(name, mode), NO_FILE) << name << " " << mode;
    }
    const int linked = platform.file_open("link.bbs", FILE_READ);  // a link to a regular file is one
    EXPECT_NE(linked, NO_FILE);
    EXPECT_TRUE(platform.file_close(linked));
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
        const int read = platform.file_open("prandel.jnl", FILE_READ_OWN);
        EXPECT_EQ(read != NO_FILE, c.reads) << c.name;
        if (read != NO_FILE) {
            EXPECT_TRUE(platform.file_close(read)) << c.name;
        }
        const int made = platform.file_open("prandel.jnl", FILE_CREATE_NEW);
        EXPECT_EQ(made != NO_FILE, c.creates) << c.name;
        if (made != NO_FILE) {
            EXPECT_TRUE(platform.file_write(made, "new", 3)) << c.name;
            EXPECT_TRUE(platform.file_close(made)) << c.name;
            EXPECT_EQ(read_file("prandel.jnl"), bytes_of_text("new")) << c.name;
        } else {
            EXPECT_FALSE(platform.last_failure().missing) << c.name;
        }
        EXPECT_EQ(read_file(target), bytes_of_text("t")) << c.name;
        EXPECT_FALSE(exists(target + ".new")) << c.name;
    }
    // The program's own files go by its own spelling alone: another is
    // neither read as the journal nor in the way of a new one.
    ASSERT_EQ(std::system("rm -rf prandel.jnl && echo x > PRANDEL.JNL"), 0);
    EXPECT_EQ(platform.file_open("prandel.jnl", FILE_READ_OWN), NO_FILE);
    EXPECT_TRUE(platform.last_failure().missing);
    const int beside = platform.file_open("prandel.jnl", FILE_CREATE_NEW);
    EXPECT_NE(beside, NO_FILE);
    EXPECT_TRUE(platform.file_close(beside));
    EXPECT_EQ(read_file("PRANDEL.JNL"), bytes_of_text("x\n"));
}

TEST_F(SystemPlatformTest, IdentityFollowsTheFileNotTheName)
{
    ASSERT_TRUE(write_file("users.bbs", {1}));
    const int held = platform.file_open("users.bbs", FILE_READ);
    ASSERT_NE(held, NO_FILE);
    FileIdentity first{};
    ASSERT_TRUE(platform.file_identity(held, first));
    EXPECT_TRUE(platform.file_names_open("users.bbs", held));

    const int again = platform.file_open("users.bbs", FILE_UPDATE);
    FileIdentity second{};
    ASSERT_TRUE(platform.file_identity(again, second));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(platform.file_close(again));

    // The BBS writes a new file and renames it into place.
    ASSERT_TRUE(write_file("users.new", {1}));
    ASSERT_EQ(rename("users.new", "users.bbs"), 0);
    EXPECT_FALSE(platform.file_names_open("users.bbs", held));
    const int packed = platform.file_open("users.bbs", FILE_READ);
    FileIdentity third{};
    ASSERT_TRUE(platform.file_identity(packed, third));
    EXPECT_FALSE(first == third);
    EXPECT_TRUE(platform.file_close(packed));

    // A link to the held file is not the file's own name.
    ASSERT_EQ(unlink("users.bbs"), 0);
    EXPECT_FALSE(platform.file_names_open("users.bbs", held));
    EXPECT_TRUE(platform.file_close(held));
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
        ASSERT_EQ(std::system("rm -rf users.bak elsewhere prandel-backup.*"), 0);
        c.setup();
        char copy[64];
        const int held = platform.file_create_temp(PREFIX, copy, sizeof copy);
        ASSERT_NE(held, NO_FILE) << c.name;
        EXPECT_EQ(std::strlen(copy), std::strlen(PREFIX) + 6) << copy;
        EXPECT_EQ(std::strncmp(copy, PREFIX, std::strlen(PREFIX)), 0) << copy;
        char line[COMMAND_LINE_CAPACITY];
        ASSERT_TRUE(platform.copy_command("users.bbs", copy, line, sizeof line)) << c.name;
        EXPECT_STREQ(line, "exec cp -p -- 'USERS.BBS' /dev/fd/3");  // the held file, never a name
        EXPECT_EQ(platform.run_shell_command(line, held), 0) << c.name;
        EXPECT_EQ(platform.file_length(held), 3) << c.name;
        EXPECT_TRUE(platform.file_names_open(copy, held)) << c.name;
        EXPECT_TRUE(platform.file_sync(held)) << c.name;
        EXPECT_TRUE(platform.file_close(held)) << c.name;
        const char* const names[] = {copy, "users.bak"};
        int failed = -1;
        bool moved = true;
        EXPECT_EQ(platform.file_rotate(names, 2, failed, moved), c.replaced) << c.name;
        EXPECT_EQ(moved, c.replaced) << c.name;  // a directory in the way: nothing moved
        struct stat backup{};
        ASSERT_EQ(lstat("users.bak", &backup), 0) << c.name;
        if (!c.replaced) {
            EXPECT_TRUE(S_ISDIR(backup.st_mode)) << c.name;
            EXPECT_TRUE(platform.file_remove(copy)) << c.name;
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

    char small[10];
    EXPECT_FALSE(platform.copy_command("users.bbs", "users.bak", small, sizeof small));
}

TEST_F(SystemPlatformTest, TemporaryFilesAreNewEveryTimeAndHeldOpen)
{
    char first[64];
    char second[64];
    const int one = platform.file_create_temp(PREFIX, first, sizeof first);
    const int two = platform.file_create_temp(PREFIX, second, sizeof second);
    ASSERT_NE(one, NO_FILE);
    ASSERT_NE(two, NO_FILE);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(read_file(first), std::vector<unsigned char>{});
    EXPECT_TRUE(platform.file_write(one, "abc", 3));
    EXPECT_EQ(read_file(first), bytes_of_text("abc"));
    struct stat status{};
    ASSERT_EQ(stat(first, &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0U);  // no one else's until it is the backup
    EXPECT_FALSE(platform.file_names_open(second, one));
    EXPECT_TRUE(platform.file_close(one));
    EXPECT_TRUE(platform.file_close(two));
    char tiny[8];
    EXPECT_EQ(platform.file_create_temp(PREFIX, tiny, sizeof tiny), NO_FILE);
}

TEST_F(SystemPlatformTest, NoCopyOfAUserFileThatIsNotARegularFile)
{
    char line[COMMAND_LINE_CAPACITY];
    ASSERT_EQ(mkfifo("users.bbs", 0644), 0);
    EXPECT_FALSE(platform.copy_command("users.bbs", "users.bak", line, sizeof line));
    ASSERT_EQ(unlink("users.bbs"), 0);
    ASSERT_EQ(symlink("/dev/zero", "users.bbs"), 0);
    EXPECT_FALSE(platform.copy_command("users.bbs", "users.bak", line, sizeof line));
    ASSERT_EQ(unlink("users.bbs"), 0);
    // A missing one is still tried: the copy's own complaint is the operator's clue.
    EXPECT_TRUE(platform.copy_command("users.bbs", "users.bak", line, sizeof line));
}

TEST_F(SystemPlatformTest, ShellGivesTheInterpretersExitStatusAndTheHandedDownFile)
{
    EXPECT_EQ(platform.run_shell_command("exit 3", NO_FILE), 3);
    EXPECT_EQ(platform.run_shell_command("true", NO_FILE), 0);
    EXPECT_EQ(platform.run_shell_command("kill -KILL $$", NO_FILE), 128 + SIGKILL);
    // Nothing the interpreter runs can wait for a key.
    EXPECT_EQ(platform.run_shell_command("[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]", NO_FILE), 0);
    // The interpreter gets the usual SIGPIPE, whatever the night does with its own.
    EXPECT_EQ(platform.run_shell_command(
                  "grep -Eq '^SigIgn:[[:space:]]*[0-9a-f]*[13579bdf][0-9a-f]{3}$' /proc/self/status && exit 1; exit 0",
                  NO_FILE),
              0);
    // The handed-down file is the interpreter's descriptor 3, and only that.
    const int held = platform.file_open("handed.txt", FILE_APPEND);
    ASSERT_NE(held, NO_FILE);
    EXPECT_EQ(platform.run_shell_command("printf 'from the copy' >&3", held), 0);
    EXPECT_EQ(read_file("handed.txt"), bytes_of_text("from the copy"));
    EXPECT_TRUE(platform.file_close(held));
}

// flock on the directory: one holder at a time, whoever asks, and no file
// made for it.
TEST_F(SystemPlatformTest, OneLockOnTheDirectoryAtATime)
{
    ASSERT_EQ(platform.lock_night(), LOCK_TAKEN);
    {
        SystemPlatform second;  // another open of the directory, as another night has
        EXPECT_EQ(second.lock_night(), LOCK_BUSY);
    }
    EXPECT_EQ(in_child([] {
                  const int held = open(".", O_RDONLY | O_DIRECTORY);
                  return flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(platform.file_sync_directory());  // through the lock's own descriptor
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
        {"exits", [] { return SystemPlatform().lock_night() == LOCK_TAKEN ? 0 : 1; }, 0},
        {"is killed",
         [] {
             SystemPlatform night;
             if (night.lock_night() != LOCK_TAKEN)
                 return 1;
             (void)kill(getpid(), SIGKILL);
             return 2;
         },
         -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_child(c.holder), c.status) << c.name;
        SystemPlatform next;
        EXPECT_EQ(next.lock_night(), LOCK_TAKEN) << c.name;
    }
    EXPECT_TRUE(directory_is_empty());
}

// Root is kept out of directories that others could use to point it
// anywhere: each case in a child, since acting as the owner is for good.
TEST_F(SystemPlatformTest, RootActsAsTheDirectorysOwnerOrRefuses)
{
    if (geteuid() != 0) {
        char owner[64];
        EXPECT_EQ(platform.act_as_directory_owner(owner, sizeof owner), OWNER_SELF);
        GTEST_SKIP() << "skipped: root's cases need root (as another user the night is always itself)";
    }
    const passwd* nobody = getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    const std::string nobody_name = nobody->pw_name;
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        OwnerResult result;
        uid_t acting;
    };
    const Case cases[] = {
        {"root's own, closed to others", 0, 0755, OWNER_SELF, 0},
        {"root's, its group may write", 0, 0775, OWNER_UNSAFE, 0},
        {"root's, anyone may write", 0, 0777, OWNER_UNSAFE, 0},
        {"root's, anyone may write with the sticky bit", 0, 01777, OWNER_UNSAFE, 0},
        {"another user's", 65534, 0755, OWNER_ACTING, 65534},
        {"another user's, anyone may write", 65534, 0777, OWNER_ACTING, 65534},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf bbs && mkdir bbs"), 0);
        ASSERT_EQ(chown("bbs", c.owner, c.owner), 0);
        ASSERT_EQ(chmod("bbs", c.mode), 0);
        const int status = in_child([&c, &nobody_name] {
            if (chdir("bbs") != 0)
                return 10;
            SystemPlatform night;
            char owner[64];
            const OwnerResult result = night.act_as_directory_owner(owner, sizeof owner);
            if (result != c.result)
                return 11;
            if (getuid() != c.acting || geteuid() != c.acting || getegid() != c.owner)
                return 12;
            if (result == OWNER_ACTING && (owner != nobody_name || setuid(0) == 0))
                return 13;
            return 0;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

}  // namespace
