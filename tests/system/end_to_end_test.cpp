// The real binary, on real files in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "end_to_end.h"

namespace {

// Two nights under a clock that stands still, one second apart: the draws
// are the generator's first values for seeds 0 and 1 (end_to_end.h), 38 and
// 41, so the lucky numbers of 254 records are 39 and 42. The second, on the
// same day, only replaces the backup; a third, the next day, moves it down
// a generation. The backups take the capitals of the user file.
TEST(EndToEnd, ThreeNightsOnADirectoryCopiedFromDos)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"254", "10", "0=100", "3=5", "47=20"}));
    const Bytes original = read_file(bbs.file("USERS.BBS"));

    const Outcome first = run_in(bbs.path, {prandel_binary(), "10", "20"}, at_fixed_second(FIXED_SECOND));
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find('\x1b'), std::string::npos);  // plain text off a terminal
    EXPECT_NE(first.output.find("\n\nRead 254 records from Users.bbs into memory.\n"), std::string::npos);
    EXPECT_NE(first.output.find("\n01/01/00 13:24:16 User # 39 was the winner today.\n"), std::string::npos)
        << first.output;
    EXPECT_EQ(first.output.back(), '\n');
    EXPECT_EQ(read_file(bbs.file("USERS.BAK")), original);
    EXPECT_FALSE(exists(bbs.file("users.bbs")));  // the DOS spelling was found, not a new file made
    const Bytes after_first = with_levels(original, {{47, 10}, {FIRST_VALUE_OF_SEED_0 % 254 + 1, 20}});
    EXPECT_EQ(read_file(bbs.file("USERS.BBS")), after_first);
    const std::string first_line = winner_line(FIXED_STAMP, 39);
    EXPECT_EQ(text_of(read_file(bbs.file("veskaro.log"))), first_line);

    // A second night on the same day runs only when asked to, and the one
    // refused leaves every file and backup as it was.
    const auto before_refused = snapshot_of(bbs.path);
    const Outcome refused = run_in(bbs.path, {prandel_binary(), "10", "20"}, at_fixed_second(FIXED_SECOND + 1));
    EXPECT_EQ(snapshot_of(bbs.path), before_refused);
    EXPECT_EQ(refused.status, 0) << refused.output;
    EXPECT_TRUE(refused.output.ends_with("\nA night already ran today at 13:24:16: User # 39 was the winner. Nothing was\n"
                                         "changed; to run a second night today, give --again.\n"))
        << refused.output;
    EXPECT_EQ(read_file(bbs.file("USERS.BBS")), after_first);
    const Outcome second =
        run_in(bbs.path, {prandel_binary(), "10", "20", "--again"}, at_fixed_second(FIXED_SECOND + 1));
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(read_file(bbs.file("USERS.BBS")), with_levels(after_first, {{39, 10}, {FIRST_VALUE_OF_SEED_1 % 254 + 1, 20}}));
    EXPECT_EQ(text_of(read_file(bbs.file("veskaro.log"))), first_line + winner_line(NEXT_STAMP, 42));
    EXPECT_EQ(read_file(bbs.file("USERS.BAK")), after_first);
    EXPECT_EQ(directory_names(bbs.path),
              (std::vector<std::string>{"USERS.BAK", "USERS.BBS", "prandel.und", "veskaro.log"}));

    const Bytes after_second = read_file(bbs.file("USERS.BBS"));
    const Outcome third = run_in(bbs.path, {prandel_binary(), "10", "20"}, at_fixed_second(FIXED_SECOND + 86400));
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(read_file(bbs.file("USERS.BAK")), after_second);
    EXPECT_EQ(read_file(bbs.file("USERS.B01")), after_first);
    EXPECT_EQ(directory_names(bbs.path),
              (std::vector<std::string>{"USERS.B01", "USERS.BAK", "USERS.BBS", "prandel.und", "veskaro.log"}));
}

