// The platform contract on the system itself: a plain program, so that the
// Windows build runs it under Wine as the POSIX build runs it here. It works
// in a scratch directory of its own under the current one, prints a line for
// each check that fails, and ends with 1 when any did.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform_contract.h"
#include "system/system_platform.h"

int main()
{
    namespace fs = std::filesystem;
    bool all_passed = true;
    const auto check = [&all_passed](bool holds, const std::string& what) {
        if (!holds) {
            std::printf("FAILED: %s\n", what.c_str());
            all_passed = false;
        }
    };
    std::error_code error;
    const fs::path previous = fs::current_path(error);
    const fs::path scratch = previous / ("platform-contract-" + std::to_string(std::random_device{}()));
    const bool made = !error && fs::create_directory(scratch, error);
    if (made)
        fs::current_path(scratch, error);
    if (!made || error) {
        std::printf("FAILED: no scratch directory under %s\n", previous.string().c_str());
        return 1;
    }
    {
        SystemPlatform platform;
        RealDirectory world;
        Contract contract{platform, world, check};
        for (int i = 0; i < PLATFORM_CONTRACT_CHECKS; ++i)
            PLATFORM_CONTRACT[i].run(contract);
    }
    fs::current_path(previous, error);
    fs::remove_all(scratch, error);
    check(!error, "the scratch directory was not removed: " + scratch.string());
    return all_passed ? 0 : 1;
}
