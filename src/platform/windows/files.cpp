// The files of the current directory on Windows, in binary mode. Windows
// ignores letter case itself, so names are used as they are.
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>

#include "platform/system_platform.h"

namespace {

int open_flags(FileMode mode)
{
    switch (mode) {
    case FILE_READ:
        return _O_RDONLY | _O_BINARY;
    case FILE_UPDATE:
        return _O_RDWR | _O_BINARY;
    case FILE_APPEND:
        return _O_RDWR | _O_BINARY | _O_APPEND | _O_CREAT;
    case FILE_REWRITE:
        return _O_WRONLY | _O_BINARY | _O_CREAT | _O_TRUNC;
    }
    return _O_RDONLY | _O_BINARY;
}

}  // namespace

bool find_file_name(const char* name, char* found, std::size_t capacity)
{
    const std::size_t length = std::strlen(name);
    if (length >= capacity)
        return false;
    std::memcpy(found, name, length + 1);
    return true;
}

int SystemPlatform::file_open(const char* name, FileMode mode)
{
    const int file = _open(name, open_flags(mode) | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    return file < 0 ? NO_FILE : file;
}

long long SystemPlatform::file_read(int file, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const int done = _read(file, bytes + got, static_cast<unsigned>(size - got));
        if (done < 0)
            return -1;
        if (done == 0)
            break;
        got += static_cast<std::size_t>(done);
    }
    return static_cast<long long>(got);
}

bool SystemPlatform::file_write(int file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const int done = _write(file, bytes, static_cast<unsigned>(size));
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// msvcrt has no pwrite: a seek and a write, which is the same for a file
// only this night has open.
bool SystemPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    return _lseeki64(file, offset, SEEK_SET) == offset && file_write(file, data, size);
}

long long SystemPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    return _lseeki64(file, offset, SEEK_SET) == offset ? file_read(file, buffer, size) : -1;
}

long long SystemPlatform::file_length(int file)
{
    return _filelengthi64(file);
}

bool SystemPlatform::file_truncate(int file, long long length)
{
    return _chsize_s(file, length) == 0;
}

bool SystemPlatform::file_sync(int file)
{
    return _commit(file) == 0;
}

bool SystemPlatform::file_close(int file)
{
    return _close(file) == 0;
}

bool SystemPlatform::file_create_temp(const char* prefix, char* name, std::size_t capacity)
{
    const unsigned long process = GetCurrentProcessId();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const int size = std::snprintf(name, capacity, "%s.%lu-%u", prefix, process, attempt);
        if (size <= 0 || static_cast<std::size_t>(size) >= capacity)
            return false;
        const int file = _open(name, _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (file >= 0) {
            (void)_close(file);  // empty, and never written through this descriptor
            return true;
        }
    }
    return false;
}

bool SystemPlatform::file_replace(const char* from, const char* to)
{
    const DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        // A read-only file refuses to be replaced; the night replaces it all the same.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            SetFileAttributesA(to, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0)
            return false;
    }
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SystemPlatform::file_remove(const char* name)
{
    return DeleteFileA(name) != 0;
}
