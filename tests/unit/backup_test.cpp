// The backup: the copy, its checks, and the generations of the days before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "night_memory.h"
#include "platform/dry_run.h"
#include "test_platform.h"
#include "transaction/transaction.h"
#include "userfile/backup.h"

namespace {

// 5 March 2000, 09:05:07, and the days after it.
constexpr std::time_t DAY = 86400;
constexpr std::time_t MARCH_5 = 952247107;

NightStart night_on(int days_later, std::time_t seconds_later = 0)
{
    const std::time_t seconds = MARCH_5 + days_later * DAY + seconds_later;
    std::tm utc{};
    (void)gmtime_r(&seconds, &utc);
    return NightStart{seconds, LocalTime{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                         utc.tm_sec}};
}

// The whole backup of a night that nothing else stops: the copy, the load
// into table and the rotation, kept.
bool backup_user_file(Platform& platform, Console& console, const NightStart& start, UserTable& table)
{
    HeldCopy held;
    Rotation rotation;
    LockPatience patience;
    if (!back_up_and_load(platform, console, start, table, test_night_memory().copy_check, held, patience) ||
        !rotate_backups(platform, console, held, start, "03/05/00 09:05:07 10 20", rotation))
        return false;
    keep_rotation(platform, rotation);
    return true;
}

// The same with a table of its own for the load.
bool back_up(Platform& platform, Console& console, const NightStart& start)
{
    static UserTable table;
    return backup_user_file(platform, console, start, table);
}

struct BackupTest : testing::Test {
    TestPlatform platform;
    Console console = console_open(platform);
};

// The night's own passing files still in the directory: the copy, and the
// oldest generation on its way out.
std::vector<std::string> copies_left(const Files& files)
{
    std::vector<std::string> left;
    for (const auto& [name, bytes] : files) {
        if (is_passing_backup(name))
            left.push_back(name);
    }
    return left;
}

// Every old backup is still there exactly once, under its name or another
// generation's.
void expect_each_backup_once(const Files& files, const std::vector<Bytes>& backups, const std::string& where)
{
    for (const Bytes& backup : backups) {
        const auto kept = std::count_if(files.begin(), files.end(), [&](const auto& file) {
            return (file.first.rfind("users.b", 0) == 0 || is_passing_backup(file.first)) &&
                   file.second == backup;
        });
        EXPECT_EQ(kept, 1) << where << ": " << std::string(backup.begin(), backup.end());
    }
}

// Two users, last night's backup and the one before it.
void with_two_backups(TestPlatform& platform)
{
    platform.files["users.bbs"] = synthetic_users(2, 10);
    platform.files["users.bak"] = bytes_of("last good backup");
    platform.files["users.b01"] = bytes_of("the night before");
    platform.settle();
}

TEST_F(BackupTest, BackupReplacesTheOldOneOnlyWhenTheCopyIsWhole)
{
    struct Case {
        std::string name;
        void (*setup)(TestPlatform&);
        std::string reason;  // the last line on the screen when it failed
        int failing = 0;     // the operation made to fail
    };
    std::vector<Case> cases = {
        {"copied", [](TestPlatform&) {}, ""},
        {"no interpreter", [](TestPlatform& p) { p.shell_available = false; },
         "the command interpreter could not be started"},
        {"a copy that says 0 and copies nothing", [](TestPlatform& p) { p.copy_does_nothing = true; },
         "the copy has 0 bytes of 316"},
        {"an empty user file", [](TestPlatform& p) { p.files["users.bbs"].clear(); }, ""},
        {"no whole record", [](TestPlatform& p) { p.files["users.bbs"].resize(157); }, ""},
    };
    // Every operation of a backup, failing in turn, until none is left to fail.
    for (int k = 1;; ++k) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        with_two_backups(fresh);
        fresh.fail_operation(k);
        (void)back_up(fresh, out, night_on(1));
        if (fresh.failed_operations == 0)
            break;
        cases.push_back({"operation " + std::to_string(k) + " (" + call_text(fresh.failed_call) + ") fails", nullptr,
                         "Input/output error", k});
    }
    ASSERT_GT(cases.size(), 10U);
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        with_two_backups(fresh);
        if (c.setup != nullptr)
            c.setup(fresh);
        if (c.failing > 0)
            fresh.fail_operation(c.failing);
        const Files before = fresh.files;
        const bool backed_up = back_up(fresh, out, night_on(1));
        const bool failing_an_operation = c.setup == nullptr;
        if (!failing_an_operation || !backed_up) {
            EXPECT_EQ(backed_up, c.name == "copied") << c.name << ": " << fresh.screen;
        } else {
            // Only what cannot lose a thing: the close of the user file, read
            // only, the removal of the oldest once all have moved (or of the
            // rotation's record, which the next night settles), or the
            // look at users.bak's date, which then moves the generations.
            const Call& failed = fresh.failed_call;
            EXPECT_TRUE(failed.kind == CALL_CLOSE || (failed.kind == CALL_REMOVE && failed.detail == BACKUP_LEAVING_NAME) ||
                        (failed.kind == CALL_REMOVE && failed.detail == ROTATION_RECORD_NAME) ||
                        (failed.kind == CALL_MODIFIED && failed.detail == "users.bak"))
                << c.name;
        }
        EXPECT_EQ(fresh.screen.rfind("\nMaking Backup of USERS.BBS ...", 0), 0U) << c.name;
        EXPECT_EQ(fresh.open_handles(), 0) << c.name;
        // Nothing left behind, but the oldest generation whose removal failed:
        // the next night removes it.
        const std::vector<std::string> oldest{BACKUP_LEAVING_NAME};
        const bool oldest_kept = fresh.failed_call.kind == CALL_REMOVE && fresh.failed_call.detail == BACKUP_LEAVING_NAME;
        EXPECT_EQ(copies_left(fresh.files), oldest_kept ? oldest : std::vector<std::string>{}) << c.name;
        if (backed_up) {
            EXPECT_EQ(fresh.files["users.bak"], fresh.files["users.bbs"]) << c.name;
            EXPECT_EQ(fresh.files["users.b01"], bytes_of("last good backup")) << c.name;
            EXPECT_EQ(fresh.files["users.b02"], bytes_of("the night before")) << c.name;
            EXPECT_EQ(fresh.durable()["users.bak"], fresh.files["users.bbs"]) << c.name;  // synced, with its name
            continue;
        }
        expect_each_backup_once(fresh.files, {bytes_of("last good backup"), bytes_of("the night before")}, c.name);
        if (failing_an_operation)
            continue;
        EXPECT_EQ(fresh.files, before) << c.name;
        const std::string ending = c.reason.empty() ? "" : c.reason + "\n";
        EXPECT_EQ(fresh.screen.substr(fresh.screen.size() - ending.size()), ending) << c.name << ": " << fresh.screen;
    }
}

