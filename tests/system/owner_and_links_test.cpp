// Root running the night in a directory that another user owns, an
// ordinary user in one it cannot list, read or write, and links planted to
// lead the night out: on the real binary and real files.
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

// As root: a BBS directory of nobody's, and beside it a directory of root's
// with a file that only root may read or write.
struct AnotherUsersBbs {
    TempDirectory top;
    std::string bbs = top.file("bbs");
    std::string outside = top.file("outside");
    std::string secret = top.file("outside/secret");
    Bytes users;

    static Bytes secret_bytes() { return bytes_of_text("root's own, never the night's\n"); }

    // directory_group: the BBS directory's group, as a plain chown leaves it.
    explicit AnotherUsersBbs(gid_t directory_group = NOBODY, mode_t outside_mode = 0700)
    {
        EXPECT_EQ(chmod(top.path.c_str(), 0755), 0);
        EXPECT_EQ(mkdir(bbs.c_str(), 0755), 0);
        EXPECT_EQ(mkdir(outside.c_str(), 0700), 0);
        EXPECT_EQ(chmod(outside.c_str(), outside_mode), 0);
        EXPECT_TRUE(write_file(secret, secret_bytes()));
        EXPECT_EQ(chmod(secret.c_str(), 0600), 0);
        EXPECT_TRUE(make_users(bbs + "/users.bbs", {std::to_string(Bbs::RECORDS), "10", "0=100", "5=20"}));
        EXPECT_TRUE(make_users(bbs + "/users.bak", {"7", "10"}));
        EXPECT_TRUE(write_file(bbs + "/veskaro.log", Bbs::old_log()));
        users = read_file(bbs + "/users.bbs");
        for (const std::string& name : directory_names(bbs))
            give_away(name);
        EXPECT_EQ(lchown(bbs.c_str(), NOBODY, directory_group), 0);
    }
    void give_away(const std::string& name) const
    {
        EXPECT_EQ(lchown((bbs + "/" + name).c_str(), NOBODY, NOBODY), 0) << name;
    }
    std::string file(const std::string& name) const { return bbs + "/" + name; }

    // Nothing outside the BBS directory made, changed or given away; nothing
    // in it that is not nobody's.
    void expect_nothing_of_roots_touched(const std::string& where) const
    {
        EXPECT_EQ(directory_names(top.path), (std::vector<std::string>{"bbs", "outside"})) << where;
        EXPECT_EQ(directory_names(outside), std::vector<std::string>{"secret"}) << where;
        EXPECT_EQ(read_file(secret), secret_bytes()) << where;
        struct stat status{};
        ASSERT_EQ(stat(secret.c_str(), &status), 0) << where;
        EXPECT_EQ(status.st_uid, 0U) << where;
        EXPECT_EQ(status.st_mode & 07777, 0600U) << where;
        for (const std::string& name : directory_names(bbs)) {
            ASSERT_EQ(lstat(file(name).c_str(), &status), 0) << where << ": " << name;
            EXPECT_EQ(status.st_uid, NOBODY) << where << ": " << name << " is not nobody's";
            EXPECT_EQ(status.st_gid, NOBODY) << where << ": " << name << " is not nobody's group's";
        }
    }
};

std::string running_as_nobody()
{
    const passwd* nobody = getpwuid(NOBODY);
    return std::string("\nRunning as ") + (nobody != nullptr ? nobody->pw_name : "65534") + ", who owns this directory.\n";
}

