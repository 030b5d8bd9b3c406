#include "system/posix/system_calls.h"

#include <cerrno>
#include <cstdio>

#include <sys/file.h>
#include <unistd.h>

namespace {

int rename_no_replace(const char* from, const char* to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    (void)from;
    (void)to;
    errno = EINVAL;
    return -1;
#endif
}

}  // namespace

const PosixCalls SYSTEM_CALLS = {
    [](const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); },
    [](int directory, const char* name, int flags, mode_t mode) { return ::openat(directory, name, flags, mode); },
    [](int file, void* buffer, std::size_t size) { return ::read(file, buffer, size); },
    [](int file, void* buffer, std::size_t size, off_t offset) { return ::pread(file, buffer, size, offset); },
    [](int file, const void* data, std::size_t size) { return ::write(file, data, size); },
    [](int file, const void* data, std::size_t size, off_t offset) { return ::pwrite(file, data, size, offset); },
    [](int file) { return ::fsync(file); },
    [](int file) { return ::close(file); },
    [](int file, off_t length) { return ::ftruncate(file, length); },
    [](int file, struct stat* status) { return ::fstat(file, status); },
    [](int directory, const char* name, struct stat* status, int flags) {
        return ::fstatat(directory, name, status, flags);
    },
    [](const char* name, struct stat* status) { return ::stat(name, status); },
    [](const char* name, struct stat* status) { return ::lstat(name, status); },
    [](int directory, const char* name, char* text, std::size_t capacity) {
        return ::readlinkat(directory, name, text, capacity);
    },
    [](int file, const struct timespec times[2]) { return ::futimens(file, times); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    rename_no_replace,
    [](const char* name) { return ::unlink(name); },
    [](int file, int command, struct flock* request) { return ::fcntl(file, command, request); },
    [](int file, int operation) { return ::flock(file, operation); },
    [](const char* name) { return ::opendir(name); },
    [](DIR* directory) { return ::readdir(directory); },
    [](DIR* directory) { return ::closedir(directory); },
};
