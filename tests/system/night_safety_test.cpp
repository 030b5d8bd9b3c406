// A night among what is around it, on the real binary and real files:
// another night started meanwhile, a user file with nothing to back up, a
// copy that copies nothing, the operator's Ctrl-C, what a killed night left,
// a journal no night of this program wrote, the backups' generations, and
// root running the night in a directory that another user owns.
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

namespace {

const std::vector<std::string> NIGHT = {prandel_binary(), "10", "20"};
// Nights one after another at the fixed second: a second night that day.
const std::vector<std::string> NIGHT_AGAIN = {prandel_binary(), "10", "20", "--again"};
const std::string ANOTHER_NIGHT =
    "\nAnother night of prandel is running in this directory: this one stopped and\ntouched nothing.\n";
const std::string UNTRUSTED_JOURNAL =
    "\nprandel.jnl, left by a night that was stopped, cannot be used: the night\nstopped.\n";
constexpr uid_t NOBODY = 65534;

#define SKIP_UNLESS_ROOT()                                                                                 \
    do {                                                                                                   \
        if (geteuid() != 0)                                                                                \
            GTEST_SKIP() << "skipped: only root can run a night in a directory another user owns (CI runs " \
                            "as root, so it runs there)";                                                  \
    } while (false)

TEST(NightSafety, TwoNightsStartedTogetherNeverUndoEachOther)
{
    Bbs bbs;
    std::size_t completed = 0;
    int refused = 0;
    for (int pair = 0; pair < 100; ++pair) {
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        RunOptions options = at_fixed_second();
        options.gate = gate[0];
        Started first = start_in(bbs.dir.path, NIGHT_AGAIN, options);
        Started second = start_in(bbs.dir.path, NIGHT_AGAIN, options);
        (void)close(gate[0]);
        ASSERT_EQ(write(gate[1], "go", 2), 2);  // both start at once
        (void)close(gate[1]);
        const Outcome outcomes[] = {finish(first), finish(second)};
        std::size_t completed_now = 0;
        for (const Outcome& outcome : outcomes) {
            if (outcome.status == 0) {
                ++completed_now;
                continue;
            }
            ++refused;
            EXPECT_EQ(outcome.status, 1) << "pair " << pair << ": " << outcome.output;
            EXPECT_TRUE(outcome.output.ends_with(ANOTHER_NIGHT)) << "pair " << pair << ": " << outcome.output;
        }
        EXPECT_GE(completed_now, 1U) << "pair " << pair << ": neither night completed";
        completed += completed_now;

        // Every completed night whole, one on top of the other: at the fixed
        // second a night after a night gives the same levels again.
        ASSERT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night()) << "pair " << pair;
        const std::vector<std::string> lines = log_lines(read_file(bbs.dir.file("veskaro.log")));
        ASSERT_EQ(lines.size(), 1 + completed) << "pair " << pair;  // the old line and one per completed night
        EXPECT_EQ(lines.back() + "\r\n", winner_line(FIXED_STAMP, Bbs::LUCKY)) << "pair " << pair;
        EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl"))) << "pair " << pair;
        EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty()) << "pair " << pair;
    }
    EXPECT_GT(refused, 0) << "no two nights ever ran at once: the race was not run";
}

// Nothing to back up: the last good backup must not be replaced by it.
TEST(NightSafety, AUserFileWithNoWholeRecordNeverReplacesTheBackup)
{
    for (const std::size_t size : {0U, 100U, 157U}) {
        Bbs bbs;
        ASSERT_TRUE(write_file(bbs.dir.file("users.bbs"), Bytes(bbs.users.begin(), bbs.users.begin() + static_cast<long>(size))));
        ASSERT_EQ(unlink(bbs.dir.file("veskaro.log").c_str()), 0);
        const auto before = snapshot_of(bbs.dir.path);
        const Outcome outcome = run_in(bbs.dir.path, NIGHT);
        EXPECT_EQ(outcome.status, 1) << size << " bytes";
        EXPECT_NE(outcome.output.find("\nusers.bbs holds no whole record: the night stopped, and users.bak is kept as it\n"
                                      "was.\n"),
                  std::string::npos)
            << size << " bytes: " << outcome.output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << size << " bytes";  // the backup as it was, and no log made
    }
}