// A sysop trying things runs the night many times in a minute, some runs
// failing: users.bak follows each run, and the generations of the earlier
// days stay where they are until the next day's first night.
TEST_F(BackupTest, NightsRerunOnOneDayMoveNoGeneration)
{
    platform.files["users.bbs"] = synthetic_users(2, 10);
    platform.files["users.bak"] = bytes_of("yesterday's");
    std::vector<Bytes> week;
    for (int i = 1; i <= 7; ++i) {
        week.push_back(bytes_of("day -" + std::to_string(i + 1)));
        platform.files["users.b0" + std::to_string(i)] = week.back();
    }
    platform.settle();
    platform.modified[platform.number_of("users.bak")] = night_on(-1).seconds;
    for (int run = 0; run < 8; ++run) {
        platform.files["users.bbs"][3] = static_cast<unsigned char>('a' + run);
        if (run % 3 == 2)
            platform.faults = {{CALL_SYNC}};  // the copy's: this run fails
        else
            platform.faults.clear();
        platform.failed_operations = 0;
        const bool done = back_up(platform, console, night_on(0, static_cast<std::time_t>(run) * 7));
        EXPECT_EQ(done, run % 3 != 2) << "run " << run << ": " << platform.screen;
        EXPECT_EQ(platform.files["users.b01"], bytes_of("yesterday's")) << "run " << run;
        for (int i = 2; i <= 7; ++i)
            EXPECT_EQ(platform.files["users.b0" + std::to_string(i)], week[static_cast<std::size_t>(i - 2)]) << "run " << run;
        if (done) {
            EXPECT_EQ(platform.files["users.bak"], platform.files["users.bbs"]) << "run " << run;
        }
    }
    // The next day, the day's last copy moves down once.
    const Bytes last_of_the_day = platform.files["users.bak"];
    platform.faults.clear();
    ASSERT_TRUE(back_up(platform, console, night_on(1)));
    EXPECT_EQ(platform.files["users.b01"], last_of_the_day);
    EXPECT_EQ(platform.files["users.b02"], bytes_of("yesterday's"));
    EXPECT_EQ(platform.files["users.b07"], week[4]);
}

