#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "run/run.h"
#include "test_platform.h"
#include "transaction/journal.h"

namespace {

const std::string BANNER =
    "\n"
    "*******************************************************************************\n"
    "*                           Quillmoor Version 1.0                             *\n"
    "*         A prize draw among the users of this board, held every night        *\n"
    "*******************************************************************************\n";

const std::string USAGE_END =
    "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\nRefer to the Documentation for proper usage.\nTry 'prandel --help'.\n";
const std::string UNDO_USAGE_END =
    "\nUSAGE: PRANDEL --undo [--force] [--dry-run]\nRefer to the Documentation for proper usage.\nTry 'prandel --help'.\n";

int run(TestPlatform& platform, std::vector<const char*> args)
{
    args.insert(args.begin(), "prandel");
    return run_night(std::span<const char* const>(args.data(), args.size()), platform);
}

// A clock second whose low 16 bits are the seed: 1'638'400'000 is 25000
// times 65536. The generator's first value for a seed s is bits 16 to 30 of
// s * 214013 + 2531011: 38 for seed 0, 54 for 5, 58 for 6, 77 for 12.
constexpr std::time_t seeded(int seed)
{
    return 1'638'400'000 + seed;
}
constexpr std::time_t LUCKY_3_OF_5 = seeded(12);  // 77 % 5 + 1
constexpr std::time_t LUCKY_5_OF_5 = seeded(5);   // 54 % 5 + 1
constexpr std::time_t LUCKY_2_OF_3 = seeded(6);   // 58 % 3 + 1

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Night, CompletedNightInItsOrder)
{
    TestPlatform platform;
    platform.console = ConsoleInfo{true, 80, 25};
    platform.seconds = LUCKY_2_OF_3;
    platform.files["users.bbs"] = synthetic_users(3, 10, {{1, 20}});
    const Bytes before = platform.files["users.bbs"];

    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);

    const Call the_draw = {CALL_TEXT, "\r\nResetting last nights winner Sec Level.\r\n"
                                      "The prize level was taken back from 1 record.\r\n"
                                      "\r\nChecking to see if we have a winner today.\r\n"};
    const std::string copy = "prandel.~02";  // the test platform's second file
    const std::vector<Call> expected = {
        {CALL_CLOCK_SECONDS}, {CALL_CLOCK_LOCAL}, {CALL_CLOCK_LOCAL}, {CALL_CLEAR}, {CALL_COLOR, "12"},
        {CALL_TEXT, "\r\n"
                    "*******************************************************************************\r\n"
                    "*                           Quillmoor Version 1.0                             *\r\n"
                    "*         A prize draw among the users of this board, held every night        *\r\n"
                    "*******************************************************************************\r\n"},
        {CALL_COLOR, "11"},
        // Begin: the directory's user, room in its path for names of 8.3, the lock, a killed night's
        // leftovers, its journal.
        {CALL_OWNER}, {CALL_PATH_ROOM, "11"}, {CALL_LOCK}, {CALL_LIST},
        {CALL_OPEN, "prandel.jnl", FILE_READ_OWN}, {CALL_KIND, ROTATION_RECORD_NAME}, {CALL_KIND, BACKUP_LEAVING_NAME},
        // Last night's line, for a night already held today.
        {CALL_OPEN, "veskaro.log", FILE_READ},
        // The copy and the load under a shared lock, the copy checked to be the file as loaded.
        {CALL_TEXT, "\r\nMaking Backup of USERS.BBS ..."},
        {CALL_OPEN, "users.bbs", FILE_READ}, {CALL_LENGTH}, {CALL_LOCK_RANGE, "0+0 shared"},
        {CALL_CREATE_TEMP, BACKUP_COPY_PATTERN}, {CALL_TRUNCATE}, {CALL_TEXT, "\r\n"},
        {CALL_SHELL, "copy users.bbs " + copy}, {CALL_READ_AT, "0"}, {CALL_LENGTH}, {CALL_IDENTITY},
        {CALL_LENGTH}, {CALL_READ_AT, "0"}, {CALL_CLOSE}, {CALL_STAMP}, {CALL_SYNC},
        {CALL_TEXT, "\r\nRead 3 records from Users.bbs into memory.\r\n"},
        {CALL_OPEN, "veskaro.log", FILE_APPEND}, {CALL_LENGTH}, {CALL_IDENTITY},
        the_draw,
        // The records the night writes, locked before anything moves.
        {CALL_OPEN, "users.bbs", FILE_UPDATE},
        {CALL_TEXT, "\r\nWriting Updated USERS.BBS file to disk."},
        {CALL_LOCK_RANGE, "158+158 exclusive"}, {CALL_LOCK_RANGE, "316+158 exclusive"},
        // Only a night that nothing but a failure can stop moves the backups.
        // The rotation: the copy closed, known by its identity; every name looked at, and the renames
        // with the signals held.
        {CALL_MODIFIED, "users.bak"}, {CALL_IDENTITY}, {CALL_CLOSE}, {CALL_KIND, copy}, {CALL_KIND, "users.bak"},
        {CALL_KIND, "users.b01"}, {CALL_KIND, "users.b02"}, {CALL_KIND, "users.b03"}, {CALL_KIND, "users.b04"},
        {CALL_KIND, "users.b05"}, {CALL_KIND, "users.b06"}, {CALL_KIND, "users.b07"},
        {CALL_KIND, BACKUP_LEAVING_NAME}, {CALL_NAME_IDENTITY, copy},
        // Recorded on the disk before anything moves.
        {CALL_OPEN, ROTATION_RECORD_NAME, FILE_CREATE_NEW}, {CALL_WRITE}, {CALL_SYNC}, {CALL_CLOSE},
        {CALL_SYNC_DIRECTORY}, {CALL_HOLD_INTERRUPTS},
        {CALL_RENAME, copy + " users.bak"}, {CALL_NAME_IDENTITY, "users.bak"}, {CALL_RELEASE_INTERRUPTS},
        {CALL_SYNC_DIRECTORY},
        // The commit: checked, journalled, written, logged, ended.
        {CALL_OPEN, "prandel.jnl", FILE_CREATE_NEW}, {CALL_WRITE}, {CALL_SYNC}, {CALL_CLOSE}, {CALL_SYNC_DIRECTORY},
        {CALL_IDENTITY}, {CALL_NAMES_OPEN, "users.bbs"}, {CALL_READ_AT, "158"}, {CALL_READ_AT, "316"},
        {CALL_WRITE_AT, "290"}, {CALL_WRITE_AT, "448"}, {CALL_SYNC},
        {CALL_NAMES_OPEN, "veskaro.log"}, {CALL_WRITE}, {CALL_SYNC},
        {CALL_RENAME, "prandel.jnl prandel.und"}, {CALL_SYNC_DIRECTORY}, {CALL_CLOSE}, {CALL_CLOSE},
        // Landed: the rotation's record goes.
        {CALL_REMOVE, ROTATION_RECORD_NAME},
        // The night's line once it is in the log, on a row of its own.
        {CALL_TEXT, "\r\n03/05/00 09:05:07 User # 2 was the winner today.\r\n"
                    "To undo this night, run prandel --undo here.\r\n"},
        {CALL_COLOR_NORMAL}, {CALL_COLOR_NORMAL},
    };
    EXPECT_EQ(platform.calls, expected);
    EXPECT_EQ(platform.files["users.bak"], before);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 2), 20);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of("03/05/00 09:05:07 User # 2 was the winner today.\r\n"));
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
}

struct End {
    const char* name;
    std::vector<const char*> args;
    void (*setup)(TestPlatform&);
    int status;
    const char* last_text;
    bool users_changed;
};

