// Every operation of a night failed in turn, the night killed before each
// one, and the power cut at each: once the next night has recovered, the
// files hold the whole night (its levels and its one log line) or none of
// it, the last good backup is never lost, and no failed night reports
// success.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "night_memory.h"
#include "run/run.h"
#include "test_platform.h"
#include "transaction/transaction.h"
#include "userfile/backup.h"

namespace {

const Bytes OLD_BACKUP = bytes_of("last night's backup");
const Bytes OLD_LOG = bytes_of("01/01/00 00:00:00 User # 5 was the winner today.\r\n\x1a");

void set_up(TestPlatform& platform, bool log_exists)
{
    platform.seconds = 1'234'567'890;
    platform.files["users.bbs"] = synthetic_users(40, 10, {{0, 100}, {5, 20}});
    platform.files["users.bbs"].resize(40 * USER_RECORD_SIZE + 17, 0x55);  // and a part-record
    platform.files["users.bak"] = OLD_BACKUP;
    if (log_exists)
        platform.files["veskaro.log"] = OLD_LOG;
    platform.settle();
}

int run(TestPlatform& platform)
{
    const char* const args[] = {"prandel", "10", "20"};
    return run_night(args, platform);
}

// What a clean night starts from and ends with.
struct Ends {
    Bytes users_before, users_done;
    Bytes log_before, log_done;
};

Ends clean_night(bool log_exists)
{
    TestPlatform clean;
    set_up(clean, log_exists);
    Ends ends;
    ends.users_before = clean.files["users.bbs"];
    ends.log_before = log_exists ? OLD_LOG : Bytes{};
    EXPECT_EQ(run(clean), EXIT_COMPLETED);
    ends.users_done = clean.files["users.bbs"];
    ends.log_done = clean.files["veskaro.log"];
    EXPECT_NE(ends.users_done, ends.users_before);  // last night's winner went back at least
    return ends;
}

Bytes file_or_empty(const Files& files, const std::string& name)
{
    return files.count(name) != 0 ? files.at(name) : Bytes{};
}

// The files once the next night's begin has recovered what this one left,
// on a disk that may have come back under another device number.
Files recovered(const Disk& left, std::string& screen, unsigned long long device = 7)
{
    TestPlatform next;
    next.start_from(left);
    next.device = device;
    Console console = console_open(next);
    EXPECT_TRUE(begin_night(next, console)) << next.screen;
    screen = next.screen;
    return next.files;
}

// The whole night or none of it; the old backup or a whole new one, and the
// old one kept under a name either way; nothing of the night's own left.
void expect_whole_or_none(const Files& files, const Ends& ends, const std::string& where)
{
    const Bytes users = file_or_empty(files, "users.bbs");
    const Bytes log = file_or_empty(files, "veskaro.log");
    const bool none = users == ends.users_before && log == ends.log_before;
    const bool whole = users == ends.users_done && log == ends.log_done;
    EXPECT_TRUE(none || whole) << where << ": levels " << (users == ends.users_before ? "old" : "")
                               << (users == ends.users_done ? "new" : "") << ", log " << std::string(log.begin(), log.end());
    EXPECT_EQ(files.count("prandel.jnl"), 0U) << where;
    EXPECT_TRUE(std::none_of(files.begin(), files.end(), [](const auto& f) { return is_passing_backup(f.first); }))
        << where;
    EXPECT_EQ(files.count(ROTATION_RECORD_NAME), 0U) << where;
    // A night that did not land moved no backup, however it ended; one that
    // happened was backed up first.
    const Bytes backup = file_or_empty(files, "users.bak");
    if (whole) {
        EXPECT_EQ(backup, ends.users_before) << where;
        EXPECT_EQ(file_or_empty(files, "users.b01"), OLD_BACKUP) << where;
    } else {
        EXPECT_EQ(backup, OLD_BACKUP) << where;
        EXPECT_EQ(files.count("users.b01"), 0U) << where;
    }
}

// A line "NAME: reason" under the message.
bool names_a_file_and_why(const std::string& screen)
{
    for (std::size_t start = 0; start < screen.size();) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos)
            end = screen.size();
        const std::string line = screen.substr(start, end - start);
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 && line.find(' ') > colon && colon + 2 < line.size())
            return true;
        start = end + 1;
    }
    return false;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each operation failing in turn, until none is left to fail: once alone
