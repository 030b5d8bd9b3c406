// The dry run on the real binary and real files: the stack it runs on, the
// backups it names, and the memory it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "end_to_end.h"
#include "platform/dry_run.h"
#include "platform/platform_wrapper.h"
#include "run/run.h"
#include "test_platform.h"

namespace {

// The dry run keeps what it changes beside the night's table, not on the
// stack: it runs on a stack little larger than the night's 120 KB (the
// room to spare is the sanitizers'), where a room of 150 KB there would not fit.
TEST(DryRun, RunsOnTheStackANightRunsOn)
{
    TempDirectory bbs;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"800", "10", "4=20"}));
    const Outcome outcome = run_in(
        bbs.path, {"/bin/sh", "-c", std::string("ulimit -s 160 && exec '") + prandel_binary() + "' --dry-run 10 20"}, at_fixed_second());
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("A dry run: nothing was written."), std::string::npos) << outcome.output;
}

// The screen's words, whatever rows they were broken into.
std::string words_of(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The dry run names each backup as the night will spell it (as the backups
// there already are, else as the user file), and says what the night would
// do with the older ones: on the first night of a day they move down one,
// up to the first that is missing; a night re-run that day replaces
// users.bak alone.
TEST(DryRun, NamesTheBackupsAsTheNightSpellsThemAndSaysWhichMove)
{
    struct Case {
        const char* name;
        const char* user_file;
        std::vector<const char*> backups;  // the first dated today when made_today, all others the day before
        bool made_today;
        const char* backup;  // as the dry run names it
        const char* older;   // what it says of the older backups
    };
    const Case cases[] = {
        {"a first night, in capitals", "USERS.BBS", {}, false, "USERS.BAK",
         "There is no USERS.BAK yet: a night now would make it, and no older backup would move."},
        {"a first night, in lower case", "users.bbs", {}, false, "users.bak",
         "There is no users.bak yet: a night now would make it, and no older backup would move."},
        {"a week of backups, in capitals", "USERS.BBS",
         {"USERS.BAK", "USERS.B01", "USERS.B02", "USERS.B03", "USERS.B04", "USERS.B05", "USERS.B06", "USERS.B07"}, false,
         "USERS.BAK",
         "On the first night of a day the older backups move down one day: a night now would move USERS.BAK to "
         "USERS.B01, and so on down to USERS.B06 to USERS.B07, and remove the old USERS.B07."},
        {"last night's backup alone", "users.bbs", {"users.bak"}, false, "users.bak",
         "On the first night of a day the older backups move down one day: a night now would move users.bak to "
         "users.b01."},
        {"a gap after USERS.B01", "USERS.BBS", {"USERS.BAK", "USERS.B01", "USERS.B03"}, false, "USERS.BAK",
         "On the first night of a day the older backups move down one day: a night now would move USERS.BAK to "
         "USERS.B01 and USERS.B01 to USERS.B02."},
        {"backups in lower case beside USERS.BBS", "USERS.BBS", {"users.bak", "users.b01"}, false, "users.bak",
         "On the first night of a day the older backups move down one day: a night now would move users.bak to "
         "users.b01 and users.b01 to users.b02."},
        {"a night re-run the same day, in capitals", "USERS.BBS", {"USERS.BAK", "USERS.B01"}, true, "USERS.BAK",
         "USERS.BAK was made today: a night now would replace it alone, and the older backups would stay where "
         "they are."},
    };
    for (const Case& c : cases) {
        TempDirectory bbs;
        ASSERT_TRUE(make_users(bbs.file(c.user_file), {"20", "10", "5=20"}));
        for (const char* name : c.backups) {
            ASSERT_TRUE(write_file(bbs.file(name), bytes_of_text(name)));
            ASSERT_TRUE(Bbs::dated_the_day_before(bbs.file(name)));
        }
        if (c.made_today) {
            const timespec earlier_today[2] = {{FIXED_SECOND - 3600, 0}, {FIXED_SECOND - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, bbs.file(c.backups[0]).c_str(), earlier_today, 0), 0);
        }
        const std::vector<std::string> names = directory_names(bbs.path);
        const Outcome dry = run_in(bbs.path, {prandel_binary(), "--dry-run", "10", "20"}, at_fixed_second());
        EXPECT_EQ(dry.status, 0) << c.name << ": " << dry.output;
        const std::string said = words_of(dry.output);
        EXPECT_NE(said.find(std::string(" A night now would back USERS.BBS up to ") + c.backup + " ... "),
                  std::string::npos)
            << c.name << ": " << dry.output;
        EXPECT_NE(said.find(std::string(" ") + c.older + " "), std::string::npos) << c.name << ": " << dry.output;
        const bool capitals = c.backup[0] == 'U';
        for (const char* other : capitals ? std::vector<const char*>{"users.ba", "users.b0"}
                                          : std::vector<const char*>{"USERS.BA", "USERS.B0"})
            EXPECT_EQ(dry.output.find(other), std::string::npos) << c.name << ": " << dry.output;
        EXPECT_EQ(directory_names(bbs.path), names) << c.name;
    }
}

// A night or a dry run of the real binary, with its peak memory (of it and
// of the programs it waited for, the copy's cp among them).
struct Measured {
    Outcome outcome;
    long peak_kilobytes = -1;
};

Measured run_measured(const std::string& directory, std::vector<std::string> command)
{
    Measured measured;
    Started started = start_in(directory, std::move(command), at_fixed_second());
    if (started.pid <= 0)
        return measured;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(started.reader, buffer, sizeof buffer);
        if (got <= 0)
            break;
        measured.outcome.output.append(buffer, static_cast<std::size_t>(got));
    }
    (void)close(started.reader);
    int status = 0;
    rusage usage{};
    if (wait4(started.pid, &status, 0, &usage) == started.pid && WIFEXITED(status)) {
        measured.outcome.status = WEXITSTATUS(status);
        measured.peak_kilobytes = usage.ru_maxrss;
    }
    return measured;
}

// A board with a log and a user file of 64 MB each, sparse: a few real
// records and a log line at the end, zeros before.
void make_large_board(const TempDirectory& bbs)
{
    constexpr off_t LARGE = 64LL * 1024 * 1024;
    ASSERT_TRUE(make_users(bbs.file("users.bbs"), {"5", "10", "2=20"}));
    ASSERT_EQ(truncate(bbs.file("users.bbs").c_str(), LARGE), 0);
    ASSERT_TRUE(write_file(bbs.file("veskaro.log"), {}));
    ASSERT_EQ(truncate(bbs.file("veskaro.log").c_str(), LARGE - 5), 0);
    std::FILE* log = std::fopen(bbs.file("veskaro.log").c_str(), "ab");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(std::fwrite("old\r\n", 1, 5, log), 5U);
    EXPECT_EQ(std::fclose(log), 0);
}

// The dry run keeps what the night would change beside the real files, not
// a copy of them: over a large log and a large user file it needs no more
// memory than the night itself.
TEST(DryRun, OverALargeLogAndUserFileTakesNoMoreMemoryThanTheNight)
{
    TempDirectory night_board;
    TempDirectory dry_board;
    make_large_board(night_board);
    make_large_board(dry_board);
    const Measured night = run_measured(night_board.path, {prandel_binary(), "10", "20"});
    const Measured dry = run_measured(dry_board.path, {prandel_binary(), "--dry-run", "10", "20"});
    ASSERT_EQ(night.outcome.status, 0) << night.outcome.output;
    ASSERT_EQ(dry.outcome.status, 0) << dry.outcome.output;
    ASSERT_GT(night.peak_kilobytes, 0);
    EXPECT_LE(dry.peak_kilobytes, night.peak_kilobytes + 1024)
        << "the dry run's peak " << dry.peak_kilobytes << " KB, the night's " << night.peak_kilobytes << " KB";
}

}  // namespace