// Every way a night on the fake platform ends, each with its status and the
// last text on the screen.
std::vector<End> every_end()
{
    return {
        {"no argument", {}, [](TestPlatform&) {}, EXIT_USAGE, "Try 'prandel --help'.\n", false},
        {"user file missing", {"10", "20"}, [](TestPlatform& p) { p.files.erase("users.bbs"); }, EXIT_STOPPED,
         "\nMaking Backup of USERS.BBS ...\nCan't open file users.bbs for reading.\n"
         "users.bbs in /srv/bbs: No such file or directory\n",
         false},
        {"user file read fails", {"10", "20"}, [](TestPlatform& p) { p.faults = {{CALL_READ_AT}}; }, EXIT_STOPPED,
         "\nError reading USERS.BBS file.\nusers.bbs: Input/output error\n", false},
        {"backup fails", {"10", "20"}, [](TestPlatform& p) { p.faults = {{CALL_CREATE_TEMP}}; },
         EXIT_STOPPED,
         "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\n"
         "changed.\n/srv/bbs: Input/output error\n",
         false},
        {"no interpreter", {"10", "20"}, [](TestPlatform& p) { p.shell_available = false; }, EXIT_STOPPED,
         "users.bbs: the command interpreter could not be started\n", false},
        {"a full disk", {"10", "20"},
         [](TestPlatform& p) {
             p.faults = {{CALL_SHELL}};
             p.free_bytes = 100;
         },
         EXIT_STOPPED,
         "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\n"
         "changed.\n/srv/bbs: the disk is full: there is no room for the copy\n",
         false},
        {"a directory whose path leaves no room for the night's names", {"10", "20"},
         [](TestPlatform& p) { p.name_room = 10; }, EXIT_STOPPED,
         "\nThis directory's path is too long for the night's files: the night stopped and\ntouched nothing.\n"
         "/srv/bbs: 260 characters, where the system takes at most 247\n",
         false},
        {"another night running", {"10", "20"}, [](TestPlatform& p) { p.lock = LOCK_BUSY; }, EXIT_STOPPED,
         "\nAnother night of prandel is running in this directory: this one stopped and\ntouched nothing.\n",
         false},
        {"the user file under two spellings", {"10", "20"}, [](TestPlatform& p) { p.spelt_twice = "users.bbs"; },
         EXIT_STOPPED,
         "\nusers.bbs is here under more than one spelling of its letters: the night cannot\n"
         "tell which one is meant, and stopped without touching anything. Remove or\n"
         "rename the one that is not the BBS's.\n",
         false},
        {"log cannot be opened", {"10", "20"}, [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); },
         EXIT_STOPPED, "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Permission denied\n", false},
        {"user file cannot be reopened", {"10", "20"},
         [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); }, EXIT_STOPPED,
         "Checking to see if we have a winner today.\n"
         "\nCan't open file USERS.BBS for writing\nusers.bbs: Permission denied\n",
         false},
        {"completed", {"10", "20"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "Checking to see if we have a winner today.\n"
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "To undo this night, run prandel --undo here.\n",
         true},
        {"no winner", {"10", "20"}, [](TestPlatform& p) { p.seconds = LUCKY_5_OF_5; }, EXIT_COMPLETED,
         "Checking to see if we have a winner today.\n"
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 No winner today. Lucky # was 5.\n"
         "To undo this night, run prandel --undo here.\n",
         true},
        {"third argument ignored", {"10", "20", "30"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "To undo this night, run prandel --undo here.\n", true},
        {"options end at a lone --", {"--", "10", "20", "--dry-run"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "To undo this night, run prandel --undo here.\n", true},
    };
}

TEST(Night, EveryEndWithItsStatusAndLastText)
{
    for (const End& end : every_end()) {
        TestPlatform platform;
        platform.directory = "/srv/bbs";
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        const Bytes before = platform.files["users.bbs"];
        end.setup(platform);

        EXPECT_EQ(run(platform, end.args), end.status) << end.name;
        const std::string& screen = platform.screen;
        EXPECT_EQ(screen.rfind(BANNER, 0), 0U) << end.name;
        EXPECT_TRUE(ends_with(screen, end.last_text)) << end.name << ": " << screen;
        EXPECT_EQ(platform.open_handles(), 0) << end.name;
        // A log line only for a night whose levels landed, and the screen shows
        // the line only then.
        EXPECT_EQ(platform.files.count("veskaro.log") != 0 && !platform.files["veskaro.log"].empty(), end.users_changed)
            << end.name;
        EXPECT_EQ(screen.find("03/05/00 09:05:07 ") != std::string::npos, end.users_changed) << end.name;
        if (platform.files.count("users.bbs") != 0) {
            EXPECT_EQ(platform.files["users.bbs"] != before, end.users_changed) << end.name;
        }
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << end.name;
        if (end.status == EXIT_USAGE) {
            EXPECT_EQ(platform.file_operations, 0) << end.name;
            EXPECT_EQ(platform.files.count("users.bak"), 0U) << end.name;
        }
    }
}

// A night whose draw gives the prize back to last night's winner changes
// no level: there is nothing for --undo to put back, and no hint of it.
TEST(Night, TheUndoHintFollowsOnlyANightThatChangedALevel)
{
    struct Case {
        const char* name;
        int last_winner;
        bool hint;
    };
    const Case cases[] = {
        {"a new winner", 1, true},
        {"last night's winner drawn again", 3, false},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{c.last_winner, 20}});
        ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        EXPECT_NE(platform.screen.find("User # 3 was the winner today."), std::string::npos) << c.name;
        EXPECT_EQ(platform.screen.find("To undo this night") != std::string::npos, c.hint)
            << c.name << ": " << platform.screen;
    }
}

// Below each failure's message, the file that failed as the directory
// spells it, and the system's reason.
TEST(Night, EachFailureNamesItsFileAndWhy)
{
    struct Case {
        Fault failing;
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {{CALL_OPEN, "users.bbs", 1, false, FILE_READ}, "\nCan't open file users.bbs for reading.\n",
         "users.bbs: Input/output error\n"},
        {{CALL_CREATE_TEMP, BACKUP_COPY_PATTERN},
         "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\nchanged.\n",
         "/srv/bbs: Input/output error\n"},  // the directory where the copy could not be made
        {{CALL_RENAME, "users.bak users.b01"},
         "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\nchanged.\n",
         "users.bak: Input/output error\n"},
        {{CALL_OPEN, "veskaro.log", 1, false, FILE_APPEND}, "\nError openning VESKARO.LOG file for writing.\n\n",
         "veskaro.log: Input/output error\n"},
        {{CALL_OPEN, "prandel.jnl", 1, false, FILE_CREATE_NEW},
         "\nCould not write the journal: nothing of the night was written.\n", "prandel.jnl: Input/output error\n"},
        {{CALL_WRITE_AT, "606"}, "\nError writing USERS.BBS file to disk.\n",
         "users.bbs: Input/output error\n"},  // record 3's level
        // The directory examined for its owner, and the lock.
        {{CALL_OWNER}, "\nCould not run as the user who owns this directory: the night stopped.\n",
         "/srv/bbs: Input/output error\n"},
        {{CALL_LOCK}, "\nCould not lock this directory for the night: the night stopped and touched\nnothing.\n",
         "/srv/bbs: Input/output error\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.directory = "/srv/bbs";
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["users.bak"] = bytes_of("last night's");
        platform.faults = {c.failing};
        const std::string name = call_text({c.failing.kind, c.failing.detail});
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED) << name;
        ASSERT_EQ(platform.failed_operations, 1) << name;
        const std::string both = std::string(c.message) + c.reason;
        EXPECT_NE(platform.screen.find(both), std::string::npos) << name << ": " << platform.screen;
        EXPECT_EQ(platform.screen.find("was the winner today."), std::string::npos) << name;  // never kept
    }
}

// The fault of the k-th call of kind after the call after, in a clean
// night's calls: the k-th such call of the night.
Fault nth_after(const std::vector<Call>& calls, const Call& after, CallKind kind, int k = 1)
{
    auto at = std::find(calls.begin(), calls.end(), after);
    for (int seen = 0; seen < k && at != calls.end(); ++seen)
        at = std::find_if(at + 1, calls.end(), [kind](const Call& call) { return call.kind == kind; });
    if (at == calls.end()) {
        ADD_FAILURE() << "no call " << k << " of its kind after " << call_text(after);
        return {kind, "", 0};  // fails nothing
    }
    return {kind, at->detail, static_cast<int>(std::count(calls.begin(), at + 1, *at))};
}

// A step that fails and then the close of its file failing too: the night
// shows the step's failure as its reason, not the close's that followed.
TEST(Night, OfTwoFailuresTheFirstIsTheReason)
{
    const auto set_up = [](TestPlatform& platform) {
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of("03/04/00 03:30:00 User # 1 was the winner today.\r\n");
    };
    TestPlatform clean;
    set_up(clean);
    ASSERT_EQ(run(clean, {"10", "20"}), EXIT_COMPLETED);
    const std::vector<Call>& calls = clean.calls;
    const Call journal{CALL_OPEN, "prandel.jnl", FILE_CREATE_NEW};
    const Call ended{CALL_RENAME, "prandel.jnl prandel.und"};
    struct Case {
        const char* name;
        std::vector<Fault> faults;  // the first, then the close after it
        const char* call;
        const char* file;
    };
    const Case cases[] = {
        {"the journal's write", {nth_after(calls, journal, CALL_WRITE), nth_after(calls, journal, CALL_CLOSE)},
         "file_write", "prandel.jnl"},
        {"the journal's sync", {nth_after(calls, journal, CALL_SYNC), nth_after(calls, journal, CALL_CLOSE)},
         "file_sync", "prandel.jnl"},
        {"a level's write", {nth_after(calls, journal, CALL_WRITE_AT), nth_after(calls, ended, CALL_CLOSE)},
         "file_write_at", "users.bbs"},
        {"the line's write",
         {nth_after(calls, Call{CALL_NAMES_OPEN, "veskaro.log"}, CALL_WRITE), nth_after(calls, ended, CALL_CLOSE, 2)},
         "file_write", "veskaro.log"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        set_up(platform);
        const Files before = platform.files;
        platform.faults = c.faults;
        FailureReason shown;
        const char* const args[] = {"prandel", "10", "20"};
        EXPECT_EQ(run_night(args, platform, shown), EXIT_STOPPED) << c.name;
        EXPECT_EQ(platform.failed_operations, 2) << c.name << ": " << platform.screen;
        EXPECT_STREQ(shown.call, c.call) << c.name << ": " << platform.screen;
        EXPECT_STREQ(shown.name, c.file) << c.name;
        EXPECT_EQ(platform.files["users.bbs"], before.at("users.bbs")) << c.name;
        EXPECT_EQ(platform.files["veskaro.log"], before.at("veskaro.log")) << c.name;
    }
}

TEST(Night, ColourLeftByEachEndBeforeTheTerminalIsRestored)
{
    struct Case {
        const char* name;
        void (*setup)(TestPlatform&);
        Call colour;
    };
    const Case cases[] = {
        {"read-failure end", [](TestPlatform& p) { p.files.erase("users.bbs"); }, {CALL_COLOR, "28"}},
        {"backup-failure end", [](TestPlatform& p) { p.shell_available = false; }, {CALL_COLOR, "28"}},
        {"log-failure end", [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); },
         {CALL_COLOR, "11"}},
        {"write-failure end", [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); },
         {CALL_COLOR, "11"}},
        {"completed run", [](TestPlatform&) {}, {CALL_COLOR_NORMAL}},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.files["users.bbs"] = synthetic_users(5, 10);
        c.setup(platform);
        (void)run(platform, {"10", "20"});
        Call last_colour;
        for (std::size_t i = 0; i + 1 < platform.calls.size(); ++i) {
            if (platform.calls[i].kind == CALL_COLOR || platform.calls[i].kind == CALL_COLOR_NORMAL)
                last_colour = platform.calls[i];
        }
        EXPECT_EQ(last_colour, c.colour) << c.name;
        EXPECT_EQ(platform.calls.back(), Call{CALL_COLOR_NORMAL}) << c.name;  // the terminal's own, at the very end
    }
}