// A directory among the generations stops the backup before any of them
// moves: a cause that stays must not eat one generation a night.
TEST_F(BackupTest, ADirectoryAmongTheBackupsMovesNothing)
{
    platform.files["users.bbs"] = synthetic_users(2, 10);
    platform.files["users.bak"] = bytes_of("last night");
    for (const char* name : {"users.b01", "users.b02", "users.b03", "users.b05", "users.b06", "users.b07"})
        platform.files[name] = bytes_of(name);
    platform.directories.insert("users.b04");
    const Files before = platform.files;
    EXPECT_FALSE(back_up(platform, console, night_on(1)));
    EXPECT_EQ(platform.files, before);
    EXPECT_TRUE(platform.screen.find("the night stopped and nothing was\nchanged.\nusers.b04: a directory, not a file\n") !=
                std::string::npos)
        << platform.screen;
    EXPECT_EQ(platform.open_handles(), 0);
}

// A name in the way of the first move, users.bak down to users.b01, there
// at the look or put there after it (by another program, while the night
// looks over the others): the message names users.b01, not the backup that
// could not move, with the reason, and nothing moves.
TEST_F(BackupTest, ANameInTheRotationsWayIsTheOneNamed)
{
    struct Case {
        const char* name;
        void (*in_the_way)(TestPlatform&);
        const char* reason;
    };
    const Case cases[] = {
        {"a directory at the look", [](TestPlatform& p) { p.directories.insert("users.b01"); },
         "users.b01: a directory, not a file"},
        {"a file since the look",
         [](TestPlatform& p) {
             p.on_rename = [](TestPlatform& q, const std::string& from) {
                 if (from == "users.bak")
                     q.files["users.b01"] = bytes_of("someone's");
             };
         },
         "users.b01: File exists"},
        {"a directory since the look",
         [](TestPlatform& p) {
             p.on_rename = [](TestPlatform& q, const std::string& from) {
                 if (from == "users.bak")
                     q.directories.insert("users.b01");
             };
         },
         "users.b01: Is a directory"},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        fresh.files["users.bbs"] = synthetic_users(2, 10);
        fresh.files["users.bak"] = bytes_of("last night");
        fresh.settle();
        Files before = fresh.files;
        c.in_the_way(fresh);
        EXPECT_FALSE(back_up(fresh, out, night_on(1))) << c.name;
        if (fresh.files.count("users.b01") != 0)
            before["users.b01"] = bytes_of("someone's");
        EXPECT_EQ(fresh.files, before) << c.name;
        EXPECT_NE(fresh.screen.find("the night stopped and nothing was\nchanged.\n" + std::string(c.reason) + "\n"),
                  std::string::npos)
            << c.name << ": " << fresh.screen;
        EXPECT_STREQ(out.shown.name, "users.b01") << c.name;
        EXPECT_EQ(fresh.open_handles(), 0) << c.name;
    }
}

// A generation that cannot move (made immutable, say) stops the rotation
// half-way; what had moved goes back, night after night, and no backup is
// lost.
TEST_F(BackupTest, ARotationThatCannotFinishIsMovedBackWhole)
{
    platform.files["users.bbs"] = synthetic_users(2, 10);
    platform.files["users.bak"] = bytes_of("last night");
    for (int i = 1; i <= 7; ++i)
        platform.files["users.b0" + std::to_string(i)] = bytes_of("generation " + std::to_string(i));
    platform.settle();
    const Files before = platform.files;
    for (int night = 1; night <= 3; ++night) {
        platform.faults = {{CALL_RENAME, "users.b03 users.b04"}};
        platform.failed_operations = 0;
        platform.screen.clear();
        EXPECT_FALSE(back_up(platform, console, night_on(night))) << night;
        EXPECT_EQ(platform.files, before) << night;
        EXPECT_NE(platform.screen.find("the night stopped and nothing was\nchanged.\nusers.b03: Input/output error\n"),
                  std::string::npos)
            << night << ": " << platform.screen;
    }
}

