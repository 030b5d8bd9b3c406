#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_platform.h"
#include "temp_directory.h"

namespace {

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
};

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
    EXPECT_TRUE(platform.file_write(users, "\x09", 1));
    EXPECT_TRUE(platform.file_close(users));
    EXPECT_EQ(read_file("USERS.BBS"), (std::vector<unsigned char>{9, 2, 3, 4}));  // neither truncated nor moved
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
    EXPECT_FALSE(platform.file_write(file, buffer, 1));  // opened for reading only
    EXPECT_TRUE(platform.file_close(file));
}

TEST_F(SystemPlatformTest, OnlyARegularFileOpensAndNoneWaits)
{
    ASSERT_TRUE(write_file("target", {1, 2}));
    ASSERT_EQ(mkdir("users.bbs", 0755), 0);
    ASSERT_EQ(mkfifo("veskaro.log", 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", "users.bak"), 0);
    ASSERT_EQ(symlink("target", "link.bbs"), 0);
    for (const char* name : {"users.bbs", "veskaro.log", "users.bak"}) {
        for (const FileMode mode : {FILE_READ, FILE_UPDATE, FILE_APPEND})
            EXPECT_EQ(platform.file_open(name, mode), NO_FILE) << name << " " << mode;
    }
    const int linked = platform.file_open("link.bbs", FILE_READ);  // a link to a regular file is one
    EXPECT_NE(linked, NO_FILE);
    EXPECT_TRUE(platform.file_close(linked));
}

// The directory can be entered but not listed: only the exact spelling is
// found. Run as another user when root, whom no mode keeps out.
TEST_F(SystemPlatformTest, UnlistedDirectoryGivesNoGuessedName)
{
    ASSERT_EQ(chmod(directory.path.c_str(), 0711), 0);
    ASSERT_EQ(mkdir("bbs", 0755), 0);
    ASSERT_TRUE(write_file("bbs/VESKARO.LOG", {'x'}));
    ASSERT_EQ(chmod("bbs", 0311), 0);
    const pid_t child = fork();
    if (child == 0) {
        if ((geteuid() == 0 && setuid(65534) != 0) || chdir("bbs") != 0)
            _exit(10);
        char found[256];
        const bool exact = find_file_name("VESKARO.LOG", found, sizeof found);
        const bool guessed = find_file_name("veskaro.log", found, sizeof found);
        _exit(exact && !guessed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SystemPlatformTest, TemporaryCopyReplacesTheBackupInOneStep)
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
        ASSERT_EQ(std::system("rm -rf users.bak* elsewhere"), 0);
        c.setup();
        char copy[64];
        ASSERT_TRUE(platform.file_create_temp("users.bak", copy, sizeof copy)) << c.name;
        EXPECT_EQ(std::string(copy).rfind("users.bak.", 0), 0U) << copy;
        char line[COMMAND_LINE_CAPACITY];
        ASSERT_TRUE(platform.copy_command("users.bbs", copy, line, sizeof line)) << c.name;
        EXPECT_EQ(line, "exec cp -p -- 'USERS.BBS' '" + std::string(copy) + "'");
        EXPECT_EQ(platform.run_shell_command(line), 0) << c.name;
        EXPECT_EQ(platform.file_replace(copy, "users.bak"), c.replaced) << c.name;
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

TEST_F(SystemPlatformTest, TemporaryFilesAreNewEveryTime)
{
    char first[64];
    char second[64];
    ASSERT_TRUE(platform.file_create_temp("users.bak", first, sizeof first));
    ASSERT_TRUE(platform.file_create_temp("users.bak", second, sizeof second));
    EXPECT_STRNE(first, second);
    EXPECT_EQ(read_file(first), std::vector<unsigned char>{});
    char tiny[8];
    EXPECT_FALSE(platform.file_create_temp("users.bak", tiny, sizeof tiny));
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

TEST_F(SystemPlatformTest, ShellGivesTheInterpretersExitStatus)
{
    EXPECT_EQ(platform.run_shell_command("exit 3"), 3);
    EXPECT_EQ(platform.run_shell_command("true"), 0);
    // Nothing the interpreter runs can wait for a key.
    EXPECT_EQ(platform.run_shell_command("[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]"), 0);
    // The interpreter gets the usual SIGPIPE, whatever the night does with its own.
    EXPECT_EQ(platform.run_shell_command(
                  "grep -Eq '^SigIgn:[[:space:]]*[0-9a-f]*[13579bdf][0-9a-f]{3}$' /proc/self/status && exit 1; exit 0"),
              0);
}

TEST_F(SystemPlatformTest, ClockGivesAPlausibleLocalDate)
{
    const LocalTime now = platform.clock_local();
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GT(platform.clock_seconds(), 1'600'000'000);
}

}  // namespace