TEST(Night, UserFileWithoutAWholeRecordIsRefusedBeforeTheBackup)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{157}}) {
        TestPlatform platform;
        platform.files["users.bbs"] = Bytes(size, 7);
        platform.files["users.bak"] = bytes_of("the last good backup");
        const Files before = platform.files;
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED) << size;
        EXPECT_EQ(platform.files, before) << size;
        EXPECT_TRUE(ends_with(platform.screen,
                              "\nusers.bbs holds no whole record: the night stopped, and users.bak is kept as it\n"
                              "was.\n"))
            << platform.screen;
    }
}

// A night already run today is known by the log's last line, whatever
// its winner's number and the Ctrl-Zs after it: a second night ends there
// with nothing changed and status 0, unless --again asks for it.
TEST(Night, ANightAlreadyRunTodayIsKnownByTheLogsLastLine)
{
    struct Case {
        const char* name;
        const char* line;  // the log's last, of this morning
        int at_prize;      // the last winner, who holds the prize level
        const char* shown;
    };
    const Case cases[] = {
        {"two digits", "03/05/00 08:00:00 User # 47 was the winner today.\r\n\x1a", 47, "User # 47 was the winner."},
        {"three digits", "03/05/00 08:00:00 User # 123 was the winner today.\r\n\x1a\x1a", 123,
         "User # 123 was the winner."},
        {"no winner", "03/05/00 08:00:00 No winner today. Lucky # was 250.\r\n\x1a", 5, "No winner today. Lucky # was 250."},
    };
    for (const Case& c : cases) {
        for (const bool again : {false, true}) {
            const std::string where = std::string(c.name) + (again ? ", --again" : "");
            TestPlatform platform;
            platform.seconds = LUCKY_3_OF_5;  // 77 % 300 + 1: user 78 wins
            platform.files["users.bbs"] = synthetic_users(300, 10, {{c.at_prize, 20}});
            platform.files["veskaro.log"] = bytes_of("03/04/00 08:00:00 User # 5 was the winner today.\r\n" +
                                                     std::string(c.line));
            const Files before = platform.files;
            if (!again) {
                EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << where;
                EXPECT_EQ(platform.files, before) << where;
                std::string said = platform.screen;  // laid out to the console's width: the rows as one
                std::replace(said.begin(), said.end(), '\n', ' ');
                EXPECT_NE(said.find(" A night already ran today at 08:00:00: " + std::string(c.shown) +
                                    " Nothing was changed; to run a second night today, give --again. "),
                          std::string::npos)
                    << where << ": " << platform.screen;
                EXPECT_EQ(run(platform, {"--dry-run", "10", "20"}), EXIT_COMPLETED) << where;
                EXPECT_EQ(platform.files, before) << where;
                EXPECT_EQ(platform.screen.find("The draw depends on the second"), std::string::npos) << where;
                continue;
            }
            EXPECT_EQ(run(platform, {"10", "20", "--again"}), EXIT_COMPLETED) << where << ": " << platform.screen;
            EXPECT_EQ(level_at(platform.files["users.bbs"], c.at_prize), 10) << where;
            EXPECT_EQ(level_at(platform.files["users.bbs"], 78), 20) << where;
        }
    }
}

TEST(Night, SameSecondModuloSixteenBitsGivesTheSameDraw)
{
    std::vector<Bytes> logs;
    for (const std::time_t second : {std::time_t{1'700'000'000}, std::time_t{1'700'000'000 + 65536}}) {
        TestPlatform platform;
        platform.seconds = second;
        platform.files["users.bbs"] = synthetic_users(250, 10);
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
        logs.push_back(platform.files["veskaro.log"]);
    }
    EXPECT_EQ(logs[0], logs[1]);
}