// --undo on the real binary, after the BBS logged the winner in and signed
// a user up: only the night's levels go back, and its line leaves the log,
// which the night made: none is left.
TEST(EndToEnd, UndoPutsBackOnlyTheNightsLevels)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"254", "10", "47=20"}));
    const Bytes original = read_file(bbs.file("USERS.BBS"));
    ASSERT_EQ(run_in(bbs.path, {prandel_binary(), "10", "20"}, at_fixed_second()).status, 0);
    const int winner = FIRST_VALUE_OF_SEED_0 % 254 + 1;
    ASSERT_EQ(read_file(bbs.file("USERS.BBS")), with_levels(original, {{47, 10}, {winner, 20}}));
    const Bytes backup = read_file(bbs.file("USERS.BAK"));

    Bytes bbs_wrote = read_file(bbs.file("USERS.BBS"));
    bbs_wrote[static_cast<std::size_t>(winner) * USER_RECORD_SIZE + 9] ^= 0x21;  // the winner's login
    const Bytes newcomer(USER_RECORD_SIZE, 'N');
    bbs_wrote.insert(bbs_wrote.end(), newcomer.begin(), newcomer.end());
    ASSERT_TRUE(write_file(bbs.file("USERS.BBS"), bbs_wrote));

    // The winner's record is not the one the night wrote: refused, and
    // nothing changed, until the sysop has looked and forces it.
    const Outcome refused = run_in(bbs.path, {prandel_binary(), "--undo"}, at_fixed_second(FIXED_SECOND + 60));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("User # " + std::to_string(winner) + "'s record differs in byte 9 from"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(read_file(bbs.file("USERS.BBS")), bbs_wrote);
    const Outcome undone =
        run_in(bbs.path, {prandel_binary(), "--undo", "--force"}, at_fixed_second(FIXED_SECOND + 60));
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_EQ(read_file(bbs.file("USERS.BBS")), with_levels(bbs_wrote, {{47, 20}, {winner, 10}}));
    EXPECT_EQ(read_file(bbs.file("USERS.BAK")), backup);
    EXPECT_NE(undone.output.find("This line left veskaro.log:\n" + winner_line(FIXED_STAMP, winner).substr(0, 49)),
              std::string::npos)
        << undone.output;
    EXPECT_EQ(directory_names(bbs.path), (std::vector<std::string>{"USERS.BAK", "USERS.BBS"}));
    // Nothing is left to undo, and the day may have its night again.
    EXPECT_EQ(run_in(bbs.path, {prandel_binary(), "--undo"}, at_fixed_second()).status, 1);
    EXPECT_EQ(run_in(bbs.path, {prandel_binary(), "10", "20"}, at_fixed_second()).status, 0);
}

// A BBS that signs a user up while the night copies: the copy is taken
// again, the night completes, and users.bak is the file as it was loaded.
TEST(EndToEnd, ACopyASignUpWroteUnderIsTakenAgain)
{
    TempDirectory bbs;
    TempDirectory tools;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"20", "10", "3=20"}));
    put_tool(tools, "cp",
             "/bin/cp \"$@\" || exit\n"
             "if [ ! -e '" + tools.file("signed-up") + "' ]; then\n"
             "  : > '" + tools.file("signed-up") + "'\n"
             "  head -c 158 users.bbs >> users.bbs\n"
             "fi\n");
    const Outcome outcome = run_in(bbs.path, {prandel_binary(), "10", "20"}, with_tools(tools, at_fixed_second()));
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("USERS.BBS changed while it was copied: copying it again."), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("Read 21 records"), std::string::npos) << outcome.output;
    const Bytes now = read_file(bbs.file("users.bbs"));
    const Bytes backup = read_file(bbs.file("users.bak"));
    ASSERT_EQ(backup.size(), 21 * USER_RECORD_SIZE);
    EXPECT_EQ(with_levels(now, {{3, 20}, {FIRST_VALUE_OF_SEED_0 % 21 + 1, 10}}), backup);
}

// A kill among the renames left a gap in lower-case backups beside a user
// file in capitals: the rotation fills it in the backups' spelling, and the
// directory never holds two spellings of one generation.
TEST(EndToEnd, ARotationFillsAGapInTheBackupsOwnSpelling)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"20", "10", "5=20"}));
    std::vector<std::string> names = {"USERS.BBS"};
    for (const char* name : {"users.bak", "users.b01", "users.b02", "users.b03", "users.b05", "users.b06"}) {
        ASSERT_TRUE(write_file(bbs.file(name), bytes_of_text(name)));
        names.emplace_back(name);
    }
    const Outcome night = run_in(bbs.path, {prandel_binary(), "10", "20"}, at_fixed_second(FIXED_SECOND));
    EXPECT_EQ(night.status, 0) << night.output;
    EXPECT_EQ(directory_names(bbs.path), (std::vector<std::string>{"USERS.BBS", "prandel.und", "users.b01", "users.b02",
                                                                   "users.b03", "users.b04", "users.b05", "users.b06",
                                                                   "users.bak", "veskaro.log"}));
    EXPECT_EQ(read_file(bbs.file("users.b04")), bytes_of_text("users.b03"));
    EXPECT_EQ(read_file(bbs.file("users.b01")), bytes_of_text("users.bak"));
}

