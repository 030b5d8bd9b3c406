// The command interpreter on Windows: COMSPEC (else the system directory's
// cmd.exe) with /c and one command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "platform/system_platform.h"

namespace {

// False when the interpreter could not be started; status is its exit code.
// Its standard input is NUL, so no question it asks can hold the night.
bool run_interpreter(const char* interpreter, const char* line, int& status)
{
    char command[COMMAND_LINE_CAPACITY + MAX_PATH + 16];
    const int size = std::snprintf(command, sizeof command, "\"%s\" /c %s", interpreter, line);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof command)
        return false;
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const HANDLE empty = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr);
    if (empty == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = empty;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const bool started =
        CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
    (void)CloseHandle(empty);  // the interpreter has its own
    if (!started)
        return false;
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    status = GetExitCodeProcess(process.hProcess, &code) != 0 ? static_cast<int>(code) : -1;
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
    return true;
}

// The fallback by its full path: a cmd.exe put in the BBS directory must
// never be the one that runs.
bool system_interpreter(char* path, std::size_t capacity)
{
    const UINT length = GetSystemDirectoryA(path, static_cast<UINT>(capacity));
    if (length == 0 || length >= capacity)
        return false;
    const int size = std::snprintf(path + length, capacity - length, "\\cmd.exe");
    return size > 0 && static_cast<std::size_t>(size) < capacity - length;
}

}  // namespace

// /Y: the target exists, and no question may be asked, whatever COPYCMD says.
bool SystemPlatform::copy_command(const char* from, const char* to, char* line, std::size_t capacity)
{
    const int size = std::snprintf(line, capacity, "copy /Y /B %s %s", from, to);
    return size > 0 && static_cast<std::size_t>(size) < capacity;
}

int SystemPlatform::run_shell_command(const char* line)
{
    // What the interpreter writes must not move the program's text position.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const bool keep_cursor = stdout_is_terminal_ && GetConsoleScreenBufferInfo(out, &screen) != 0;

    const char* comspec = std::getenv("COMSPEC");
    int status = -1;
    char fallback[MAX_PATH];
    const bool started = comspec != nullptr && comspec[0] != '\0' && run_interpreter(comspec, line, status);
    if (!started && !(system_interpreter(fallback, sizeof fallback) && run_interpreter(fallback, line, status)))
        status = -1;

    if (keep_cursor)
        (void)SetConsoleCursorPosition(out, screen.dwCursorPosition);
    return status;
}
