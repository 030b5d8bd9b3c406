// What a killed night left, a journal no night of this program wrote or one
// from DOS, the backups' generations, and a dry run that writes nothing:
// on the real binary and real files.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "screen_text.h"
#include "night_safety.h"

namespace {

// Only what the night's own passing files are named like, today or before
// (the copy and the parked oldest), and only regular files: a sysop's file
// is never taken for one.
TEST(NightSafety, ANightRemovesOnlyTheCopiesAKilledNightLeft)
{
    enum Kind { REGULAR, DIRECTORY, LINK };
    struct Case {
        const char* name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"prandel.~a1", REGULAR, true},
        {"prandel.~Q7", REGULAR, true},
        {"prandel.b08", REGULAR, true},  // the oldest generation, parked by a night killed after its rotation
        {"prandel.~a", REGULAR, false},    // one character after the ~
        {"prandel.~a12", REGULAR, false},  // three
        {"prandel.~_1", REGULAR, false},
        {"prandel.bak", REGULAR, false},
        {"prandel.b07", REGULAR, false},
        {"PRANDEL.~A1", REGULAR, false},
        {"prandel.~d1", DIRECTORY, false},
        {"prandel.~l1", LINK, false},
        // As they were named before.
        {"prandel-backup.abc123", REGULAR, true},
        {"prandel-backup.Q7x9Zk", REGULAR, true},
        {"prandel-backup.oldest", REGULAR, true},
        {"prandel-backup.notes", REGULAR, false},    // five characters after the prefix
        {"prandel-backup.abc1234", REGULAR, false},  // seven
        {"users.bak.abc123", REGULAR, false},
        {"PRANDEL-BACKUP.abc123", REGULAR, false},
        {"prandel-backup.dir123", DIRECTORY, false},
        {"prandel-backup.lnk123", LINK, false},
    };
    Bbs bbs;
    TempDirectory outside;
    const std::string target = outside.file("target");
    ASSERT_TRUE(write_file(target, bytes_of_text("a file outside")));
    for (const Case& c : cases) {
        const std::string path = bbs.dir.file(c.name);
        if (c.kind == REGULAR) {
            ASSERT_TRUE(write_file(path, bbs.users));
        } else if (c.kind == DIRECTORY) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
    }
    const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second());
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    for (const Case& c : cases) {
        struct stat status{};
        EXPECT_EQ(lstat(bbs.dir.file(c.name).c_str(), &status) != 0, c.removed) << c.name;
    }
    EXPECT_EQ(read_file(target), bytes_of_text("a file outside"));
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
}

TEST(NightSafety, AJournalOnDiskThatCannotBeTrustedStopsTheNightAndIsKept)
{
    struct Case {
        const char* name;
        void (*plant)(const Bbs& bbs, const std::string& journal);
        const char* reason;
        bool needs_root;
    };
    const Case cases[] = {
        {"a directory", [](const Bbs&, const std::string& j) { ASSERT_EQ(mkdir(j.c_str(), 0755), 0); },
         "a directory, not a file", false},
        {"a FIFO", [](const Bbs&, const std::string& j) { ASSERT_EQ(mkfifo(j.c_str(), 0644), 0); },
         "not a regular file", false},
        {"a link to a journal",
         [](const Bbs& b, const std::string& j) {
             ASSERT_TRUE(write_file(b.dir.file("elsewhere.jnl"), bytes_of_text(journal_text(b, 10, 0, "level 5 10 20\n"))));
             ASSERT_EQ(symlink("elsewhere.jnl", j.c_str()), 0);
         },
         "a symbolic link, not the file itself", false},
        {"writable by its group",
         [](const Bbs& b, const std::string& j) {
             ASSERT_TRUE(write_file(j, bytes_of_text(journal_text(b, 10, 0, "level 5 10 20\n"))));
             ASSERT_EQ(chmod(j.c_str(), 0664), 0);
         },
         "not this user's own file, or others may write it", false},
        {"another user's",
         [](const Bbs& b, const std::string& j) {
             ASSERT_TRUE(write_file(j, bytes_of_text(journal_text(b, 10, 0, "level 5 10 20\n"))));
             ASSERT_EQ(chown(j.c_str(), NOBODY, NOBODY), 0);
         },
         "not this user's own file, or others may write it", true},
        {"damaged",
         [](const Bbs& b, const std::string& j) {
             ASSERT_TRUE(write_file(j, bytes_of_text(journal_text(b, 10, 0, "level 5 ten 20\n"))));
         },
         "not a journal this program wrote, or damaged", false},
    };
    for (const Case& c : cases) {
        if (c.needs_root && geteuid() != 0)
            continue;  // only root can give a file away
        Bbs bbs;
        const std::string journal = bbs.dir.file("prandel.jnl");
        c.plant(bbs, journal);
        struct stat planted{};
        ASSERT_EQ(lstat(journal.c_str(), &planted), 0) << c.name;
        const auto before = snapshot_of(bbs.dir.path);

        const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second());
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_NE(outcome.output.find(UNTRUSTED_JOURNAL + "prandel.jnl: " + c.reason + "\n"), std::string::npos)
            << c.name << ": " << outcome.output;
        struct stat kept{};
        EXPECT_EQ(lstat(journal.c_str(), &kept), 0) << c.name;
        EXPECT_EQ(kept.st_ino, planted.st_ino) << c.name;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << c.name;  // every file as it was
    }
}