// A root crontab over a BBS directory that its user owns: every name there
// could be a link planted to make root write anywhere.
TEST(NightSafety, AsRootInAnotherUsersDirectoryNoLinkLeadsOut)
{
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* name;
        const char* link;       // the name in the BBS directory made a link
        const char* to;         // to this, in root's directory
        const char* also;       // a regular file of the BBS's beside it, or nullptr
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"a journal linked to a file of root's", "prandel.jnl", "secret", nullptr, 1, UNTRUSTED_JOURNAL.c_str()},
        {"a journal linked to where a file could be made", "prandel.jnl", "made-by-the-night", nullptr, 1,
         UNTRUSTED_JOURNAL.c_str()},
        {"the backup linked to a file of root's", "users.bak", "secret", nullptr, 0, "\nWriting Updated USERS.BBS"},
        {"the oldest generation linked to a file of root's", "users.b07", "secret", "users.b06", 0,
         "\nWriting Updated USERS.BBS"},
        {"the log linked to a file of root's", "veskaro.log", "secret", nullptr, 1,
         "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Permission denied\n"},
        {"the user file linked to a file of root's", "users.bbs", "secret", nullptr, 1,
         "\nCan't open file users.bbs for reading.\nusers.bbs: Permission denied\n"},
    };
    for (const Case& c : cases) {
        AnotherUsersBbs bbs;
        if (c.also != nullptr) {
            ASSERT_TRUE(write_file(bbs.file(c.also), bbs.users));
            bbs.give_away(c.also);
        }
        (void)unlink(bbs.file(c.link).c_str());
        const std::string to = bbs.outside + "/" + c.to;
        ASSERT_EQ(symlink(to.c_str(), bbs.file(c.link).c_str()), 0);
        bbs.give_away(c.link);

        const Outcome outcome = run_in(bbs.bbs, NIGHT, at_fixed_second());
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(running_as_nobody()), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        bbs.expect_nothing_of_roots_touched(c.name);
        char kept[4096] = {};
        const ssize_t length = readlink(bbs.file(c.link).c_str(), kept, sizeof kept - 1);
        if (std::string(c.link) == "prandel.jnl") {
            EXPECT_EQ(std::string(kept, length > 0 ? static_cast<std::size_t>(length) : 0), to) << c.name;
        }
        if (c.status == 0) {
            EXPECT_EQ(read_file(bbs.file("users.bbs")), with_levels(bbs.users, {{5, 10}, {Bbs::LUCKY, 20}}))
                << c.name;
            EXPECT_EQ(read_file(bbs.file("users.bak")), bbs.users) << c.name;
            EXPECT_EQ(read_file(bbs.file("veskaro.log")), Bbs::log_after_night()) << c.name;
        }
    }
}

// The usual chown of a BBS directory leaves its group root's. Root's night
// there acts with the owner's own groups: files of root's group outside the
// directory, readable or writable by that group, are neither read into the
// backup nor written.
TEST(NightSafety, AsRootInADirectoryOfRootsGroupTheNightHasOnlyTheOwnersGroups)
{
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, mode_t>> links;  // names linked to files of root:root with this mode
        const char* message;
    };
    const Case cases[] = {
        {"the user file linked to a file root's group may read", {{"users.bbs", 0640}},
         "\nCan't open file users.bbs for reading.\nusers.bbs: Permission denied\n"},
        {"the user file and the log linked to files root's group may write", {{"users.bbs", 0660}, {"veskaro.log", 0660}},
         "\nCan't open file users.bbs for reading.\nusers.bbs: Permission denied\n"},
        {"the log linked to a file root's group may write", {{"veskaro.log", 0660}},
         "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Permission denied\n"},
    };
    for (const Case& c : cases) {
        AnotherUsersBbs bbs(0, 0750);  // root's group may enter the directory beside the BBS's; nobody may not
        std::vector<std::pair<std::string, Bytes>> outside;
        for (const auto& [link, mode] : c.links) {
            const std::string target = bbs.outside + "/" + link;
            const Bytes bytes = read_file(bbs.file(link));
            ASSERT_TRUE(write_file(target, bytes));
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            ASSERT_EQ(unlink(bbs.file(link).c_str()), 0);
            ASSERT_EQ(symlink(target.c_str(), bbs.file(link).c_str()), 0);
            bbs.give_away(link);
            outside.emplace_back(target, bytes);
        }
        const Bytes backup = read_file(bbs.file("users.bak"));

        const Outcome outcome = run_in(bbs.bbs, NIGHT, at_fixed_second());
        EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(running_as_nobody()), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        for (const auto& [target, bytes] : outside)
            EXPECT_EQ(read_file(target), bytes) << c.name << ": " << target << " was written";
        if (c.links.front().first == std::string("users.bbs")) {
            EXPECT_EQ(read_file(bbs.file("users.bak")), backup) << c.name << ": root's group's bytes read into it";
        } else {
            EXPECT_EQ(read_file(bbs.file("users.bbs")), bbs.users) << c.name;
        }
    }
}

