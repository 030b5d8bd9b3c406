// The platform contract (platform_contract.h) kept by the tests' fake and by
// the dry run over the system, as the system keeps it in its own program.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include <unistd.h>

#include "night_memory.h"
#include "platform/dry_run.h"
#include "platform_contract.h"
#include "system/system_platform.h"
#include "temp_directory.h"
#include "test_platform.h"

namespace {

// The fake's directory, changed behind the fake's back.
struct FakeDirectory final : ContractWorld {
    TestPlatform& fake;
    explicit FakeDirectory(TestPlatform& fake_) : fake(fake_) {}
    bool write_file(const std::string& name, const std::string& bytes) override
    {
        fake.files[name] = Bytes(bytes.begin(), bytes.end());
        return true;
    }
    bool make_directory(const std::string& name) override { return fake.directories.insert(name).second; }
    bool remove_directory(const std::string& name) override { return fake.directories.erase(name) == 1; }
    bool rename(const std::string& from, const std::string& to) override
    {
        return fake.rename_over(from.c_str(), to.c_str());
    }
    bool exists(const std::string& name) override
    {
        return fake.files.count(name) != 0 || fake.directories.count(name) != 0;
    }
};

// The real directory beneath a dry run, as the dry run would leave it.
struct DryRunDirectory final : ContractWorld {
    RealDirectory real;
    Platform& dry;
    explicit DryRunDirectory(Platform& dry_) : dry(dry_) {}
    bool write_file(const std::string& name, const std::string& bytes) override { return real.write_file(name, bytes); }
    bool make_directory(const std::string& name) override { return real.make_directory(name); }
    bool remove_directory(const std::string& name) override { return real.remove_directory(name); }
    bool rename(const std::string& from, const std::string& to) override { return real.rename(from, to); }
    bool exists(const std::string& name) override { return dry.file_kind(name.c_str()).kind != NAME_NONE; }
};

// Each check of the contract but those not_kept, on a platform and its
// world made afresh for it.
void keeps_the_contract(const std::set<std::string>& not_kept,
                        const std::function<void(const std::function<void(Platform&, ContractWorld&)>&)>& on_fresh)
{
    for (int i = 0; i < PLATFORM_CONTRACT_CHECKS; ++i) {
        const ContractCheck& each = PLATFORM_CONTRACT[i];
        if (not_kept.count(each.name) != 0)
            continue;
        on_fresh([&each](Platform& platform, ContractWorld& world) {
            Contract contract{platform, world, [&each](bool holds, const std::string& what) {
                                  EXPECT_TRUE(holds) << each.name << ": " << what;
                              }};
            each.run(contract);
        });
    }
}

// The current directory, for one test, a scratch one.
struct InScratch {
    TempDirectory directory;
    std::string previous;
    InScratch()
    {
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
        EXPECT_EQ(chdir(directory.path.c_str()), 0);
    }
    ~InScratch() { EXPECT_EQ(chdir(previous.c_str()), 0); }
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;
};

}  // namespace

// The fake's directories are names that the rotation finds in its way, not
// files that open; it spells each name as given, copies by name, and
// writes through any handle.
TEST(PlatformContract, TheFakeKeepsIt)
{
    const std::set<std::string> not_kept = {
        "only a regular file opens", "names are spelt as the directory spells them", "a directory is never copied",
        "the copy reads the file opened", "a file open for reading is never written"};
    keeps_the_contract(not_kept, [](const auto& check) {
        TestPlatform fake;
        FakeDirectory world(fake);
        check(fake, world);
    });
}

// The dry run answers a write through a file open for reading as it
// answers any other.
TEST(PlatformContract, TheDryRunKeepsItOverTheSystem)
{
    const InScratch scratch;
    SystemPlatform system;
    const std::set<std::string> not_kept = {"a file open for reading is never written"};
    keeps_the_contract(not_kept, [&system](const auto& check) {
        DryRunPlatform dry(system, test_night_memory().dry_run);
        DryRunDirectory world(dry);
        check(dry, world);
    });
}