TEST(EndToEnd, EndsThatChangeNothing)
{
    const std::string usage_end = "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\nRefer to the Documentation for proper usage.\n"
                                  "Try 'prandel --help'.\n";
    const std::string backup_failed =
        "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\nchanged.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool user_file;
        void (*setup)(const TempDirectory&);
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"usage", {"10"}, true, [](const TempDirectory&) {}, 2, "\n\nImproper Syntax!\nNEWSECLVL is missing.\n" + usage_end},
        {"a mistyped level", {"1O", "20"}, true, [](const TempDirectory&) {}, 2,
         "\n\nImproper Syntax!\nOLDSECLVL \"1O\" is not a number.\n" + usage_end},
        {"a stray word after the levels", {"10", "20", "-n"}, true, [](const TempDirectory&) {}, 2,
         "\n\nImproper Syntax!\nUnknown option \"-n\".\n" + usage_end},
        {"equal levels", {"10", "10"}, true, [](const TempDirectory&) {}, 2,
         "\n\nImproper Syntax!\nOLDSECLVL \"10\" and NEWSECLVL \"10\" are the same level.\n" + usage_end},
        {"user file missing", {"10", "20"}, false, [](const TempDirectory&) {}, 1,
         "\nCan't open file users.bbs for reading.\nusers.bbs in /"},
        {"directory for a user file", {"10", "20"}, false,
         [](const TempDirectory& d) { ASSERT_EQ(mkdir(d.file("users.bbs").c_str(), 0755), 0); }, 1,
         "\nCan't open file users.bbs for reading.\nusers.bbs: a directory, not a file\n"},
        {"FIFO for a user file", {"10", "20"}, false,
         [](const TempDirectory& d) { ASSERT_EQ(mkfifo(d.file("USERS.BBS").c_str(), 0644), 0); }, 1,
         "\nCan't open file users.bbs for reading.\nUSERS.BBS: not a regular file\n"},
        {"directory for a log", {"10", "20"}, true,
         [](const TempDirectory& d) { ASSERT_EQ(mkdir(d.file("veskaro.log").c_str(), 0755), 0); }, 1,
         "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Is a directory\n"},
        {"directory for a backup", {"10", "20"}, true,
         [](const TempDirectory& d) { ASSERT_EQ(mkdir(d.file("users.bak").c_str(), 0755), 0); }, 1, backup_failed},
        {"the user file under two spellings", {"10", "20"}, true,
         [](const TempDirectory& d) {
             ASSERT_TRUE(write_file(d.file("USERS.BBS"), read_file(d.file("users.bbs"))));
         },
         1, "\nusers.bbs is here under more than one spelling of its letters: the night cannot\n"
            "tell which one is meant, and stopped without touching anything. Remove or\n"
            "rename the one that is not the BBS's.\n"},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        if (c.user_file) {
            ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
        }
        c.setup(bbs);
        const Bytes before = c.user_file ? read_file(bbs.file("users.bbs")) : Bytes{};
        const std::vector<std::string> names = directory_names(bbs.path);

        std::vector<std::string> command{prandel_binary()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = run_in(bbs.path, command);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << ": " << outcome.output;
        if (c.status == 2) {
            EXPECT_TRUE(outcome.output.ends_with(usage_end)) << c.name << ": " << outcome.output;
        }
        if (c.user_file) {
            EXPECT_EQ(read_file(bbs.file("users.bbs")), before) << c.name;
        }
        // Nothing made, moved or left behind: a night that stops keeps the backups as they were.
        EXPECT_EQ(directory_names(bbs.path), names) << c.name;
    }
}

// Each name in a directory with its bytes and its modification time, and
// the directory's own: what a run that writes, creates or removes anything
// (even for a moment) changes.
struct Stamped {
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<long long> times;
    friend bool operator==(const Stamped&, const Stamped&) = default;
};

Stamped stamped(const std::string& directory)
{
    Stamped all{snapshot_of(directory), {}};
    std::vector<std::string> paths{directory};
    for (const auto& [name, bytes] : all.files) {
        std::string path = directory;
        path += "/";
        path += name;
        paths.push_back(path);
    }
    for (const std::string& path : paths) {
        struct stat status{};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        all.times.push_back(static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000LL + status.st_mtim.tv_nsec);
    }
    return all;
}