// As an ordinary user, in a directory it may enter and write but not list:
// the night cannot find the log's spelling, VESKARO.LOG, and must not guess
// one. It stops, and no second log is made beside the first.
TEST(NightSafety, AsAnOrdinaryUserInADirectoryItCannotListNothingIsGuessed)
{
    SKIP_UNLESS_ROOT();
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: setpriv is not installed";
    AnotherUsersBbs bbs;
    ASSERT_EQ(rename(bbs.file("veskaro.log").c_str(), bbs.file("VESKARO.LOG").c_str()), 0);
    ASSERT_EQ(chmod(bbs.bbs.c_str(), 0300), 0);
    const std::vector<std::string> names = directory_names(bbs.bbs);
    const Outcome outcome = run_in(bbs.bbs,
                                   {"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                                    "--clear-groups", for_another_user().binary, "10", "20"},
                                   at_fixed_second_as_another_user());
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("stopped"), std::string::npos) << outcome.output;  // the night's own end
    EXPECT_EQ(directory_names(bbs.bbs), names) << outcome.output;
    EXPECT_EQ(read_file(bbs.file("users.bbs")), bbs.users);
    EXPECT_EQ(read_file(bbs.file("VESKARO.LOG")), Bbs::old_log());
}

// The night, or its dry run, as the ordinary user who owns the BBS directory.
std::vector<std::string> as_nobody(bool dry)
{
    std::vector<std::string> command = {"setpriv", "--reuid=" + std::to_string(NOBODY),
                                        "--regid=" + std::to_string(NOBODY), "--clear-groups",
                                        for_another_user().binary, "10", "20"};
    if (dry)
        command.emplace_back("--dry-run");
    return command;
}

void give_to_nobody(const Bbs& bbs)
{
    for (const std::string& name : directory_names(bbs.dir.path))
        ASSERT_EQ(lchown(bbs.dir.file(name).c_str(), NOBODY, NOBODY), 0) << name;
    ASSERT_EQ(chown(bbs.dir.path.c_str(), NOBODY, NOBODY), 0);
}

// What a night killed after its write-back left: user 0 raised from 77 to
// the 100 it holds, its line in the log, and the journal of both.
void leave_a_killed_night(const Bbs& bbs)
{
    const std::string killed_line = "12/31/99 23:59:59 User # 0 was the winner today.\r\n";
    Bytes log = Bbs::kept_log();
    log.insert(log.end(), killed_line.begin(), killed_line.end());
    ASSERT_TRUE(write_file(bbs.dir.file("veskaro.log"), log));
    const std::string journal = journal_text(bbs, static_cast<long long>(Bbs::kept_log().size()),
                                             static_cast<long long>(killed_line.size()), "level 0 77 100\n");
    ASSERT_TRUE(write_file(bbs.dir.file("prandel.jnl"), bytes_of_text(journal)));
    ASSERT_EQ(chmod(bbs.dir.file("prandel.jnl").c_str(), 0644), 0);
}

