#include <cstddef>
#include <span>

#include "platform/system_platform.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    SystemPlatform platform;
    const char* const* args = argv;
    return run_night(std::span<const char* const>(args, argc > 0 ? static_cast<std::size_t>(argc) : 0), platform);
}
