// The files of the current directory on Windows, in binary mode. Windows
// ignores letter case itself, so names are used as they are. Files are
// opened with read and write sharing, as the BBS keeps working beside the
// night, and handed to the C library as descriptors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include "system/windows/interrupt.h"
#include "system/windows/windows_platform.h"

namespace {

constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD LARGEST_CHUNK = 1U << 30U;

HANDLE os_handle(int file)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library gives handles as integers
    return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

struct OpenWay {
    DWORD access;
    DWORD disposition;
    int crt_flags;
};

// Every name is opened as itself, never through a link (a reparse point),
// and a link is refused: whether another user could have planted it would
// take the ACLs of its target's directory, which Windows gives no cheap
// answer for, so the night follows none.
OpenWay open_way(FileMode mode)
{
    constexpr DWORD READ_WRITE = GENERIC_READ | GENERIC_WRITE;
    switch (mode) {
    case FILE_READ:
        return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY};
    case FILE_UPDATE:
        return {READ_WRITE, OPEN_EXISTING, 0};
    case FILE_APPEND:
        return {READ_WRITE, OPEN_ALWAYS, _O_APPEND};
    case FILE_CREATE_NEW:
        return {READ_WRITE, CREATE_NEW, 0};
    case FILE_READ_OWN:
        return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY};
    }
    return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY};
}

bool writes(FileMode mode)
{
    return mode == FILE_UPDATE || mode == FILE_APPEND;
}

bool is_directory(const char* name)
{
    const DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The C library keeps the system's own code of a failed call in _doserrno,
// cleared before the call; a failure it found itself has none, and fallback
// says what it was.
void keep_system_code(unsigned long fallback)
{
    SetLastError(_doserrno != 0 ? _doserrno : fallback);
}

// A name the directory can be asked for as it stands: not the directory
// itself, no wildcard, and no final dot or blank, which Windows drops and
// would find another name by.
bool can_look_up(const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ')
        return false;
    return std::strpbrk(name, "*?<>\"") == nullptr;
}

// How much of name is its directory: up to its last slash of either kind.
std::size_t directory_length(const char* name)
{
    const char* slash = std::strrchr(name, '\\');
    const char* forward = std::strrchr(name, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash))
        slash = forward;
    return static_cast<std::size_t>(slash != nullptr ? slash - name + 1 : 0);
}

OVERLAPPED at_offset(unsigned long long offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    return position;
}

}  // namespace

// Windows finds the file whatever the letter case of the name; the
// directory tells how it is spelt there, which is what a message names.
bool find_file_name(const char* name, char* found, std::size_t capacity)
{
    if (!can_look_up(name))
        return copy_name(name, found, capacity);
    WIN32_FIND_DATAA entry{};
    const HANDLE search = FindFirstFileA(name, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && copy_name(name, found, capacity);
    }
    (void)FindClose(search);  // read only
    // The entry comes without the name's directory, if it has one.
    const std::size_t directory = directory_length(name);
    const int size = std::snprintf(found, capacity, "%.*s%s", static_cast<int>(directory), name, entry.cFileName);
    return size > 0 && static_cast<std::size_t>(size) < capacity;
}