// The night's user may enter a directory and make files in it (0300) but
// not read it. The night's lock is taken on the directory opened for
// reading, so the night stops there, before any name is looked up: no name
// is guessed and nothing is touched, whatever the directory holds. Its dry
// run stops at the same place with the same reason.
TEST(NightSafety, AsAnOrdinaryUserInADirectoryItCannotReadTheNightStopsAtItsLock)
{
    SKIP_UNLESS_ROOT();
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: setpriv is not installed";
    struct Case {
        const char* name;
        void (*setup)(const Bbs& bbs);
    };
    const Case cases[] = {
        {"a board of exact lower-case names", [](const Bbs&) {}},
        {"its log in capitals", [](const Bbs& b) {
             ASSERT_EQ(rename(b.dir.file("veskaro.log").c_str(), b.dir.file("VESKARO.LOG").c_str()), 0);
         }},
        {"a killed night's journal", leave_a_killed_night},
    };
    for (const Case& c : cases) {
        for (const bool dry : {false, true}) {
            const std::string which = std::string(c.name) + (dry ? ", the dry run" : ", the night");
            Bbs bbs;
            c.setup(bbs);
            give_to_nobody(bbs);
            const auto before = snapshot_of(bbs.dir.path);
            ASSERT_EQ(chmod(bbs.dir.path.c_str(), 0300), 0);
            const Outcome outcome = run_in(bbs.dir.path, as_nobody(dry), at_fixed_second_as_another_user());
            ASSERT_EQ(chmod(bbs.dir.path.c_str(), 0755), 0);
            EXPECT_EQ(outcome.status, 1) << which << ": " << outcome.output;
            const std::string stopped = dry ? "\nCould not lock this directory for the night: a night now would stop and "
                                              "touch\nnothing.\n"
                                            : "\nCould not lock this directory for the night: the night stopped and "
                                              "touched\nnothing.\n";
            EXPECT_NE(outcome.output.find(stopped + bbs.dir.path + ": Permission denied\n"), std::string::npos)
                << which << ": " << outcome.output;
            EXPECT_EQ(snapshot_of(bbs.dir.path), before) << which;  // every byte of every file, and no name more
        }
    }
}

// In a directory the night's user may read but not write (0555), the night
// stops where it would first make or remove a name, and its dry run stops
// there too, with the same message and the same reason on the line after
// it, not only the same status. Neither changes a byte, but for a killed
// night's put-back, which the night does all but the journal's removal of.
TEST(NightSafety, InADirectoryTheNightCannotWriteTheDryRunGivesTheNightsReason)
{
    SKIP_UNLESS_ROOT();
    if (std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: setpriv is not installed";
    struct Case {
        const char* name;
        void (*setup)(const Bbs& bbs);
        const char* message;
        const char* message_would;  // the dry run's
        bool about_the_directory;   // the reason names the directory, else prandel.jnl
    };
    const char* no_backup = "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\nchanged.\n";
    // The same, as a dry run says what a night now would do.
    const char* no_backup_would = "\nCould not back users.bbs up to users.bak: a night now would stop and change\nnothing.\n";
    const Case cases[] = {
        {"a board", [](const Bbs&) {}, no_backup, no_backup_would, true},
        {"a killed night's copy left",
         [](const Bbs& b) { ASSERT_TRUE(write_file(b.dir.file("prandel.~a1"), b.users)); }, no_backup, no_backup_would,
         true},
        {"no log yet", [](const Bbs& b) { ASSERT_EQ(unlink(b.dir.file("veskaro.log").c_str()), 0); }, no_backup,
         no_backup_would, true},
        {"a killed night's journal", leave_a_killed_night,
         "\nCould not put back the night that prandel.jnl lists: the night stopped, and\n"
         "prandel.jnl is kept for the next one.\n",
         "\nCould not put back the night that prandel.jnl lists: a night now would stop,\n"
         "and prandel.jnl is kept for the next one.\n",
         false},
    };
    for (const Case& c : cases) {
        for (const bool dry : {false, true}) {
            const std::string which = std::string(c.name) + (dry ? ", the dry run" : ", the night");
            Bbs bbs;
            c.setup(bbs);
            give_to_nobody(bbs);
            const auto before = snapshot_of(bbs.dir.path);
            ASSERT_EQ(chmod(bbs.dir.path.c_str(), 0555), 0);
            const Outcome outcome = run_in(bbs.dir.path, as_nobody(dry), at_fixed_second_as_another_user());
            ASSERT_EQ(chmod(bbs.dir.path.c_str(), 0755), 0);
            EXPECT_EQ(outcome.status, 1) << which << ": " << outcome.output;
            const std::string reason = (c.about_the_directory ? bbs.dir.path : "prandel.jnl") + ": Permission denied\n";
            EXPECT_NE(outcome.output.find((dry ? c.message_would : c.message) + reason), std::string::npos)
                << which << ": " << outcome.output;
            if (dry || c.setup != leave_a_killed_night) {
                EXPECT_EQ(snapshot_of(bbs.dir.path), before) << which;  // every byte of every file, and no name more
                continue;
            }
            // The levels and the log are put back; the journal, which cannot
            // go, is kept, and the next night that may write the directory
            // finds the night put back and goes on.
            auto put_back = before;
            for (auto& [name, bytes] : put_back) {
                if (name == "users.bbs")
                    bytes = with_levels(bbs.users, {{0, 77}});
                if (name == "veskaro.log")
                    bytes = Bbs::kept_log();
            }
            EXPECT_EQ(snapshot_of(bbs.dir.path), put_back) << which;
            const Outcome next = run_in(bbs.dir.path, as_nobody(false), at_fixed_second_as_another_user());
            EXPECT_EQ(next.status, 0) << which << ", the next night: " << next.output;
            EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl"))) << which << ", the next night";
            EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), with_levels(bbs.users_after_night(), {{0, 77}})) << which;
            EXPECT_EQ(read_file(bbs.dir.file("users.bak")), with_levels(bbs.users, {{0, 77}})) << which;
            EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night()) << which;
        }
    }
}

