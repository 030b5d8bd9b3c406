// The Windows build under Wine, beside the POSIX build: the same nights give
// the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "end_to_end.h"

namespace {

const std::vector<unsigned char> OLD_LOG = {'o', 'l', 'd', '\r', '\n', 0x1A};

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

    std::pair<Outcome, Outcome> run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> on_posix{PRANDEL_BINARY};
        std::vector<std::string> on_windows{PRANDEL_WINE, PRANDEL_WINDOWS_EXE};
        on_posix.insert(on_posix.end(), args.begin(), args.end());
        on_windows.insert(on_windows.end(), args.begin(), args.end());
        return {run_in(posix.path, on_posix), run_in(windows.path, on_windows)};
    }
};

TEST(WindowsEndToEnd, CompletedNightWithACtrlZLog)
{
    Pair bbs;
    bbs.make({"254", "10", "0=100", "47=20"}, true);
    const std::vector<unsigned char> original = read_file(bbs.posix.file("USERS.BBS"));
    const auto [posix, windows] = bbs.run({"10", "20"});
    EXPECT_EQ(posix.status, 0);
    EXPECT_EQ(windows.status, 0) << windows.output;
    EXPECT_EQ(windows.output.find('\x1b'), std::string::npos);  // plain text off a console
    EXPECT_NE(lf(windows.output).find("\n\nRead 254 records from Users.bbs into memory.\n"), std::string::npos);

    for (const TempDirectory* dir : {&bbs.posix, &bbs.windows}) {
        EXPECT_EQ(read_file(dir->file("users.bak")), original) << dir->path;
        const std::vector<unsigned char> users = read_file(dir->file("USERS.BBS"));
        expect_only_levels_changed(original, users);
        const std::vector<unsigned char> log = read_file(dir->file("veskaro.log"));
        ASSERT_GT(log.size(), 5U);
        EXPECT_TRUE(std::equal(OLD_LOG.begin(), OLD_LOG.end() - 1, log.begin())) << dir->path;
        const std::vector<std::string> lines = log_lines(log);
        ASSERT_EQ(lines.size(), 2U) << dir->path;
        expect_draw_agrees_with_log(users, lines[1]);
        expect_number_follows_from_stamp(lines[1], 254);
    }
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
    EXPECT_FALSE(exists(bbs.windows.file("users.bak")));
    EXPECT_FALSE(exists(bbs.windows.file("veskaro.log")));
}

TEST(WindowsEndToEnd, MissingUserFile)
{
    Pair bbs;
    bbs.make({}, false);
    const auto [posix, windows] = bbs.run({"10", "20"});
    EXPECT_EQ(posix.status, 1);
    EXPECT_EQ(windows.status, 1);
    const std::string message = "\nCan't open file users.bbs for reading.\n";
    EXPECT_NE(lf(windows.output).find(message), std::string::npos) << windows.output;
    EXPECT_FALSE(exists(bbs.windows.file("users.bak")));
    EXPECT_FALSE(exists(bbs.windows.file("veskaro.log")));
}

// COPYCMD=/-Y makes a plain copy ask before it overwrites; with no one to
// answer, the night would wait for ever.
TEST(WindowsEndToEnd, BackupNeverAsksWhateverCopycmdSays)
{
    Pair bbs;
    bbs.make({"30", "10", "4=20"}, false);
    ASSERT_TRUE(write_file(bbs.windows.file("users.bak"), {'o', 'l', 'd'}));
    const std::vector<unsigned char> original = read_file(bbs.windows.file("USERS.BBS"));
    const Outcome windows = run_in(bbs.windows.path, {"timeout", "120", "env", "COPYCMD=/-Y", PRANDEL_WINE,
                                                      PRANDEL_WINDOWS_EXE, "10", "20"});
    EXPECT_EQ(windows.status, 0) << windows.output;
    EXPECT_EQ(read_file(bbs.windows.file("users.bak")), original);
    EXPECT_FALSE(exists(bbs.windows.file("users.bak.tmp")));
}

TEST(WindowsEndToEnd, FailedBackupStopsTheNightAndKeepsWhatWasThere)
{
    Pair bbs;
    bbs.make({"30", "10", "4=20"}, false);
    ASSERT_EQ(mkdir(bbs.windows.file("users.bak").c_str(), 0755), 0);
    const std::vector<unsigned char> original = read_file(bbs.windows.file("USERS.BBS"));
    const Outcome windows = run_in(bbs.windows.path, {PRANDEL_WINE, PRANDEL_WINDOWS_EXE, "10", "20"});
    EXPECT_EQ(windows.status, 1) << windows.output;
    EXPECT_NE(lf(windows.output).find("the night stopped and nothing was changed"), std::string::npos) << windows.output;
    EXPECT_EQ(read_file(bbs.windows.file("USERS.BBS")), original);
    EXPECT_FALSE(exists(bbs.windows.file("users.bak.tmp")));
    EXPECT_FALSE(exists(bbs.windows.file("users.bak/users.bak.tmp")));
    EXPECT_FALSE(exists(bbs.windows.file("veskaro.log")));
}

}  // namespace
