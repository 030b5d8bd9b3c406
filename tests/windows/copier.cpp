// A copier of the tests' own, standing in for the command interpreter
// (COMSPEC) under Wine: of "copier /c copy /Y /B FROM TO" it takes the last
// two arguments, and opens TO as COPIER_OPENS says, the ways CopyFileEx
// implementations open their destination:
//   write          write access, write sharing only (ReactOS's CopyFileExW)
//   write-delete   write and delete access, write sharing only
//   exclusive      write and delete access, no sharing
//   swap           renames TO away first, then writes a new file of its own
//                  under that name
// It ends with 0 once the copy is made, else with the Windows error code.
// COPIER_WAIT, in milliseconds, holds it before the copy, as a slow disk
// would; COPIER_MARK names a file it makes first, so that a test can tell
// it ran.
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

struct OpenWay {
    const char* name;
    DWORD access;
    DWORD sharing;
    DWORD disposition;
};

constexpr OpenWay OPEN_WAYS[] = {
    {"write", GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS},
    {"write-delete", GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, CREATE_ALWAYS},
    {"exclusive", GENERIC_WRITE | DELETE, 0, CREATE_ALWAYS},
    {"swap", GENERIC_WRITE, 0, CREATE_NEW},
};

int failed()
{
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* opens = std::getenv("COPIER_OPENS");
    const OpenWay* way = nullptr;
    for (const OpenWay& candidate : OPEN_WAYS) {
        if (opens != nullptr && std::strcmp(opens, candidate.name) == 0)
            way = &candidate;
    }
    if (const char* mark = std::getenv("COPIER_MARK")) {
        const HANDLE made = CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (made != INVALID_HANDLE_VALUE)
            (void)CloseHandle(made);  // empty: only its being there tells
    }
    if (const char* wait = std::getenv("COPIER_WAIT"))
        Sleep(static_cast<DWORD>(std::strtoul(wait, nullptr, 10)));
    if (argc < 3 || way == nullptr)
        return 2;
    const char* from = argv[argc - 2];
    const char* to = argv[argc - 1];
    if (std::strcmp(way->name, "swap") == 0 &&
        MoveFileExA(to, (std::string(to) + ".moved").c_str(), MOVEFILE_REPLACE_EXISTING) == 0)
        return failed();

    const HANDLE source =
        CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return failed();
    const HANDLE destination = CreateFileA(to, way->access, way->sharing, nullptr, way->disposition, 0, nullptr);
    if (destination == INVALID_HANDLE_VALUE) {
        const int status = failed();
        (void)CloseHandle(source);  // read only
        return status;
    }
    int status = 0;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(source, buffer, sizeof buffer, &got, nullptr) == 0) {
            status = failed();
            break;
        }
        DWORD put = 0;
        if (got == 0 || WriteFile(destination, buffer, got, &put, nullptr) == 0 || put != got) {
            status = got == 0 ? 0 : failed();
            break;
        }
    }
    if (CloseHandle(destination) == 0 && status == 0)
        status = failed();
    (void)CloseHandle(source);  // read only
    return status;
}