Opened WindowsPlatform::file_open(const char* name, FileMode mode)
{
    const OpenWay way = open_way(mode);
    const HANDLE handle = CreateFileA(name, way.access, SHARE_READ_WRITE, nullptr, way.disposition,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool was_there = way.disposition != OPEN_ALWAYS || GetLastError() == ERROR_ALREADY_EXISTS;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const FailureReason reason = system_failure("CreateFileA", name);
        // Windows calls opening a directory access denied.
        if (error == ERROR_ACCESS_DENIED && is_directory(name))
            return {NO_FILE, reason_in_words("file_open", name, "a directory, not a file")};
        return {NO_FILE, reason};
    }
    // A directory or a device of the name is no file of ours: NUL.BBS is the
    // null device, and COM1.BBS a serial port that reading would wait on.
    BY_HANDLE_FILE_INFORMATION information{};
    const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
    const bool known = on_disk && GetFileInformationByHandle(handle, &information) != 0;
    const DWORD attributes = information.dwFileAttributes;
    int file = NO_FILE;
    FailureReason reason{};
    if (!on_disk) {
        reason = reason_in_words("file_open", name, "not a regular file");
    } else if (!known) {
        reason = system_failure("GetFileInformationByHandle", name);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = reason_in_words("file_open", name, "a directory, not a file");
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        reason = reason_in_words("file_open", name,
                                 mode == FILE_READ_OWN || mode == FILE_CREATE_NEW
                                     ? "a link, not the file itself"
                                     : "a link: on Windows the night follows none, as it cannot tell whether another "
                                       "user planted it");
    } else if (writes(mode) && was_there && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Read-only to the night whoever runs it, as on DOS: an open for
        // writing that the system let through (Wine as root, some shares)
        // is refused as Windows itself refuses it.
        SetLastError(ERROR_ACCESS_DENIED);
        reason = system_failure("file_open", name);
    } else if (writes(mode) && was_there && information.nNumberOfLinks > 1) {
        // A second name another user made for a file of the night's user's;
        // whether others may write the directory is the ACLs' to tell.
        reason = reason_in_words("file_open", name,
                                 "a file with more than one name: on Windows the night writes none, as it cannot "
                                 "tell whether another user planted it");
    } else {
        _doserrno = 0;
        file = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), way.crt_flags | _O_NOINHERIT);
        if (file < 0) {
            keep_system_code(ERROR_TOO_MANY_OPEN_FILES);  // the C library's table is full
            reason = system_failure("_open_osfhandle", name);
        }
    }
    if (file < 0) {
        (void)CloseHandle(handle);  // never used
        return {NO_FILE, reason};
    }
    remember_name(file, name);
    return {file, {}};
}

Amount WindowsPlatform::file_read(int file, void* buffer, std::size_t size)
{
    return file_read_at(file, -1, buffer, size);
}

// Positioned, like pread, or from the file's own position when offset is -1;
// the file's own position ends up after the bytes read.
namespace {

// The held copy's own handle may neither read nor write (file_create_temp):
// what reads or cuts it goes through a second handle to the same file, never
// its name. Closed again by the caller when it is not the file's own. call
// names the call that gave the handle, which failed when there is none.
HANDLE data_handle(int file, DWORD access, const char*& call)
{
    const HANDLE held = held_copy_handle(file);
    call = held == INVALID_HANDLE_VALUE ? "_get_osfhandle" : "ReOpenFile";
    return held == INVALID_HANDLE_VALUE ? os_handle(file) : ReOpenFile(held, access, SHARE_ALL, 0);
}

void close_data_handle(int file, HANDLE handle)
{
    if (handle != INVALID_HANDLE_VALUE && handle != os_handle(file))
        (void)CloseHandle(handle);  // a second handle, read or cut through: nothing of it is lost
}

Amount read_at(HANDLE handle, const char* name, long long offset, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const DWORD chunk = size - got > LARGEST_CHUNK ? LARGEST_CHUNK : static_cast<DWORD>(size - got);
        OVERLAPPED position = at_offset(static_cast<unsigned long long>(offset) + got);
        DWORD done = 0;
        if (ReadFile(handle, bytes + got, chunk, &done, offset < 0 ? nullptr : &position) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return {-1, system_failure("ReadFile", name)};
        }
        if (done == 0)
            break;
        got += done;
    }
    return {static_cast<long long>(got), {}};
}

}  // namespace

Amount WindowsPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    const char* call = nullptr;
    const HANDLE handle = data_handle(file, GENERIC_READ, call);
    if (handle == INVALID_HANDLE_VALUE)
        return {-1, system_failure(call, name_of(file))};
    const Amount read = read_at(handle, name_of(file), offset, buffer, size);
    const FailureReason reason = read.reason;
    close_data_handle(file, handle);
    return {read.bytes, reason};
}

