// The POSIX platform on real files, calls one at a time: names, opens,
// reads, identities, the temporary copy and the copy's interpreter. What
// both systems must do alike is in platform_contract.cpp; this is the POSIX
// side's own.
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

}  // namespace