// (transient), and once with every operation after it failing too, as a
// disk that dies there (persistent), where the night cannot undo itself and
// the next night, on the disk come back, does.
TEST(FaultInjection, EveryFailedOperationLosesNothingAndIsReported)
{
    for (const bool persistent : {false, true}) {
    for (const bool log_exists : {true, false}) {
        const Ends ends = clean_night(log_exists);
        for (int k = 1;; ++k) {
            TestPlatform platform;
            set_up(platform, log_exists);
            platform.fail_operation(k, persistent);
            const int status = run(platform);
            if (platform.failed_operations == 0) {
                EXPECT_EQ(status, EXIT_COMPLETED) << k;
                EXPECT_GT(k, 40) << "a night of fewer operations than the backup, the load and the commit make";
                break;
            }
            const std::string where = std::string(log_exists ? "a log ending in Ctrl-Z" : "no log yet") + ", failing " +
                                      call_text(platform.failed_call) + (persistent ? " and every one after it" : "") +
                                      " (operation " + std::to_string(k) + ")";
            if (!persistent) {
                ASSERT_EQ(platform.failed_operations, 1) << where;
            }
            EXPECT_EQ(platform.open_handles(), 0) << where;

            if (status == EXIT_COMPLETED) {
                // Reported as complete: then it is, and on the disk.
                EXPECT_EQ(platform.files["users.bbs"], ends.users_done) << where;
                EXPECT_EQ(platform.durable()["users.bbs"], ends.users_done) << where;
                EXPECT_EQ(platform.durable()["veskaro.log"], ends.log_done) << where;
                EXPECT_EQ(platform.durable().count("prandel.jnl"), 0U) << where;
            } else {
                EXPECT_EQ(status, EXIT_STOPPED) << where;
                // The message, and below it the file that failed and why; a
                // user file that cannot be told to be the loaded one is taken
                // for one that changed.
                EXPECT_TRUE(names_a_file_and_why(platform.screen) ||
                            platform.screen.find("USERS.BBS changed while the night ran") != std::string::npos)
                    << where << ": " << platform.screen;
            }
            // The night that fails undoes itself; what it cannot undo, the next
            // night does (on a disk that died, that is everything: a copy
            // it could not remove, too).
            const bool undone_here = !persistent && platform.files.count("prandel.jnl") == 0 &&
                                     platform.files.count(ROTATION_RECORD_NAME) == 0;
            std::string next_screen;
            const Files after = undone_here ? platform.files : recovered(platform.disk, next_screen);
            expect_whole_or_none(after, ends, where);
        }
    }
    }
}

// The night killed just before each of its operations, until it has none
// left, then the next one started: it puts back what needs it, and goes on
// to a night of its own.
TEST(FaultInjection, EveryKillPointLosesNothingOnceTheNextNightRecovers)
{
    const Ends ends = clean_night(true);
    for (int k = 1;; ++k) {
        TestPlatform night;
        set_up(night, true);
        night.snapshot_operation = k;
        (void)run(night);
        if (night.snapshot_call.kind == CALL_ANY) {
            EXPECT_GT(k, 40);
            break;  // the night ended before it
        }
        const std::string where = "killed before " + call_text(night.snapshot_call) + " (operation " + std::to_string(k) + ")";
        std::string screen;
        expect_whole_or_none(recovered(night.snapshot, screen), ends, where);
        EXPECT_EQ(screen.find("the night stopped"), std::string::npos) << where << ": " << screen;

        TestPlatform next;
        next.start_from(night.snapshot);
        next.seconds = 1'234'567'891;
        next.local_readings = {LocalTime{2000, 3, 6, 9, 5, 7}};  // the next day: one night a day
        EXPECT_EQ(run(next), EXIT_COMPLETED) << where << ": " << next.screen;
    }
}