// Through the C library, which keeps a log's writes at its end.
Done WindowsPlatform::file_write(int file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const unsigned chunk = size > LARGEST_CHUNK ? LARGEST_CHUNK : static_cast<unsigned>(size);
        _doserrno = 0;
        const int done = _write(file, bytes, chunk);
        if (done <= 0) {
            keep_system_code(ERROR_DISK_FULL);  // a write that takes nothing has found no room
            return {false, system_failure("_write", name_of(file))};
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return {true, {}};
}

Done WindowsPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t put = 0;
    while (put < size) {
        const DWORD chunk = size - put > LARGEST_CHUNK ? LARGEST_CHUNK : static_cast<DWORD>(size - put);
        OVERLAPPED position = at_offset(static_cast<unsigned long long>(offset) + put);
        DWORD done = 0;
        const bool wrote = WriteFile(os_handle(file), bytes + put, chunk, &done, &position) != 0;
        if (!wrote || done == 0) {
            if (wrote)
                SetLastError(ERROR_DISK_FULL);  // a write that takes nothing has found no room
            return {false, system_failure("WriteFile", name_of(file))};
        }
        put += done;
    }
    return {true, {}};
}

Amount WindowsPlatform::file_length(int file)
{
    LARGE_INTEGER length{};
    if (GetFileSizeEx(os_handle(file), &length) == 0) {
        return {-1, system_failure("GetFileSizeEx", name_of(file))};
    }
    return {length.QuadPart, {}};
}

Done WindowsPlatform::file_identity(int file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(os_handle(file), &information) == 0) {
        return {false, system_failure("GetFileInformationByHandle", name_of(file))};
    }
    identity.device = information.dwVolumeSerialNumber;
    identity.number = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
    return {true, {}};
}

// The end moves; the file's own position does not.
Done WindowsPlatform::file_truncate(int file, long long length)
{
    const char* call = nullptr;
    const HANDLE handle = data_handle(file, GENERIC_WRITE, call);
    if (handle == INVALID_HANDLE_VALUE)
        return {false, system_failure(call, name_of(file))};
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    const bool cut = SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
    const FailureReason reason = cut ? FailureReason{} : system_failure("SetFileInformationByHandle", name_of(file));
    close_data_handle(file, handle);
    return {cut, reason};
}

Done WindowsPlatform::file_sync(int file)
{
    const HANDLE held_handle = held_copy_handle(file);
    if (held_handle == INVALID_HANDLE_VALUE) {
        if (FlushFileBuffers(os_handle(file)) != 0)
            return {true, {}};
        return {false, system_failure("FlushFileBuffers", name_of(file))};
    }
    // The held copy's own handle may not write (file_create_temp): the
    // flush goes through a second handle to the same file, never its name.
    const HANDLE writable = ReOpenFile(held_handle, GENERIC_WRITE, SHARE_ALL, 0);
    if (writable == INVALID_HANDLE_VALUE) {
        return {false, system_failure("ReOpenFile", name_of(file))};
    }
    const bool flushed = FlushFileBuffers(writable) != 0;
    const FailureReason reason = flushed ? FailureReason{} : system_failure("FlushFileBuffers", name_of(file));
    (void)CloseHandle(writable);  // flushed, or the failure kept
    return {flushed, reason};
}

Done WindowsPlatform::file_close(int file)
{
    const HeldLock held;
    close_held_copy(file);  // the name stays until it is moved or removed
    _doserrno = 0;
    const bool closed = _close(file) == 0;
    FailureReason reason{};
    if (!closed) {
        keep_system_code(ERROR_INVALID_HANDLE);  // no such descriptor
        reason = system_failure("_close", name_of(file));
    }
    remember_name(file, "");
    return {closed, reason};
}