TEST(Night, UsageErrorsSayWhatIsWrongAndTouchNoFile)
{
    struct Case {
        std::vector<const char*> args;
        const char* complaint;
    };
    const Case cases[] = {
        {{}, "OLDSECLVL and NEWSECLVL are missing.\n"},
        {{"10"}, "NEWSECLVL is missing.\n"},
        {{"--dry-run", "10"}, "NEWSECLVL is missing.\n"},
        {{"10", "20", "/dry-run"}, "Unknown option \"/dry-run\": did you mean --dry-run?\n"},
        {{"-n", "10", "20"}, "Unknown option \"-n\".\n"},
        {{"10", "20", "\xE2\x80\x94" "dry-run"},
         "\"\xE2\x80\x94" "dry-run\" looks like an option typed with a dash that is not -.\nDid you mean --dry-run?\n"},
        {{"--undo", "10", "20"}, "--undo takes no levels, but \"10\" was given.\n"},
        {{"help", "me"}, "OLDSECLVL \"help\" is not a number.\n"},
        {{"10", "twenty"}, "NEWSECLVL \"twenty\" is not a number.\n"},
        {{"", "20"}, "OLDSECLVL \"\" is not a number.\n"},
        {{"10", "--5"}, "Unknown option \"--5\".\n"},
        {{"--", "10", "--5"}, "NEWSECLVL \"--5\" is not a number.\n"},
        {{"--", "--help", "20"}, "OLDSECLVL \"--help\" is not a number.\n"},
        {{"10", "20", "--dry-rn"}, "Unknown option \"--dry-rn\": did you mean --dry-run?\n"},
        {{"--dry-run=yes", "10", "20"}, "Unknown option \"--dry-run=yes\".\n"},
        {{"--", "10"}, "NEWSECLVL is missing.\n"},
        // A typo is never a level.
        {{"1O", "20"}, "OLDSECLVL \"1O\" is not a number.\n"},
        {{"10", "2O"}, "NEWSECLVL \"2O\" is not a number.\n"},
        {{"0x1F", "20"}, "OLDSECLVL \"0x1F\" is not a number.\n"},
        {{"10abc", "20"}, "OLDSECLVL \"10abc\" is not a number.\n"},
        {{"70000", "20"}, "OLDSECLVL \"70000\" is not a level: levels go from -32768 to 65535.\n"},
        {{"10", "-32769"}, "NEWSECLVL \"-32769\" is not a level: levels go from -32768 to 65535.\n"},
        {{"+-5", "20"}, "OLDSECLVL \"+-5\" is not a number.\n"},
        {{"10", "\x1b[2J"}, "NEWSECLVL \"\\x1B[2J\" is not a number.\n"},
        {{"10", "a123456789012345678901234567890123456789xyz"},
         "NEWSECLVL \"a123456789012345678901234567890123456789...\" is not a number.\n"},
        {{"10", "10"}, "OLDSECLVL \"10\" and NEWSECLVL \"10\" are the same level.\n"},
        {{"65535", "-1"}, "OLDSECLVL \"65535\" and NEWSECLVL \"-1\" are the same level.\n"},
        {{"--dry-run", "20", "20"}, "OLDSECLVL \"20\" and NEWSECLVL \"20\" are the same level.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        const Files before = platform.files;
        EXPECT_EQ(run(platform, c.args), EXIT_USAGE) << c.complaint;
        std::string expected = BANNER + "\n\nImproper Syntax!\n";
        expected += c.complaint;
        expected += !c.args.empty() && std::string_view(c.args[0]) == "--undo" ? UNDO_USAGE_END : USAGE_END;
        EXPECT_EQ(platform.screen, expected);
        EXPECT_EQ(platform.file_operations, 0) << c.complaint;
        EXPECT_EQ(platform.files, before) << c.complaint;
    }
    // Beside them, blanks after the digits, and the ends of the range.
    for (const std::vector<const char*>& args :
         std::vector<std::vector<const char*>>{{"10 ", "20\t"}, {"10", "65535"}, {"10", "-32768"}}) {
        TestPlatform platform;
        platform.files["users.bbs"] = synthetic_users(5, 10);
        EXPECT_EQ(run(platform, args), EXIT_COMPLETED) << args[0] << ' ' << args[1];
    }
    // A - before a digit is a level's sign, not an option.
    TestPlatform negative;
    negative.seconds = LUCKY_2_OF_3;
    negative.files["users.bbs"] = synthetic_users(3, -5, {{1, 20}});
    EXPECT_EQ(run(negative, {"-5", "20"}), EXIT_COMPLETED) << negative.screen;
    EXPECT_EQ(level_at(negative.files["users.bbs"], 1), -5);
    EXPECT_EQ(level_at(negative.files["users.bbs"], 2), 20);
}

// Levels no night can have been meant with stop it before it writes
// anything, unless --force says they are meant; the dry run says the same.
// Only the records the draw can reach (all but the first) count.
TEST(Night, LevelsThatCannotBeMeantStopTheNightUnlessForced)
{
    const std::string force = "The night stopped and changed no level; to run it as it is, give --force.\n";
    const std::string swapped = "\n298 records hold level 10, the prize level NEWSECLVL,\n"
                                "and 1 holds level 20, OLDSECLVL: are the levels swapped?\n"
                                "A night normally takes the prize back from one record: last night's winner.\n" +
                                force;
    const std::string swapped_to_0 = "\n19 records hold level 0, the prize level NEWSECLVL,\n"
                                     "and 1 holds level 10, OLDSECLVL: are the levels swapped?\n"
                                     "A night normally takes the prize back from one record: last night's winner.\n" +
                                     force;
    const std::string no_one = "\nNo record the draw can reach holds level 100, OLDSECLVL: no one could win, and\n"
                               "last night's winner would be given level 100. Last night's winner keeps the\n"
                               "prize until a night runs.\n" +
                               force;
    const std::string changed = "\nLast night ran with 10 20, tonight with 10 200. If the prize level changed, run\n"
                                "once by hand: prandel --force 10 200 (User # 7 holds 20 and keeps it until you\n"
                                "give it 10).\n" +
                                force;
    const std::string yesterday = "03/04/00 03:30:00 User # 7 was the winner today.\r\n";
    const std::string its_record = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night "
                                   "puts them back\nnight 03/04/00 03:30:00 10 20\n";
    const std::string an_older_record = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night "
                                        "puts them back\nnight 03/03/00 03:30:00 10 20\n";
    const std::string one_more = "\n6 records hold level 40, the prize level NEWSECLVL,\n"
                                 "and 5 hold level 30, OLDSECLVL: are the levels swapped?\n"
                                 "A night normally takes the prize back from one record: last night's winner.\n" +
                                 force;
    const std::string yesterday_123 = "03/04/00 03:30:00 User # 123 was the winner today.\r\n\x1a";
    const std::string changed_123 = "\nLast night ran with 10 20, tonight with 10 200. If the prize level changed, run\n"
                                    "once by hand: prandel --force 10 200 (User # 123 holds 20 and keeps it until\n"
                                    "you give it 10).\n" +
                                    force;
    struct Case {
        const char* name;
        std::vector<const char*> args;
        Bytes users;
        const char* log;     // last night's, or none
        const char* record;  // prandel.und, or none
        int status;
        std::string stop;  // the refusal, when the night stops
    };
    const Bytes board = synthetic_users(300, 10, {{7, 20}});
    const Case cases[] = {
        {"swapped", {"20", "10"}, board, nullptr, nullptr, EXIT_STOPPED, swapped},
        {"swapped, a dry run", {"--dry-run", "20", "10"}, board, nullptr, nullptr, EXIT_STOPPED, swapped},
        {"swapped, forced", {"20", "10", "--force"}, board, nullptr, nullptr, EXIT_COMPLETED, ""},
        {"swapped, a forced dry run", {"--force", "--dry-run", "20", "10"}, board, nullptr, nullptr, EXIT_COMPLETED, ""},
        // Level 0 is never taken back, but a board at 0 given as the prize is swapped all the same.
        {"swapped, the prize 0", {"10", "0"}, synthetic_users(21, 0, {{7, 10}}), nullptr, nullptr, EXIT_STOPPED,
         swapped_to_0},
        {"no one holds OLDSECLVL", {"100", "20"}, synthetic_users(300, 10), yesterday.c_str(), nullptr, EXIT_STOPPED,
         no_one},
        {"no one holds OLDSECLVL, forced", {"100", "20", "--force"}, synthetic_users(300, 10), yesterday.c_str(),
         nullptr, EXIT_COMPLETED, ""},
        // The reset gives last night's winner OLDSECLVL back: it can win again.
        {"a board of two, its one user last night's winner", {"10", "20"}, synthetic_users(2, 10, {{1, 20}}),
         yesterday.c_str(), nullptr, EXIT_COMPLETED, ""},
        {"its only ordinary user last night's winner", {"10", "20"},
         synthetic_users(4, 50, {{0, 99}, {1, 20}}), yesterday.c_str(), nullptr, EXIT_COMPLETED, ""},
        {"the prize level changed", {"10", "200"}, board, yesterday.c_str(), its_record.c_str(), EXIT_STOPPED, changed},
        {"the prize level changed, forced", {"10", "200", "--force"}, board, yesterday.c_str(), its_record.c_str(),
         EXIT_COMPLETED, ""},
        {"the levels of last night", {"10", "20"}, board, yesterday.c_str(), its_record.c_str(), EXIT_COMPLETED, ""},
        // A record of another night than the log's last says nothing of it.
        {"a record of an older night", {"10", "200"}, board, yesterday.c_str(), an_older_record.c_str(),
         EXIT_COMPLETED, ""},
        {"a first night with a new prize level", {"10", "200"}, board, nullptr, nullptr, EXIT_COMPLETED, ""},
        // A sysop's edit, or a pack that moved another user into the place: said, never a stop.
        {"last night's winner at a third level", {"10", "20"}, synthetic_users(300, 10, {{7, 30}}), yesterday.c_str(),
         its_record.c_str(), EXIT_COMPLETED, ""},
        // The swap's boundary: one reachable record more at the prize level stops the night, as many do not.
        {"one more at the prize level", {"30", "40"},
         synthetic_users(300, 10,
                         {{1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 40}, {7, 40}, {8, 40}, {9, 40}, {10, 40},
                          {11, 40}}),
         nullptr, nullptr, EXIT_STOPPED, one_more},
        {"as many at each, the first record at the prize level too", {"30", "40"},
         synthetic_users(300, 10,
                         {{0, 40}, {1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 30}, {7, 40}, {8, 40}, {9, 40},
                          {10, 40}, {11, 40}, {12, 40}}),
         nullptr, nullptr, EXIT_COMPLETED, ""},
        {"the prize level changed, last night's winner of three digits", {"10", "200"},
         synthetic_users(300, 10, {{123, 20}}), yesterday_123.c_str(), its_record.c_str(), EXIT_STOPPED, changed_123},
        // A stale write-back of last night's winner, a level the sysop set: all given OLDSECLVL, and named.
        {"two records at the prize level", {"10", "20"}, synthetic_users(300, 10, {{7, 20}, {9, 20}}),
         yesterday.c_str(), nullptr, EXIT_COMPLETED, ""},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = c.users;
        if (c.log != nullptr)
            platform.files["veskaro.log"] = bytes_of(c.log);
        if (c.record != nullptr)
            platform.files["prandel.und"] = bytes_of(c.record);
        const Files before = platform.files;
        EXPECT_EQ(run(platform, c.args), c.status) << c.name << ": " << platform.screen;
        const bool stopped = c.status == EXIT_STOPPED;
        const bool dry = std::find(c.args.begin(), c.args.end(), std::string_view("--dry-run")) != c.args.end();
        std::string screen = platform.screen;
        screen.erase(std::remove(screen.begin(), screen.end(), '\r'), screen.end());
        if (stopped) {
            std::string dry_stop = c.stop;
            const std::string night_stopped = "The night stopped and changed no level;";
            dry_stop.replace(dry_stop.find(night_stopped), night_stopped.size(), "A night now would stop and change no level;");
            dry_stop += "A night now would stop there too, with status 1.\n\nA dry run: nothing was written.\n";
            EXPECT_TRUE(ends_with(screen, dry ? dry_stop : c.stop))
                << c.name << ": " << screen;
            const auto alarm = std::find(platform.calls.begin(), platform.calls.end(), Call{CALL_COLOR, "28"});
            EXPECT_NE(alarm, platform.calls.end()) << c.name;
        }
        EXPECT_EQ(platform.files == before, stopped || dry) << c.name;  // the backups too
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
    // The two at the prize level both get the ordinary level back, and the screen names them.
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(300, 10, {{7, 20}, {9, 20}});
    ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 7), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 9), 10);
    EXPECT_NE(platform.screen.find("User # 7 holds 20 and gets 10 back.\nUser # 9 holds 20 and gets 10 back."),
              std::string::npos)
        << platform.screen;
}