// The dry run on the real binary: whatever it finds, it writes, creates and
// removes nothing, and ends with the status the night would have.
TEST(EndToEnd, TheDryRunTouchesNothingAndEndsAsTheNightWould)
{
    const std::string unfinished = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night puts "
                                   "them back\nnight 03/05/00 09:05:07 10 20\nusers 1";
    struct Case {
        const char* name;
        std::function<void(const TempDirectory&)> setup;
        int status;
    };
    const Case cases[] = {
        {"a night to run", [](const TempDirectory&) {}, 0},
        {"a killed night's copy", [](const TempDirectory& d) {
             ASSERT_TRUE(write_file(d.file("prandel.~a1"), bytes_of_text("half a copy")));
             ASSERT_TRUE(write_file(d.file("prandel-backup.Ab12Cd"), bytes_of_text("half a copy, named as before")));
         },
         0},
        {"the user file under two spellings", [](const TempDirectory& d) {
             ASSERT_TRUE(write_file(d.file("USERS.BBS"), read_file(d.file("users.bbs"))));
         },
         1},
        {"a damaged journal", [](const TempDirectory& d) {
             ASSERT_TRUE(write_file(d.file("prandel.jnl"), bytes_of_text("x\nend\n")));
             ASSERT_EQ(chmod(d.file("prandel.jnl").c_str(), 0600), 0);
         },
         1},
        {"an unfinished journal", [&unfinished](const TempDirectory& d) {
             ASSERT_TRUE(write_file(d.file("prandel.jnl"), bytes_of_text(unfinished)));
             ASSERT_EQ(chmod(d.file("prandel.jnl").c_str(), 0600), 0);
         },
         0},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
        ASSERT_TRUE(write_file(bbs.file("veskaro.log"), bytes_of_text("old\r\n")));
        c.setup(bbs);
        // The times set back, so that a write in the same clock tick shows.
        const std::vector<std::string> names = directory_names(bbs.path);
        ASSERT_TRUE(std::all_of(names.begin(), names.end(),
                                [&bbs](const std::string& name) { return Bbs::dated_the_day_before(bbs.file(name)); }));
        ASSERT_TRUE(Bbs::dated_the_day_before(bbs.path));
        const Stamped before = stamped(bbs.path);
        const Outcome outcome = run_in(bbs.path, {prandel_binary(), "--dry-run", "10", "20"}, at_fixed_second());
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.output;
        EXPECT_TRUE(stamped(bbs.path) == before) << c.name;
    }
}

// Run in the wrong directory, the night says where it looked.
TEST(EndToEnd, AMissingUserFileIsNamedWithTheDirectoryItWasLookedFor)
{
    TempDirectory bbs;
    char* real = realpath(bbs.path.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string directory = real;
    std::free(real);
    const Outcome outcome = run_in(bbs.path, {prandel_binary(), "10", "20"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.output.ends_with("\nCan't open file users.bbs for reading.\nusers.bbs in " + directory +
                                         ": No such file or directory\n"))
        << outcome.output;
}

// A copy that fails part-way, as on a full disk: the last good backup stays
// byte for byte, and the night stops before it changes anything.
TEST(EndToEnd, FailedCopyKeepsTheLastGoodBackupAndStopsTheNight)
{
    TempDirectory tools;
    put_tool(tools, "cp", "head -c 100 \"$3\" > \"$4\"; echo 'cp: No space left on device' >&2; exit 1\n");
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"30", "10", "4=20"}));
    ASSERT_TRUE(make_users(bbs.file("users.bak"), {"29", "10", "3=20"}));
    const Bytes users = read_file(bbs.file("users.bbs"));
    const Bytes backup = read_file(bbs.file("users.bak"));

    const Outcome outcome = run_in(bbs.path, {prandel_binary(), "10", "20"}, with_tools(tools));
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("\nCould not back users.bbs up to users.bak: the night stopped and nothing was\n"
                                  "changed.\n"),
              std::string::npos)
        << outcome.output;
    // In plain words, without the temporary copy's name.
    EXPECT_NE(outcome.output.find("\nusers.bbs: the copy did not finish\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("prandel.~"), std::string::npos) << outcome.output;
    EXPECT_EQ(read_file(bbs.file("users.bak")), backup);
    EXPECT_EQ(read_file(bbs.file("users.bbs")), users);
    EXPECT_EQ(directory_names(bbs.path), (std::vector<std::string>{"users.bak", "users.bbs"}));  // no copy left behind
}

TEST(EndToEnd, NightRunsOnASmallStack)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"800", "10", "4=20"}));
    const Outcome outcome =
        run_in(bbs.path, {"/bin/sh", "-c", std::string("ulimit -s 120 && exec '") + prandel_binary() + "' 10 20"}, at_fixed_second());
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Read 800 records"), std::string::npos) << outcome.output;
}