// The power cut at each operation, and after the night: every state the
// disk may hold then (what was synced survives; of what was not, any of the
// writes in their order, some of them lost to zeros, and the directory
// holds any prefix of its changes since its last sync), and the next night
// on it, after a reboot that gave the disk another device number. None of
// them stops it. The states include ones the next night has work in: a
// journal to act on, and levels half written.
TEST(FaultInjection, EveryPowerCutLosesNothingOnceTheNextNightRecovers)
{
    const Ends ends = clean_night(true);
    int with_journal = 0;
    int levels_torn = 0;
    int put_back = 0;
    int kept = 0;
    for (int k = 1;; ++k) {
        TestPlatform night;
        set_up(night, true);
        night.snapshot_operation = k;
        (void)run(night);
        const bool in_the_night = night.snapshot_call.kind != CALL_ANY;
        const Disk& disk = in_the_night ? night.snapshot : night.disk;
        const std::string where = in_the_night ? "power cut before " + call_text(night.snapshot_call) : "power cut after the night";
        for (const Disk& state : disk.crash_states()) {
            std::string screen;
            const std::string at = where + " (operation " + std::to_string(k) + ")";
            const Files after = recovered(state, screen, 8);
            expect_whole_or_none(after, ends, at);
            EXPECT_EQ(screen.find("the night stopped"), std::string::npos) << at << ": " << screen;
            const Bytes users = file_or_empty(state.files, "users.bbs");
            if (state.files.count("prandel.jnl") != 0)
                ++with_journal;
            if (users != ends.users_before && users != ends.users_done)
                ++levels_torn;
            if (file_or_empty(after, "users.bbs") == ends.users_done)
                ++kept;
            else if (users != ends.users_before)
                ++put_back;
        }
        if (!in_the_night)
            break;
    }
    EXPECT_GT(with_journal, 0);
    EXPECT_GT(levels_torn, 0);
    EXPECT_GT(put_back, 0);  // levels written and then put back
    EXPECT_GT(kept, 0);      // a night that had happened, kept whole
}

// A level write that fails lands half its bytes. From 300 to 10 and from
// 10 to 300 both bytes change, so the half that landed is neither level:
// the night still knows it for its own, and puts the level back.
TEST(FaultInjection, ATornLevelWriteOfBothBytesIsPutBack)
{
    int k = 1;
    for (;; ++k) {
        TestPlatform platform;
        platform.seconds = 1'234'567'890;
        platform.files["users.bbs"] = synthetic_users(40, 10, {{5, 300}});
        platform.settle();
        const Bytes before = platform.files["users.bbs"];
        platform.faults = {{CALL_WRITE_AT, "", k}};
        const char* const args[] = {"prandel", "10", "300"};
        const int status = run_night(args, platform);
        if (platform.failed_operations == 0) {
            EXPECT_EQ(status, EXIT_COMPLETED);
            break;
        }
        const std::string where = call_text(platform.failed_call);
        EXPECT_EQ(status, EXIT_STOPPED) << where;
        EXPECT_EQ(platform.files["users.bbs"], before) << where << ": " << platform.screen;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << where;
        EXPECT_TRUE(platform.files["veskaro.log"].empty()) << where;
    }
    EXPECT_EQ(k, 3);  // last night's winner's level and tonight's
}

// A night that reports success has made it last: with a sync that does
// nothing, the power cut right after it would lose it, and this test sees that.
TEST(FaultInjection, ACompletedNightIsOnTheDisk)
{
    const Ends ends = clean_night(true);
    TestPlatform night;
    set_up(night, true);
    ASSERT_EQ(run(night), EXIT_COMPLETED);
    for (const Disk& state : night.disk.crash_states()) {
        EXPECT_EQ(file_or_empty(state.files, "users.bbs"), ends.users_done);
        EXPECT_EQ(file_or_empty(state.files, "veskaro.log"), ends.log_done);
        EXPECT_EQ(file_or_empty(state.files, "users.bak"), ends.users_before);
        EXPECT_EQ(state.files.count("prandel.jnl"), 0U);
    }
    // The night's line shown once it is in the log.
    const std::string log = std::string(ends.log_done.begin(), ends.log_done.end());
    const std::string line = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_TRUE(ends_with(night.screen, "\nWriting Updated USERS.BBS file to disk.\n" + line.substr(0, line.size() - 2) +
                                            "\nTo undo this night, run prandel --undo here.\n"))
        << night.screen;
}

}  // namespace