// The copy's name is swapped for something else while the generations
// move: nothing of that is renamed into users.bak, and all moves back.
TEST_F(BackupTest, ACopySwappedBeforeItsRenameIsNeverTheBackup)
{
    platform.files["users.bbs"] = synthetic_users(2, 10);
    platform.files["users.bak"] = bytes_of("last night");
    platform.settle();
    platform.on_rename = [](TestPlatform& p, const std::string& from) {
        if (!is_held_copy(from) || p.files.count("planted") != 0)
            return;
        p.files["planted"] = bytes_of("someone else's");
        (void)p.rename_over("planted", from.c_str());
    };
    const Files before = platform.files;
    EXPECT_FALSE(back_up(platform, console, night_on(1)));
    EXPECT_EQ(platform.files["users.bak"], bytes_of("last night"));
    EXPECT_EQ(platform.files.count("users.b01"), 0U);
    EXPECT_NE(platform.screen.find(": no longer the file the night opened\n"), std::string::npos) << platform.screen;
    EXPECT_EQ(platform.open_handles(), 0);
}

TEST_F(BackupTest, UserFileWithoutAWholeRecordIsRefusedBeforeTheCopy)
{
    platform.files["users.bbs"] = Bytes(100, 1);
    platform.files["users.bak"] = bytes_of("last night");
    const Files before = platform.files;
    EXPECT_FALSE(back_up(platform, console, night_on(1)));
    EXPECT_EQ(platform.files, before);
    EXPECT_EQ(platform.screen, "\nMaking Backup of USERS.BBS ...\nusers.bbs holds no whole record: the night stopped, and "
                               "users.bak is kept as it\nwas.\n");
}

// A BBS that writes while the night copies spoils the copy: a sign-up, a
// login in place, a pack. The copy is taken again until it is the file as
// loaded, and a copy that never settles stops the night with nothing moved.
TEST_F(BackupTest, ACopyTheBbsWroteUnderIsTakenAgain)
{
    struct Case {
        const char* name;
        int spoiled;  // how many copies the BBS writes under
        bool backed_up;
    };
    const Case cases[] = {{"once", 1, true}, {"twice", 2, true}, {"at every try", BACKUP_COPY_TRIES, false}};
    const std::vector<void (*)(Bytes&)> writes = {
        [](Bytes& users) {  // a sign-up
            const Bytes user = synthetic_users(3, 10);
            users.insert(users.end(), user.end() - USER_RECORD_SIZE, user.end());
        },
        [](Bytes& users) { users[USER_RECORD_SIZE + 5] ^= 0x55; },                  // a login in place
        [](Bytes& users) { users.erase(users.begin(), users.begin() + USER_RECORD_SIZE); },  // a pack
    };
    for (const Case& c : cases) {
        for (std::size_t w = 0; w < writes.size(); ++w) {
            const std::string name = std::string(c.name) + ", write " + std::to_string(w);
            TestPlatform fresh;
            Console out = console_open(fresh);
            fresh.files["users.bbs"] = synthetic_users(4, 10);
            fresh.files["users.bak"] = bytes_of("last good backup");
            fresh.settle();
            int copies = 0;
            const auto write = writes[w];
            fresh.after_copy = [&copies, &c, write](TestPlatform& p) {
                if (++copies <= c.spoiled)
                    write(p.files["users.bbs"]);
            };
            const Files before = fresh.files;
            auto table = std::make_unique<UserTable>();
            EXPECT_EQ(backup_user_file(fresh, out, night_on(1), *table), c.backed_up) << name << ": " << fresh.screen;
            if (c.backed_up) {
                // The copy is the file as the night loaded it.
                EXPECT_EQ(fresh.files["users.bak"], fresh.files["users.bbs"]) << name;
                EXPECT_EQ(fresh.files["users.b01"], bytes_of("last good backup")) << name;
                EXPECT_EQ(0, std::memcmp(table->slots, fresh.files["users.bbs"].data(),
                                         static_cast<std::size_t>(table->record_count) * USER_RECORD_SIZE))
                    << name;
            } else {
                EXPECT_EQ(fresh.files["users.bak"], bytes_of("last good backup")) << name;
                EXPECT_EQ(fresh.files.count("users.b01"), 0U) << name;
            }
            EXPECT_EQ(copies, c.backed_up ? c.spoiled + 1 : BACKUP_COPY_TRIES) << name;
            EXPECT_EQ(copies_left(fresh.files), std::vector<std::string>{}) << name;
            EXPECT_EQ(fresh.open_handles(), 0) << name;
        }
    }
}

}  // namespace

