// The Windows build under Wine, beside the POSIX build: the same nights give
// the same files. Both run under a wall clock that stands still
// (end_to_end.h; Wine reads the clock through the same C library).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "console/console.h"
#include "end_to_end.h"
#include "system/windows/colours.h"

namespace {

const Bytes OLD_LOG = {'o', 'l', 'd', '\r', '\n', 0x1A};

// The Windows name of a path here: Wine's drive Z: is the root.
std::string windows_path(const std::string& path)
{
    std::string name = "Z:" + path;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// One of the tests' own Windows programs, built beside prandel.exe.
std::string windows_program(const std::string& name)
{
    const std::string exe = PRANDEL_WINDOWS_EXE;
    return exe.substr(0, exe.find_last_of('/') + 1) + name + ".exe";
}

// Lines typed into Wine's cmd, as a sysop pastes them; its status is that
// of the last command. (Wine's cmd reads a pipe's lines wrong: a file.)
Outcome typed_into_cmd(const std::string& directory, const std::vector<std::string>& lines,
                       const RunOptions& options = {})
{
    std::string typed;
    for (const std::string& line : lines)
        typed += line + "\r\n";
    typed += "exit %errorlevel%\r\n";
    const TempDirectory keyboard;
    if (!write_file(keyboard.file("typed"), bytes_of_text(typed)))
        return {};
    return run_in(directory, {"sh", "-c", "exec \"$0\" cmd < \"$1\"", PRANDEL_WINE, keyboard.file("typed")}, options);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool namespaces_work()
{
    return std::system("unshare -rm true >/dev/null 2>&1") == 0;
}

// The Windows night in user and mount namespaces of its own, as their root,
// after setup (shell commands, in the night's directory). Wine's server opens
// the files for the night, so it must run in there too: the night gets a Wine
// prefix of its own, with its own registry and the shared drive C:.
Outcome night_apart(const TempDirectory& dir, const std::string& night, const std::string& setup,
                    RunOptions options = {})
{
    const char* shared = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::string from = shared != nullptr && *shared != '\0' ? shared : std::string(home != nullptr ? home : "") + "/.wine";
    const std::string prefix = dir.file("wineprefix");
    const std::string make_prefix = "mkdir -p '" + prefix + "/dosdevices' && cp '" + from + "'/*.reg '" + from +
                                    "/.update-timestamp' '" + prefix + "/' && ln -s '" + from + "/drive_c' '" +
                                    prefix + "/dosdevices/c:' && ln -s / '" + prefix + "/dosdevices/z:'";
    if (std::system(make_prefix.c_str()) != 0)
        return {};
    options.environment.push_back("WINEPREFIX=" + prefix);
    const std::string script = setup + " || exit 125\n\"$0\" \"$1\" 10 20; status=$?; wineserver -w; exit $status";
    return run_in(night, {"unshare", "-rm", "sh", "-c", script, PRANDEL_WINE, PRANDEL_WINDOWS_EXE}, options);
}

// The Windows output with its CR LF line ends as LF, to look for texts in.
std::string lf(const std::string& output)
{
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
            text += output[i];
    }
    return text;
}

struct Pair {
    TempDirectory posix;
    TempDirectory windows;

    void make(const std::vector<std::string>& users, bool with_log)
    {
        for (const TempDirectory* bbs : {&posix, &windows}) {
            if (!users.empty()) {
                ASSERT_TRUE(make_users(bbs->file("USERS.BBS"), users));
            }
            if (with_log) {
                ASSERT_TRUE(write_file(bbs->file("veskaro.log"), OLD_LOG));
            }
        }
    }

    std::pair<Outcome, Outcome> run(const std::vector<std::string>& args, const RunOptions& options = at_fixed_second()) const
    {
        std::vector<std::string> on_posix{PRANDEL_BINARY};
        std::vector<std::string> on_windows{PRANDEL_WINE, PRANDEL_WINDOWS_EXE};
        on_posix.insert(on_posix.end(), args.begin(), args.end());
        on_windows.insert(on_windows.end(), args.begin(), args.end());
        return {run_in(posix.path, on_posix, options), run_in(windows.path, on_windows, options)};
    }
};

// At the fixed second the generator's first value is 38 (end_to_end.h):
// 38 % 254 + 1 = 39 is raised, and 47 gets 10 back.
TEST(WindowsEndToEnd, CompletedNightWithACtrlZLog)
{
    Pair bbs;
    bbs.make({"254", "10", "0=100", "47=20"}, true);
    const Bytes original = read_file(bbs.posix.file("USERS.BBS"));
    const auto [posix, windows] = bbs.run({"10", "20"});
    EXPECT_EQ(posix.status, 0) << posix.output;
    EXPECT_EQ(windows.status, 0) << windows.output;
    EXPECT_EQ(windows.output.find('\x1b'), std::string::npos);  // plain text off a console
    EXPECT_NE(lf(windows.output).find("\n\nRead 254 records from Users.bbs into memory.\n"), std::string::npos);

    const Bytes users = with_levels(original, {{47, 10}, {FIRST_VALUE_OF_SEED_0 % 254 + 1, 20}});
    const std::string log = "old\r\n" + winner_line(FIXED_STAMP, 39);
    for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
        EXPECT_EQ(read_file(dir->file("USERS.BAK")), original) << dir->path;  // spelt like the user file
        EXPECT_EQ(read_file(dir->file("USERS.BBS")), users) << dir->path;
        EXPECT_EQ(text_of(read_file(dir->file("veskaro.log"))), log) << dir->path;
        EXPECT_EQ(directory_names(dir->path),
                  (std::vector<std::string>{"USERS.BAK", "USERS.BBS", "prandel.und", "veskaro.log"}))
            << dir->path;
    }
}

// The backup's date, as each system keeps it: two nights on one day leave
// one backup, and the first night of the next day moves it down, on
// Windows as on POSIX, with the same files.
TEST(WindowsEndToEnd, ANightReRunOnOneDayMovesNoGeneration)
{
    Pair bbs;
    bbs.make({"254", "10", "0=100", "47=20"}, true);
    for (const long long second : {FIXED_SECOND, FIXED_SECOND + 60}) {
        const auto [posix, windows] = bbs.run({"10", "20", "--again"}, at_fixed_second(second));
        EXPECT_EQ(posix.status, 0) << posix.output;
        EXPECT_EQ(windows.status, 0) << windows.output;
    }
    for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
        EXPECT_EQ(directory_names(dir->path),
                  (std::vector<std::string>{"USERS.BAK", "USERS.BBS", "prandel.und", "veskaro.log"}))
            << dir->path;
    }
    // Without --again a third that day is refused, and every file and backup stays as it was.
    const auto posix_before = snapshot_of(bbs.posix.path);
    const auto windows_before = snapshot_of(bbs.windows.path);
    const auto [posix_refused, windows_refused] = bbs.run({"10", "20"}, at_fixed_second(FIXED_SECOND + 120));
    EXPECT_EQ(posix_refused.status, 0) << posix_refused.output;
    EXPECT_EQ(windows_refused.status, 0) << windows_refused.output;
    EXPECT_NE(lf(windows_refused.output).find("\nA night already ran today at 13:25:16: User # "), std::string::npos)
        << windows_refused.output;
    EXPECT_EQ(snapshot_of(bbs.posix.path), posix_before);
    EXPECT_EQ(snapshot_of(bbs.windows.path), windows_before);