// A file that no one may write is read-only to the night, root's too, as
// the read-only attribute was on DOS: the night takes the end meant for it.
TEST(NightSafety, AFileNoOneMayWriteIsReadOnlyForRootToo)
{
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* name;
        const char* read_only;
        const char* message;
    };
    const Case cases[] = {
        {"a read-only log", "veskaro.log", "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Permission denied\n"},
        {"a read-only user file", "users.bbs", "\nCan't open file USERS.BBS for writing\nusers.bbs: Permission denied\n"},
    };
    for (const Case& c : cases) {
        Bbs bbs;
        ASSERT_EQ(chmod(bbs.dir.file(c.read_only).c_str(), 0444), 0);
        const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second());
        EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log()) << c.name;
        EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl"))) << c.name;
    }
}

// The night's temporary copy is replaced by a link as soon as its name
// appears (inotify): the copy goes into the file the night holds, so the
// link's target, a file the night's user could write, is never written.
TEST(NightSafety, AsRootATemporaryCopySwappedForALinkIsNeverWrittenThrough)
{
    SKIP_UNLESS_ROOT();
    int swapped_in_time = 0;
    for (int night = 0; night < 10; ++night) {
        AnotherUsersBbs bbs;
        const std::string target = bbs.top.file("target");  // nobody's, outside the BBS directory
        const Bytes target_bytes = bytes_of_text("nobody's file outside the directory\n");
        ASSERT_TRUE(write_file(target, target_bytes));
        ASSERT_EQ(chown(target.c_str(), NOBODY, NOBODY), 0);

        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, bbs.bbs.c_str(), IN_CREATE), 0);
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            alignas(inotify_event) char events[4096];
            while (!done) {
                pollfd ready{watch, POLLIN, 0};
                if (poll(&ready, 1, 20) <= 0)
                    continue;
                const ssize_t got = read(watch, events, sizeof events);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    const std::string name = event->len > 0 ? event->name : "";
                    if (!is_held_copy(name))
                        continue;
                    const std::string link = bbs.file(".swap");
                    if (symlink(target.c_str(), link.c_str()) == 0)
                        (void)rename(link.c_str(), bbs.file(name).c_str());
                }
            }
        });
        const Outcome outcome = run_in(bbs.bbs, NIGHT, at_fixed_second());
        done = true;
        swapper.join();
        (void)close(watch);

        EXPECT_EQ(read_file(target), target_bytes) << "night " << night << ": written through the link";
        const Bytes backup = read_file(bbs.file("users.bak"));
        if (outcome.status == 0) {
            EXPECT_EQ(backup, bbs.users) << "night " << night;
        } else {
            EXPECT_EQ(outcome.status, 1) << "night " << night << ": " << outcome.output;
            EXPECT_NE(outcome.output.find(": no longer the file the night opened\n"), std::string::npos)
                << "night " << night << ": " << outcome.output;
            EXPECT_EQ(read_file(bbs.file("users.bbs")), bbs.users) << "night " << night;
            EXPECT_FALSE(exists(bbs.file("users.b01"))) << "night " << night;
            ++swapped_in_time;
        }
    }
    EXPECT_GT(swapped_in_time, 0) << "no copy was ever swapped before the night checked it: the race was not run";
}