// The interpreter's status 0 proves nothing: the copy must be whole.
TEST(NightSafety, ACopyThatEndsWellWithoutCopyingIsNeverTheBackup)
{
    struct Case {
        const char* name;
        const char* cp;
        const char* reason;
    };
    const Case cases[] = {
        {"a cp that does nothing", "exit 0\n", "the copy has 0 bytes of 9480\n"},
        {"a cp that copies part", "head -c 100 \"$3\" > \"$4\"\n", "the copy has 100 bytes of 9480\n"},
        {"a cp that writes a file of its own name", "cat \"$3\" > ./users.copy\n", "the copy has 0 bytes of 9480\n"},
    };
    for (const Case& c : cases) {
        TempDirectory tools;
        put_tool(tools, "cp", c.cp);
        Bbs bbs;
        const Outcome outcome = run_in(bbs.dir.path, NIGHT, with_tools(tools));
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_NE(outcome.output.find(c.reason), std::string::npos) << c.name << ": " << outcome.output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users) << c.name;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log()) << c.name;
        EXPECT_TRUE(temporary_copies_in(bbs.dir.path).empty()) << c.name;
        EXPECT_FALSE(exists(bbs.dir.file("users.b01"))) << c.name;
    }
}

// A night that cannot open USERS.BBS for its write-back writes nothing at
// all, and logs no winner for a raise that never happened. As root the
// directory is given to nobody, so that the night is nobody, whom a
// read-only file keeps out.
TEST(NightSafety, ANightThatCannotWriteItsLevelsLogsNoLine)
{
    Bbs bbs;
    ASSERT_EQ(chmod(bbs.dir.file("users.bbs").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + bbs.dir.path + "'").c_str()), 0);
    }
    const Outcome outcome = run_in(bbs.dir.path, NIGHT, at_fixed_second());
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("\nCan't open file USERS.BBS for writing\nusers.bbs: Permission denied\n"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log());
    EXPECT_FALSE(exists(bbs.dir.file("prandel.jnl")));
}

// Gone, or a zombie nobody has collected yet.
bool process_ended(pid_t pid)
{
    return wait_for([pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number;
        std::string name;
        std::string state;
        return !(stat >> number >> name >> state) || state == "Z";
    });
}

TEST(NightSafety, InterruptedDuringTheCopyLeavesNoCopyAndNoCopyRunning)
{
    TempDirectory tools;
    // The copy's own process, held, and not holding the night's output open.
    put_tool(tools, "cp", "echo $$ > \"$COPY_PID\"\nexec sleep 30 </dev/null >/dev/null 2>&1\n");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Bbs bbs;
        const std::string pid_file = tools.file("pid-" + std::to_string(signal_number));
        RunOptions options = with_tools(tools);
        options.environment.push_back("COPY_PID=" + pid_file);
        Started night = start_in(bbs.dir.path, NIGHT, options);
        pid_t copy = 0;
        ASSERT_TRUE(wait_for([&] {
            const std::string text = text_of(read_file(pid_file));
            return text.ends_with("\n") && std::sscanf(text.c_str(), "%d", &copy) == 1;
        })) << "the copy never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the exec of sleep
        ASSERT_EQ(kill(night.pid, signal_number), 0);
        const Outcome outcome = finish(night);

        EXPECT_EQ(outcome.signal, signal_number) << outcome.output;
        const bool copy_ended = process_ended(copy);
        EXPECT_TRUE(copy_ended) << "signal " << signal_number << ": the copy is still running";
        if (!copy_ended)
            (void)kill(copy, SIGKILL);  // the sleep this test started
        EXPECT_EQ(directory_names(bbs.dir.path), (std::vector<std::string>{"users.bak", "users.bbs", "veskaro.log"}))
            << "signal " << signal_number;
        EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.backup) << "signal " << signal_number;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users) << "signal " << signal_number;
        EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::old_log()) << "signal " << signal_number;
    }
}