// prefix and six characters from the process id and a count of attempts;
// CREATE_NEW takes only a name nothing has, not even a link. The handle
// has no data access, so that no way of opening the destination that a
// copy may use is refused for it: CopyFileEx implementations open it for
// writing with write sharing only, some with delete access too. Its name
// can then be renamed or removed while it is held; the copy is checked
// through this handle once it is made (its length, and that the name
// still names it).
Opened WindowsPlatform::file_create_temp(const char* pattern, char* name, std::size_t capacity)
{
    static unsigned attempts = 0;  // a second copy in the same process takes new names
    if (!temp_name(pattern, 0, name, capacity) || std::strlen(name) >= NAME_CAPACITY) {
        return {NO_FILE, reason_in_words("file_create_temp", pattern, "the name does not fit")};
    }
    const HeldLock held;
    // Every name of the pattern in turn, from one that differs from night to night.
    const unsigned long long first = static_cast<unsigned long long>(GetCurrentProcessId()) + GetTickCount64();
    const unsigned long long names = temp_name_count(pattern);
    FailureReason reason{};
    for (unsigned long long tries = 0; tries < names; ++tries) {
        (void)temp_name(pattern, first + attempts++, name, capacity);  // fits: the same length as above
        const HANDLE handle =
            CreateFileA(name, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            reason = system_failure("CreateFileA", name);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return {NO_FILE, reason};
        }
        _doserrno = 0;
        const int file = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_NOINHERIT);
        if (file < 0) {
            keep_system_code(ERROR_TOO_MANY_OPEN_FILES);
            reason = system_failure("_open_osfhandle", name);
            (void)CloseHandle(handle);
            (void)DeleteFileA(name);  // empty, and ours
            return {NO_FILE, reason};
        }
        hold_copy(name, file, handle);
        remember_name(file, name);
        return {file, {}};
    }
    return {NO_FILE, reason};
}

Done WindowsPlatform::file_names_open(const char* name, int file)
{
    const HANDLE named = CreateFileA(name, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return {false, system_failure("CreateFileA", name)};
    }
    BY_HANDLE_FILE_INFORMATION by_name{};
    BY_HANDLE_FILE_INFORMATION held{};
    FailureReason reason{};
    const bool known_by_name = GetFileInformationByHandle(named, &by_name) != 0;
    if (!known_by_name)
        reason = system_failure("GetFileInformationByHandle", name);
    const bool known = known_by_name && GetFileInformationByHandle(os_handle(file), &held) != 0;
    if (known_by_name && !known)
        reason = system_failure("GetFileInformationByHandle", name_of(file));
    (void)CloseHandle(named);  // only examined
    if (!known)
        return {false, reason};
    if (by_name.dwVolumeSerialNumber == held.dwVolumeSerialNumber && by_name.nFileIndexHigh == held.nFileIndexHigh &&
        by_name.nFileIndexLow == held.nFileIndexLow)
        return {true, {}};
    return {false, reason_in_words("file_names_open", name, "no longer the file the night opened")};
}

// The name's own file, a link itself and not what it leads to.
Done WindowsPlatform::file_name_identity(const char* name, FileIdentity& identity)
{
    const HANDLE named = CreateFileA(name, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return {false, system_failure("CreateFileA", name)};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(named, &information) != 0;
    const FailureReason reason = known ? FailureReason{} : system_failure("GetFileInformationByHandle", name);
    (void)CloseHandle(named);  // only examined
    if (!known)
        return {false, reason};
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return {false, reason_in_words("file_name_identity", name, "not a regular file")};
    identity.device = information.dwVolumeSerialNumber;
    identity.number = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
    return {true, {}};
}

namespace {

// A read-only file refuses to be removed; the program removes its own all the
// same. False when DeleteFileA failed: the other calls' results are not used.
bool remove_even_read_only(const char* name)
{
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        (void)SetFileAttributesA(name, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));  // the delete says
    return DeleteFileA(name) != 0;
}

}  // namespace

// The console's handler waits on the lock of the held copy's record: held,
// it cannot act until the renames are done.
void WindowsPlatform::hold_interrupts()
{
    hold_interrupt_handler();
    interrupts_held_ = true;
}

void WindowsPlatform::release_interrupts()
{
    interrupts_held_ = false;
    release_interrupt_handler();
}

bool WindowsPlatform::interrupt_waiting()
{
    return interrupt_arrived();
}

Done WindowsPlatform::file_stamp(int file, std::time_t seconds)
{
    // FILETIME counts 100 ns since 1601.
    const unsigned long long ticks = (static_cast<unsigned long long>(seconds) + 11644473600ULL) * 10000000ULL;
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32U);
    if (SetFileTime(os_handle(file), nullptr, nullptr, &time) != 0)
        return {true, {}};
    return {false, system_failure("SetFileTime", name_of(file))};
}

