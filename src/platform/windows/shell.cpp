// The command interpreter on Windows: COMSPEC (else cmd.exe) with /c and the
// DOS command line itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "platform/system_platform.h"

namespace {

// False when the interpreter could not be started; status is its exit code.
bool run_interpreter(const char* interpreter, const char* line, int& status)
{
    char command[COMMAND_LINE_CAPACITY + MAX_PATH + 16];
    const int size = std::snprintf(command, sizeof command, "\"%s\" /c %s", interpreter, line);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof command)
        return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) == 0)
        return false;
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    status = GetExitCodeProcess(process.hProcess, &code) != 0 ? static_cast<int>(code) : -1;
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
    return true;
}

}  // namespace

bool SystemPlatform::copy_command(const char* from, const char* to, char* line, std::size_t capacity)
{
    const int size = std::snprintf(line, capacity, "copy %s %s", from, to);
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
    const bool started = comspec != nullptr && comspec[0] != '\0' && run_interpreter(comspec, line, status);
    if (!started && !run_interpreter("cmd.exe", line, status))
        status = -1;

    if (keep_cursor)
        (void)SetConsoleCursorPosition(out, screen.dwCursorPosition);
    return status;
}