// Started under nohup, SIGHUP ignored: a hangup during the copy (the
// sysop's session closing) leaves the night to complete.
TEST(NightSafety, ANightStartedWithSighupIgnoredCompletesThroughAHangup)
{
    TempDirectory tools;
    // The copy says it has started, waits to be let go, then copies.
    put_tool(tools, "cp", "echo $$ > \"$COPY_PID\"\nwhile [ ! -e \"$COPY_GO\" ]; do sleep 0.01; done\nexec /bin/cp \"$@\"\n");
    Bbs bbs;
    RunOptions options = at_fixed_second(FIXED_SECOND, with_tools(tools));
    options.sighup_ignored = true;
    options.environment.push_back("COPY_PID=" + tools.file("pid"));
    options.environment.push_back("COPY_GO=" + tools.file("go"));
    Started night = start_in(bbs.dir.path, NIGHT, options);
    ASSERT_TRUE(wait_for([&] { return text_of(read_file(tools.file("pid"))).ends_with("\n"); })) << "the copy never started";
    ASSERT_EQ(kill(night.pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(write_file(tools.file("go"), Bytes{}));
    const Outcome outcome = finish(night);
    EXPECT_EQ(outcome.signal, 0) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
}

// Inherited from a service manager or a shell that ignored it: with SIGCHLD
// ignored, waiting for the copy would fail and no backup could ever be made.
TEST(NightSafety, ANightStartedWithSigchldIgnoredCompletes)
{
    RunOptions ignoring;
    ignoring.sigchld_ignored = true;
    const Outcome mask = run_in("/", {"grep", "^SigIgn:", "/proc/self/status"}, ignoring);
    unsigned long long ignored = 0;
    ASSERT_EQ(std::sscanf(mask.output.c_str(), "SigIgn: %llx", &ignored), 1) << mask.output;
    ASSERT_NE(ignored & (1ULL << (SIGCHLD - 1)), 0U) << "the night would not inherit SIGCHLD ignored";

    Bbs bbs;
    RunOptions options = at_fixed_second();
    options.sigchld_ignored = true;
    const Outcome outcome = run_in(bbs.dir.path, NIGHT, options);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.dir.file("users.bak")), bbs.users);
    EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night());
    EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night());
}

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

