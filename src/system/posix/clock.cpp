#include <cerrno>
#include <ctime>

#include "system/posix/posix_platform.h"

std::time_t PosixPlatform::clock_seconds()
{
    return std::time(nullptr);
}

LocalTime PosixPlatform::clock_local()
{
    return local_time_at(std::time(nullptr));
}

LocalTime local_time_at(std::time_t seconds)
{
    std::tm local{};
    LocalTime result;
    if (localtime_r(&seconds, &local) == nullptr)
        return result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    return result;
}

void PosixPlatform::clock_sleep(int milliseconds)
{
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