TEST(EndToEnd, ClosedStandardOutputNeverLandsInTheFiles)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"30", "10", "4=20"}));
    const Bytes original = read_file(bbs.file("users.bbs"));
    const Outcome outcome =
        run_in(bbs.path, {"/bin/sh", "-c", std::string("exec '") + prandel_binary() + "' 10 20 <&- >&- 2>&-"},
               at_fixed_second());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    // 38 % 30 + 1 = 9: user 9 raised, user 4 back at 10.
    EXPECT_EQ(read_file(bbs.file("users.bbs")), with_levels(original, {{4, 10}, {9, 20}}));
    EXPECT_EQ(text_of(read_file(bbs.file("veskaro.log"))), winner_line(FIXED_STAMP, 9));
}

TEST(EndToEnd, OnATerminalColoursAndTheTerminalsOwnAttributesAtTheEnd)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10"}));
    const Outcome outcome = run_in(bbs.path, {"env", "-u", "NO_COLOR", "TERM=xterm", prandel_binary(), "10", "20"},
                                   on_a_terminal(at_fixed_second()));
    EXPECT_EQ(outcome.status, 0);
    const std::string& out = outcome.output;
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0U) << out;            // cleared in the terminal's own colours
    // The foreground alone, on the terminal's own background, light or dark.
    EXPECT_NE(out.find("\x1b[0;91m\r\n*****"), std::string::npos) << out;  // banner in light red
    EXPECT_NE(out.find("\x1b[0;96m\r\nMaking Backup"), std::string::npos);  // text in light cyan
    EXPECT_EQ(out.find(";40"), std::string::npos) << out;                   // never on black
    EXPECT_NE(out.find("...\r\n\x1b" "7\x1b" "8\r\nRead 5 records"), std::string::npos) << out;  // the cursor kept around the copy
    const std::string ending = "Writing Updated USERS.BBS file to disk.\r\n" + winner_line(FIXED_STAMP, 4) +
                               "To undo this night, run prandel --undo here.\r\n\x1b[0m\x1b[0m";
    EXPECT_TRUE(out.ends_with(ending)) << out;

    // The alarm blinks in light red, on the terminal's background too.
    TempDirectory empty;
    const Outcome alarm = run_in(empty.path, {"env", "-u", "NO_COLOR", "TERM=xterm", prandel_binary(), "10", "20"},
                                 on_a_terminal());
    EXPECT_EQ(alarm.status, 1);
    EXPECT_NE(alarm.output.find("\x1b[0;91;5m\r\nCan't open file users.bbs for reading."), std::string::npos)
        << alarm.output;
}

TEST(EndToEnd, PlainTextOnATerminalWhenAsked)
{
    struct Case {
        const char* no_color;
        const char* term;
        bool escapes;
    };
    const Case cases[] = {
        {"NO_COLOR=1", "TERM=xterm", false},
        {"NO_COLOR=", "TERM=dumb", false},
        {"NO_COLOR=", "TERM=xterm", true},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10"}));
        const std::string setting = std::string(c.no_color) + " " + c.term;
        const Outcome outcome = run_in(bbs.path, {"env", c.no_color, c.term, prandel_binary(), "10", "20"},
                                       at_fixed_second(FIXED_SECOND, on_a_terminal()));
        EXPECT_EQ(outcome.status, 0) << setting;
        EXPECT_EQ(outcome.output.find('\x1b') != std::string::npos, c.escapes) << setting << ": " << outcome.output;
        EXPECT_NE(outcome.output.find("Read 5 records"), std::string::npos) << setting;
    }
}

TEST(EndToEnd, InterruptedOnATerminalLeavesItsOwnColoursAndTheFiles)
{
    // A copy that stops the night from inside the backup: the nearest prandel
    // among its ancestors.
    TempDirectory tools;
    put_tool(tools, "cp",
             "p=$PPID\nwhile [ \"$p\" -gt 1 ]; do\n"
             "  read -r _ name _ up _ < /proc/$p/stat\n"
             "  if [ \"$name\" = '(prandel)' ]; then kill -TERM \"$p\"; exit 1; fi\n"
             "  p=$up\ndone\nexit 1\n");
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
    const Bytes before = read_file(bbs.file("users.bbs"));

    const Outcome outcome = run_in(bbs.path, {"env", "-u", "NO_COLOR", "TERM=xterm", prandel_binary(), "10", "20"},
                                   with_tools(tools, on_a_terminal()));
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.output;
    EXPECT_TRUE(outcome.output.ends_with("\x1b[0m\r\n")) << outcome.output;
    EXPECT_EQ(read_file(bbs.file("users.bbs")), before);
    EXPECT_EQ(directory_names(bbs.path), std::vector<std::string>{"users.bbs"});  // no copy, no log
}

}  // namespace