// The journal a killed night would have left, as text: the files' identities
// from the directory as it is, and the given level lines.
// FNV-1a, 64 bits, of a record: what a journal's level line ends with, for
// the record as the night wrote it.
std::string record_checksum_text(Bytes record, int written)
{
    record[SECLVL_OFFSET] = static_cast<unsigned char>(written & 0xFF);
    record[SECLVL_OFFSET + 1] = static_cast<unsigned char>((written >> 8) & 0xFF);
    const std::uint64_t hash =
        std::accumulate(record.begin(), record.end(), std::uint64_t{14695981039346656037ULL},
                        [](std::uint64_t sum, unsigned char byte) { return (sum ^ byte) * 1099511628211ULL; });
    char text[20];
    (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The journal of a killed night in this directory. Each "level R L W" line
// of levels gets the checksum of record R of the user file at level W.
std::string journal_text(const Bbs& bbs, long long log_length, long long log_appended, const std::string& levels,
                         const char* line_end = "\n", const char* users_name = "users.bbs")
{
    struct stat users{};
    struct stat log{};
    EXPECT_EQ(stat(bbs.dir.file(users_name).c_str(), &users), 0);
    EXPECT_EQ(stat(bbs.dir.file("veskaro.log").c_str(), &log), 0);
    const Bytes file = read_file(bbs.dir.file("users.bbs"));
    std::string level_lines;
    std::istringstream lines(levels);
    for (std::string line; std::getline(lines, line);) {
        int record = 0;
        int loaded = 0;
        int written = 0;
        char rest = 0;
        const bool level_line = std::sscanf(line.c_str(), "level %d %d %d%c", &record, &loaded, &written, &rest) == 3;
        const auto at = static_cast<std::size_t>(record) * USER_RECORD_SIZE;
        if (level_line && record >= 0 && at + USER_RECORD_SIZE <= file.size()) {
            const Bytes one(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + USER_RECORD_SIZE));
            line += " " + record_checksum_text(one, written);
        }
        level_lines += line + "\n";
    }
    std::string text = "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back\n"
                       "night 01/01/00 13:24:16 10 20\n"
                       "users " + std::to_string(users.st_dev) + " " + std::to_string(users.st_ino) + "\n"
                       "log " + std::to_string(log.st_dev) + " " + std::to_string(log.st_ino) + " " +
                       std::to_string(log_length) + " " + std::to_string(log_appended) + " 0\n" +
                       level_lines + "end\n";
    std::string ended;
    for (const char c : text)
        ended += c == '\n' ? std::string(line_end) : std::string(1, c);
    return ended;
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

const std::string BOARD_BUSY = "The board is busy, try again later.\n";


// A BBS's lock on bytes of the user file, held by a program of the tests'
// own (lock_holder.c) for milliseconds, or until it goes.
struct HeldLock {
    Started holder;
    bool held = false;

    HeldLock(const std::string& directory, long long offset, long long length, int milliseconds)
        : holder(start_in(directory, {LOCK_HOLDER, "users.bbs", std::to_string(offset), std::to_string(length),
                                      std::to_string(milliseconds)}))
    {
        char said[5] = {};
        held = holder.pid > 0 && read(holder.reader, said, sizeof said) == 5 && std::memcmp(said, "held\n", 5) == 0;
    }
    ~HeldLock()
    {
        if (holder.pid > 0)
            (void)kill(holder.pid, SIGTERM);
        (void)finish(holder);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
};

// The output of a night started in the background, read until it holds text.
bool read_until(const Started& started, std::string& output, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd ready{started.reader, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(started.reader, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return output.find(text) != std::string::npos;
}

// Whether some process holds a lock on the record that meets a write lock.
bool record_locked(const std::string& path, int record)
{
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock asked{};
    asked.l_type = F_WRLCK;
    asked.l_whence = SEEK_SET;
    asked.l_start = static_cast<off_t>(record) * static_cast<off_t>(USER_RECORD_SIZE);
    asked.l_len = static_cast<off_t>(USER_RECORD_SIZE);
    const bool locked = file >= 0 && fcntl(file, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
    (void)close(file);
    return locked;
}

// A BBS holding a classic fcntl lock, as one takes it while it packs the
// user file (over the whole of it) or while a user is on line (over that
// user's record): the whole file is waited for the time --wait gives, then
// the night stops as busy with status 75 and every file and backup as it
// was; let go of within the wait, the night runs. A user's record that the
// night does not write keeps no night waiting.
TEST(NightSafety, ABbsLockOnTheUserFileIsWaitedForThenStopsTheNightAsBusy)
{
    struct Case {
        const char* name;
        long long offset;
        long long length;
        int held_for;  // milliseconds; 0: past the night
        int status;
        const char* waiting;  // null: no wait
    };
    const std::string record_two = "\nUser # 2's record is locked by another program";
    const Case cases[] = {
        {"the whole file, held past the wait", 0, 0, 0, 75, "\nUSERS.BBS is locked whole by another program (a pack?)"},
        {"the whole file, let go of after a second", 0, 0, 1000, 0,
         "\nUSERS.BBS is locked whole by another program (a pack?)"},
        {"user 2's record, held all night", 2LL * 158, 158, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        Bbs bbs;
        const auto before = snapshot_of(bbs.dir.path);
        const HeldLock lock(bbs.dir.path, c.offset, c.length, c.held_for);
        ASSERT_TRUE(lock.held) << c.name;
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> command = NIGHT;
        command.insert(command.begin() + 1, {"--wait", "2"});
        const Outcome outcome = run_in(bbs.dir.path, command, at_fixed_second());
        const auto waited = std::chrono::steady_clock::now() - started;
        const std::string said = unwrapped({outcome.output});
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.output;
        EXPECT_EQ(said.find(" waiting up to 2 seconds.") != std::string::npos, c.waiting != nullptr)
            << c.name << ": " << outcome.output;
        if (c.waiting != nullptr) {
            EXPECT_NE(said.find(unwrapped({c.waiting})), std::string::npos) << c.name << ": " << outcome.output;
            EXPECT_GE(waited, std::chrono::milliseconds(c.status == 0 ? 900 : 1900)) << c.name;
        }
        if (c.status == 0) {
            EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), bbs.users_after_night()) << c.name;
            EXPECT_EQ(read_file(bbs.dir.file("veskaro.log")), Bbs::log_after_night()) << c.name;
            continue;
        }
        EXPECT_NE(said.find(unwrapped({"\nUSERS.BBS is locked whole by another program: the night stopped and nothing "
                                       "was changed.\n",
                                       BOARD_BUSY})),
                  std::string::npos)
            << c.name << ": " << outcome.output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << c.name;
    }
}

// A BBS that saves the user file by writing a new one and renaming it
// over USERS.BBS while the night waits for its lock: the copy, the load
// and the checks all read the file the night opened, so the copy is the
// file as loaded, and the night then finds the name moved on and stops
// with nothing written, every backup where it was.
TEST(NightSafety, ASaveByRenameDuringTheWaitStopsTheNightAsChangedNotAsABadCopy)
{
    for (const bool dry : {false, true}) {
        Bbs bbs;
        const HeldLock lock(bbs.dir.path, 0, 0, 1000);
        ASSERT_TRUE(lock.held);
        std::vector<std::string> command = NIGHT;
        command.insert(command.begin() + 1, {"--wait", "5"});
        if (dry)
            command.emplace_back("--dry-run");
        Started night = start_in(bbs.dir.path, command, at_fixed_second());
        std::string output;
        ASSERT_TRUE(read_until(night, output, "waiting up to 5")) << output;
        ASSERT_TRUE(make_users(bbs.dir.file("saved.tmp"), {"61", "10", "0=100", "5=20"}));
        const Bytes saved = read_file(bbs.dir.file("saved.tmp"));
        ASSERT_EQ(rename(bbs.dir.file("saved.tmp").c_str(), bbs.dir.file("users.bbs").c_str()), 0);
        const auto before = snapshot_of(bbs.dir.path);
        const Outcome outcome = finish(night);
        output += outcome.output;
        const std::string said = unwrapped({output});
        EXPECT_EQ(outcome.status, 1) << output;
        EXPECT_EQ(said.find("USERS.BBS changed while it was copied"), std::string::npos) << output;
        EXPECT_NE(said.find(dry ? "USERS.BBS changed while the night ran"
                                : "USERS.BBS changed while the night ran: nothing of the night was written."),
                  std::string::npos)
            << output;
        EXPECT_EQ(read_file(bbs.dir.file("users.bbs")), saved);
        EXPECT_EQ(snapshot_of(bbs.dir.path), before);
    }
}

// Tonight's winner's record locked by the BBS: the copy and the load read
// past it, and the night waits for it at its write-back holding none of
// the records it writes (last night's winner's is free to the BBS), with
// no backup moved yet; past the wait it stops as busy, naming the user, and
// every file and backup is as it was. The dry run asks instead, takes none,
// and says the same.
TEST(NightSafety, ANightWaitingForARecordHoldsNoneAndMovesNoBackup)
{
    const std::string lucky = "\nUser # " + std::to_string(Bbs::LUCKY) + "'s record is locked by another program";
    for (const bool dry : {true, false}) {
        Bbs bbs;
        const auto before = snapshot_of(bbs.dir.path);
        const HeldLock lock(bbs.dir.path, static_cast<long long>(Bbs::LUCKY) * 158, 158, 0);
        ASSERT_TRUE(lock.held);
        std::vector<std::string> command = NIGHT;
        command.insert(command.begin() + 1, {"--wait", "2"});
        if (dry)
            command.emplace_back("--dry-run");
        Started night = start_in(bbs.dir.path, command, at_fixed_second());
        std::string output;
        const bool waiting = read_until(night, output, "waiting up to 2");
        EXPECT_TRUE(waiting) << (dry ? "the dry run: " : "the night: ") << output;
        if (waiting) {
            EXPECT_FALSE(record_locked(bbs.dir.file("users.bbs"), 5)) << (dry ? "the dry run" : "the night");
            EXPECT_FALSE(exists(bbs.dir.file("users.b01"))) << (dry ? "the dry run" : "the night");
        }
        const Outcome outcome = finish(night);
        output += outcome.output;
        const std::string said = unwrapped({output});
        EXPECT_EQ(outcome.status, 75) << output;
        EXPECT_NE(said.find(unwrapped({lucky, " (a node?): waiting up to 2 seconds."})), std::string::npos) << output;
        EXPECT_NE(said.find(unwrapped({lucky,
                                       dry ? ": a night now would stop and change nothing.\n"
                                           : ": the night stopped and nothing was changed.\n",
                                       BOARD_BUSY})),
                  std::string::npos)
            << output;
        EXPECT_EQ(snapshot_of(bbs.dir.path), before) << (dry ? "the dry run" : "the night");
    }
}

}  // namespace