    const Bytes before_next_day = read_file(bbs.windows.file("USERS.BBS"));
    const auto [posix, windows] = bbs.run({"10", "20"}, at_fixed_second(FIXED_SECOND + 86400));
    EXPECT_EQ(windows.status, 0) << windows.output;
    EXPECT_EQ(read_file(bbs.windows.file("USERS.BAK")), before_next_day);
    for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
        EXPECT_EQ(directory_names(dir->path),
                  (std::vector<std::string>{"USERS.B01", "USERS.BAK", "USERS.BBS", "prandel.und", "veskaro.log"}))
            << dir->path;
    }
    EXPECT_EQ(read_file(bbs.windows.file("USERS.B01")), read_file(bbs.posix.file("USERS.B01")));
}

TEST(WindowsEndToEnd, UsageEndIsTheSameByteForByte)
{
    Pair bbs;
    bbs.make({"5", "10"}, false);
    const auto [posix, windows] = bbs.run({"10"});
    EXPECT_EQ(posix.status, 2);
    EXPECT_EQ(windows.status, 2);
    std::string with_cr_lf;
    for (const char c : posix.output)
        with_cr_lf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(windows.output, with_cr_lf);  // off a console, Windows lines end in CR LF
    EXPECT_EQ(directory_names(bbs.windows.path), std::vector<std::string>{"USERS.BBS"});
}

// A stray word after the levels, in the habits of either system or with a
// dash pasted from a page: the same usage error or help as on POSIX, and
// nothing touched. The em dash arrives as itself only when the program
// reads its wide command line, not the ANSI one.
TEST(WindowsEndToEnd, StrayWordsAreRefusedAsOnPosix)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"10", "20", "\xE2\x80\x94" "dry-run"}, 2},
        {{"10", "20", "\xE2\x88\x92" "5"}, 2},
        {{"10", "20", "/dry-run"}, 2},
        {{"10", "20", "-n"}, 2},
        {{"10", "20", "/?"}, 0},
        {{"\xC3\xA9t\xC3\xA9", "20"}, 2},  // shown as typed
    };
    for (const Case& c : cases) {
        Pair bbs;
        bbs.make({"5", "10"}, false);
        const auto [posix, windows] = bbs.run(c.args);
        EXPECT_EQ(posix.status, c.status) << c.args.back();
        EXPECT_EQ(windows.status, c.status) << windows.output;
        std::string with_cr_lf;
        for (const char ch : posix.output)
            with_cr_lf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        const bool ascii = std::all_of(c.args.begin(), c.args.end(), [](const std::string& arg) {
            return std::all_of(arg.begin(), arg.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        });
        if (c.status == 0) {  // the help ends in the line that names the documentation
            EXPECT_EQ(windows.output.substr(0, 60), with_cr_lf.substr(0, 60));
        } else if (ascii) {
            EXPECT_EQ(windows.output, with_cr_lf);
        } else {
            // Redirected, Windows writes the word in the console's code page,
            // which has no em dash: what follows it is the same.
            const std::size_t after = with_cr_lf.find("\" ");
            ASSERT_NE(after, std::string::npos) << with_cr_lf;
            EXPECT_NE(windows.output.find(with_cr_lf.substr(after)), std::string::npos) << windows.output;
        }
        EXPECT_EQ(directory_names(bbs.windows.path), std::vector<std::string>{"USERS.BBS"});
    }
}