// What the next run makes of the record a night killed after its rotation
// left: the backups as they were before that night, unless it landed; a
// record never finished is dropped, and one that is not the program's, or
// names a file that is no backup, stops the night with nothing moved.
TEST(RotationRecord, TheNextRunMovesBackWhatANightThatDidNotLandMoved)
{
    const Bytes copy = bytes_of("the killed night's copy");
    const Bytes bak = bytes_of("users.bak before");
    const Bytes b01 = bytes_of("users.b01 before");
    const std::string night = "03/05/00 09:05:07 10 20";
    const auto record = [&night](TestPlatform& p, const std::string& names, const std::string& end = "end\n") {
        p.files[ROTATION_RECORD_NAME] =
            bytes_of("prandel rotation 1: backups a night moves down; unless it lands, the next run moves them back\n"
                     "night " + night + "\ncopy " + std::to_string(p.number_of("users.bak")) + "\n" + names + end);
    };
    const std::string rotated = "name users.bak\nname users.b01\nname users.b02\n";
    struct Case {
        const char* name;
        Files before;    // besides users.bbs and the record
        bool landed;     // prandel.und names the night
        std::string names;
        std::string end;
        bool begun;
        Files after;     // the backups, the record and the parked oldest
        bool dry_run = false;
    };
    const std::vector<Case> cases = {
        {"rotated whole", {{"users.bak", copy}, {"users.b01", bak}, {"users.b02", b01}}, false, rotated, "end\n",
         true, {{"users.bak", bak}, {"users.b01", b01}}},
        {"rotated whole, a dry run", {{"users.bak", copy}, {"users.b01", bak}, {"users.b02", b01}}, false, rotated,
         "end\n", true, {{"users.bak", copy}, {"users.b01", bak}, {"users.b02", b01}, {ROTATION_RECORD_NAME, {}}},
         true},
        {"killed half-way", {{"users.bak", bak}, {"users.b02", b01}}, false, rotated, "end\n", true,
         {{"users.bak", bak}, {"users.b01", b01}}},
        {"killed before the first rename", {{"users.bak", bak}, {"users.b01", b01}}, false, rotated, "end\n", true,
         {{"users.bak", bak}, {"users.b01", b01}}},
        {"parked, then landed", {{"users.bak", copy}, {BACKUP_LEAVING_NAME, bak}}, true,
         "name users.bak\nname prandel.b08\n", "end\n", true, {{"users.bak", copy}}},
        {"never finished", {{"users.bak", bak}, {"users.b01", b01}}, false, rotated, "en", true,
         {{"users.bak", bak}, {"users.b01", b01}}},
        {"not a backup's name", {{"users.bak", copy}, {"users.b01", bak}}, false, "name users.bak\nname users.bbs\n",
         "end\n", false, {{"users.bak", copy}, {"users.b01", bak}, {ROTATION_RECORD_NAME, {}}}},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        platform.files = c.before;
        platform.files["users.bbs"] = synthetic_users(3, 10);
        platform.files["veskaro.log"] = {};
        platform.settle();
        record(platform, c.names, c.end);
        if (c.landed)
            platform.files["prandel.und"] = journal_for_night(platform, "", 0, "", {}, night.c_str());
        const Bytes kept_record = platform.files[ROTATION_RECORD_NAME];
        platform.settle();
        bool begun = false;
        if (c.dry_run) {
            DryRunPlatform dry(platform, test_night_memory().dry_run);
            Console console = console_open(dry);
            console.dry_run = true;
            begun = begin_night(dry, console);
            EXPECT_NE(platform.screen.find("moved would be moved back"), std::string::npos) << c.name;
        } else {
            Console console = console_open(platform);
            begun = begin_night(platform, console);
        }
        EXPECT_EQ(begun, c.begun) << c.name << ": " << platform.screen;
        Files after;
        for (const auto& [name, bytes] : platform.files) {
            if (name != "users.bbs" && name != "prandel.und" && name != "veskaro.log")
                after[name] = name == ROTATION_RECORD_NAME ? Bytes{} : bytes;
        }
        EXPECT_EQ(after, c.after) << c.name;
        if (after.count(ROTATION_RECORD_NAME) != 0) {
            EXPECT_EQ(platform.files[ROTATION_RECORD_NAME], kept_record) << c.name;
        }
    }
}
