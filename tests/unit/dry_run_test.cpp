// The dry run's platform: what it keeps of the night's writes, and what it
// refuses past its room.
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

}  // namespace