// Nothing to copy, or nothing that may be copied: the night stops before the
// backup, and whatever backup there was stays.
TEST(WindowsEndToEnd, NoUserFileToBackUp)
{
    struct Case {
        const char* name;
        void (*setup)(const TempDirectory& dir);
        std::string message;
    };
    const Case cases[] = {
        {"missing", [](const TempDirectory&) {}, "\nCan't open file users.bbs for reading.\n"},
        {"a directory",
         [](const TempDirectory& dir) {
             ASSERT_EQ(mkdir(dir.file("USERS.BBS").c_str(), 0755), 0);
             ASSERT_TRUE(write_file(dir.file("USERS.BBS/inside"), Bytes(3 * USER_RECORD_SIZE, 'x')));
         },
         "\nCan't open file users.bbs for reading.\n"},
        {"no whole record",
         [](const TempDirectory& dir) { ASSERT_TRUE(write_file(dir.file("USERS.BBS"), Bytes(100, 'x'))); },
         "\nUSERS.BBS holds no whole record: the night stopped, and users.bak is kept as it\nwas.\n"},
    };
    for (const Case& c : cases) {
        Pair bbs;
        for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
            c.setup(*dir);
            ASSERT_TRUE(write_file(dir->file("users.bak"), {'o', 'l', 'd'}));
        }
        const auto before = snapshot_of(bbs.windows.path);
        const auto [posix, windows] = bbs.run({"10", "20"});
        EXPECT_EQ(posix.status, 1) << c.name;
        EXPECT_EQ(windows.status, 1) << c.name;
        EXPECT_NE(lf(windows.output).find(c.message), std::string::npos) << c.name << ": " << windows.output;
        EXPECT_EQ(snapshot_of(bbs.windows.path), before) << c.name;
    }
}

// COPYCMD=/-Y makes a plain copy ask before it overwrites; with no one to
// answer, the night would wait for ever.
TEST(WindowsEndToEnd, BackupNeverAsksWhateverCopycmdSays)
{
    Pair bbs;
    bbs.make({"30", "10", "4=20"}, false);
    ASSERT_TRUE(write_file(bbs.windows.file("users.bak"), {'o', 'l', 'd'}));
    ASSERT_TRUE(Bbs::dated_the_day_before(bbs.windows.file("users.bak")));  // last night's
    const Bytes original = read_file(bbs.windows.file("USERS.BBS"));
    const Outcome windows = run_in(bbs.windows.path, {"timeout", "120", "env", "COPYCMD=/-Y", PRANDEL_WINE,
                                                      PRANDEL_WINDOWS_EXE, "10", "20"});
    EXPECT_EQ(windows.status, 0) << windows.output;
    // Spelt as the backups there already are.
    EXPECT_EQ(read_file(bbs.windows.file("users.bak")), original);
    EXPECT_EQ(read_file(bbs.windows.file("users.b01")), bytes_of_text("old"));
    EXPECT_TRUE(temporary_copies_in(bbs.windows.path).empty()) << "a temporary copy was left";
}

TEST(WindowsEndToEnd, FailedBackupStopsTheNightAndKeepsWhatWasThere)
{
    Pair bbs;
    bbs.make({"30", "10", "4=20"}, false);
    ASSERT_EQ(mkdir(bbs.windows.file("users.bak").c_str(), 0755), 0);
    const Bytes original = read_file(bbs.windows.file("USERS.BBS"));
    const Outcome windows = run_in(bbs.windows.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"});
    EXPECT_EQ(windows.status, 1) << windows.output;
    EXPECT_NE(lf(windows.output).find("\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was\n"
                                      "changed.\nusers.bak: a directory, not a file\n"),
              std::string::npos)
        << windows.output;
    EXPECT_EQ(read_file(bbs.windows.file("USERS.BBS")), original);
    EXPECT_EQ(directory_names(bbs.windows.path), (std::vector<std::string>{"USERS.BBS", "users.bak"}));  // no copy left
    EXPECT_TRUE(directory_names(bbs.windows.file("users.bak")).empty());
}

// Whether another user could have made a second name of a file would take
// the directory's ACLs on Windows: the night writes no file that has one.
TEST(WindowsEndToEnd, AFileWithASecondNameIsNeverWritten)
{
    TempDirectory bbs;
    TempDirectory elsewhere;
    const Bytes notes = bytes_of_text("the night's user's own notes\r\n\x1a");
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"30", "10", "4=20"}));
    ASSERT_TRUE(write_file(elsewhere.file("notes"), notes));
    ASSERT_EQ(link(elsewhere.file("notes").c_str(), bbs.file("veskaro.log").c_str()), 0);
    const Outcome windows = run_in(bbs.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"}, at_fixed_second());
    EXPECT_EQ(windows.status, 1) << windows.output;
    EXPECT_NE(lf(windows.output).find("\nveskaro.log: a file with more than one name: on Windows the night writes none,\n"
                                      "as it cannot tell whether another user planted it\n"),
              std::string::npos)
        << windows.output;
    EXPECT_EQ(read_file(elsewhere.file("notes")), notes);
}