// As root: a BBS directory of nobody's that its group may write (2775), in
// which another member of the group may plant names; beside it a directory
// only nobody may enter, with nobody's private notes, one that nobody's
// group may write, and a BBS directory of root's.
struct SharedBbs {
    static constexpr uid_t ANOTHER_MEMBER = 4242;  // as far as the files tell
    TempDirectory top;
    Bytes users;

    static Bytes notes() { return bytes_of_text("nobody's own notes\r\n\x1a"); }

    SharedBbs()
    {
        EXPECT_EQ(chmod(top.path.c_str(), 0755), 0);
        for (const auto& [place, owner, mode] : {std::tuple{"bbs", NOBODY, 02775U}, std::tuple{"own", NOBODY, 0700U},
                                                 std::tuple{"shared", NOBODY, 02775U}, std::tuple{"roots", 0U, 0755U}}) {
            EXPECT_EQ(mkdir(path(place).c_str(), mode), 0);
            EXPECT_EQ(chown(path(place).c_str(), owner, owner), 0);
            EXPECT_EQ(chmod(path(place).c_str(), mode), 0);
        }
        EXPECT_TRUE(make_users(path("bbs/users.bbs"), {std::to_string(Bbs::RECORDS), "10", "0=100", "5=20"}));
        users = read_file(path("bbs/users.bbs"));
        EXPECT_TRUE(make_users(path("bbs/users.bak"), {"7", "10"}));
        EXPECT_TRUE(write_file(path("bbs/veskaro.log"), Bbs::old_log()));
        for (const char* name : {"users.bbs", "users.bak", "veskaro.log"}) {
            EXPECT_EQ(std::system(("cp -p '" + path("bbs/") + name + "' '" + path("roots") + "'").c_str()), 0);
            EXPECT_EQ(chown(path(std::string("bbs/") + name).c_str(), NOBODY, NOBODY), 0) << name;
        }
        // Nobody's own: its notes, and a user file and a log a link of its own may lead to.
        for (const auto& [name, bytes] : {std::pair{"own/notes", notes()}, std::pair{"own/users.bbs", users},
                                          std::pair{"own/veskaro.log", Bbs::old_log()},
                                          std::pair{"shared/users.bbs", users}}) {
            EXPECT_TRUE(write_file(path(name), bytes)) << name;
            EXPECT_EQ(chmod(path(name).c_str(), 0600), 0) << name;
            EXPECT_EQ(chown(path(name).c_str(), NOBODY, NOBODY), 0) << name;
        }
    }
    std::string path(const std::string& name) const { return top.file(name); }

    // The name replaced by a link to target that owner made.
    void plant(const std::string& name, const std::string& target, uid_t owner) const
    {
        (void)unlink(path(name).c_str());
        EXPECT_EQ(symlink(target.c_str(), path(name).c_str()), 0) << name;
        EXPECT_EQ(lchown(path(name).c_str(), owner, NOBODY), 0) << name;
    }
    // The name replaced by a second name of target.
    void plant_hard_link(const std::string& name, const std::string& target) const
    {
        (void)unlink(path(name).c_str());
        EXPECT_EQ(link(path(target).c_str(), path(name).c_str()), 0) << name;
    }
};