// Edited or carried on DOS, a journal has CR LF line ends, or its name in
// capitals: still the journal, put back and removed, before the night
// makes its backup.
TEST(NightSafety, AJournalFromDosIsPutBackBeforeTheBackup)
{
    struct Case {
        const char* name;
        const char* journal_name;
        const char* line_end;
    };
    const Case cases[] = {
        {"CR LF line ends", "prandel.jnl", "\r\n"},
        {"its name in capitals", "PRANDEL.JNL", "\n"},
    };
    for (const Case& c : cases) {
        Bbs bbs;
        const std::string killed_line = "12/31/99 23:59:59 User # 0 was the winner today.\r\n";
        Bytes log = Bbs::kept_log();
        log.insert(log.end(), killed_line.begin(), killed_line.end());
        ASSERT_TRUE(write_file(bbs.dir.file("veskaro.log"), log));
        // The killed night had raised user 0 from 77 to the 100 it holds now.
        const std::string journal = journal_text(bbs, static_cast<long long>(Bbs::kept_log().size()),
                                                 static_cast<long long>(killed_line.size()), "level 0 77 100\n",
                                                 c.line_end);
        ASSERT_TRUE(write_file(bbs.dir.file(c.journal_name), bytes_of_text(journal)));
        ASSERT_EQ(chmod(bbs.dir.file(c.journal_name).c_str(), 0644), 0);

        const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second());
        EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(
                      "\nThe last night was stopped before it finished: its levels and its log line are\n"
                      "put back.\n"),
                  std::string::npos)
            << c.name << ": " << outcome.output;
        EXPECT_FALSE(exists(bbs.dir.file(c.journal_name))) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("users.bak")), with_levels(bbs.users, {{0, 77}})) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), with_levels(bbs.users_after_night(), {{0, 77}})) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night()) << c.name;
    }
}

TEST(NightSafety, NineDaysKeepSevenGenerationsAndAFailedCopyMovesNone)
{
    Bbs bbs;
    std::vector<Bytes> before_night;
    for (int night = 0; night < 9; ++night) {
        Bytes users = read_file(bbs.dir.file("users.bbs"));
        users[10 * USER_RECORD_SIZE + 3] = static_cast<unsigned char>('a' + night);  // user 10's own data
        ASSERT_TRUE(write_file(bbs.dir.file("users.bbs"), users));
        before_night.push_back(users);
        const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second(FIXED_SECOND + night * 86400LL));
        ASSERT_EQ(outcome.status, 0) << "night " << night << ": " << outcome.output;
    }
    // users.bak is the file before the last night, users.b01 before the one
    // before it, and so on; the file before the first night is gone.
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), before_night[8]);
    for (int generation = 1; generation <= 7; ++generation) {
        const std::string name = "users.b0" + std::to_string(generation);
        EXPECT_EQ(read_file(bbs.dir.file(name)), before_night[static_cast<std::size_t>(8 - generation)]) << name;
    }
    EXPECT_EQ(directory_names(bbs.dir.path),
              (std::vector<std::string>{"prandel.und", "users.b01", "users.b02", "users.b03", "users.b04", "users.b05",
                                        "users.b06", "users.b07", "users.bak", "users.bbs", "veskaro.log"}));

    TempDirectory tools;
    put_tool(tools, "cp", "exit 1\n");
    const auto before = snapshot_of(bbs.dir.path);
    const Outcome failed = run_in(bbs.dir.path, NIGHT, with_tools(tools));
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_EQ(snapshot_of(bbs.dir.path), before);  // no generation moved
}