// Two spellings of the user file, in a directory that tells letter case
// apart (as Linux's do under Wine, and Windows' own can be made to): which
// one is meant cannot be told, and the night stops on Windows as on POSIX,
// having touched nothing.
TEST(WindowsEndToEnd, TwoSpellingsOfANameStopTheNightAsOnPosix)
{
    Pair bbs;
    bbs.make({"30", "10", "4=20"}, true);
    for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
        ASSERT_TRUE(make_users(dir->file("users.bbs"), {"30", "10", "7=20"}));
    }
    const auto posix_before = snapshot_of(bbs.posix.path);
    const auto windows_before = snapshot_of(bbs.windows.path);
    const auto [posix, windows] = bbs.run({"10", "20"});
    const std::string said = "\nusers.bbs is here under more than one spelling of its letters";
    EXPECT_EQ(posix.status, 1) << posix.output;
    EXPECT_EQ(windows.status, 1) << windows.output;
    EXPECT_NE(posix.output.find(said), std::string::npos) << posix.output;
    EXPECT_NE(lf(windows.output).find(said), std::string::npos) << windows.output;
    EXPECT_EQ(snapshot_of(bbs.posix.path), posix_before);
    EXPECT_EQ(snapshot_of(bbs.windows.path), windows_before);
}

// A file no one may write is read-only to the night by its attribute (Wine
// gives a file without write bits the read-only one), whoever runs it, as
// on DOS and on POSIX: the night stops and nothing is written.
TEST(WindowsEndToEnd, AReadOnlyFileIsRefusedWhoeverRunsTheNight)
{
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"USERS.BBS", "\nCan't open file USERS.BBS for writing\nUSERS.BBS: "},
        {"veskaro.log", "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: "},
    };
    for (const Case& c : cases) {
        Pair bbs;
        bbs.make({"30", "10", "4=20"}, true);
        for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
            ASSERT_EQ(chmod(dir->file(c.name).c_str(), 0444), 0);
        }
        const auto windows_before = snapshot_of(bbs.windows.path);
        const auto [posix, windows] = bbs.run({"10", "20"});
        EXPECT_EQ(posix.status, 1) << c.name << ": " << posix.output;
        EXPECT_EQ(windows.status, 1) << c.name << ": " << windows.output;
        EXPECT_NE(lf(windows.output).find(c.message), std::string::npos) << c.name << ": " << windows.output;
        EXPECT_EQ(snapshot_of(bbs.windows.path), windows_before) << c.name;
    }
}

// A board's first night made the log: undone, it leaves none, on Windows
// as on POSIX.
TEST(WindowsEndToEnd, AnUndoneFirstNightLeavesNoLog)
{
    Pair bbs;
    bbs.make({"30", "10", "4=20"}, false);
    const Bytes original = read_file(bbs.windows.file("USERS.BBS"));
    const auto [posix, windows] = bbs.run({"10", "20"});
    ASSERT_EQ(posix.status, 0) << posix.output;
    ASSERT_EQ(windows.status, 0) << windows.output;
    const auto [posix_undone, windows_undone] = bbs.run({"--undo"});
    EXPECT_EQ(posix_undone.status, 0) << posix_undone.output;
    EXPECT_EQ(windows_undone.status, 0) << windows_undone.output;
    for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
        EXPECT_EQ(read_file(dir->file("USERS.BBS")), original) << dir->path;
        EXPECT_EQ(directory_names(dir->path), (std::vector<std::string>{"USERS.BAK", "USERS.BBS"})) << dir->path;
    }
}

// Messages name a file as the directory spells it, the lock as well.
TEST(WindowsEndToEnd, ReasonsNameTheFileAsTheDirectorySpellsIt)
{
    struct Case {
        const char* directory;  // made where the night wants a file
        const char* reason;
    };
    const Case cases[] = {
        {"USERS.BBS", "\nUSERS.BBS: a directory, not a file\n"},
        {"PRANDEL.LCK", "\nPRANDEL.LCK: a directory, not a file\n"},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        if (std::string(c.directory) != "USERS.BBS") {
            ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"30", "10", "4=20"}));
        }
        ASSERT_EQ(mkdir(bbs.file(c.directory).c_str(), 0755), 0);
        const auto before = snapshot_of(bbs.path);
        const Outcome windows = run_in(bbs.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"});
        EXPECT_EQ(windows.status, 1) << c.directory;
        EXPECT_NE(lf(windows.output).find(c.reason), std::string::npos) << c.directory << ": " << windows.output;
        EXPECT_EQ(snapshot_of(bbs.path), before) << c.directory;
    }
}

