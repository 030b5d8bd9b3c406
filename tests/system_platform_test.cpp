#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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
    EXPECT_TRUE(platform.file_seek(log, 2));
    EXPECT_EQ(platform.file_read(log, &last, 1), 1);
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

TEST_F(SystemPlatformTest, DirectoryOfTheNameIsRefusedInEveryMode)
{
    ASSERT_EQ(mkdir("users.bbs", 0755), 0);
    for (const FileMode mode : {FILE_READ, FILE_UPDATE, FILE_APPEND})
        EXPECT_EQ(platform.file_open("users.bbs", mode), NO_FILE) << mode;
}

TEST_F(SystemPlatformTest, CopyCommandCopiesTheFoundFileAndKeepsItsDate)
{
    ASSERT_TRUE(write_file("USERS.BBS", {1, 2, 3}));
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "USERS.BBS", times, 0), 0);

    char line[COMMAND_LINE_CAPACITY];
    ASSERT_TRUE(platform.copy_command("users.bbs", "users.bak", line, sizeof line));
    EXPECT_STREQ(line, "cp -p -- 'USERS.BBS' 'users.bak'");
    EXPECT_EQ(platform.run_shell_command(line), 0);
    EXPECT_EQ(read_file("users.bak"), (std::vector<unsigned char>{1, 2, 3}));
    struct stat copied{};
    ASSERT_EQ(stat("users.bak", &copied), 0);
    EXPECT_EQ(copied.st_mtime, 1'000'000'000);

    char small[10];
    EXPECT_FALSE(platform.copy_command("users.bbs", "users.bak", small, sizeof small));
}

TEST_F(SystemPlatformTest, ShellGivesTheInterpretersExitStatus)
{
    EXPECT_EQ(platform.run_shell_command("exit 3"), 3);
    EXPECT_EQ(platform.run_shell_command("true"), 0);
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