// The dry run is the night over a platform that writes nothing: on the
// real binary and real files, its status is the night's, and it leaves the
// directory byte for byte as it was. Each case is set up twice, once for
// the dry run and once for the night.
TEST(NightSafety, TheDryRunEndsAsTheNightWouldAndWritesNothing)
{
    struct Case {
        const char* name;
        void (*setup)(const std::string& bbs);
        int status;
        bool as_nobody;  // in a directory of nobody's, which root's night enters as nobody
    };
    const Case cases[] = {
        {"a night that completes", [](const std::string&) {}, 0, false},
        {"a read-only user file", [](const std::string& d) { ASSERT_EQ(chmod((d + "/users.bbs").c_str(), 0444), 0); }, 1,
         false},
        {"a log no one may write", [](const std::string& d) { ASSERT_EQ(chmod((d + "/veskaro.log").c_str(), 0444), 0); },
         1, false},
        {"a directory the night's user cannot write", [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0555), 0); },
         1, true},
        {"a directory in the place of users.b03",
         [](const std::string& d) { ASSERT_EQ(mkdir((d + "/users.b03").c_str(), 0755), 0); }, 1, false},
        {"a log that links to nowhere",
         [](const std::string& d) {
             ASSERT_EQ(unlink((d + "/veskaro.log").c_str()), 0);
             ASSERT_EQ(symlink("nowhere/veskaro.log", (d + "/veskaro.log").c_str()), 0);
         },
         1, false},
        {"two spellings of the user file",
         [](const std::string& d) { ASSERT_TRUE(write_file(d + "/USERS.BBS", read_file(d + "/users.bbs"))); }, 1, false},
        {"no whole record", [](const std::string& d) { ASSERT_EQ(truncate((d + "/users.bbs").c_str(), 100), 0); }, 1,
         false},
        {"no user file", [](const std::string& d) { ASSERT_EQ(unlink((d + "/users.bbs").c_str()), 0); }, 1, false},
    };
    for (const Case& c : cases) {
        if (c.as_nobody && geteuid() != 0)
            continue;  // only root's night enters another user's directory
        for (const bool dry : {true, false}) {
            Bbs bbs;
            if (c.as_nobody) {
                for (const std::string& name : directory_names(bbs.dir.path))
                    ASSERT_EQ(lchown(bbs.dir.file(name).c_str(), NOBODY, NOBODY), 0);
                ASSERT_EQ(chown(bbs.dir.path.c_str(), NOBODY, NOBODY), 0);
            }
            c.setup(bbs.dir.path);
            const auto before = snapshot_of(bbs.dir.path);
            std::vector<std::string> command = NIGHT;
            if (dry)
                command.emplace_back("--dry-run");
            const Outcome outcome = run_in(bbs.dir.path, command, at_fixed_second());
            EXPECT_EQ(outcome.status, c.status) << c.name << (dry ? ", the dry run: " : ", the night: ") << outcome.output;
            if (dry) {
                EXPECT_EQ(snapshot_of(bbs.dir.path), before) << c.name;
            }
            (void)chmod(bbs.dir.path.c_str(), 0755);  // so that the directory can go
        }
    }
}

// A generation that cannot move (immutable) stops each night's backup the
// same way, night after night: what had moved goes back, and no backup is
// lost. The dry run, which moves nothing, stops there too.
TEST(NightSafety, AnImmutableGenerationStopsTheNightAndLosesNoBackup)
{
    SKIP_UNLESS_ROOT();
    Bbs bbs;
    for (int generation = 1; generation <= 7; ++generation) {
        const std::string name = bbs.dir.file("users.b0" + std::to_string(generation));
        ASSERT_TRUE(write_file(name, bytes_of_text("generation " + std::to_string(generation))));
    }
    const std::string immutable = bbs.dir.file("users.b03");
    if (std::system(("chattr +i '" + immutable + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "skipped: this file system has no immutable files";
    struct Mutable {  // again at the end, however the test ends, so that the directory can go
        std::string name;
        ~Mutable()
        {
            const int status = std::system(("chattr -i '" + name + "'").c_str());
            (void)status;  // nothing more to do if it cannot
        }
    } again{immutable};
    const auto before = snapshot_of(bbs.dir.path);
    std::vector<std::string> dry_run = NIGHT;
    dry_run.emplace_back("--dry-run");
    for (int night = 0; night <= 3; ++night) {
        const Outcome outcome =
            run_in(bbs.dir.path, night == 0 ? dry_run : NIGHT, at_fixed_second(FIXED_SECOND + night * 86400LL));
        EXPECT_EQ(outcome.status, 1) << night << ": " << outcome.output;
        // The dry run, not a night, says what a night now would do.
        EXPECT_NE(outcome.output.find(night == 0 ? "a night now would stop and change\nnothing.\nusers.b03: Operation not "
                                                   "permitted\n"
                                                 : "the night stopped and nothing was\nchanged.\nusers.b03: Operation not "
                                                   "permitted\n"),
                  std::string::npos)
            << night << ": " << outcome.output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << night;
    }
}

}  // namespace