// A disk that fills up after the backup: the first write after it, the
// record of the rotation, fails, and the reason is Windows' own (Wine's
// words for ERROR_DISK_FULL), not the C library's.
TEST(WindowsEndToEnd, DiskFullInTheSystemsOwnWords)
{
    if (!namespaces_work())
        GTEST_SKIP() << "skipped: no user and mount namespaces here (unshare -rm)";
    TempDirectory dir;
    ASSERT_TRUE(make_users(dir.file("USERS.BBS"), {"254", "10", "47=20"}));
    ASSERT_EQ(mkdir(dir.file("night").c_str(), 0755), 0);
    // Room for the backup's copy and not a page more.
    const std::string setup = "mount -t tmpfs -o size=1m tmpfs . && cd \"$PWD\" && cp ../USERS.BBS . &&"
                              " { dd if=/dev/zero of=filler bs=4096 2>/dev/null; true; } &&"
                              " truncate -s -$(( ($(stat -c %s USERS.BBS) + 4095) / 4096 * 4096 )) filler";
    RunOptions english;
    english.environment = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};
    const Outcome windows = night_apart(dir, dir.file("night"), setup, english);
    EXPECT_EQ(windows.status, 1) << windows.output;
    EXPECT_NE(lf(windows.output).find("\nprandel.rot: Disk full\n"), std::string::npos) << windows.output;
    EXPECT_EQ(windows.output.find("No space left on device"), std::string::npos) << windows.output;
}

// Windows' words in French hold letters beyond ASCII: redirected, they are
// written in the code page type reads them back in (Wine's French one is
// 850), not in the ANSI code page and not as UTF-8.
TEST(WindowsEndToEnd, ReasonsInTheSystemsLanguage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: a user file its night cannot read needs root to give it away (CI runs as root)";
    if (!namespaces_work())
        GTEST_SKIP() << "skipped: no user and mount namespaces here (unshare -rm)";
    TempDirectory dir;
    ASSERT_EQ(mkdir(dir.file("night").c_str(), 0755), 0);
    ASSERT_TRUE(make_users(dir.file("night/USERS.BBS"), {"30", "10", "4=20"}));
    // Owned by a user the namespace does not know: its root may not read it.
    ASSERT_EQ(chown(dir.file("night/USERS.BBS").c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(dir.file("night/USERS.BBS").c_str(), 0600), 0);
    RunOptions french;
    french.environment = {"LANG=fr_FR.UTF-8", "LC_ALL=fr_FR.UTF-8"};
    const Outcome windows = night_apart(dir, dir.file("night"), "true", french);
    EXPECT_EQ(windows.status, 1) << windows.output;
    EXPECT_NE(lf(windows.output).find("USERS.BBS: Acc\x8As refus\x82\n"), std::string::npos) << windows.output;
}

// A scheduled night's output, kept in prandel.log, read back with type: in
// the console's code page, or with no console in the OEM one (866 for
// Russian), the reason in readable Cyrillic.
TEST(WindowsEndToEnd, ARedirectedNightIsWrittenInTheCodePageTypeReads)
{
    TempDirectory bbs;
    RunOptions russian;
    russian.environment = {"LANG=ru_RU.UTF-8", "LC_ALL=ru_RU.UTF-8"};
    const Outcome attached = run_in(bbs.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"}, russian);
    // No console at all, as under the task scheduler: stdin and stdout no terminal, no session.
    const Outcome detached = run_in(bbs.path, {"setsid", "sh", "-c", "exec \"$0\" \"$1\" 10 20 </dev/null",
                                               PRANDEL_WINE, PRANDEL_WINDOWS_EXE}, russian);
    // "File not found" in Russian, in code page 866.
    const std::string reason = ": \x94\xA0\xA9\xAB \xAD\xA5 \xAD\xA0\xA9\xA4\xA5\xAD\n";
    for (const Outcome* night : {&attached, &detached}) {
        EXPECT_EQ(night->status, 1) << night->output;
        EXPECT_NE(lf(night->output).find("\nCan't open file users.bbs for reading.\n"), std::string::npos) << night->output;
        EXPECT_NE(lf(night->output).find(reason), std::string::npos) << night->output;
        EXPECT_EQ(night->output.find('\xD0'), std::string::npos) << night->output;  // no UTF-8 Cyrillic
    }
}

// The night's colours on the console's own background: on a dark one
// (color 17, say) as on black, on a light one (color 70) the dark variant
// of each, so that they can be read. Wine's console cannot show a colour to
// a test, so this is the choice itself.
TEST(WindowsEndToEnd, ColoursOnALightBackgroundAreTheDarkVariants)
{
    struct Case {
        int index;
        unsigned short console;
        unsigned short written;
    };
    const Case cases[] = {
        {COLOR_TEXT, 0x07, 0x0B},    // light cyan on black
        {COLOR_BANNER, 0x07, 0x0C},  // light red on black
        {COLOR_ALARM, 0x07, 0x0C},   // the console cannot blink
        {COLOR_TEXT, 0x1F, 0x1B},    // on blue, a dark background: as on black
        {COLOR_TEXT, 0x17, 0x1B},    // color 17: light grey on blue
        {COLOR_BANNER, 0x17, 0x1C},
        {COLOR_ALARM, 0x17, 0x1C},
        {COLOR_BANNER, 0x4F, 0x4C},  // on red: light red still
        {COLOR_TEXT, 0x87, 0x8B},    // on dark grey
        {COLOR_BANNER, 0x87, 0x8C},
        {COLOR_TEXT, 0x9F, 0x9B},    // on light blue, dark enough for them
        {COLOR_BANNER, 0x9F, 0x9C},
        {COLOR_TEXT, 0x70, 0x73},    // color 70: cyan on light grey
        {COLOR_BANNER, 0x70, 0x74},  // red
        {COLOR_ALARM, 0x70, 0x74},
        {COLOR_TEXT, 0xF0, 0xF3},    // on white
        {COLOR_BANNER, 0xE0, 0xE4},  // on yellow
        {COLOR_TEXT, 0xA0, 0xA3},    // on light green
        {COLOR_TEXT, 0xB0, 0xB3},    // on light cyan: cyan
        {COLOR_BANNER, 0xC7, 0xC4},  // light red on light red would vanish: red
        {COLOR_TEXT, 0x30, 0x3B},    // on cyan, a dark background
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_attribute(c.index, c.console), c.written) << c.index << " on " << c.console;
}

TEST(WindowsEndToEnd, HelpPointsAtTheReadmeOfTheZip)
{
    TempDirectory bbs;
    const Outcome windows = run_in(bbs.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "--help"});
    EXPECT_EQ(windows.status, 0);
    EXPECT_NE(lf(windows.output).find("\nSee README.txt in the zip that prandel.exe came in.\n"), std::string::npos)
        << windows.output;
    EXPECT_EQ(windows.output.find("manual page"), std::string::npos) << windows.output;
}

// Copiers that open the destination as CopyFileEx implementations do (a
// copier of the tests' own as the command interpreter): the night's held
// copy stands in the way of none. One that swaps the copy for a file of its
// own is caught by the check after the copy, and nothing moves.
TEST(WindowsEndToEnd, BackupWithCopiersThatOpenTheirDestinationTheirOwnWay)
{
    struct Case {
        const char* opens;  // the copier's way (tests/windows/copier.cpp)
        int status;
    };
    const Case cases[] = {{"write", 0}, {"write-delete", 0}, {"exclusive", 0}, {"swap", 1}};
    for (const Case& c : cases) {
        TempDirectory bbs;
        ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"30", "10", "4=20"}));
        ASSERT_TRUE(write_file(bbs.file("users.bak"), {'o', 'l', 'd'}));
        ASSERT_TRUE(Bbs::dated_the_day_before(bbs.file("users.bak")));  // last night's
        const Bytes original = read_file(bbs.file("USERS.BBS"));
        RunOptions options;
        options.environment = {std::string("COPIER_OPENS=") + c.opens};
        const Outcome windows = typed_into_cmd(
            bbs.path,
            {"set COMSPEC=" + windows_path(windows_program("test_copier")),
             "\"" + windows_path(PRANDEL_WINDOWS_EXE) + "\" 10 20"},
            options);
        EXPECT_EQ(windows.status, c.status) << c.opens << ": " << windows.output;
        if (c.status == 0) {
            // Spelt as the backups there already are.
            EXPECT_EQ(read_file(bbs.file("users.bak")), original) << c.opens;
            EXPECT_EQ(read_file(bbs.file("users.b01")), bytes_of_text("old")) << c.opens;
        } else {
            // Taken again, the copy fails for good: the copier's own file is in its place.
            EXPECT_NE(lf(windows.output).find("\nUSERS.BBS changed while it was copied: copying it again."),
                      std::string::npos)
                << windows.output;
            EXPECT_NE(lf(windows.output).find("\nCould not back USERS.BBS up to users.bak: the night stopped and "
                                              "nothing was\nchanged.\n"),
                      std::string::npos)
                << windows.output;
            EXPECT_EQ(read_file(bbs.file("users.bak")), bytes_of_text("old")) << c.opens;
            EXPECT_EQ(read_file(bbs.file("USERS.BBS")), original) << c.opens;
        }
        const std::vector<std::string> copies = temporary_copies_in(bbs.path);
        EXPECT_TRUE(copies.empty()) << c.opens << ": " << copies.front();
    }
}

