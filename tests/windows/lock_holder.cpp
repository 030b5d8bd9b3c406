// A BBS's lock under Wine, for the tests: "lock_holder FILE OFFSET LENGTH
// MILLISECONDS" takes an exclusive LockFileEx lock over LENGTH bytes of FILE
// from OFFSET (0: the largest range, to the end however the file grows),
// says "held" on its standard output, and keeps it for MILLISECONDS (0:
// until it is killed). It ends with 0, else with the Windows error code.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace {

int failed()
{
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed();
    const unsigned long long offset = std::strtoull(argv[2], nullptr, 10);
    const unsigned long long length = std::strtoull(argv[3], nullptr, 10);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFULL);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    const DWORD low = length == 0 ? MAXDWORD : static_cast<DWORD>(length & 0xFFFFFFFFULL);
    const DWORD high = length == 0 ? MAXDWORD : static_cast<DWORD>(length >> 32U);
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at) == 0)
        return failed();
    if (std::fputs("held\n", stdout) < 0 || std::fflush(stdout) != 0)
        return 1;
    const unsigned long milliseconds = std::strtoul(argv[4], nullptr, 10);
    Sleep(milliseconds == 0 ? INFINITE : static_cast<DWORD>(milliseconds));
    return 0;
}
