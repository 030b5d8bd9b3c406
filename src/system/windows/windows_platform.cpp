// The Windows platform as a whole: the console it starts on, the night's
// lock, the directory's owner, and the reasons of failed calls.
#include <cstdio>
#include <cstring>

#include <windows.h>

#include "system/windows/windows_platform.h"
#include "system/windows/interrupt.h"

namespace {

HANDLE lock_handle(long long lock)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the platform keeps its lock as an integer
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(lock));
}

// The system's words for a Windows error code, in UTF-8 like every other
// text of the program (FormatMessageA would give the ANSI code page's
// bytes), cut short between two characters where they do not fit. Without
// the full stop and CR LF that end them: the program puts its own
// punctuation after a reason.
void system_words(DWORD code, char* text, std::size_t capacity)
{
    wchar_t wide[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide,
                                  sizeof wide / sizeof wide[0], nullptr);
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' '))
        --length;
    if (length > 0 && wide[length - 1] == L'.')
        --length;
    char utf8[4 * sizeof wide / sizeof wide[0]];
    const int size = length == 0 ? 0
                                 : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8,
                                                       static_cast<int>(sizeof utf8), nullptr, nullptr);
    if (size <= 0) {
        (void)std::snprintf(text, capacity, "Windows error %lu", static_cast<unsigned long>(code));
        return;
    }
    auto kept = static_cast<std::size_t>(size) < capacity ? static_cast<std::size_t>(size) : capacity - 1;
    if (kept < static_cast<std::size_t>(size)) {
        while (kept > 0 && (static_cast<unsigned char>(utf8[kept]) & 0xC0U) == 0x80U)
            --kept;  // never half a character
    }
    std::memcpy(text, utf8, kept);
    text[kept] = '\0';
}

}  // namespace

WindowsPlatform::WindowsPlatform()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    stdout_is_terminal_ = GetConsoleMode(out, &mode) != 0 && GetConsoleScreenBufferInfo(out, &screen) != 0 &&
                          !plain_text_requested();
    if (stdout_is_terminal_)
        original_attributes_ = screen.wAttributes;
    watch_interrupts(original_attributes_, stdout_is_terminal_);
}

WindowsPlatform::~WindowsPlatform()
{
    if (lock_ != -1)
        (void)CloseHandle(lock_handle(lock_));  // the night is over; the file goes with its handle
}

// FILE_FLAG_DELETE_ON_CLOSE and no sharing: the handle is the lock, and the
// system closes it when the process ends however it ends, taking the file
// with it. OPEN_ALWAYS opens a prandel.lck that nobody holds, whatever left it.
Locked WindowsPlatform::lock_night()
{
    FailureReason reason{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const HANDLE lock = CreateFileA(NIGHT_LOCK_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock != INVALID_HANDLE_VALUE) {
            lock_ = static_cast<long long>(reinterpret_cast<INT_PTR>(lock));
            return {LOCK_TAKEN, {}};
        }
        const DWORD error = GetLastError();
        reason = system_failure("CreateFileA", NIGHT_LOCK_NAME);
        if (error == ERROR_SHARING_VIOLATION)
            return {LOCK_BUSY, reason};
        if (error != ERROR_ACCESS_DENIED)
            return {LOCK_FAILED, reason};
        // Denied and not even examinable: the lock file of a night that has
        // just ended, on its way out.
        const DWORD attributes = GetFileAttributesA(NIGHT_LOCK_NAME);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD why = GetLastError();
            return {why == ERROR_ACCESS_DENIED || why == ERROR_DELETE_PENDING ? LOCK_BUSY : LOCK_FAILED, reason};
        }
        // A read-only prandel.lck would refuse every night: made writable, once.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)  // Windows calls it access denied
            return {LOCK_FAILED, reason_in_words("lock_night", NIGHT_LOCK_NAME, "a directory, not a file")};
        if (attempt > 0 || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
            return {LOCK_FAILED, reason};
        if (SetFileAttributesA(NIGHT_LOCK_NAME, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0)
            return {LOCK_FAILED, system_failure("SetFileAttributesA", NIGHT_LOCK_NAME)};
    }
    return {LOCK_FAILED, reason};
}

// A prandel.lck that is there is a night's, or one that lock_night opens or
// makes writable; one that is not must be made, and only a directory that
// lets a file be added lets it.
Locked WindowsPlatform::lock_night_test()
{
    const DWORD attributes = GetFileAttributesA(NIGHT_LOCK_NAME);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {LOCK_FAILED, reason_in_words("lock_night_test", NIGHT_LOCK_NAME, "a directory, not a file")};
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return {LOCK_TAKEN, {}};
    const HANDLE directory = CreateFileA(".", FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE)
        return {LOCK_FAILED, system_failure("CreateFileA", ".")};
    (void)CloseHandle(directory);  // only asked
    return {LOCK_TAKEN, {}};
}

// Windows has no user to switch to: the night works as whoever started it.
Done WindowsPlatform::directory_owner(DirectoryOwner& owner)
{
    owner = DirectoryOwner{};
    return {true, {}};
}

Done WindowsPlatform::act_as_user(unsigned long long /*user*/, char* name, std::size_t capacity)
{
    if (capacity > 0)
        name[0] = '\0';
    return {false, reason_in_words("act_as_user", ".", "Windows has no user to switch to")};
}

const char* WindowsPlatform::name_of(int file) const
{
    return open_name_of(file_names_, file);
}

void WindowsPlatform::remember_name(int file, const char* name)
{
    remember_open_name(file_names_, file, name);
}

// The C library's failures are taken by their system code too (files.cpp).
FailureReason system_failure(const char* call, const char* name)
{
    const DWORD error = GetLastError();
    FailureReason reason;
    set_reason_field(reason.call, call);
    set_reason_field(reason.name, name);
    reason.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (error != 0)
        system_words(error, reason.text, sizeof reason.text);
    return reason;
}