// Two nights at once: the first, held in its copy by a slow copier of the
// tests' own, holds the lock; the second ends at once, says why, and
// touches nothing; the first then completes.
TEST(WindowsEndToEnd, ASecondNightWhileOneRunsEndsAtOnceAndTouchesNothing)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"30", "10", "4=20"}));
    ASSERT_TRUE(write_file(bbs.file("veskaro.log"), OLD_LOG));
    const Bytes original = read_file(bbs.file("USERS.BBS"));
    const TempDirectory keyboard;
    ASSERT_TRUE(write_file(keyboard.file("typed"),
                           bytes_of_text("set COMSPEC=" + windows_path(windows_program("test_copier")) + "\r\n\"" +
                                         windows_path(PRANDEL_WINDOWS_EXE) + "\" 10 20\r\nexit %errorlevel%\r\n")));
    RunOptions slow = at_fixed_second();
    slow.environment.insert(slow.environment.end(), {"COPIER_OPENS=write", "COPIER_WAIT=6000"});
    Started first = start_in(bbs.path, {"sh", "-c", "exec \"$0\" cmd < \"$1\"", PRANDEL_WINE, keyboard.file("typed")}, slow);
    ASSERT_TRUE(wait_for([&] { return !temporary_copies_in(bbs.path).empty(); }, std::chrono::seconds(60)))
        << "the first night never reached its copy";

    const auto before = snapshot_of(bbs.path);
    const Outcome second = run_in(bbs.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"}, at_fixed_second());
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(lf(second.output).find("\nAnother night of prandel is running in this directory: this one stopped and\n"
                                     "touched nothing.\n"),
              std::string::npos)
        << second.output;
    EXPECT_EQ(snapshot_of(bbs.path), before);

    const Outcome outcome = finish(first);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read_file(bbs.file("USERS.BAK")), original);
    EXPECT_NE(read_file(bbs.file("USERS.BBS")), original);
}

