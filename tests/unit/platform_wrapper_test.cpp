// The layer over the platform that the dry run and the tests build on.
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

#include "platform/dry_run.h"
#include "platform/platform_wrapper.h"
#include "run/run.h"
#include "test_platform.h"

namespace {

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

}  // namespace
