// A whole night over the fake platform: its steps in their order, every end
// with its status and its last text, the reason a failure names, the usage
// errors, help and version, and rows never cut inside a word.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "night_run.h"
#include "run/run.h"
#include "test_platform.h"
#include "transaction/journal.h"

namespace {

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