// What the night says of last night's levels, where it cannot compare them
// and where last night's winner holds a third level; neither stops it.
TEST(Night, LastNightsLevelsUnknownOrItsWinnerElsewhereAreSaid)
{
    const std::string yesterday = "03/04/00 03:30:00 User # 7 was the winner today.\r\n";
    struct Case {
        const char* name;
        Bytes users;
        const char* record;
        std::string said;  // "" where nothing of the kind is said
    };
    const std::string unknown = "\nThe levels the last night in veskaro.log ran with are not known (prandel.und\n"
                                "does not name that night): tonight's could not be compared with them.\n";
    const std::string its_record = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night "
                                   "puts them back\nnight 03/04/00 03:30:00 10 20\n";
    const Case cases[] = {
        {"no record", synthetic_users(300, 10, {{7, 20}}), nullptr, unknown},
        {"its record", synthetic_users(300, 10, {{7, 20}}), its_record.c_str(), ""},
        {"its winner at 30", synthetic_users(300, 10, {{7, 30}}), its_record.c_str(),
         "\nLast night's winner, User # 7, holds 30, neither 10 nor 20: it keeps level 30.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = c.users;
        platform.files["veskaro.log"] = bytes_of(yesterday);
        if (c.record != nullptr)
            platform.files["prandel.und"] = bytes_of(c.record);
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        std::string screen = platform.screen;
        screen.erase(std::remove(screen.begin(), screen.end(), '\r'), screen.end());
        if (!c.said.empty()) {
            EXPECT_NE(screen.find(c.said), std::string::npos) << c.name << ": " << screen;
        }
        EXPECT_EQ(screen.find("not known") != std::string::npos, c.said == unknown) << c.name << ": " << screen;
        EXPECT_EQ(screen.find("keeps level") != std::string::npos, c.said.find("keeps level") != std::string::npos)
            << c.name << ": " << screen;
    }
}

// A node that kept a record over last night writes it back: the next night
// finds the record it wrote, its user the same by its bytes, back at the
// level the night found it at, and says so before its reset, without a
// stop. A record whose bytes changed too is not guessed at.
TEST(Night, LastNightsLevelsThatDidNotStickAreSaid)
{
    const std::string lost = "Last night's winner, User # 3, holds 10 again, the level it had before it won: a "
                             "node may have written an older copy of its record back over the night's, and it has "
                             "lost the prize.";
    const std::string again_alone = "User # 1 holds the prize level 20 again, which last night took back: a node may "
                                    "have written an older copy of its record back over the night's.";
    const std::string again_beside = "User # 1 holds the prize level 20 again, which last night took back, and so does "
                                     "last night's winner, User # 3: a node may have written an older copy of its "
                                     "record back over the night's.";
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> written_back;  // records back at a level
        bool logged_in;                                 // the winner's record rewritten too
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"nothing", {}, false, {}},
        {"the winner's old copy", {{3, 10}}, false, {lost}},
        {"last night's winner's old copy", {{1, 20}}, false, {again_beside}},
        {"both old copies", {{1, 20}, {3, 10}}, false, {lost, again_alone}},
        {"the winner back at 10, its record rewritten", {{3, 10}}, true, {}},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of("03/04/00 03:30:00 User # 1 was the winner today.\r\n");
        ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
        Bytes& users = platform.files["users.bbs"];
        ASSERT_EQ(level_at(users, 3), 20);
        for (const auto& [record, level] : c.written_back)
            users[static_cast<std::size_t>(record) * USER_RECORD_SIZE + SECLVL_OFFSET] = static_cast<unsigned char>(level);
        if (c.logged_in)
            users[3 * USER_RECORD_SIZE + 20] ^= 0x5A;
        platform.screen.clear();
        EXPECT_EQ(run(platform, {"--again", "10", "20"}), EXIT_COMPLETED) << c.name << ": " << platform.screen;
        std::string screen = platform.screen;
        std::replace(screen.begin(), screen.end(), '\n', ' ');
        const std::size_t reset = screen.find("Resetting last nights winner");
        for (const std::string& line : c.said)
            EXPECT_LT(screen.find(line), reset) << c.name << ": " << platform.screen;
        EXPECT_EQ(screen.find("older copy") == std::string::npos, c.said.empty()) << c.name << ": " << platform.screen;
    }
}

// The BBS at work between the load and the write-back: a user logging in
// rewrites a record the night does not change, an operator edits another's
// level, and a user is appended. All of it survives the night.
TEST(Night, WhatTheBbsWritesMeanwhileSurvives)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    Bytes bbs_wrote;
    platform.on_open = [&](TestPlatform& p, const std::string& name, FileMode mode) {
        if (name != "users.bbs" || mode != FILE_UPDATE)
            return;
        Bytes& file = p.files["users.bbs"];
        file[4 * 158 + 10] = 'Z';  // record 4, its own data
        file[4 * 158 + 132] = 55;  // record 4, its level
        const Bytes more = synthetic_users(1, 10);
        file.insert(file.end(), more.begin(), more.end());
        bbs_wrote = file;
    };
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED);
    Bytes expected = bbs_wrote;
    expected[1 * 158 + 132] = 10;  // last night's winner, back to 10
    expected[3 * 158 + 132] = 20;  // tonight's
    EXPECT_EQ(platform.files["users.bbs"], expected);
}

// What the BBS did meanwhile touches a record the night changes, or is a
// new file: nothing of the night is written, and the log gets no line.
TEST(Night, UserFileChangedMeanwhileGetsNothingOfTheNight)
{
    struct Case {
        const char* name;
        void (*meanwhile)(TestPlatform&);
        const char* which;  // the line that names the user whose record changed, or "" for a new file
    };
    const Case cases[] = {
        {"last night's winner's level edited", [](TestPlatform& p) { p.files["users.bbs"][1 * 158 + 132] = 90; },
         "User # 1's record is no longer as the night loaded it.\n"},
        {"packed: record 0 deleted, a new file renamed into place", [](TestPlatform& p) {
             Bytes packed(p.files["users.bbs"].begin() + 158, p.files["users.bbs"].end());
             p.files["packed"] = packed;
             (void)p.rename_over("packed", "users.bbs");
         }, ""},
        {"shortened", [](TestPlatform& p) { p.files["users.bbs"].resize(std::size_t{3} * 158); },
         "User # 3's record is no longer as the night loaded it.\n"},
        {"packed in place: record 0 deleted, the others moved up at the same levels", [](TestPlatform& p) {
             Bytes& file = p.files["users.bbs"];
             file.erase(file.begin(), file.begin() + 158);
             file[0 * 158 + 132] = 20;  // last night's winner, now first, still holds the prize
             file[2 * 158 + 132] = 10;
         }, "User # 1's record is no longer as the night loaded it.\n"},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        Bytes bbs_wrote;
        platform.on_open = [&](TestPlatform& p, const std::string& name, FileMode mode) {
            if (name == "users.bbs" && mode == FILE_UPDATE && bbs_wrote.empty()) {
                c.meanwhile(p);
                bbs_wrote = p.files["users.bbs"];
            }
        };
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED) << c.name;
        EXPECT_EQ(platform.files["users.bbs"], bbs_wrote) << c.name;
        EXPECT_TRUE(platform.files["veskaro.log"].empty()) << c.name;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.name;
        EXPECT_TRUE(ends_with(platform.screen, "\nWriting Updated USERS.BBS file to disk."
                                               "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n" +
                                                   std::string(c.which)))
            << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

// Tonight's winner is user 3; while the night writes its journal, the
// operator gives that user level 50.
void the_operator_sets_the_winners_level_meanwhile(TestPlatform& platform)
{
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    platform.on_open = [](TestPlatform& p, const std::string& name, FileMode mode) {
        if (name == "prandel.jnl" && mode == FILE_CREATE_NEW)
            p.files["users.bbs"][3 * 158 + 132] = 50;
    };
}

// The user file changed while the night ran, and the journal cannot be
// removed: the message says the journal is kept, and the next night, which
// finds nothing of this one written, removes it and runs.
TEST(Night, UserFileChangedAndTheJournalKeptForTheNextNight)
{
    TestPlatform platform;
    the_operator_sets_the_winners_level_meanwhile(platform);
    platform.faults = {{CALL_REMOVE, "prandel.jnl"}};
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED);
    EXPECT_EQ(platform.failed_operations, 1);
    EXPECT_TRUE(ends_with(platform.screen, "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n"
                                           "User # 3's record is no longer as the night loaded it.\n"
                                           "prandel.jnl is kept; the next night removes it.\n"))
        << platform.screen;
    EXPECT_EQ(platform.files.count("prandel.jnl"), 1U);
    const Bytes changed = platform.files["users.bbs"];

    TestPlatform next;
    next.start_from(platform.disk);
    next.seconds = LUCKY_3_OF_5;
    next.on_open = nullptr;
    EXPECT_EQ(run(next, {"10", "20"}), EXIT_COMPLETED) << next.screen;
    EXPECT_EQ(next.files.count("prandel.jnl"), 0U);
    EXPECT_EQ(next.files["users.bak"], changed);  // nothing put back: the night had written nothing
}

