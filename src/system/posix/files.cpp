// The files of the current directory on a POSIX system. The BBS came from
// DOS, which ignores letter case, so every name is looked up that way.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "system/posix/interrupt.h"
#include "system/posix/posix_platform.h"
#include "system/posix/system_calls.h"
#include "system/shared.h"

namespace {

int open_flags(FileMode mode)
{
    switch (mode) {
    case FILE_READ:
        return O_RDONLY;
    case FILE_UPDATE:
        return O_RDWR;
    case FILE_APPEND:
        return O_RDWR | O_APPEND | O_CREAT;
    case FILE_CREATE_NEW:
        return O_RDWR | O_CREAT | O_EXCL;  // O_EXCL: never through a name that is there, a link included
    case FILE_READ_OWN:
        return O_RDONLY | O_NOFOLLOW;
    }
    return O_RDONLY;
}

bool writes(FileMode mode)
{
    return mode == FILE_UPDATE || mode == FILE_APPEND;
}

// Why a helper of several system calls failed: the one that did, with
// errno its error, or a refusal in the program's own words.
struct Why {
    const char* call = "";
    const char* refused = nullptr;
};

// A failed system call, as a helper gives it up: false, errno kept.
bool failed_call(Why& why, const char* call)
{
    why.call = call;
    return false;
}

// The reason for what a helper gave up: platform_call refused name in
// the program's own words, or the system call that failed did.
FailureReason reason_for(const Why& why, const char* platform_call, const char* name)
{
    return why.refused != nullptr ? reason_in_words(platform_call, name, why.refused) : system_failure(why.call, name);
}

// The next name of a listing; null at its end and when readdir fails,
// which errno tells apart (0 at the end).
const dirent* next_entry(const PosixCalls& os, DIR* directory)
{
    errno = 0;
    return os.readdir(directory);
}

// The name's spelling in the directory when its exact one is missing: the
// first case variant in byte order, else the name itself. Unlisted, a
// missing exact spelling proves nothing: a guessed name could make a second
// log beside VESKARO.LOG, so that is a failure.
bool find_variant(const PosixCalls& os, const char* name, char* found, std::size_t capacity, Why& why,
                  const DirectoryLook* look = nullptr)
{
    for (int i = 0; look != nullptr && i < look->count; ++i) {
        if (same_ignoring_ascii_case(look->names[i].name, name))
            return copy_name(look->names[i].present ? look->names[i].spelt : name, found, capacity);
    }
    DIR* directory = os.opendir(".");
    if (directory == nullptr)
        return failed_call(why, "opendir");
    bool have_variant = false;
    char best[NAME_CAPACITY] = {};
    while (const dirent* entry = next_entry(os, directory)) {
        if (same_ignoring_ascii_case(entry->d_name, name) && (!have_variant || std::strcmp(entry->d_name, best) < 0))
            have_variant = copy_name(entry->d_name, best, sizeof best);
    }
    const int listed = errno;
    (void)os.closedir(directory);  // read only
    errno = listed;
    if (listed != 0)
        return failed_call(why, "readdir");  // cut short: a variant may be among the names unseen
    if (copy_name(have_variant ? best : name, found, capacity))
        return true;
    errno = ENAMETOOLONG;
    return failed_call(why, "readdir");
}

// O_NONBLOCK so that a FIFO of the name cannot hold the night at the open;
// on the regular file that is kept it changes nothing.
int open_name(const PosixCalls& os, const char* name, int flags)
{
    int file = -1;
    do {
        file = os.open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    } while (file < 0 && errno == EINTR);
    return file;
}

// Why a name is not used through a link, or through a second name, in the
// program's own words.
constexpr char PLANTED_LINK[] = "a link that another user could have planted: it is not followed";
constexpr char LINK_INTO_SHARED[] = "a link into a directory others may write: it is not followed";
constexpr char LINK_TO_LINK[] = "a link to another link: it is not followed";
constexpr char LINK_TO_NOTHING[] = "a link to no file: it is not followed";
constexpr char LINK_CHANGED[] = "a link that changed while the night opened it: it is not followed";
constexpr char PLANTED_LINKED_LINK[] =
    "a link with more than one name, in a directory others may write: another user could have planted it, so it is "
    "not followed";
constexpr char PLANTED_HARD_LINK[] =
    "a file with more than one name, in a directory others may write: another user could have planted it, so it is "
    "not written";

#ifdef O_PATH
constexpr int LOOK_ONLY = O_PATH;  // no read permission needed: only looked at, and opened in
#else
constexpr int LOOK_ONLY = O_RDONLY;
#endif

bool others_may_write(const struct stat& directory)
{
    return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether others may write the night's directory; when that cannot be
// told, they may.
bool directory_shared(const PosixCalls& os, long long lock)
{
    struct stat directory{};
    const bool known = lock >= 0 ? os.fstat(static_cast<int>(lock), &directory) == 0 : os.stat(".", &directory) == 0;
    return !known || others_may_write(directory);
}

// The link of the name and what it says, both of that one link: never the
// text of another swapped in after its owner was seen. False with errno.
bool read_link(const PosixCalls& os, const char* name, struct stat& link, char* target, std::size_t capacity, Why& why)
{
    ssize_t length = -1;
#ifdef O_PATH
    const int held = os.open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (held < 0)
        return failed_call(why, "open");
    why.call = "fstat";
    if (os.fstat(held, &link) == 0) {
        why.call = "readlinkat";
        length = S_ISLNK(link.st_mode) ? os.readlinkat(held, "", target, capacity) : 0;
    }
    const int saved = errno;
    (void)os.close(held);  // only looked at
    errno = saved;
#else
    struct stat again{};
    why.call = "lstat";
    if (os.lstat(name, &link) == 0) {
        why.call = "readlink";
        length = S_ISLNK(link.st_mode) ? readlink(name, target, capacity) : 0;
    }
    if (length > 0 && (os.lstat(name, &again) != 0 || again.st_dev != link.st_dev || again.st_ino != link.st_ino))
        link.st_mode = 0;  // another link by now: not this one's text
#endif
    if (length < 0)
        return false;
    if (static_cast<std::size_t>(length) >= capacity) {
        errno = ENAMETOOLONG;
        return false;  // why.call is the read's
    }
    target[length] = '\0';
    return true;
}

// A link is followed only where nobody but the night's user or root could
// have made it, in one step, to a regular file in a directory that nobody
// else may write: else anyone who may write the BBS directory could point
// the night at any file of its user's. Nor is a link with a second name
// followed where others may write the night's directory: whoever owns the
// link, anyone who may write there could have given it that name. The file
// is opened in the directory that was checked, not by the link's text
// again, and must be the file that was looked at. -1 with why: the
// program's reason or the failed call.
int open_through_link(const PosixCalls& os, const char* name, int flags, long long lock, Why& why)
{
    struct stat link{};
    char target[PATH_CAPACITY];
    const char*& refused = why.refused;
    if (!read_link(os, name, link, target, sizeof target, why))
        return -1;
    if (!S_ISLNK(link.st_mode)) {
        refused = LINK_CHANGED;
        return -1;
    }
    if (link.st_uid != geteuid() && link.st_uid != 0) {
        refused = PLANTED_LINK;
        return -1;
    }
    if (link.st_nlink > 1 && directory_shared(os, lock)) {
        refused = PLANTED_LINKED_LINK;
        return -1;
    }
    const char* base = target;
    const char* place = ".";
    if (char* slash = std::strrchr(target, '/')) {
        *slash = '\0';
        base = slash + 1;
        place = slash == target ? "/" : target;
    }
    const int directory = os.open(place, LOOK_ONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory < 0) {
        why.call = "open";
        if (errno == ENOENT)
            refused = LINK_TO_NOTHING;
        return -1;
    }
    struct stat shared{};
    struct stat looked{};
    int file = -1;
    if (os.fstat(directory, &shared) != 0) {
        why.call = "fstat";
    } else if (others_may_write(shared)) {
        refused = LINK_INTO_SHARED;
    } else if (os.fstatat(directory, base, &looked, AT_SYMLINK_NOFOLLOW) != 0) {
        why.call = "fstatat";
        if (errno == ENOENT)
            refused = LINK_TO_NOTHING;
    } else if (S_ISLNK(looked.st_mode)) {
        refused = LINK_TO_LINK;
    } else {
        // Never created through a link: a log it leads to must be there.
        do {
            file = os.openat(directory, base, (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        } while (file < 0 && errno == EINTR);
        why.call = "openat";
        if (file < 0 && errno == ELOOP)
            refused = LINK_TO_LINK;
    }
    const int saved = errno;
    (void)os.close(directory);  // only looked in
    errno = saved;
    struct stat opened{};
    if (file >= 0 && (os.fstat(file, &opened) != 0 || opened.st_dev != looked.st_dev ||
                      opened.st_ino != looked.st_ino)) {
        (void)os.close(file);  // not the file that was looked at
        refused = LINK_CHANGED;
        return -1;
    }
    return file;
}

// The name itself, never through a link; through one only as
// open_through_link allows. A link is refused outright where the night
// takes only its own files.
int open_here(const PosixCalls& os, const char* name, int flags, FileMode mode, long long lock, bool& through_link,
              Why& why)
{
    through_link = false;
    why = Why{"open", nullptr};
    const int file = open_name(os, name, flags | O_NOFOLLOW);
    if (file >= 0 || (errno != ELOOP && errno != EMLINK) || mode == FILE_CREATE_NEW)
        return file;
    if (mode == FILE_READ_OWN) {
        why.refused = "a symbolic link, not the file itself";
        return -1;
    }
    through_link = true;
    return open_through_link(os, name, flags, lock, why);
}

// The spelling of a name that is there, and what it is (not following a
// link); false when there is none.
bool spelling_of(const PosixCalls& os, const char* name, char* found, std::size_t capacity, struct stat& status,
                 Why& why, const DirectoryLook* look = nullptr)
{
    why.call = "lstat";
    if (os.lstat(name, &status) == 0)
        return copy_name(name, found, capacity);
    if (errno != ENOENT || !find_variant(os, name, found, capacity, why, look))
        return false;
    if (std::strcmp(found, name) == 0) {
        errno = ENOENT;
        return failed_call(why, "lstat");
    }
    return os.lstat(found, &status) == 0 || failed_call(why, "lstat");
}

// What the night's look knows of a name: 1 and its spelling when it is
// there, 0 when it is not, -1 when the look has not seen it.
int known_spelling(const DirectoryLook& look, const char* name, char* spelt, std::size_t capacity)
{
    for (int i = 0; i < look.count; ++i) {
        if (!same_ignoring_ascii_case(look.names[i].name, name))
            continue;
        if (!look.names[i].present)
            return 0;
        return copy_name(look.names[i].spelt, spelt, capacity) ? 1 : -1;
    }
    return -1;
}

// The night changed what the name stands for: the look learns it, so that
// no later lookup lists the directory again. spelt null: no longer there.
void note(DirectoryLook& look, const char* name, const char* spelt)
{
    for (int i = 0; i < look.count; ++i) {
        if (same_ignoring_ascii_case(look.names[i].name, name))
            look.names[i].present = spelt != nullptr && copy_name(spelt, look.names[i].spelt, NAME_CAPACITY);
    }
}

}  // namespace

bool find_file_name(const char* name, char* found, std::size_t capacity)
{
    const PosixCalls& os = SYSTEM_CALLS;
    struct stat status{};
    if (os.lstat(name, &status) == 0)
        return copy_name(name, found, capacity);
    Why why;
    return find_variant(os, name, found, capacity, why);
}

Opened PosixPlatform::file_open(const char* name, FileMode mode)
{
    flush_console();
    // The exact spelling first, never created there; only when it is missing
    // is another spelling looked for, and the name created when there is none.
    const int flags = open_flags(mode);
    // The program's own files are only ever made in its own spelling, and
    // found in any (a journal carried on DOS media comes back in capitals).
    const bool exact_only = mode == FILE_CREATE_NEW;
    bool through_link = false;
    Why why;
    int file = open_here(calls_, name, exact_only ? flags : flags & ~O_CREAT, mode, lock_, through_link, why);
    bool made_here = mode == FILE_CREATE_NEW;
    if (file < 0 && why.refused == nullptr && errno == ENOENT && !exact_only) {
        char found[NAME_CAPACITY];
        const bool may_create = (flags & O_CREAT) != 0;
        if (!find_variant(calls_, name, found, sizeof found, why, &look_))
            return {NO_FILE, system_failure(why.call, name)};
        if (!may_create && std::strcmp(found, name) == 0) {
            errno = ENOENT;
            return {NO_FILE, system_failure("open", name)};
        }
        made_here = may_create && std::strcmp(found, name) == 0;
        if (made_here)
            note(look_, name, name);
        // O_EXCL: a new log is made here, never through a link to nowhere.
        file = open_here(calls_, found, made_here ? flags | O_EXCL : flags, mode, lock_, through_link, why);
    }
    if (file < 0)
        return {NO_FILE, reason_for(why, "file_open", name)};
    if (mode != FILE_CREATE_NEW) {
        const FailureReason refused = refusal_of_opened(file, name, mode, made_here, through_link);
        if (refused.text[0] != '\0') {
            (void)calls_.close(file);  // never used
            return {NO_FILE, refused};
        }
    }
    // FILE_CREATE_NEW: made here and now by O_EXCL, a regular file of ours.
    remember_open(file, name);
    return {file, {}};
}

// A directory, FIFO or device of the name (or a link to one) is no file of
// ours: reading /dev/zero or a FIFO would never end. Empty when the file
// may be used as it was opened.
FailureReason PosixPlatform::refusal_of_opened(int file, const char* name, FileMode mode, bool made_here,
                                               bool through_link)
{
    struct stat status{};
    if (calls_.fstat(file, &status) != 0)
        return system_failure("fstat", name);
    const char* refused = nullptr;
    if (!S_ISREG(status.st_mode))
        refused = S_ISDIR(status.st_mode) ? "a directory, not a file" : "not a regular file";
    else if (mode == FILE_READ_OWN && (status.st_uid != effective_user_ || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        refused = "not this user's own file, or others may write it";
    else if (writes(mode) && !made_here && !through_link && status.st_nlink > 1 && directory_shared(calls_, lock_))
        refused = PLANTED_HARD_LINK;  // a link leads only into a directory nobody else may write
    if (writes(mode) && !made_here && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        // No one may write it: read-only to the night, root's too, as the
        // read-only attribute was on DOS.
        errno = EACCES;
        return system_failure("file_open", name);
    }
    if (refused != nullptr)
        return reason_in_words("file_open", name, refused);
    if (file < static_cast<int>(sizeof identities_ / sizeof identities_[0]))
        identities_[file] = FileIdentity{static_cast<unsigned long long>(status.st_dev),
                                         static_cast<unsigned long long>(status.st_ino)};
    return {};
}

Amount PosixPlatform::file_read(int file, void* buffer, std::size_t size)
{
    return file_read_at(file, -1, buffer, size);
}

// offset -1: from the file's own position.
Amount PosixPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t done = offset < 0 ? calls_.read(file, bytes + got, size - got)
                                        : calls_.pread(file, bytes + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return {-1, system_failure(offset < 0 ? "read" : "pread", name_of(file))};
        if (done == 0)
            break;
        got += static_cast<std::size_t>(done);
    }
    return {static_cast<long long>(got), {}};
}

Done PosixPlatform::file_write(int file, const void* data, std::size_t size)
{
    return file_write_at(file, -1, data, size);
}

// offset -1: at the file's own position (the end, for a log).
Done PosixPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    flush_console();
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t done = offset < 0 ? calls_.write(file, bytes, size) : calls_.pwrite(file, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;  // a write that takes nothing has found no room
            return {false, system_failure(offset < 0 ? "write" : "pwrite", name_of(file))};
        }
        bytes += done;
        if (offset >= 0)
            offset += done;
        size -= static_cast<std::size_t>(done);
    }
    return {true, {}};
}

Amount PosixPlatform::file_length(int file)
{
    struct stat status{};
    if (calls_.fstat(file, &status) != 0)
        return {-1, system_failure("fstat", name_of(file))};
    return {static_cast<long long>(status.st_size), {}};
}

Done PosixPlatform::file_identity(int file, FileIdentity& identity)
{
    // A descriptor's file never changes: its open told it.
    const bool cached = file >= 0 && file < static_cast<int>(sizeof identities_ / sizeof identities_[0]) &&
                        identities_[file].number != 0;
    if (cached) {
        identity = identities_[file];
        return {true, {}};
    }
    struct stat status{};
    if (calls_.fstat(file, &status) != 0)
        return {false, system_failure("fstat", name_of(file))};
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.number = static_cast<unsigned long long>(status.st_ino);
    return {true, {}};
}

Done PosixPlatform::file_truncate(int file, long long length)
{
    flush_console();
    if (calls_.ftruncate(file, static_cast<off_t>(length)) == 0)
        return {true, {}};
    return {false, system_failure("ftruncate", name_of(file))};
}

Done PosixPlatform::file_sync(int file)
{
    flush_console();
    if (calls_.fsync(file) == 0)
        return {true, {}};
    return {false, system_failure("fsync", name_of(file))};
}

Done PosixPlatform::file_close(int file)
{
    char name[sizeof FailureReason{}.name];
    set_reason_field(name, name_of(file));
    remember_open(file, "");
    if (file >= 0 && file < static_cast<int>(sizeof identities_ / sizeof identities_[0]))
        identities_[file] = FileIdentity{};
    // On Linux the descriptor is gone even when close reports EINTR; a
    // second close could hit someone else's file, so report and move on.
    if (calls_.close(file) == 0)
        return {true, {}};
    return {false, system_failure("close", name)};
}

// Every name of the pattern in turn, from one that differs from night to
// night; O_EXCL takes only a name nothing has, not even a link.
Opened PosixPlatform::file_create_temp(const char* pattern, char* name, std::size_t capacity)
{
    flush_console();
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);  // without it, the first name is the process's
    const unsigned long long first =
        static_cast<unsigned long long>(getpid()) + static_cast<unsigned long long>(now.tv_nsec);
    const unsigned long long names = temp_name_count(pattern);
    for (unsigned long long tried = 0; tried < names; ++tried) {
        if (!temp_name(pattern, first + tried, name, capacity) || std::strlen(name) >= NAME_CAPACITY)
            return {NO_FILE, reason_in_words("file_create_temp", pattern, "the name does not fit")};
        const int file = calls_.open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file >= 0) {
            remove_on_interrupt(name);
            remember_open(file, name);
            return {file, {}};
        }
        if (errno != EEXIST)
            break;
    }
    return {NO_FILE, system_failure("open", pattern)};
}

