// The order in which the real binary makes its writes reach the disk, read
// off its own system calls: each sync the night relies on is there, on the
// right file, before the step that needs it. A platform whose sync did
// nothing, or a sync moved after the write it guards, fails here. Skipped,
// and said so, where strace is not installed; PRANDEL_REQUIRE_STRACE=1 makes
// that a failure instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace {

struct Call {
    std::string name;  // openat, fsync, ...
    std::string file;  // the file it works on, by the name it was opened with
    std::string text;  // the whole line
};

// The night's own calls (not its copy's), each with the file it works on,
// under the fixed clock (end_to_end.h): the night raises user 39 (38 % 40 + 1)
// and takes user 5 back, so that it always writes levels. The names are
// marked so that strace leaves out those its architecture does not have; a
// removal or a rename is known by either of its names.
std::vector<Call> traced_night(const TempDirectory& bbs)
{
    const std::string trace = bbs.file("trace.txt");
    EXPECT_TRUE(make_users(bbs.file("users.bbs"), {"40", "10", "5=20"}));
    EXPECT_TRUE(write_file(bbs.file("veskaro.log"), bytes_of_text("old\r\n")));
    const Outcome night = run_in(bbs.path,
                                 {"strace", "-o", trace, "-e",
                                  "trace=?openat,?fsync,?pwrite64,?write,?unlink,?unlinkat,?rename,?renameat,?renameat2",
                                  prandel_binary(), "10", "20"},
                                 at_fixed_second());
    EXPECT_EQ(night.status, 0) << night.output;
    std::map<std::string, std::string> open_files;  // descriptor to name
    std::vector<Call> calls;
    const std::regex opened(R"re(^openat\(AT_FDCWD, "([^"]*)", .*\) = (\d+)$)re");
    const std::regex on_descriptor(R"(^(fsync|pwrite64|write)\((\d+)[,)])");
    const std::regex by_name(R"re(^(unlink|rename)(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)")re");
    std::ifstream in(trace);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, opened)) {
            open_files[match[2].str()] = match[1].str();
            calls.push_back({"openat", match[1].str(), line});
        } else if (std::regex_search(line, match, on_descriptor)) {
            calls.push_back({match[1].str(), open_files[match[2].str()], line});
        } else if (std::regex_search(line, match, by_name)) {
            calls.push_back({match[1].str(), match[2].str(), line});
        }
    }
    return calls;
}

// The index of the first (or last) call of that name on a file whose name
// starts with file; -1 when there is none.
int find(const std::vector<Call>& calls, const std::string& name, const std::string& file, bool last = false)
{
    int found = -1;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
        const Call& call = calls[static_cast<std::size_t>(i)];
        if (call.name == name && call.file.rfind(file, 0) == 0) {
            found = i;
            if (!last)
                break;
        }
    }
    return found;
}

// The first call of that name on that file after the index given.
int find_after(const std::vector<Call>& calls, int after, const std::string& name, const std::string& file)
{
    for (int i = after + 1; i < static_cast<int>(calls.size()); ++i) {
        if (calls[static_cast<std::size_t>(i)].name == name && calls[static_cast<std::size_t>(i)].file.rfind(file, 0) == 0)
            return i;
    }
    return -1;
}

TEST(Durability, EachSyncComesBeforeTheStepThatReliesOnIt)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        const char* required = std::getenv("PRANDEL_REQUIRE_STRACE");
        if (required != nullptr && std::string(required) == "1")
            FAIL() << "strace is required (PRANDEL_REQUIRE_STRACE=1) but is not installed";
        GTEST_SKIP() << "skipped: strace is not installed";
    }
    TempDirectory bbs;
    const std::vector<Call> calls = traced_night(bbs);
    // 40 records at the fixed second: user 39 wins, not last night's user 5.
    ASSERT_EQ(text_of(read_file(bbs.file("veskaro.log"))), "old\r\n" + winner_line(FIXED_STAMP, FIRST_VALUE_OF_SEED_0 % 40 + 1));
    std::string all;
    for (const Call& call : calls)
        all += call.text + "\n";

    // The backup: the copy synced before it is renamed into place, and the
    // directory after.
    const int copy_synced = find(calls, "fsync", "prandel.~");
    const int copy_renamed = find(calls, "rename", "prandel.~");
    ASSERT_GE(copy_synced, 0) << all;
    EXPECT_LT(copy_synced, copy_renamed) << all;
    EXPECT_GE(find_after(calls, copy_renamed, "fsync", "."), 0) << all;

    // The journal on the disk, with its directory entry, before any level.
    const int journal_written = find(calls, "write", "prandel.jnl");
    const int journal_synced = find_after(calls, journal_written, "fsync", "prandel.jnl");
    const int entry_synced = find_after(calls, journal_synced, "fsync", ".");
    const int first_level = find(calls, "pwrite64", "users.bbs");
    const int last_level = find(calls, "pwrite64", "users.bbs", true);
    ASSERT_GE(journal_written, 0) << all;
    ASSERT_GE(first_level, 0) << all;
    EXPECT_GT(journal_synced, journal_written) << all;
    EXPECT_GT(entry_synced, journal_synced) << all;
    EXPECT_LT(entry_synced, first_level) << all;

    // The levels on the disk before the log line; the line before the end.
    const int levels_synced = find_after(calls, last_level, "fsync", "users.bbs");
    const int line_written = find(calls, "write", "veskaro.log");
    const int line_synced = find_after(calls, line_written, "fsync", "veskaro.log");
    const int journal_removed = find(calls, "rename", "prandel.jnl");
    EXPECT_GT(levels_synced, last_level) << all;
    EXPECT_LT(levels_synced, line_written) << all;
    EXPECT_GT(line_synced, line_written) << all;
    EXPECT_LT(line_synced, journal_removed) << all;
    // And the journal's end, its rename to the record of the night, on the disk too.
    EXPECT_GE(find_after(calls, journal_removed, "fsync", "."), 0) << all;
}

}  // namespace