// The BBS writes the level of tonight's winner while the night writes its
// journal: the check comes after the journal, right before the levels.
TEST(Night, ALevelWrittenWhileTheJournalIsWrittenIsNotOverwritten)
{
    TestPlatform platform;
    the_operator_sets_the_winners_level_meanwhile(platform);
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 50);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 20);
    EXPECT_TRUE(platform.files["veskaro.log"].empty());
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_TRUE(ends_with(platform.screen, "\nUSERS.BBS changed while the night ran: nothing of the night was written.\n"
                                           "User # 3's record is no longer as the night loaded it.\n"));
}

// The journal a night left when it was killed between its two level
// writes on synthetic_users(5, 10, {{1, 20}}): user 1 back to 10 already,
// user 4 not yet raised to 20 (or raised: the put-back is the same).
Bytes journal_of_a_killed_night(TestPlatform& platform)
{
    return journal_for_night(platform, "old\r\n", 0, "03/04/00 09:05:07 User # 4 was the winner today.\r\n",
                             {{1, 20, 10}, {4, 10, 20}}, "03/04/00 09:05:07 10 20");
}

// Killed between its two level writes, last night left its journal: this
// night starts from the levels that night loaded, and backs those up.
TEST(Night, NightAfterAKilledOneStartsFromWhatThatOneLoaded)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    const Bytes loaded_last_night = synthetic_users(5, 10, {{1, 20}});
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 10}, {4, 10}});  // 1 reset, 4 not yet raised
    platform.files["veskaro.log"] = bytes_of("old\r\n");
    platform.files["prandel.jnl"] = journal_of_a_killed_night(platform);
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files["users.bak"], loaded_last_night);
    EXPECT_EQ(platform.files.count("prandel.jnl"), 0U);
    EXPECT_NE(platform.screen.find(BANNER + "\nThe last night was stopped before it finished: its levels are put back "
                                            "(it had\nappended no line to veskaro.log, or not to the one here).\n"
                                            "It was the night of 03/04/00 09:05:07. User # 1 holds 20 again.\n"
                                            "\nMaking Backup of USERS.BBS ..."),
              std::string::npos)
        << platform.screen;
    EXPECT_EQ(level_at(platform.files["users.bbs"], 1), 10);
    EXPECT_EQ(level_at(platform.files["users.bbs"], 3), 20);
    EXPECT_EQ(platform.files["veskaro.log"], bytes_of("old\r\n03/05/00 09:05:07 User # 3 was the winner today.\r\n"));
}

// Each night's backup moves the older ones down a generation; a night whose
// copy fails moves none.
TEST(Night, AWeekOfBackupsOneGenerationANight)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    std::vector<Bytes> nights;  // the user file as each night found it
    for (int night = 0; night < 10; ++night) {
        Bytes users = synthetic_users(5, 10);
        users[2 * 158 + 7] = static_cast<unsigned char>('A' + night);  // each night's file differs
        platform.files["users.bbs"] = users;
        nights.push_back(users);
        platform.local_readings = {LocalTime{2000, 3, 5 + night, 9, 5, 7}};  // one night a day
        ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << night;
    }
    EXPECT_EQ(platform.files["users.bak"], nights[9]);
    for (int generation = 1; generation <= 7; ++generation) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "users.b%02d", generation);
        EXPECT_EQ(platform.files[name], nights[static_cast<std::size_t>(9 - generation)]) << name;
    }
    EXPECT_EQ(platform.files.count("users.b08"), 0U);

    const Files before = platform.files;
    platform.files["users.bbs"][7] = 'Q';
    platform.copy_does_nothing = true;
    platform.local_readings = {LocalTime{2000, 3, 15, 9, 5, 7}};
    EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED);
    platform.files["users.bbs"] = before.at("users.bbs");
    EXPECT_EQ(platform.files, before);
}

// Every name the night works on, its passing ones among them, fits in the
// room it asks the directory's path for: 8.3 names of at most 11
// characters. A first night of a day with a week of backups, then its undo.
TEST(Night, EveryNameTheNightWorksOnFitsTheRoomItAsksFor)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
    platform.files["users.bak"] = bytes_of("last night");
    for (const char* generation : BACKUP_GENERATIONS)
        platform.files[generation] = bytes_of(generation);
    platform.settle();
    ASSERT_EQ(run(platform, {"10", "20"}), EXIT_COMPLETED) << platform.screen;
    ASSERT_EQ(run(platform, {"--undo"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.room_asked, 11U);
    const std::vector<CallKind> named = {CALL_OPEN,   CALL_CREATE_TEMP, CALL_NAMES_OPEN, CALL_NAME_IDENTITY, CALL_RENAME,
                                         CALL_REMOVE, CALL_MODIFIED,    CALL_KIND};
    std::vector<std::string> names;
    for (const Call& call : platform.calls) {
        if (std::find(named.begin(), named.end(), call.kind) == named.end())
            continue;
        for (std::size_t start = 0; start < call.detail.size();) {
            const std::size_t end = std::min(call.detail.find(' ', start), call.detail.size());
            names.push_back(call.detail.substr(start, end - start));
            start = end + 1;
        }
    }
    EXPECT_NE(std::find(names.begin(), names.end(), BACKUP_LEAVING_NAME), names.end());  // the week's oldest went
    for (const std::string& name : names)
        EXPECT_LE(name.size(), platform.room_asked) << name;
}

// A dry run is not a night: at every end it says what a night now would
// do, never that it stopped or changed nothing as a night does.
TEST(Night, ADryRunSpeaksOfANightInTheConditionalAtEveryEnd)
{
    for (const End& end : every_end()) {
        // A usage error is no night; after a lone -- a --dry-run is no option.
        if (end.status == EXIT_USAGE || std::find(end.args.begin(), end.args.end(), std::string_view("--")) != end.args.end())
            continue;
        TestPlatform platform;
        platform.directory = "/srv/bbs";
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        end.setup(platform);
        std::vector<const char*> args = end.args;
        args.push_back("--dry-run");
        (void)run(platform, args);
        for (const char* past : {"the night stopped", "this one stopped", "nothing was changed", "was the winner today.\nTo undo",
                                 "Writing Updated", "Making Backup", "was taken back"})
            EXPECT_EQ(platform.screen.find(past), std::string::npos) << end.name << ": " << platform.screen;
    }
}

// A night that does not land, whatever stops it, leaves users.bak and every
// generation with the bytes and names they had: the undo copy of the night
// before is never lost to a refused one, on the day of that night or the next.
TEST(Night, ANightThatDoesNotLandKeepsEveryBackup)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        int day;  // of March 2000; the night before ran on the 5th
        void (*setup)(TestPlatform&);
        int status;
    };
    const Case cases[] = {
        {"a usage error", {"10"}, 6, [](TestPlatform&) {}, EXIT_USAGE},
        {"a second night the same day", {"10", "20"}, 5, [](TestPlatform&) {}, EXIT_COMPLETED},
        {"a second night the same day, --force given", {"10", "20", "--force"}, 5, [](TestPlatform&) {}, EXIT_COMPLETED},
        {"levels swapped", {"20", "10"}, 6, [](TestPlatform&) {}, EXIT_STOPPED},
        {"a read-only USERS.BBS", {"10", "20"}, 6,
         [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); }, EXIT_STOPPED},
        {"an unwritable veskaro.log", {"10", "20"}, 6,
         [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); }, EXIT_STOPPED},
        {"the journal cannot be made", {"10", "20"}, 6, [](TestPlatform& p) { p.faults = {{CALL_OPEN, "prandel.jnl"}}; },
         EXIT_STOPPED},
        {"a level write fails", {"10", "20"}, 6, [](TestPlatform& p) { p.faults = {{CALL_WRITE_AT}}; }, EXIT_STOPPED},
        {"the log line fails", {"10", "20"}, 6, [](TestPlatform& p) { p.faults = {{CALL_WRITE, "", 2}}; },
         EXIT_STOPPED},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.local_readings = {LocalTime{2000, 3, c.day, 10, 0, 0}};
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of("03/05/00 03:30:00 User # 1 was the winner today.\r\n");
        platform.files["users.bak"] = bytes_of("before the night of the 5th");
        for (int g = 1; g <= 7; ++g)
            platform.files["users.b0" + std::to_string(g)] = bytes_of("generation " + std::to_string(g));
        platform.settle();
        c.setup(platform);
        const Files before = platform.files;
        EXPECT_EQ(run(platform, c.args), c.status) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.files, before) << c.name << ": " << platform.screen;
        EXPECT_EQ(platform.open_handles(), 0) << c.name;
    }
}

