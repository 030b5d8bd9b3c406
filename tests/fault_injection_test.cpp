// Every file operation of a night, failed in turn: nothing is lost or torn,
// and a night that did not do all it should never reports success.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "run/run.h"
#include "test_platform.h"

namespace {

struct Start {
    const char* name;
    bool log_exists;
};

void set_up(TestPlatform& platform, const Start& start)
{
    platform.seconds = 1'234'567'890;
    platform.files["users.bbs"] = synthetic_users(40, 10, {{0, 100}, {5, 20}});
    platform.files["users.bbs"].resize(40 * USER_RECORD_SIZE + 17, 0x55);  // and a part-record
    platform.files["users.bak"] = bytes_of("last night's backup");
    if (start.log_exists)
        platform.files["veskaro.log"] = bytes_of("01/01/00 00:00:00 User # 5 was the winner today.\r\n\x1a");
}

int run(TestPlatform& platform)
{
    const char* const args[] = {"prandel", "10", "20"};
    return run_night(args, platform);
}

bool differs_at_most_in_levels(const Bytes& before, const Bytes& after)
{
    if (before.size() != after.size())
        return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::size_t in_record = i % USER_RECORD_SIZE;
        const bool level_byte = i < before.size() / USER_RECORD_SIZE * USER_RECORD_SIZE &&
                                (in_record == SECLVL_OFFSET || in_record == SECLVL_OFFSET + 1);
        if (!level_byte && before[i] != after[i])
            return false;
    }
    return true;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool ends_with_a_failure_message(const std::string& screen)
{
    const char* const messages[] = {"\nCan't open file users.bbs for reading.\n", "\nError reading USERS.BBS file.\n",
                                    "\nError openning VESKARO.LOG file for writing.\n\n",
                                    "\nCan't open file USERS.BBS for writing\n", "\nError writing USERS.BBS file to disk.\n",
                                    "\nError writing VESKARO.LOG file.\n",
                                    "\nCould not back USERS.BBS up to users.bak: the night stopped and nothing was changed.\n"};
    return std::any_of(std::begin(messages), std::end(messages),
                       [&](const char* message) { return ends_with(screen, message); });
}

TEST(FaultInjection, EveryFailedFileOperationLosesNothingAndIsReported)
{
    for (const Start& start : {Start{"a log ending in Ctrl-Z", true}, Start{"no log yet", false}}) {
        TestPlatform clean;
        set_up(clean, start);
        const Bytes users_before = clean.files["users.bbs"];
        const Bytes log_before = start.log_exists ? clean.files["veskaro.log"] : Bytes{};
        ASSERT_EQ(run(clean), EXIT_COMPLETED) << start.name;
        const Bytes users_done = clean.files["users.bbs"];
        const Bytes log_done = clean.files["veskaro.log"];
        ASSERT_NE(users_done, users_before) << start.name;  // last night's winner went back at least
        Bytes log_kept = log_before;                        // the log once its Ctrl-Z is gone
        if (!log_kept.empty() && log_kept.back() == CTRL_Z)
            log_kept.pop_back();
        const int operations = clean.file_operations;
        ASSERT_GE(operations, 12) << start.name;  // the copy, the load, the log and the write-back

        for (int k = 1; k <= operations; ++k) {
            TestPlatform platform;
            set_up(platform, start);
            platform.durable = platform.files;
            platform.fail_operation = k;
            const int status = run(platform);
            const std::string where = std::string(start.name) + ", failing " + platform.failed_call + " (operation " +
                                      std::to_string(k) + ")";
            ASSERT_EQ(platform.failed_operations, 1) << where;

            // All of the night's levels or none of them; the last good backup
            // or a whole new one.
            const Bytes& users = platform.files["users.bbs"];
            EXPECT_TRUE(users == users_before || users == users_done) << where;
            EXPECT_TRUE(differs_at_most_in_levels(users_before, users)) << where;
            // A journal left behind finds nothing of its night to put back.
            EXPECT_TRUE(platform.files.count("prandel.jnl") == 0 || users == users_before) << where;
            const Bytes& backup = platform.files["users.bak"];
            EXPECT_TRUE(backup == users_before || backup == bytes_of("last night's backup")) << where;
            if (backup != users_before) {
                EXPECT_NE(status, EXIT_COMPLETED) << where;
                EXPECT_EQ(users, users_before) << where;
            }
            const Bytes log = platform.files.count("veskaro.log") != 0 ? platform.files["veskaro.log"] : Bytes{};
            EXPECT_TRUE(log == log_before || log == log_kept || log == log_done) << where;
            EXPECT_EQ(platform.open_handles(), 0) << where;

            if (status == EXIT_COMPLETED) {
                EXPECT_EQ(platform.durable["users.bbs"], users_done) << where;
                EXPECT_EQ(platform.durable["veskaro.log"], log_done) << where;
            } else {
                EXPECT_TRUE(platform.durable["users.bbs"] == users_before || platform.durable["users.bbs"] == users_done)
                    << where;
                EXPECT_EQ(status, EXIT_FILE_FAILURE) << where;
                EXPECT_TRUE(ends_with_a_failure_message(platform.screen)) << where << ": " << platform.screen;
            }
        }
    }
}

// A kill just before any file operation, then the next night's recovery:
// the user file holds all of the night's levels or none.
TEST(FaultInjection, EveryKillPointLosesNothingOnceTheNextNightRecovers)
{
    const Start start{"a log ending in Ctrl-Z", true};
    TestPlatform clean;
    set_up(clean, start);
    const Bytes users_before = clean.files["users.bbs"];
    ASSERT_EQ(run(clean), EXIT_COMPLETED);
    const Bytes users_done = clean.files["users.bbs"];
    for (int k = 1; k <= clean.file_operations; ++k) {
        TestPlatform night;
        set_up(night, start);
        night.snapshot_operation = k;
        (void)run(night);
        const std::string where = "killed before " + night.snapshot_call + " (operation " + std::to_string(k) + ")";

        TestPlatform next;
        next.files = night.snapshot;
        Console console = console_open(next);
        ASSERT_TRUE(recover_user_file(next, console)) << where;
        const Bytes& users = next.files["users.bbs"];
        EXPECT_TRUE(users == users_before || users == users_done) << where;
        EXPECT_EQ(next.files.count("prandel.jnl"), 0U) << where;
        const Bytes& backup = next.files["users.bak"];
        EXPECT_TRUE(backup == users_before || backup == bytes_of("last night's backup")) << where;
    }
}

}  // namespace