// COMSPEC given as a bare name: the night never takes a cmd.exe from the BBS
// directory (here a copier of the tests' own that leaves a mark), only the
// system's.
TEST(WindowsEndToEnd, ABareComspecNeverRunsACmdExePlantedInTheDirectory)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"30", "10", "4=20"}));
    const Bytes original = read_file(bbs.file("USERS.BBS"));
    std::error_code error;
    std::filesystem::copy_file(windows_program("test_copier"), bbs.file("cmd.exe"), error);
    ASSERT_FALSE(error) << error.message();
    const TempDirectory elsewhere;  // Wine's own cmd starts here, away from the planted one
    const std::string mark = elsewhere.file("planted-cmd-ran");
    RunOptions options = at_fixed_second();
    options.environment.insert(options.environment.end(), {"COPIER_OPENS=write", "COPIER_MARK=" + windows_path(mark)});
    const Outcome night = typed_into_cmd(elsewhere.path,
                                         {"cd /d " + windows_path(bbs.path), "set COMSPEC=cmd.exe",
                                          "\"" + windows_path(PRANDEL_WINDOWS_EXE) + "\" 10 20"},
                                         options);
    EXPECT_EQ(night.status, 0) << night.output;
    EXPECT_FALSE(exists(mark)) << "the planted cmd.exe ran";
    EXPECT_EQ(read_file(bbs.file("USERS.BAK")), original);
}

// The schtasks line of prandel-schtasks.txt, with a sysop's own places in
// it (a directory with a blank in its name), pasted into Wine's cmd. Wine
// has no Task Scheduler and no PowerShell: stand-ins record what schtasks
// and powershell are given, and the schtasks stand-in starts the task's
// command line as the Task Scheduler would.
TEST(WindowsEndToEnd, SchtasksLineWorksAsPastedIntoCmd)
{
    // The source tree's, by its path: the build maps file names away.
    const std::string example =
        text_of(read_file(std::string(PRANDEL_SOURCE_DIR) + "/packaging/examples/prandel-schtasks.txt"));
    const std::size_t start = example.find("\nschtasks /Create ");
    ASSERT_NE(start, std::string::npos);
    std::string line = example.substr(start + 1, example.find('\n', start + 1) - start - 1);
    // What schtasks takes after /TR, each \" one character: at most 261.
    const std::string quoted_task = line.substr(line.find("/TR \"") + 5);
    std::size_t escapes = 0;
    for (std::size_t at = quoted_task.find("\\\""); at != std::string::npos; at = quoted_task.find("\\\"", at + 2))
        ++escapes;
    EXPECT_LE(quoted_task.size() - 1 - escapes, 261U) << quoted_task;

    TempDirectory here;  // where cmd starts, and the stand-ins are
    TempDirectory places;
    const std::string bbs = places.file("My BBS");
    ASSERT_EQ(mkdir(bbs.c_str(), 0755), 0);
    ASSERT_TRUE(make_users(bbs + "/USERS.BBS", {"30", "10", "4=20"}));
    const Bytes original = read_file(bbs + "/USERS.BBS");
    for (const char* name : {"schtasks.exe", "powershell.exe"}) {
        ASSERT_TRUE(write_file(here.file(name), read_file(windows_program("test_task_stand_in"))));
    }
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"C:\\prandel\\prandel.exe", windows_path(PRANDEL_WINDOWS_EXE)},
                                   std::pair<std::string, std::string>{"C:\\BBS", windows_path(bbs)}}) {
        const std::size_t at = line.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        line.replace(at, from.size(), to);
    }

    const Outcome pasted = typed_into_cmd(here.path, {line});
    EXPECT_EQ(pasted.status, 0) << pasted.output;
    const std::vector<std::string> given = lines_of(text_of(read_file(here.file("schtasks.args"))));
    const auto after = [&given](const std::string& option) {
        const auto at = std::find(given.begin(), given.end(), option);
        return at != given.end() && at + 1 != given.end() ? *(at + 1) : std::string("(none)");
    };
    EXPECT_EQ(after("/TN"), "prandel nightly draw");
    EXPECT_EQ(after("/SC"), "DAILY");
    const std::string user = after("/RU");
    EXPECT_TRUE(user.find('\\') != std::string::npos && user.find('%') == std::string::npos) << user;
    EXPECT_NE(std::find(given.begin(), given.end(), "/NP"), given.end());
    const std::string task = after("/TR");
    EXPECT_EQ(task, "cmd /c powershell -NoProfile -NonInteractive -Command Start-Sleep -Seconds (Get-Random -Maximum 900) & "
                    "cd /d \"" + windows_path(bbs) + "\" && \"" + windows_path(PRANDEL_WINDOWS_EXE) +
                    "\" 10 20 >> prandel.log 2>&1");

    // The task as it ran: the wait, then the night in the BBS directory.
    EXPECT_EQ(text_of(read_file(here.file("powershell.args"))),
              "-NoProfile\n-NonInteractive\n-Command\nStart-Sleep\n-Seconds\n(Get-Random\n-Maximum\n900)\n");
    EXPECT_EQ(text_of(read_file(here.file("task.result"))), "0\n");  // the night's status
    EXPECT_EQ(read_file(bbs + "/USERS.BAK"), original);
    EXPECT_EQ(log_lines(read_file(bbs + "/veskaro.log")).size(), 1U);
    EXPECT_NE(lf(text_of(read_file(bbs + "/prandel.log"))).find("\nWriting Updated USERS.BBS file to disk.\n"),
              std::string::npos);
}