// Where there was no log, a night that does not land leaves none, not an
// empty one its open made.
TEST(Night, ANightThatDoesNotLandWhereThereWasNoLogLeavesNone)
{
    for (const CallKind failing : {CALL_WRITE_AT, CALL_OPEN}) {
        TestPlatform platform;
        platform.seconds = LUCKY_3_OF_5;
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        if (failing == CALL_OPEN)
            platform.refused_opens.insert({"users.bbs", FILE_UPDATE});
        else
            platform.faults = {{failing}};
        EXPECT_EQ(run(platform, {"10", "20"}), EXIT_STOPPED) << platform.screen;
        EXPECT_EQ(platform.files.count("veskaro.log"), 0U) << platform.screen;
    }
    // The log made by its open, then found unreadable: its length or its
    // identity not to be had, at whichever of those calls that comes.
    for (const CallKind failing : {CALL_LENGTH, CALL_IDENTITY}) {
        for (int from = 1; from <= 6; ++from) {
            TestPlatform platform;
            platform.seconds = LUCKY_3_OF_5;
            platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
            Fault fault{failing};
            fault.from = from;
            platform.faults = {fault};
            (void)run(platform, {"10", "20"});
            const bool landed = platform.files.count("veskaro.log") != 0 && !platform.files["veskaro.log"].empty();
            EXPECT_TRUE(landed || platform.files.count("veskaro.log") == 0)
                << call_text(Call{failing}) << " " << from << ": " << platform.screen;
        }
    }
}

// The dry run shows the night the clock gives now, as a real night at the
// same second would go, and leaves every file as it was.
TEST(Night, DryRunShowsTheNightAndWritesNothing)
{
    const auto start = [](TestPlatform& p) {
        p.seconds = LUCKY_3_OF_5;
        p.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        p.files["users.bak"] = bytes_of("last night's");
        p.files["veskaro.log"] = bytes_of("old\r\n\x1a");
    };
    for (const std::vector<const char*>& args :
         std::vector<std::vector<const char*>>{{"--dry-run", "10", "20"}, {"10", "20", "--dry-run"}}) {
    TestPlatform dry;
    start(dry);
    const Files before = dry.files;
    EXPECT_EQ(run(dry, args), EXIT_COMPLETED) << dry.screen;
    EXPECT_EQ(dry.files, before);
    EXPECT_EQ(dry.open_handles(), 0);
    // Files are opened for writing, as the night opens them, and never
    // written; nothing is made, moved, removed, synced, locked or run.
    for (const Call& call : dry.calls) {
        const bool writes = call.kind == CALL_WRITE || call.kind == CALL_WRITE_AT || call.kind == CALL_CREATE_TEMP ||
                            call.kind == CALL_RENAME || call.kind == CALL_REMOVE ||
                            call.kind == CALL_TRUNCATE || call.kind == CALL_SHELL || call.kind == CALL_STAMP ||
                            call.kind == CALL_SYNC || call.kind == CALL_SYNC_DIRECTORY || call.kind == CALL_LOCK ||
                            (call.kind == CALL_OPEN && (call.mode == FILE_APPEND || call.mode == FILE_CREATE_NEW));
        EXPECT_FALSE(writes) << call_text(call);
    }
    const std::string shown = "\nA dry run: the night as it would go now. No file is written."
                              "\nA night now would back USERS.BBS up to users.bak ...\n"
                              "\nRead 5 records from Users.bbs into memory.\n"
                              "\nUser # 1 holds 20 and would get 10 back."
                              "\nA night now would give last night's winner the ordinary level back.\n"
                              "The prize level would be taken back from 1 record.\n"
                              "\nA night now would draw a lucky number and raise its user.\n"
                              "\nA night now would write the changed levels to USERS.BBS.\n"
                              "On the first night of a day the older backups move down one day: a night now\n"
                              "would move users.bak to users.b01.\n"
                              "The log would get this line:\n"
                              "03/05/00 09:05:07 User # 3 was the winner today.\n"
                              "The draw depends on the second the night starts: a night a second later would\n"
                              "most likely draw another user.\n"
                              "\nA dry run: nothing was written.\n";
    EXPECT_EQ(dry.screen, BANNER + shown);
    }

    TestPlatform real;
    start(real);
    EXPECT_EQ(run(real, {"10", "20"}), EXIT_COMPLETED);
    EXPECT_EQ(real.files["veskaro.log"], bytes_of("old\r\n03/05/00 09:05:07 User # 3 was the winner today.\r\n"));
}

// After a killed night the dry run shows the night that would run: the
// one after the put-back.
TEST(Night, DryRunAfterAKilledNightShowsTheNightAfterThePutBack)
{
    TestPlatform platform;
    platform.seconds = LUCKY_3_OF_5;
    platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 10}, {4, 10}});
    platform.files["veskaro.log"] = bytes_of("old\r\n");
    platform.files["prandel.jnl"] = journal_of_a_killed_night(platform);
    const Files before = platform.files;
    EXPECT_EQ(run(platform, {"--dry-run", "10", "20"}), EXIT_COMPLETED) << platform.screen;
    EXPECT_EQ(platform.files, before);
    EXPECT_NE(platform.screen.find("\nThe last night was stopped before it finished: a night now would put back its\n"
                                   "levels (it had appended no line to veskaro.log, or not to the one here).\n"
                                   "It was the night of 03/04/00 09:05:07. User # 1 would hold 20 again.\n"),
              std::string::npos)
        << platform.screen;
    EXPECT_NE(platform.screen.find("\nUser # 1 holds 20 and would get 10 back."), std::string::npos) << platform.screen;
    EXPECT_NE(platform.screen.find("03/05/00 09:05:07 User # 3 was the winner today.\n"), std::string::npos);
}

// The dry run is the night over a platform that writes nothing: whatever
// the directory holds, its status is the night's, and it leaves every file
// as it was.
TEST(Night, DryRunEndsAsTheNightWould)
{
    struct Case {
        const char* name;
        std::function<void(TestPlatform&)> setup;
        int status;  // of the night, and so of the dry run
    };
    const auto refuse_writing = [](const char* name) {
        return [name](TestPlatform& p) {
            p.refused_opens.insert({name, FILE_UPDATE});
            p.refused_opens.insert({name, FILE_APPEND});
        };
    };
    const Case cases[] = {
        {"a night that completes", [](TestPlatform&) {}, EXIT_COMPLETED},
        {"no log yet", [](TestPlatform& p) { p.files.erase("veskaro.log"); }, EXIT_COMPLETED},
        {"no user file", [](TestPlatform& p) { p.files.erase("users.bbs"); }, EXIT_STOPPED},
        {"no whole record", [](TestPlatform& p) { p.files["users.bbs"].resize(100); }, EXIT_STOPPED},
        {"a read-only user file", refuse_writing("users.bbs"), EXIT_STOPPED},
        {"a log the night's user cannot write", refuse_writing("veskaro.log"), EXIT_STOPPED},
        {"a directory the night cannot write", [](TestPlatform& p) { p.directory_closed = true; }, EXIT_STOPPED},
        {"a directory in the place of users.b03", [](TestPlatform& p) { p.directories.insert("users.b03"); },
         EXIT_STOPPED},
        {"a damaged journal", [](TestPlatform& p) { p.files["prandel.jnl"] = bytes_of("x\nend\n"); }, EXIT_STOPPED},
        {"a journal of another board, none of whose records is here",
         [](TestPlatform& p) {
             const Bytes here = p.files["users.bbs"];
             p.files["users.bbs"] = distinct_users(5, 10, {{1, 20}}, 1);
             p.files["prandel.jnl"] = journal_for_night(p, "old\r\n", 0, "x\r\n", {{1, 20, 10}});
             p.files["users.bbs"] = here;
         },
         EXIT_COMPLETED},
        {"a name spelt twice", [](TestPlatform& p) { p.spelt_twice = "users.bbs"; }, EXIT_STOPPED},
        {"the levels swapped", [](TestPlatform& p) { p.files["users.bbs"] = synthetic_users(5, 20, {{1, 10}}); },
         EXIT_STOPPED},
    };
    for (const Case& c : cases) {
        for (const bool dry : {false, true}) {
            TestPlatform platform;
            platform.seconds = LUCKY_3_OF_5;
            platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
            platform.files["veskaro.log"] = bytes_of("old\r\n");
            c.setup(platform);
            const Files before = platform.files;
            const int status = dry ? run(platform, {"--dry-run", "10", "20"}) : run(platform, {"10", "20"});
            EXPECT_EQ(status, c.status) << c.name << (dry ? ", the dry run: " : ", the night: ") << platform.screen;
            if (dry) {
                EXPECT_EQ(platform.files, before) << c.name;
                EXPECT_EQ(platform.open_handles(), 0) << c.name;
            }
        }
    }
}

