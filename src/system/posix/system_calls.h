// The system calls the POSIX platform makes on the night's files, as a
// table of plain function pointers. The platform keeps its own copy of the
// table, so that a test in the same process can put a failing call in the
// place of one and watch the night over real files meet that failure.
#pragma once

#include <cstddef>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct PosixCalls {
    int (*open)(const char* name, int flags, mode_t mode);
    int (*openat)(int directory, const char* name, int flags, mode_t mode);
    ssize_t (*read)(int file, void* buffer, std::size_t size);
    ssize_t (*pread)(int file, void* buffer, std::size_t size, off_t offset);
    ssize_t (*write)(int file, const void* data, std::size_t size);
    ssize_t (*pwrite)(int file, const void* data, std::size_t size, off_t offset);
    int (*fsync)(int file);
    int (*close)(int file);
    int (*ftruncate)(int file, off_t length);
    int (*fstat)(int file, struct stat* status);
    int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
    int (*stat)(const char* name, struct stat* status);
    int (*lstat)(const char* name, struct stat* status);
    ssize_t (*readlinkat)(int directory, const char* name, char* text, std::size_t capacity);
    int (*futimens)(int file, const struct timespec times[2]);
    int (*rename)(const char* from, const char* to);
    // A rename that fails rather than replace a file of the name to; -1
    // with EINVAL where the system has none.
    int (*rename_no_replace)(const char* from, const char* to);
    int (*unlink)(const char* name);
    int (*fcntl_lock)(int file, int command, struct flock* request);  // F_OFD_SETLK, F_OFD_GETLK
    int (*flock)(int file, int operation);
    DIR* (*opendir)(const char* name);
    dirent* (*readdir)(DIR* directory);
    int (*closedir)(DIR* directory);
};

// The system's own calls, which every platform starts with.
extern const PosixCalls SYSTEM_CALLS;