// A link of the name to the very file that is open names it too (a
// USERS.BBS that is a link to the BBS's own file).
Done PosixPlatform::file_names_open(const char* name, int file)
{
    struct stat named{};
    FileIdentity held{};
    if (calls_.stat(name, &named) != 0)
        return {false, system_failure("stat", name)};
    const Done identified = file_identity(file, held);
    if (!identified.ok)
        return identified;
    if (S_ISREG(named.st_mode) && static_cast<unsigned long long>(named.st_dev) == held.device &&
        static_cast<unsigned long long>(named.st_ino) == held.number)
        return {true, {}};
    return {false, reason_in_words("file_names_open", name, "no longer the file the night opened")};
}

Done PosixPlatform::file_name_identity(const char* name, FileIdentity& identity)
{
    struct stat status{};
    char spelt[NAME_CAPACITY];
    Why why;
    if (!spelling_of(calls_, name, spelt, sizeof spelt, status, why, &look_))
        return {false, system_failure(why.call, name)};
    if (!S_ISREG(status.st_mode))
        return {false, reason_in_words("file_name_identity", name, "not a regular file")};
    identity.device = static_cast<unsigned long long>(status.st_dev);
    identity.number = static_cast<unsigned long long>(status.st_ino);
    return {true, {}};
}