TEST(Night, HelpAndVersionAnswerWithoutClearingOrTouchingAFile)
{
    const char* const HELP_FIRST_LINE = "Usage: prandel [--dry-run] [--force] [--again] OLDSECLVL NEWSECLVL\n";
    const char* const HELP_LAST_LINE = "For the files, the backups and the rest, see the manual page: man prandel\n";
    struct Case {
        std::vector<const char*> args;
        const char* first_line;
        const char* last_line;
    };
    const Case cases[] = {
        {{"--help"}, HELP_FIRST_LINE, HELP_LAST_LINE},
        {{"--version", "10", "20"}, "prandel " PRANDEL_VERSION_TEXT "\n", "Quillmoor Version 1.0\n"},
        // An option wherever it is typed, before a lone --.
        {{"10", "20", "--help"}, HELP_FIRST_LINE, HELP_LAST_LINE},
        {{"--dry-run", "10", "--version"}, "prandel " PRANDEL_VERSION_TEXT "\n", "Quillmoor Version 1.0\n"},
        {{"--bogus", "--help"}, HELP_FIRST_LINE, HELP_LAST_LINE},
        {{"/?"}, HELP_FIRST_LINE, HELP_LAST_LINE},
        {{"10", "20", "-h"}, HELP_FIRST_LINE, HELP_LAST_LINE},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.console = ConsoleInfo{true, 80, 25};
        platform.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        const Files before = platform.files;
        EXPECT_EQ(run(platform, c.args), EXIT_COMPLETED) << c.first_line;
        EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), Call{CALL_CLEAR}), 0) << c.first_line;
        const std::string screen = platform.screen;
        EXPECT_EQ(screen.find(std::string(c.first_line).replace(std::strlen(c.first_line) - 1, 1, "\r\n")), 0U) << screen;
        const std::string last = std::string(c.last_line).replace(std::strlen(c.last_line) - 1, 1, "\r\n");
        EXPECT_TRUE(ends_with(screen, last)) << screen;
        EXPECT_EQ(platform.file_operations, 0) << c.first_line;
        EXPECT_EQ(platform.files, before) << c.first_line;
    }
}

// A row wider than 79 columns moves on by itself on an 80-column console,
// wherever that falls. A row full to column 79 with a letter or digit, the
// next starting with one, is a word cut in two unless the same night on a
// console too wide for any break has a blank there.
void expect_rows_broken_between_words(const std::string& screen, const std::string& wide, const std::string& where)
{
    std::vector<std::string> rows;
    for (std::size_t start = 0; start <= screen.size();) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos)
            end = screen.size();
        std::string row = screen.substr(start, end - start);
        if (!row.empty() && row.back() == '\r')
            row.pop_back();
        rows.push_back(row);
        start = end + 1;
    }
    const auto columns = [](const std::string& row) {
        return std::count_if(row.begin(), row.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; });
    };
    const auto in_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LE(columns(rows[i]), 79) << where << ": \"" << rows[i] << "\"\n" << screen;
        if (i + 1 == rows.size() || columns(rows[i]) != 79 || !in_word(rows[i].back()) || rows[i + 1].empty() ||
            !in_word(rows[i + 1].front()))
            continue;
        std::string joined = rows[i].substr(rows[i].rfind(' ') + 1);
        joined += ' ';
        joined += rows[i + 1].substr(0, rows[i + 1].find(' '));
        EXPECT_NE(wide.find(joined), std::string::npos)
            << where << ": \"" << rows[i] << "\" / \"" << rows[i + 1] << "\"\n" << screen;
    }
}

// The night on an 80-column pipe and on one too wide for any break; whether
// it did what the loop asked of it.
template <typename Night>
bool expect_night_broken_between_words(const std::string& where, Night night)
{
    TestPlatform narrow;
    TestPlatform wide;
    wide.console = ConsoleInfo{false, 1000, 25};
    const bool done = night(narrow);
    (void)night(wide);
    expect_rows_broken_between_words(narrow.screen, wide.screen, where);
    return done;
}

// Every refusal and end a night can come to, with each operation failing in
// turn and the night killed before each one: on an 80-column console no row
// the program writes is cut inside a word.
TEST(Night, NoRowOfItsOwnIsCutInsideAWord)
{
    const auto board = [](TestPlatform& p) {
        p.directory = "/srv/bbs";
        p.seconds = LUCKY_3_OF_5;
        p.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        p.files["users.bak"] = bytes_of("last night's");
        p.files["veskaro.log"] = bytes_of("03/04/00 09:05:07 User # 1 was the winner today.\r\n");
    };
    for (const End& end : every_end()) {
        (void)expect_night_broken_between_words(end.name, [&](TestPlatform& platform) {
            board(platform);
            platform.files.erase("users.bak");
            platform.files.erase("veskaro.log");
            end.setup(platform);
            (void)run(platform, end.args);
            return true;
        });
    }
    struct Situation {
        const char* name;
        std::vector<const char*> args;
        void (*setup)(TestPlatform&);
        bool every_failure;  // and every kill point
    };
    const Situation situations[] = {
        {"a night", {"10", "20"}, [](TestPlatform&) {}, true},
        {"a dry run", {"--dry-run", "10", "20"}, [](TestPlatform&) {}, true},
        {"a night after a killed one", {"10", "20"},
         [](TestPlatform& p) { p.files["prandel.jnl"] = journal_of_a_killed_night(p); }, true},
        {"a dry run after a killed one", {"--dry-run", "10", "20"},
         [](TestPlatform& p) { p.files["prandel.jnl"] = journal_of_a_killed_night(p); }, false},
        {"a night after a killed one, the BBS having packed the file", {"10", "20"},
         [](TestPlatform& p) {
             p.files["prandel.jnl"] = journal_of_a_killed_night(p);
             p.files["users.bbs"] = synthetic_users(3, 10);
         },
         false},
        {"an undo", {"--undo"}, [](TestPlatform& p) { (void)run(p, {"10", "20"}); }, true},
        {"an undo, a dry run", {"--undo", "--dry-run"}, [](TestPlatform& p) { (void)run(p, {"10", "20"}); }, false},
        {"an undo with no night", {"--undo"}, [](TestPlatform&) {}, false},
        {"an undo of a night the BBS has moved since", {"--undo"},
         [](TestPlatform& p) {
             (void)run(p, {"10", "20"});
             p.files["users.bbs"].resize(4 * USER_RECORD_SIZE);
         },
         false},
        {"a second night today", {"10", "20"}, [](TestPlatform& p) { (void)run(p, {"10", "20"}); }, false},
        {"swapped levels", {"20", "10"}, [](TestPlatform&) {}, false},
        {"a prize level no one holds", {"100", "200"}, [](TestPlatform&) {}, false},
        {"a prize level of five digits no one holds", {"32000", "200"}, [](TestPlatform&) {}, false},
        {"root in a directory others may write", {"10", "20"}, [](TestPlatform& p) { p.owner = ROOT_IN_A_SHARED_DIRECTORY; }, false},
        {"root in the BBS user's directory", {"10", "20"}, [](TestPlatform& p) { p.owner = ROOT_IN_THE_BBS_USERS_DIRECTORY; }, false},
        {"USERS.BBS without a whole record", {"10", "20"},
         [](TestPlatform& p) {
             p.files.erase("users.bbs");
             p.files["USERS.BBS"] = Bytes(157, 7);
         },
         false},
        {"a part record", {"10", "20"}, [](TestPlatform& p) { p.files["users.bbs"].resize(5 * USER_RECORD_SIZE + 17, 0x55); },
         false},
        {"more than 800 records", {"10", "20"}, [](TestPlatform& p) { p.files["users.bbs"] = synthetic_users(801, 10); },
         false},
    };
    for (const Situation& s : situations) {
        const auto prepared = [&](TestPlatform& p) {
            board(p);
            s.setup(p);
            p.settle();
            p.screen.clear();
        };
        (void)expect_night_broken_between_words(s.name, [&](TestPlatform& platform) {
            prepared(platform);
            (void)run(platform, s.args);
            return true;
        });
        if (!s.every_failure)
            continue;
        for (const bool persistent : {false, true}) {
            for (int k = 1;; ++k) {
                const std::string where = std::string(s.name) + ", failing operation " + std::to_string(k) +
                                          (persistent ? " and every one after it" : "");
                if (!expect_night_broken_between_words(where, [&](TestPlatform& platform) {
                        prepared(platform);
                        platform.fail_operation(k, persistent);
                        (void)run(platform, s.args);
                        return platform.failed_operations != 0;
                    }))
                    break;
            }
        }
        for (int k = 1;; ++k) {
            const std::string where = std::string(s.name) + ", the next night after a kill before operation " + std::to_string(k);
            if (!expect_night_broken_between_words(where, [&](TestPlatform& next) {
                    TestPlatform night;
                    night.console = next.console;
                    prepared(night);
                    night.snapshot_operation = night.file_operations + k;
                    (void)run(night, s.args);
                    if (night.snapshot_call.kind == CALL_ANY)
                        return false;
                    next.start_from(night.snapshot);
                    next.directory = "/srv/bbs";
                    next.seconds = LUCKY_5_OF_5;
                    (void)run(next, {"10", "20"});
                    return true;
                }))
                break;
        }
    }
}

}  // namespace