Done WindowsPlatform::file_modified(const char* name, LocalTime& when)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    FILETIME local{};
    SYSTEMTIME parts{};
    if (GetFileAttributesExA(name, GetFileExInfoStandard, &data) == 0)
        return {false, system_failure("GetFileAttributesExA", name)};
    if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) == 0)
        return {false, system_failure("FileTimeToLocalFileTime", name)};
    if (FileTimeToSystemTime(&local, &parts) == 0)
        return {false, system_failure("FileTimeToSystemTime", name)};
    when = LocalTime{parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond};
    return {true, {}};
}

Named WindowsPlatform::file_kind(const char* name)
{
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return {NAME_NONE, {}};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {NAME_DIRECTORY, {}};
    return {(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0 ? NAME_OTHER : NAME_FILE, {}};
}

// Opening the directory asking for the rights to add and delete its
// entries checks them, as a write would, without writing.
Done WindowsPlatform::directory_writable()
{
    const HANDLE directory = CreateFileA(".", FILE_ADD_FILE | FILE_DELETE_CHILD, SHARE_ALL, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        return {false, system_failure("CreateFileA", ".")};
    }
    (void)CloseHandle(directory);  // only asked
    return {true, {}};
}

// Without MOVEFILE_REPLACE_EXISTING, a name already there is never
// replaced: the move fails instead.
Done WindowsPlatform::file_rename(const char* from, const char* to, RenameMode mode)
{
    const HeldLock held(!interrupts_held_);
    const DWORD replacing = mode == RENAME_REPLACING ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExA(from, to, replacing | MOVEFILE_WRITE_THROUGH) == 0) {
        const DWORD error = GetLastError();
        const bool in_the_way = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        return {false, system_failure("MoveFileExA", in_the_way ? to : from)};  // what is in the way
    }
    forget_held_name(from);
    return {true, {}};
}

namespace {

// The range as LockFileEx takes it; a length of 0 is the largest range,
// which reaches past any end the file will grow to.
struct LockRange {
    OVERLAPPED at;
    DWORD low;
    DWORD high;
};

LockRange lock_range(long long offset, long long length)
{
    LockRange range{};
    const auto from = static_cast<unsigned long long>(offset);
    range.at.Offset = static_cast<DWORD>(from & 0xFFFFFFFFULL);
    range.at.OffsetHigh = static_cast<DWORD>(from >> 32U);
    const auto bytes = static_cast<unsigned long long>(length);
    range.low = length == 0 ? MAXDWORD : static_cast<DWORD>(bytes & 0xFFFFFFFFULL);
    range.high = length == 0 ? MAXDWORD : static_cast<DWORD>(bytes >> 32U);
    return range;
}

// An exclusive lock, without waiting. Windows enforces byte-range locks on
// every write, so a shared one would fail the writes of a BBS that takes
// none: only the records the night writes are locked, and only then.
Locked take_lock(HANDLE file, const char* name, LockRange& range, DWORD flags)
{
    if (LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, range.low, range.high, &range.at) != 0)
        return {LOCK_TAKEN, {}};
    const DWORD error = GetLastError();
    const FailureReason reason = system_failure("LockFileEx", name);
    return {error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LOCK_BUSY : LOCK_FAILED, reason};
}

Locked take_exclusive(HANDLE file, const char* name, LockRange& range)
{
    return take_lock(file, name, range, LOCKFILE_EXCLUSIVE_LOCK);
}

Locked take_shared(HANDLE file, const char* name, LockRange& range)
{
    return take_lock(file, name, range, 0);
}

}  // namespace

Locked WindowsPlatform::file_lock_range(int file, long long offset, long long length, LockKind kind)
{
    if (kind == LOCK_RANGE_SHARED)
        return {LOCK_TAKEN, {}};
    LockRange range = lock_range(offset, length);
    return take_exclusive(os_handle(file), name_of(file), range);
}

// A shared test is a shared lock taken and let go of at once: refused
// where another program's exclusive lock would refuse the night's reads.
Locked WindowsPlatform::file_lock_test(int file, long long offset, long long length, LockKind kind)
{
    LockRange range = lock_range(offset, length);
    const Locked locked = kind == LOCK_RANGE_SHARED ? take_shared(os_handle(file), name_of(file), range)
                                                    : take_exclusive(os_handle(file), name_of(file), range);
    if (locked.result == LOCK_TAKEN)
        (void)UnlockFileEx(os_handle(file), 0, range.low, range.high, &range.at);
    return locked;
}

