// The command interpreter on Windows: COMSPEC (else the system directory's
// cmd.exe) with /c and one command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

#include "system/windows/interrupt.h"
#include "system/windows/windows_platform.h"

namespace {

constexpr std::size_t COMMAND_LINE_CAPACITY = 512;

// cmd cannot quote these: inside double quotes it still expands % and !, a
// quote ends the quoting, and the rest are syntax again once it has ended.
// Wildcards would let copy gather other files; a leading slash reads as a
// switch.
bool safe_for_cmd(const char* name)
{
    if (name[0] == '\0' || name[0] == '/')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("\"%^&|<>!*?", c) != nullptr)
            return false;
    }
    return true;
}

// Why the copy is refused before any interpreter ran, where the system
// has no words for it.
FailureReason not_to_be_copied(const char* name)
{
    return reason_in_words("copy_into_held", name, "not a regular file, or a name that cannot be copied");
}

// The file copy is to copy, held open until it has: a directory named
// USERS.BBS would have copy copy its contents, a device would never end,
// and a link is not followed (files.cpp says why). Without delete sharing,
// so that no one can remove or rename another file into its name while copy
// reads it by that name. INVALID_HANDLE_VALUE when it is not a file to copy.
HANDLE hold_source(const char* name, FailureReason& why)
{
    // Data access, or the sharing would bind no one.
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = system_failure("CreateFileA", name);
        return file;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    constexpr DWORD NOT_A_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) != 0 &&
        (information.dwFileAttributes & NOT_A_FILE) == 0)
        return file;
    (void)CloseHandle(file);  // only examined
    why = not_to_be_copied(name);
    return INVALID_HANDLE_VALUE;
}

// False when the interpreter could not be started; status is its exit code.
// Its standard input is NUL, so no question it asks can hold the night.
bool start_interpreter(const char* interpreter, const char* line, int& status)
{
    char command[COMMAND_LINE_CAPACITY + MAX_PATH + 16];
    const int size = std::snprintf(command, sizeof command, "\"%s\" /c %s", interpreter, line);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof command) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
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
    // The interpreter by its path, never looked for along PATH.
    const bool started =
        CreateProcessA(interpreter, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
    const DWORD start_error = GetLastError();
    (void)CloseHandle(empty);  // the interpreter has its own
    if (!started) {
        SetLastError(start_error);
        return false;
    }
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    status = GetExitCodeProcess(process.hProcess, &code) != 0 ? static_cast<int>(code) : -1;
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
    return true;
}

// A relative COMSPEC would be looked for in the BBS directory first, where
// anyone who can drop a file could put a cmd.exe of their own.
bool absolute_path(const char* path)
{
    const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && path[2] == '\\';
    const bool unc = path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\';
    return drive || unc;
}

// The fallback by its full path, for the same reason.
bool system_interpreter(char* path, std::size_t capacity)
{
    const UINT length = GetSystemDirectoryA(path, static_cast<UINT>(capacity));
    if (length == 0 || length >= capacity)
        return false;
    const int size = std::snprintf(path + length, capacity - length, "\\cmd.exe");
    return size > 0 && static_cast<std::size_t>(size) < capacity - length;
}

bool is_file(HANDLE handle, const FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) != 0 &&
           information.dwVolumeSerialNumber == identity.device &&
           ((static_cast<unsigned long long>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow) ==
               identity.number;
}

}  // namespace

// /Y: the held temporary file is there, and no question may be asked,
// whatever COPYCMD says. /B: the bytes as they are, no Ctrl-Z added.
Done WindowsPlatform::copy_would_run(const char* from)
{
    if (!safe_for_cmd(from))
        return {false, not_to_be_copied(from)};
    FailureReason why{};
    const HANDLE source = hold_source(from, why);
    if (source == INVALID_HANDLE_VALUE)
        return {false, why};
    (void)CloseHandle(source);  // only asked
    return {true, {}};
}

// copy can only read the file by its name. The night opened it sharing no
// delete, so no one can rename another file over it while the night holds
// it; that the name still names it is checked all the same.
Copied WindowsPlatform::copy_into_held(int from, const char* name, int held)
{
    // copy can only write the file by its name: the held copy's own. The
    // night checks through its own handle, once the copy has ended, that
    // the name still names the file it holds (file_create_temp).
    char to[NAME_CAPACITY] = {};
    if (!held_copy_name(held, to, sizeof to))
        return {COPY_REFUSED, not_to_be_copied(name)};  // not the copy the night holds
    if (!safe_for_cmd(name) || !safe_for_cmd(to))
        return {COPY_REFUSED, not_to_be_copied(name)};  // a name the command interpreter cannot quote
    FailureReason why{};
    const HANDLE source = hold_source(name, why);
    if (source == INVALID_HANDLE_VALUE)
        return {COPY_REFUSED, why};  // a file the night did not find to copy, or not one to copy
    FileIdentity identity{};
    if (!file_identity(from, identity).ok || !is_file(source, identity)) {
        (void)CloseHandle(source);  // never copied
        return {COPY_REFUSED, reason_in_words("copy_into_held", name, "the name no longer names the file the night opened")};
    }
    char line[COMMAND_LINE_CAPACITY];
    const int size = std::snprintf(line, sizeof line, "copy /Y /B \"%s\" \"%s\"", name, to);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof line) {
        (void)CloseHandle(source);  // never copied
        return {COPY_REFUSED, not_to_be_copied(name)};  // the command line does not fit
    }
    // What the interpreter writes must not move the program's text position.
    if (stdout_is_terminal_)
        save_cursor();
    const int status = run_interpreter(line, held);
    if (stdout_is_terminal_)
        restore_cursor();
    (void)CloseHandle(source);  // copied, or copy has said why not
    if (status < 0)
        return {status, reason_in_words("CreateProcessA", name, "the command interpreter could not be started")};
    return {status, {}};
}

// hand_down is not handed down: copy writes the held copy by its name.
int WindowsPlatform::run_interpreter(const char* line, int hand_down)
{
    (void)hand_down;
    int status = -1;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && absolute_path(comspec) && start_interpreter(comspec, line, status))
        return status;
    char fallback[MAX_PATH];
    if (system_interpreter(fallback, sizeof fallback) && start_interpreter(fallback, line, status))
        return status;
    return -1;
}