// Every name a night makes has at most 11 characters: a directory whose
// Windows path has 247 takes the night (each whole path then has 259, the
// most Windows takes), and removes a copy a killed night left under the
// longer name of before; one of 250 stops the night before anything is
// written, saying that the path is too long.
TEST(WindowsEndToEnd, ADirectoryOf247CharactersTakesTheNightAndALongerOneStopsIt)
{
    struct Case {
        std::size_t length;
        int status;
    };
    for (const Case& c : {Case{247, 0}, Case{250, 1}}) {
        const TempDirectory top;
        std::string bbs = top.path;
        // Components the file system takes; none is left one character short.
        for (std::size_t left = c.length - windows_path(bbs).size(); left > 0; left = c.length - windows_path(bbs).size()) {
            bbs += "/" + std::string(left > 62 ? 60 : left - 1, 'd');
            ASSERT_EQ(mkdir(bbs.c_str(), 0755), 0) << bbs;
        }
        ASSERT_EQ(windows_path(bbs).size(), c.length);
        ASSERT_TRUE(make_users(bbs + "/USERS.BBS", {"30", "10", "4=20"}));
        ASSERT_TRUE(write_file(bbs + "/veskaro.log", OLD_LOG));
        ASSERT_TRUE(write_file(bbs + "/prandel-backup.k3Zq9x", bytes_of_text("half a copy")));
        ASSERT_TRUE(write_file(bbs + "/prandel-backup.oldest", bytes_of_text("a week ago")));
        const Bytes original = read_file(bbs + "/USERS.BBS");
        const auto before = snapshot_of(bbs);

        const Outcome night = run_in(bbs, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"}, at_fixed_second());
        EXPECT_EQ(night.status, c.status) << c.length << ": " << night.output;
        if (c.status == 0) {
            EXPECT_EQ(read_file(bbs + "/USERS.BAK"), original);
            EXPECT_NE(read_file(bbs + "/USERS.BBS"), original);
            EXPECT_EQ(directory_names(bbs),
                      (std::vector<std::string>{"USERS.BAK", "USERS.BBS", "prandel.und", "veskaro.log"}));
        } else {
            // Laid out to the console's width: the lines as one.
            std::string said = lf(night.output);
            std::replace(said.begin(), said.end(), '\n', ' ');
            EXPECT_NE(said.find(" This directory's path is too long for the night's files: the night stopped and "
                                "touched nothing. " +
                                windows_path(bbs) +
                                ": 250 characters, and on Windows a night's directory may have at most 247 "),
                      std::string::npos)
                << night.output;
            EXPECT_EQ(snapshot_of(bbs), before);
        }
    }
}

// A BBS's exclusive LockFileEx lock over the whole user file, held by a
// program of the tests' own in the same Wine: the night asks before it
// copies (it locks nothing for the copy and the load, a Windows lock would
// fail a BBS's writes), waits the time --wait gives, and stops as busy with
// nothing written and no backup made.
TEST(WindowsEndToEnd, ABbsLockOnTheUserFileStopsTheNightWithNothingWritten)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("USERS.BBS"), {"30", "10", "4=20"}));
    ASSERT_TRUE(write_file(bbs.file("veskaro.log"), OLD_LOG));
    const Bytes original = read_file(bbs.file("USERS.BBS"));
    Started holder =
        start_in(bbs.path, {PRANDEL_WINE, windows_program("test_lock_holder"), "USERS.BBS", "0", "0", "0"});
    std::string said;
    char got[16];
    for (ssize_t n = 0; said.find("held") == std::string::npos && (n = read(holder.reader, got, sizeof got)) > 0;)
        said.append(got, static_cast<std::size_t>(n));
    ASSERT_NE(said.find("held"), std::string::npos) << "the holder took no lock: " << said;

    const Outcome night =
        run_in(bbs.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "--wait", "1", "10", "20"}, at_fixed_second());
    (void)kill(holder.pid, SIGTERM);
    (void)finish(holder);
    EXPECT_EQ(night.status, 75) << night.output;
    std::string shown = lf(night.output);  // laid out to the console's width: the lines as one
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    EXPECT_NE(shown.find(" USERS.BBS is locked whole by another program (a pack?): waiting up to 1 second. USERS.BBS "
                        "is locked whole by another program: the night stopped and nothing was changed. The board "
                        "is busy, try again later. "),
              std::string::npos)
        << night.output;
    EXPECT_FALSE(exists(bbs.file("USERS.BAK")));
    EXPECT_EQ(read_file(bbs.file("USERS.BBS")), original);
    EXPECT_EQ(read_file(bbs.file("veskaro.log")), OLD_LOG);
    EXPECT_FALSE(exists(bbs.file("prandel.jnl")));
}

}  // namespace
