// The dry run's platform: what it keeps of the night's writes, and what that
// costs on the real binary.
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
#include "night_memory.h"
#include "platform/dry_run.h"
#include "platform/platform_wrapper.h"
#include "run/run.h"
#include "test_platform.h"

namespace {

// The whole file as a dry run's handle reads it, by windows of three bytes
// from every offset, so that each edge of what the night wrote is read
// from both sides.
std::vector<Bytes> read_by_windows(Platform& platform, int file, long long length)
{
    std::vector<Bytes> windows;
    for (long long at = 0; at <= length; ++at) {
        Bytes window(3);
        const Amount got = platform.file_read_at(file, at, window.data(), window.size());
        window.resize(got.bytes >= 0 ? static_cast<std::size_t>(got.bytes) : 0);
        windows.push_back(window);
    }
    return windows;
}

enum Step { WRITE, WRITE_AT, TRUNCATE };
struct Change {
    Step step;
    long long offset;  // WRITE_AT's, TRUNCATE's length
    std::string bytes;
};

// The dry run lays the night's writes and truncates over the real file:
// every read sees the file the night would leave, as the same changes made
// to a file give it, and the real file stays as it was.
TEST(DryRun, ReadsSeeTheFileAsTheNightsWritesAndTruncatesWouldLeaveIt)
{
    struct Case {
        const char* name;
        FileMode mode;
        std::vector<Change> changes;
    };
    const std::string ctrl_zs(3, '\x1a');
    const Case cases[] = {
        {"a level written twice in its place", FILE_UPDATE, {{WRITE_AT, 4, "ab"}, {WRITE_AT, 4, "cd"}}},
        {"a write inside an earlier one", FILE_UPDATE, {{WRITE_AT, 2, "abcdef"}, {WRITE_AT, 4, "XY"}}},
        {"writes over both ends of an earlier one", FILE_UPDATE,
         {{WRITE_AT, 2, "abcd"}, {WRITE_AT, 0, "XYZ"}, {WRITE_AT, 5, "QRS"}}},
        {"one write over several", FILE_UPDATE, {{WRITE_AT, 1, "a"}, {WRITE_AT, 3, "bb"}, {WRITE_AT, 0, "MNOPQRS"}}},
        {"writes that go on from each other, then one across them", FILE_UPDATE,
         {{WRITE_AT, 10, "ab"}, {WRITE_AT, 12, "cd"}, {WRITE_AT, 11, "Z"}, {WRITE_AT, 14, "e"}}},
        {"a cut, then a write past it", FILE_UPDATE, {{TRUNCATE, 3, ""}, {WRITE_AT, 6, "zz"}}},
        {"a cut through a write", FILE_UPDATE, {{WRITE_AT, 2, "abcdef"}, {TRUNCATE, 5, ""}, {WRITE_AT, 7, "q"}}},
        {"a truncate that lengthens", FILE_UPDATE, {{WRITE_AT, 8, "ab"}, {TRUNCATE, 14, ""}}},
        {"the log cut back and its Ctrl-Zs written back in pieces", FILE_UPDATE,
         {{TRUNCATE, 4, ""}, {WRITE_AT, 4, ctrl_zs}, {WRITE_AT, 7, ctrl_zs}, {WRITE_AT, 10, ctrl_zs}}},
        {"the night's line after a Ctrl-Z cut", FILE_APPEND, {{TRUNCATE, 8, ""}, {WRITE, 0, "line\r\n"}}},
        {"appends and a cut between them", FILE_APPEND, {{WRITE, 0, "ab"}, {TRUNCATE, 11, ""}, {WRITE, 0, "cd"}}},
    };
    const Bytes found = bytes_of("0123456789");
    for (const Case& c : cases) {
        TestPlatform changed;
        changed.files["f"] = found;
        TestPlatform under;
        under.files["f"] = found;
        DryRunPlatform dry(under, test_night_memory().dry_run);
        const int real = changed.file_open("f", c.mode).file;
        const int file = dry.file_open("f", c.mode).file;
        ASSERT_NE(file, NO_FILE) << c.name;
        for (const Change& change : c.changes) {
            const std::size_t size = change.bytes.size();
            bool made = false;
            if (change.step == WRITE)
                made = changed.file_write(real, change.bytes.data(), size).ok && dry.file_write(file, change.bytes.data(), size).ok;
            if (change.step == WRITE_AT)
                made = changed.file_write_at(real, change.offset, change.bytes.data(), size).ok &&
                       dry.file_write_at(file, change.offset, change.bytes.data(), size).ok;
            if (change.step == TRUNCATE)
                made = changed.file_truncate(real, change.offset).ok && dry.file_truncate(file, change.offset).ok;
            ASSERT_TRUE(made) << c.name;
        }
        const Bytes& expected = changed.files["f"];
        const auto length = static_cast<long long>(expected.size());
        EXPECT_EQ(dry.file_length(file).bytes, length) << c.name;
        EXPECT_EQ(read_by_windows(dry, file, length), read_by_windows(changed, real, length)) << c.name;
        ASSERT_TRUE(dry.file_close(file).ok);
        // A later open of the name reads the same, from its start.
        const int again = dry.file_open("f", FILE_READ).file;
        Bytes whole(expected.size() + 4);
        const Amount got = dry.file_read(again, whole.data(), whole.size());
        ASSERT_EQ(got.bytes, length) << c.name;
        whole.resize(expected.size());
        EXPECT_EQ(whole, expected) << c.name;
        EXPECT_EQ(dry.file_read(again, whole.data(), whole.size()).bytes, 0) << c.name;
        ASSERT_TRUE(dry.file_close(again).ok);
        EXPECT_EQ(under.files["f"], found) << c.name;
        EXPECT_EQ(under.open_handles(), 0) << c.name;
    }
}

// Past what it can keep, a dry run refuses as a full disk or a process out
// of handles would, and what it kept stays as it was.
TEST(DryRun, AChangePastItsRoomIsRefusedAsTheSystemWouldRefuseIt)
{
    TestPlatform under;
    under.files["f"] = bytes_of("0123456789");
    DryRunPlatform dry(under, test_night_memory().dry_run);
    const int file = dry.file_open("f", FILE_UPDATE).file;
    Bytes text(DRY_RUN_BYTES - 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<unsigned char>(i % 251);
    ASSERT_TRUE(dry.file_write_at(file, 0, text.data(), text.size()).ok);
    const unsigned char level[] = {10, 0};
    ASSERT_TRUE(dry.file_write_at(file, 1000, level, sizeof level).ok);  // in its place: no room taken
    const Done refused = dry.file_write_at(file, 2000000, "abc", 3);
    EXPECT_FALSE(refused.ok);
    EXPECT_STREQ(refused.reason.text, "No space left on device");
    EXPECT_NE(refused.reason.call[0], '\0');  // the step that refused
    EXPECT_STREQ(refused.reason.name, "f");
    const Bytes ctrl_zs(4096, 0x1A);
    EXPECT_TRUE(dry.file_write_at(file, static_cast<long long>(text.size()), ctrl_zs.data(), ctrl_zs.size()).ok)
        << "one byte throughout takes no room";
    text[1000] = 10;
    text[1001] = 0;
    Bytes back(text.size());
    ASSERT_EQ(dry.file_read_at(file, 0, back.data(), back.size()).bytes, static_cast<long long>(back.size()));
    EXPECT_EQ(back, text);
    EXPECT_EQ(dry.file_length(file).bytes, static_cast<long long>(text.size() + ctrl_zs.size()));
    ASSERT_TRUE(dry.file_close(file).ok);

    std::vector<int> open(DRY_RUN_HANDLES);
    std::generate(open.begin(), open.end(), [&dry] { return dry.file_open("f", FILE_READ).file; });
    EXPECT_EQ(std::count(open.begin(), open.end(), NO_FILE), 0);
    const Opened one_more = dry.file_open("f", FILE_READ);
    EXPECT_EQ(one_more.file, NO_FILE);
    EXPECT_STREQ(one_more.reason.text, "Too many open files");
    EXPECT_NE(one_more.reason.call[0], '\0');
    EXPECT_STREQ(one_more.reason.name, "f");
    for (const int handle : open)
        EXPECT_TRUE(dry.file_close(handle).ok);
    EXPECT_EQ(under.open_handles(), 0);
    EXPECT_EQ(under.files["f"], bytes_of("0123456789"));

    // One room, one dry run: a dry run made later over it takes it, and
    // this one then refuses rather than share it.
    const DryRunPlatform later(under, test_night_memory().dry_run);
    const Opened refused_later = dry.file_open("f", FILE_READ);
    EXPECT_EQ(refused_later.file, NO_FILE);
    EXPECT_EQ(under.open_handles(), 0);
}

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

// A layer over the platform that overrides nothing changes nothing: a
// night, a dry run and a put-back through it make the same calls, show the
// same and leave the same files as on the platform itself.
TEST(PlatformWrapper, ANightThroughItIsTheNightOnThePlatformItself)
{
    const auto board = [](TestPlatform& p, bool killed) {
        p.seconds = 1'638'400'000;
        p.files["users.bbs"] = synthetic_users(5, 10, {{1, 20}});
        p.files["users.bak"] = bytes_of("last night's");
        p.files["veskaro.log"] = bytes_of("old\r\n\x1a");
        if (killed)
            p.files["prandel.jnl"] =
                journal_for_night(p, "old\r\n", 1, "x\r\n", {{1, 20, 10}}, "03/04/00 09:05:07 10 20");
    };
    for (const bool killed : {false, true}) {
        for (const bool dry : {false, true}) {
            std::vector<const char*> args{"prandel", "10", "20"};
            if (dry)
                args.push_back("--dry-run");
            TestPlatform bare;
            board(bare, killed);
            TestPlatform under;
            board(under, killed);
            PlatformWrapper wrapped(under);
            const std::span<const char* const> line(args.data(), args.size());
            EXPECT_EQ(run_night(line, wrapped), run_night(line, bare));
            EXPECT_EQ(under.calls, bare.calls) << (killed ? "after a killed night, " : "") << (dry ? "a dry run" : "a night");
            EXPECT_EQ(under.files, bare.files);
            EXPECT_EQ(under.screen, bare.screen);
        }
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