// One rule for every night, wherever the link lies: a link is followed only
// when the night's user or root made it, and it leads in one step to a
// regular file in a directory no one else may write. Another member's link
// or second name of a file of the night's user's is refused, and so is
// root's own link into a directory others may write, or a second name of
// root's own link in a directory others may write; the night's user's own
// link into its own directory is followed, as a board of several nodes
// links its shared files.
TEST(NightSafety, APlantedLinkIsNeverFollowed)
{
    SKIP_UNLESS_ROOT();
    const std::string log_refused = "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: ";
    const std::string read_refused = "\nCan't open file users.bbs for reading.\nusers.bbs: ";
    const std::string planted = "a link that another user could have planted: it is not followed\n";
    struct Case {
        const char* name;
        void (*plant)(const SharedBbs&);
        const char* night_in;  // the directory the night runs in
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"another member's link of the log to the night's user's notes",
         [](const SharedBbs& b) { b.plant("bbs/veskaro.log", "../own/notes", SharedBbs::ANOTHER_MEMBER); }, "bbs", 1,
         log_refused + planted},
        {"another member's link of the user file to the night's user's notes",
         [](const SharedBbs& b) { b.plant("bbs/users.bbs", b.path("own/notes"), SharedBbs::ANOTHER_MEMBER); }, "bbs",
         1, read_refused + planted},
        {"root's own link from its own directory into one others may write",
         [](const SharedBbs& b) { b.plant("roots/users.bbs", "../shared/users.bbs", 0); }, "roots", 1,
         read_refused + "a link into a directory others may write: it is not followed\n"},
        {"a second name of the night's user's notes as the log",
         [](const SharedBbs& b) { b.plant_hard_link("bbs/veskaro.log", "own/notes"); }, "bbs", 1,
         log_refused +
             "a file with more than one name, in a directory others may write:\n"
             "another user could have planted it, so it is not written\n"},
        {"a second name of root's own link, as the log, to the night's user's log",
         [](const SharedBbs& b) {
             b.plant("roots/log-link", b.path("own/veskaro.log"), 0);
             b.plant_hard_link("bbs/veskaro.log", "roots/log-link");
         },
         "bbs", 1,
         log_refused +
             "a link with more than one name, in a directory others may write:\n"
             "another user could have planted it, so it is not followed\n"},
        {"the night's user's own links into a directory only it may write",
         [](const SharedBbs& b) {
             b.plant("bbs/users.bbs", "../own/users.bbs", NOBODY);
             b.plant("bbs/veskaro.log", b.path("own/veskaro.log"), NOBODY);
         },
         "bbs", 0, "\nWriting Updated USERS.BBS file to disk."},
    };
    for (const Case& c : cases) {
        SharedBbs bbs;
        c.plant(bbs);
        const auto own = snapshot_of(bbs.path("own"));
        const auto shared = snapshot_of(bbs.path("shared"));
        const Bytes backup = read_file(bbs.path(std::string(c.night_in) + "/users.bak"));

        const Outcome outcome = run_in(bbs.path(c.night_in), NIGHT, at_fixed_second());
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.output;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_EQ(snapshot_of(bbs.path("shared")), shared) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(snapshot_of(bbs.path("own")), own) << c.name;
            EXPECT_EQ(read_file(bbs.path("own/notes")), SharedBbs::notes()) << c.name;
            EXPECT_FALSE(exists(bbs.path(std::string(c.night_in) + "/prandel.jnl"))) << c.name;
            if (c.message.starts_with(read_refused)) {
                EXPECT_EQ(read_file(bbs.path(std::string(c.night_in) + "/users.bak")), backup) << c.name;
            }
            continue;
        }
        EXPECT_EQ(read_file(bbs.path("own/users.bbs")), with_levels(bbs.users, {{5, 10}, {Bbs::LUCKY, 20}})) << c.name;
        EXPECT_EQ(read_file(bbs.path("own/veskaro.log")), Bbs::log_after_night()) << c.name;
        EXPECT_EQ(read_file(bbs.path("bbs/users.bak")), bbs.users) << c.name;  // the copy is of the file followed
        EXPECT_EQ(read_file(bbs.path("own/notes")), SharedBbs::notes()) << c.name;
    }
}

TEST(NightSafety, AsRootInADirectoryOthersMayWriteButNoOneOwnsTheNightRefuses)
{
    SKIP_UNLESS_ROOT();
    for (const mode_t mode : {0775U, 0777U, 01777U}) {
        TempDirectory bbs;
        ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10"}));
        ASSERT_EQ(chmod(bbs.path.c_str(), mode), 0);
        const Outcome outcome = run_in(bbs.path, NIGHT);
        EXPECT_EQ(outcome.status, 1) << std::oct << mode;
        EXPECT_NE(outcome.output.find("\nThis directory is root's, and others may write it"), std::string::npos)
            << std::oct << mode << ": " << outcome.output;
        EXPECT_EQ(directory_names(bbs.path), std::vector<std::string>{"users.bbs"}) << std::oct << mode;
    }
}

}  // namespace