namespace {

// A rename that must not replace: where the system can tell it, a name
// that appeared there since the caller looked is not replaced, and the
// rename fails instead. A file system or kernel without it renames as
// rename does.
int rename_into_free_name(const PosixCalls& os, const char* from, const char* to, const char*& call)
{
    call = "renameat2";
    if (os.rename_no_replace(from, to) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    call = "rename";
    return os.rename(from, to);
}

}  // namespace

// The signals that end a night.
void PosixPlatform::hold_interrupts()
{
    sigset_t ending;
    (void)sigemptyset(&ending);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        (void)sigaddset(&ending, signal_number);
    (void)sigprocmask(SIG_BLOCK, &ending, &interrupts_before_);
}

void PosixPlatform::release_interrupts()
{
    (void)sigprocmask(SIG_SETMASK, &interrupts_before_, nullptr);
}

bool PosixPlatform::interrupt_waiting()
{
    sigset_t waiting;
    if (sigpending(&waiting) != 0)
        return false;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (sigismember(&waiting, signal_number) == 1)
            return true;
    return false;
}

Done PosixPlatform::file_stamp(int file, std::time_t seconds)
{
    flush_console();
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    if (calls_.futimens(file, times) == 0)
        return {true, {}};
    return {false, system_failure("futimens", name_of(file))};
}

Done PosixPlatform::file_modified(const char* name, LocalTime& when)
{
    struct stat status{};
    char spelt[NAME_CAPACITY];
    Why why;
    if (!spelling_of(calls_, name, spelt, sizeof spelt, status, why, &look_))
        return {false, system_failure(why.call, name)};
    tm local{};
    const time_t modified = status.st_mtime;
    if (localtime_r(&modified, &local) == nullptr)
        return {false, system_failure("localtime_r", name)};
    when = LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    return {true, {}};
}

Done PosixPlatform::file_remove(const char* name)
{
    flush_console();
    bool removed = calls_.unlink(name) == 0;
    if (!removed && errno == ENOENT) {
        char found[NAME_CAPACITY] = {};
        Why why;
        if (find_variant(calls_, name, found, sizeof found, why, &look_) && std::strcmp(found, name) != 0)
            removed = calls_.unlink(found) == 0;
        else
            errno = ENOENT;
    }
    if (!removed)
        return {false, system_failure("unlink", name)};
    note(look_, name, nullptr);
    forget_on_interrupt(name);
    return {true, {}};
}

Done PosixPlatform::file_rename(const char* from, const char* to, RenameMode mode)
{
    flush_console();
    char source[NAME_CAPACITY];
    char target[NAME_CAPACITY];
    struct stat status{};
    // The look knows the night's names, kept up to date by every change the
    // night makes: a rotation's renames cost no lookups of their own.
    Why why;
    if (known_spelling(look_, from, source, sizeof source) != 1 &&
        !spelling_of(calls_, from, source, sizeof source, status, why, &look_))
        return {false, system_failure(why.call, from)};
    // The name to is replaced as the directory spells it, never beside it.
    const int target_known = known_spelling(look_, to, target, sizeof target);
    if (target_known != 1 && (target_known == 0 || !spelling_of(calls_, to, target, sizeof target, status, why, &look_)) &&
        !copy_name(to, target, sizeof target))
        return {false, reason_in_words("file_rename", to, "a name too long")};
    const char* call = "rename";
    if ((mode == RENAME_NEVER_REPLACING ? rename_into_free_name(calls_, source, target, call) : calls_.rename(source, target)) != 0)
        return {false, system_failure(call, errno == EEXIST || errno == EISDIR ? to : from)};  // what is in the way
    note(look_, from, nullptr);
    note(look_, to, target);
    forget_on_interrupt(from);
    return {true, {}};
}

#ifdef F_OFD_SETLK
namespace {

// Open file description locks: they belong to the descriptor the night
// keeps open, not to the process, so no other close drops them, and they
// meet the classic fcntl locks a BBS takes.
struct flock lock_request(long long offset, long long length, LockKind kind)
{
    struct flock request{};
    request.l_type = kind == LOCK_RANGE_SHARED ? F_RDLCK : F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = static_cast<off_t>(offset);
    request.l_len = static_cast<off_t>(length);  // 0: to the end, however the file grows
    request.l_pid = 0;
    return request;
}

// A kernel without such locks answers EINVAL: then none is taken.
Locked lock_failure(const char* name)
{
    if (errno == EAGAIN || errno == EACCES)
        return {LOCK_BUSY, system_failure("fcntl", name)};
    if (errno == EINVAL)
        return {LOCK_TAKEN, {}};
    return {LOCK_FAILED, system_failure("fcntl", name)};
}

}  // namespace

// One open file description lock call, asked again when a signal cut it short.
int PosixPlatform::lock_call(int file, int command, struct flock& request)
{
    flush_console();
    int done = 0;
    do {
        done = calls_.fcntl_lock(file, command, &request);
    } while (done != 0 && errno == EINTR);
    return done;
}

Locked PosixPlatform::file_lock_range(int file, long long offset, long long length, LockKind kind)
{
    struct flock request = lock_request(offset, length, kind);
    return lock_call(file, F_OFD_SETLK, request) == 0 ? Locked{LOCK_TAKEN, {}} : lock_failure(name_of(file));
}

Locked PosixPlatform::file_lock_test(int file, long long offset, long long length, LockKind kind)
{
    struct flock request = lock_request(offset, length, kind);
    if (lock_call(file, F_OFD_GETLK, request) != 0)
        return lock_failure(name_of(file));
    if (request.l_type == F_UNLCK)
        return {LOCK_TAKEN, {}};
    return {LOCK_BUSY, reason_in_words("file_lock_test", name_of(file), "Resource temporarily unavailable")};
}

Done PosixPlatform::file_unlock_range(int file, long long offset, long long length, LockKind kind)
{
    struct flock request = lock_request(offset, length, kind);
    request.l_type = F_UNLCK;
    if (lock_call(file, F_OFD_SETLK, request) == 0 || errno == EINVAL)  // EINVAL: no such locks, none taken
        return {true, {}};
    return {false, system_failure("fcntl", name_of(file))};
}
#else
// A system without open file description locks: the classic ones would
// vanish whenever any descriptor of the file closed, so none is taken.
Locked PosixPlatform::file_lock_range(int file, long long offset, long long length, LockKind kind)
{
    (void)file;
    (void)offset;
    (void)length;
    (void)kind;
    return {LOCK_TAKEN, {}};
}

Locked PosixPlatform::file_lock_test(int file, long long offset, long long length, LockKind kind)
{
    return file_lock_range(file, offset, length, kind);
}

Done PosixPlatform::file_unlock_range(int file, long long offset, long long length, LockKind kind)
{
    (void)file;
    (void)offset;
    (void)length;
    (void)kind;
    return {true, {}};
}
#endif

Done PosixPlatform::file_sync_directory()
{
    flush_console();
    // The lock's descriptor is the directory's own.
    const int directory = lock_ >= 0 ? static_cast<int>(lock_) : calls_.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    const bool synced = directory >= 0 && calls_.fsync(directory) == 0;
    const FailureReason reason = synced ? FailureReason{} : system_failure(directory >= 0 ? "fsync" : "open", ".");
    if (directory >= 0 && directory != lock_)
        (void)calls_.close(directory);  // read only
    return {synced, reason};
}

Named PosixPlatform::file_kind(const char* name)
{
    struct stat status{};
    char spelt[NAME_CAPACITY];
    Why why;
    if (!spelling_of(calls_, name, spelt, sizeof spelt, status, why, &look_)) {
        if (errno == ENOENT)
            return {NAME_NONE, {}};
        return {NAME_UNKNOWN, system_failure(why.call, name)};
    }
    if (S_ISDIR(status.st_mode))
        return {NAME_DIRECTORY, {}};
    // What a writable directory still does not let the night's user rename
    // or remove: a file no one may (immutable, append-only), and another
    // user's in a directory with the sticky bit that is not the user's.
    bool fixed = false;
#ifdef STATX_ATTR_IMMUTABLE
    struct statx attributes{};
    constexpr auto FIXED = static_cast<std::uint64_t>(STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
    fixed = statx(AT_FDCWD, spelt, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &attributes) == 0 &&
            (attributes.stx_attributes & attributes.stx_attributes_mask & FIXED) != 0;
#endif
    struct stat directory{};
    const uid_t user = effective_user_;
    fixed = fixed || (user != 0 && status.st_uid != user && calls_.stat(".", &directory) == 0 &&
                      (directory.st_mode & S_ISVTX) != 0 && directory.st_uid != user);
    if (fixed) {
        errno = EPERM;  // what a rename or a removal of it would be told
        return {NAME_FIXED, system_failure("file_kind", name)};
    }
    return {S_ISREG(status.st_mode) ? NAME_FILE : NAME_OTHER, {}};
}

Done PosixPlatform::directory_writable()
{
    // access() asks with the real user, which the owner switch set too.
    if (access(".", W_OK | X_OK) == 0)
        return {true, {}};
    return {false, system_failure("access", ".")};
}

Done PosixPlatform::directory_list(const char* const remember[], int count, NameVisitor& visitor)
{
    flush_console();
    DIR* directory = calls_.opendir(".");
    if (directory == nullptr)
        return {false, system_failure("opendir", ".")};
    constexpr int MOST = DirectoryLook::MOST;
    // What the listing finds of each name is kept: later, a name spelt
    // otherwise, or not there at all, costs no listing of its own.
    look_.count = 0;
    for (int i = 0; i < count && i < MOST && copy_name(remember[i], look_.names[i].name, NAME_CAPACITY); ++i) {
        look_.names[i].present = false;
        look_.count = i + 1;
    }
    while (const dirent* entry = next_entry(calls_, directory)) {
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Kept before the visitor sees it: a name it removes is then forgotten.
        for (int i = 0; i < look_.count; ++i) {
            DirectoryLook::Name& seen = look_.names[i];
            if (same_ignoring_ascii_case(name, seen.name) && (!seen.present || std::strcmp(name, seen.spelt) < 0))
                seen.present = copy_name(name, seen.spelt, sizeof seen.spelt);
        }
        visitor.listed(name);
    }
    // A listing cut short has not seen every name: none of them is known.
    const bool whole = errno == 0;
    const FailureReason reason = whole ? FailureReason{} : system_failure("readdir", ".");
    if (!whole)
        look_.count = 0;
    (void)calls_.closedir(directory);  // read only
    return {whole, reason};
}

bool PosixPlatform::directory_path(char* path, std::size_t capacity)
{
    return capacity > 0 && getcwd(path, capacity) != nullptr;
}

// Names are given to the system relative to the directory, never in a
// whole path: any depth holds them.
Done PosixPlatform::directory_holds_names(std::size_t /*longest*/)
{
    return {true, {}};
}

void PosixPlatform::file_spelling(const char* name, char* found, std::size_t capacity)
{
    // The night's look knows the names it asks about: no listing of its own.
    struct stat status{};
    Why why;
    if (calls_.lstat(name, &status) == 0 || !find_variant(calls_, name, found, capacity, why, &look_))
        (void)copy_name(name, found, capacity);
}

Amount PosixPlatform::disk_free_bytes()
{
    struct statvfs disk{};
    if (statvfs(".", &disk) != 0)
        return {-1, system_failure("statvfs", ".")};
    return {static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize), {}};
}
