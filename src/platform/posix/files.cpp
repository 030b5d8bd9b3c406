// The files of the current directory on a POSIX system. The BBS came from
// DOS, which ignores letter case, so every name is looked up that way.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_platform.h"

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_ascii_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    }
    return *a == *b;
}

bool copy_name(const char* name, char* found, std::size_t capacity)
{
    const std::size_t length = std::strlen(name);
    if (length >= capacity)
        return false;
    std::memcpy(found, name, length + 1);
    return true;
}

int open_flags(FileMode mode)
{
    switch (mode) {
    case FILE_READ:
        return O_RDONLY;
    case FILE_UPDATE:
        return O_RDWR;
    case FILE_APPEND:
        return O_RDWR | O_APPEND | O_CREAT;
    case FILE_REWRITE:
        return O_WRONLY | O_CREAT | O_TRUNC;
    }
    return O_RDONLY;
}

// The name's spelling in the directory when its exact one is missing: the
// first case variant in byte order, else the name itself. Unlisted, a
// missing exact spelling proves nothing: a guessed name could make a second
// log beside VESKARO.LOG, so that is a failure.
bool find_variant(const char* name, char* found, std::size_t capacity)
{
    DIR* directory = opendir(".");
    if (directory == nullptr)
        return false;
    bool have_variant = false;
    char best[256] = {};
    while (const dirent* entry = readdir(directory)) {
        if (!same_ignoring_ascii_case(entry->d_name, name))
            continue;
        if (!have_variant || std::strcmp(entry->d_name, best) < 0) {
            have_variant = copy_name(entry->d_name, best, sizeof best);
        }
    }
    (void)closedir(directory);  // read only
    return copy_name(have_variant ? best : name, found, capacity);
}

// O_NONBLOCK so that a FIFO of the name cannot hold the night at the open;
// on the regular file that is kept it changes nothing.
int open_name(const char* name, int flags)
{
    int file = -1;
    do {
        file = open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (file < 0 && errno == EINTR);
    return file;
}

}  // namespace

bool find_file_name(const char* name, char* found, std::size_t capacity)
{
    struct stat status{};
    if (lstat(name, &status) == 0)
        return copy_name(name, found, capacity);
    return find_variant(name, found, capacity);
}

int SystemPlatform::file_open(const char* name, FileMode mode)
{
    // The exact spelling first, never created there; only when it is missing
    // is another spelling looked for, and the name created when there is none.
    const int flags = open_flags(mode);
    int file = open_name(name, flags & ~O_CREAT);
    if (file < 0 && errno == ENOENT) {
        char found[256];
        const bool may_create = (flags & O_CREAT) != 0;
        if (!find_variant(name, found, sizeof found) || (!may_create && std::strcmp(found, name) == 0))
            return NO_FILE;
        file = open_name(found, flags);
    }
    if (file < 0)
        return NO_FILE;
    // A directory, FIFO or device of the name (or a link to one) is no file of
    // ours: reading /dev/zero or a FIFO would never end.
    struct stat status{};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        (void)close(file);  // never used
        return NO_FILE;
    }
    return file;
}

long long SystemPlatform::file_read(int file, void* buffer, std::size_t size)
{
    return file_read_at(file, -1, buffer, size);
}

// offset -1: from the file's own position.
long long SystemPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t done = offset < 0 ? read(file, bytes + got, size - got)
                                        : pread(file, bytes + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (done < 0 && errno == EINTR)
            continue;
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
        const ssize_t done = write(file, bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool SystemPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t done = pwrite(file, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        offset += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

long long SystemPlatform::file_length(int file)
{
    struct stat status{};
    if (fstat(file, &status) != 0)
        return -1;
    return static_cast<long long>(status.st_size);
}

bool SystemPlatform::file_truncate(int file, long long length)
{
    return ftruncate(file, static_cast<off_t>(length)) == 0;
}

bool SystemPlatform::file_sync(int file)
{
    return fsync(file) == 0;
}

bool SystemPlatform::file_close(int file)
{
    // On Linux the descriptor is gone even when close reports EINTR; a
    // second close could hit someone else's file, so report and move on.
    return close(file) == 0;
}

bool SystemPlatform::file_create_temp(const char* prefix, char* name, std::size_t capacity)
{
    const int size = std::snprintf(name, capacity, "%s.XXXXXX", prefix);
    if (size <= 0 || static_cast<std::size_t>(size) >= capacity)
        return false;
    const int file = mkstemp(name);  // O_EXCL: never a file that was there, nor a link's target
    if (file < 0)
        return false;
    (void)close(file);  // empty, and never written through this descriptor
    return true;
}

bool SystemPlatform::file_replace(const char* from, const char* to)
{
    char found[256];
    if (!find_file_name(to, found, sizeof found))
        return false;
    return rename(from, found) == 0;  // a directory in the way fails it: EISDIR
}

bool SystemPlatform::file_remove(const char* name)
{
    if (unlink(name) == 0)
        return true;
    char found[256];
    return errno == ENOENT && find_variant(name, found, sizeof found) && std::strcmp(found, name) != 0 &&
           unlink(found) == 0;
}