Done WindowsPlatform::file_unlock_range(int file, long long offset, long long length, LockKind kind)
{
    if (kind == LOCK_RANGE_SHARED)
        return {true, {}};  // none is taken
    LockRange range = lock_range(offset, length);
    if (UnlockFileEx(os_handle(file), 0, range.low, range.high, &range.at) != 0 || GetLastError() == ERROR_NOT_LOCKED)
        return {true, {}};
    return {false, system_failure("UnlockFileEx", name_of(file))};
}

Done WindowsPlatform::file_remove(const char* name)
{
    const HeldLock held(!interrupts_held_);
    if (!remove_even_read_only(name)) {
        return {false, system_failure("DeleteFileA", name)};
    }
    forget_held_name(name);
    return {true, {}};
}

// Nothing to do, and nothing Windows offers a program for it: MoveFileEx
// with MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
Done WindowsPlatform::file_sync_directory()
{
    return {true, {}};
}

// Windows ignores letter case, but a directory may be made to tell it
// apart (fsutil file setCaseSensitiveInfo, as WSL makes its own), and a
// share from another system may too: there one name can be two files, and
// the listing shows both. Each name comes as its long name, never its 8.3
// one. Windows keeps no memory of the names: each lookup lists anew.
Done WindowsPlatform::directory_list(const char* const /*remember*/[], int /*count*/, NameVisitor& visitor)
{
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA("*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return {true, {}};  // a drive's root with nothing in it
        return {false, system_failure("FindFirstFileA", ".")};
    }
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
            visitor.listed(found.cFileName);
    } while (FindNextFileA(search, &found) != 0);
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    const FailureReason reason = whole ? FailureReason{} : system_failure("FindNextFileA", ".");
    (void)FindClose(search);  // read only
    return {whole, reason};
}

// In UTF-8, as the console module writes every text.
bool WindowsPlatform::directory_path(char* path, std::size_t capacity)
{
    wchar_t wide[PATH_CAPACITY];
    const DWORD length = GetCurrentDirectoryW(PATH_CAPACITY, wide);
    if (length == 0 || length >= PATH_CAPACITY || capacity > 0x7FFFFFFF)
        return false;
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), path,
                                         static_cast<int>(capacity) - 1, nullptr, nullptr);
    if (size <= 0)
        return false;
    path[size] = '\0';
    return true;
}

// The program names its files relative to the directory, and Windows makes
// each a whole path of at most MAX_PATH - 1 characters (cmd's copy too):
// the directory, a backslash and the name.
Done WindowsPlatform::directory_holds_names(std::size_t longest)
{
    wchar_t path[PATH_CAPACITY];
    const DWORD length = GetCurrentDirectoryW(PATH_CAPACITY, path);
    if (length == 0)
        return {false, system_failure("GetCurrentDirectoryW", ".")};
    // One that does not fit is given as the room it needs, its NUL included.
    const std::size_t characters = length < PATH_CAPACITY ? length : length - 1;
    const bool separated = length < PATH_CAPACITY && path[length - 1] == L'\\';  // a drive's root (C:\) ends in one
    const std::size_t most = MAX_PATH - 1;
    if (characters + (separated ? 0 : 1) + longest <= most)
        return {true, {}};
    char text[sizeof FailureReason{}.text];
    (void)std::snprintf(text, sizeof text,
                        "%lu characters, and on Windows a night's directory may have at most %lu (subst gives it a "
                        "drive letter of its own, a short path)",
                        static_cast<unsigned long>(characters), static_cast<unsigned long>(most - 1 - longest));
    return {false, reason_in_words("directory_holds_names", ".", text)};
}

void WindowsPlatform::file_spelling(const char* name, char* found, std::size_t capacity)
{
    spell_as_found(name, found, capacity);
}

Amount WindowsPlatform::disk_free_bytes()
{
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr) == 0)
        return {-1, system_failure("GetDiskFreeSpaceExW", ".")};
    return {static_cast<long long>(available.QuadPart), {}};
}
