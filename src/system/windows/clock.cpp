#include <ctime>

#include <windows.h>

#include "system/windows/windows_platform.h"

std::time_t WindowsPlatform::clock_seconds()
{
    return std::time(nullptr);
}

LocalTime WindowsPlatform::clock_local()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    return result;
}

void WindowsPlatform::clock_sleep(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}