namespace {

// Each call that writes the journal, from the one after its open to the
// sync of the directory that holds it, as a fault of that call alone.
std::vector<Fault> journal_write_faults()
{
    TestPlatform clean;
    set_up(clean, true);
    EXPECT_EQ(run(clean), EXIT_COMPLETED);
    std::vector<Fault> faults;
    const auto opened = std::find(clean.calls.begin(), clean.calls.end(), Call{CALL_OPEN, "prandel.jnl", FILE_CREATE_NEW});
    const auto synced = std::find(opened, clean.calls.end(), Call{CALL_SYNC_DIRECTORY});
    EXPECT_NE(synced, clean.calls.end());
    for (auto at = opened + 1; synced != clean.calls.end() && at != synced + 1; ++at)
        faults.emplace_back(at->kind, at->detail, static_cast<int>(std::count(clean.calls.begin(), at + 1, *at)));
    return faults;
}

// A journal whose write failed, and whose removal failed too: the next
// night finds nothing it could take for a night that wrote, and says so.
TEST(FaultInjection, AJournalWhoseWriteFailedIsNeverTakenForANight)
{
    for (const Fault& fault : journal_write_faults()) {
        TestPlatform night;
        set_up(night, true);
        night.faults = {fault, Fault{CALL_REMOVE, "prandel.jnl"}};
        const std::string where = "failing " + call_text(Call{fault.kind, fault.detail}) + " " + std::to_string(fault.from);
        EXPECT_EQ(run(night), EXIT_STOPPED) << where;

        TestPlatform next;
        next.start_from(night.disk);
        Console console = console_open(next);
        EXPECT_TRUE(begin_night(next, console)) << where << ": " << next.screen;
        EXPECT_EQ(next.files.count("prandel.jnl"), 0U) << where;
        EXPECT_EQ(next.screen, "\nprandel.jnl, left unfinished by a night that wrote nothing, is removed.\n") << where;
    }
}

// A journal whose write failed, where it can be removed, is gone when the
// night ends, and from the disk too: not left for the next night to find.
TEST(FaultInjection, AJournalWhoseWriteFailedIsGoneWhenTheNightEnds)
{
    const std::vector<Fault> faults = journal_write_faults();
    EXPECT_GE(faults.size(), 4U);  // the write, its sync, the close and the directory's sync
    for (const Fault& fault : faults) {
        TestPlatform night;
        set_up(night, true);
        const Files before = night.files;
        night.faults = {fault};
        const std::string where = "failing " + call_text(Call{fault.kind, fault.detail}) + " " + std::to_string(fault.from);
        EXPECT_EQ(run(night), EXIT_STOPPED) << where;
        EXPECT_EQ(night.files.count("prandel.jnl"), 0U) << where << ": " << night.screen;
        EXPECT_EQ(night.durable().count("prandel.jnl"), 0U) << where;
        EXPECT_EQ(night.files, before) << where;
    }
}

}  // namespace

namespace {

// The user a log's last line names the winner, or -1.
int winner_named(const Bytes& log)
{
    const std::string text(log.begin(), log.end());
    const std::size_t end = text.rfind("\r\n");
    if (end == std::string::npos)
        return -1;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    const std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
    int user = -1;
    return std::sscanf(line.c_str(), "%*s %*s User # %d was the winner today.", &user) == 1 ? user : -1;
}

// The record bytes but for the levels, and the part-record after them.
Bytes without_levels(Bytes users)
{
    for (std::size_t at = 0; at + USER_RECORD_SIZE <= users.size(); at += USER_RECORD_SIZE)
        users[at + SECLVL_OFFSET] = users[at + SECLVL_OFFSET + 1] = 0;
    return users;
}

// The night killed at each of its operations, then each thing a BBS or its
// sysop does before the next night, which runs the next day: it completes
// without the operator, keeps every byte the BBS wrote (and each level the
// sysop set), and at most one record holds the prize, the one the log's
// last line names.
TEST(FaultInjection, EveryKillThenEveryChangeOfTheBbsNeedsNoOperator)
{
    const Ends ends = clean_night(true);
    int winner = -1;
    for (int i = 0; i < 40; ++i) {
        if (level_at(ends.users_done, i) == 20)
            winner = i;
    }
    ASSERT_GT(winner, 0);
    const int last_winner = 5;
    const int another = winner == 17 ? 18 : 17;
    const auto log_in = [](int user) {
        return [user](TestPlatform& p) { p.files["users.bbs"][static_cast<std::size_t>(user) * USER_RECORD_SIZE + 150] ^= 0x3C; };
    };
    const auto pack = [](TestPlatform& p) {
        Bytes& users = p.files["users.bbs"];
        users.erase(users.begin() + 2 * static_cast<long>(USER_RECORD_SIZE), users.begin() + 3 * static_cast<long>(USER_RECORD_SIZE));
    };
    const auto save_anew = [](TestPlatform& p) {
        p.files["USERS.NEW"] = p.files["users.bbs"];
        ASSERT_TRUE(p.rename_over("USERS.NEW", "users.bbs"));
    };
    const auto set_level = [](int user, std::int16_t level) {
        return [user, level](TestPlatform& p) {
            p.files["users.bbs"][static_cast<std::size_t>(user) * USER_RECORD_SIZE + SECLVL_OFFSET] = static_cast<unsigned char>(level);
        };
    };
    struct Change {
        const char* what;
        std::function<void(TestPlatform&)> apply;
        int level_set_user = -1;  // a level the sysop set, which must stay
        std::int16_t level_set = 0;
    };
    const std::vector<Change> changes = {
        {"nothing", [](TestPlatform&) {}},
        {"the winner logged in", log_in(winner)},
        {"last night's winner logged in", log_in(last_winner)},
        {"another user logged in", log_in(another)},
        {"the winner and the user after him logged in", [&](TestPlatform& p) { log_in(winner)(p); log_in(winner + 1)(p); }},
        {"a new user signed up",
         [](TestPlatform& p) {
             Bytes& users = p.files["users.bbs"];
             const Bytes one = distinct_users(1, 10, {}, 3);
             users.insert(users.begin() + 40 * static_cast<long>(USER_RECORD_SIZE), one.begin(), one.end());
         }},
        {"a pack in place", pack},
        {"a pack saved by rename", [&](TestPlatform& p) { pack(p); save_anew(p); }},
        {"the whole file saved by rename", save_anew},
        {"the sysop gave the winner the ordinary level", set_level(winner, 10), winner, 10},
        {"the sysop gave another user level 55", set_level(another, 55), another, 55},
        {"the log rotated away", [](TestPlatform& p) { p.move_name("veskaro.log", "veskaro.001"); }},
    };
    for (int k = 1;; ++k) {
        TestPlatform night;
        set_up(night, true);
        night.snapshot_operation = k;
        (void)run(night);
        if (night.snapshot_call.kind == CALL_ANY)
            break;
        for (const Change& change : changes) {
            const std::string where = "killed before " + call_text(night.snapshot_call) + " (operation " +
                                      std::to_string(k) + "), then " + change.what;
            TestPlatform next;
            next.start_from(night.snapshot);
            change.apply(next);
            const Bytes bbs_left = next.files["users.bbs"];
            const Files others = next.files;
            next.seconds = 1'234'567'891;
            next.local_readings = {LocalTime{2000, 3, 6, 9, 5, 7}};
            ASSERT_EQ(run(next), EXIT_COMPLETED) << where << ": " << next.screen;
            const Bytes& users = next.files["users.bbs"];
            EXPECT_EQ(without_levels(users), without_levels(bbs_left)) << where;
            if (change.level_set_user >= 0 && change.level_set != 10) {
                EXPECT_EQ(level_at(users, change.level_set_user), change.level_set) << where;
            }
            int holders = 0;
            int holder = -1;
            for (int i = 0; static_cast<std::size_t>(i + 1) * USER_RECORD_SIZE <= users.size(); ++i) {
                if (level_at(users, i) == 20) {
                    ++holders;
                    holder = i;
                }
            }
            EXPECT_LE(holders, 1) << where;
            EXPECT_EQ(holder, winner_named(next.files["veskaro.log"])) << where << ": " << next.screen;
            if (others.count("veskaro.001") != 0) {
                EXPECT_EQ(next.files["veskaro.001"], others.at("veskaro.001")) << where;
            }
        }
    }
}

}  // namespace
