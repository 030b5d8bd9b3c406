// The POSIX platform's own start and end: the standard descriptors, the
// night's lock and the user it acts as.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/posix/interrupt.h"
#include "system/posix/posix_platform.h"

namespace {

// Started with standard output closed (a cron line ending in >&-), the next
// file opened would become descriptor 1 and receive the console's texts.
void keep_standard_descriptors_taken()
{
    pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(standard, 3, 0) < 0)
        return;
    for (const pollfd& fd : standard) {
        if ((fd.revents & POLLNVAL) != 0)
            (void)open("/dev/null", O_RDWR);  // takes the lowest free descriptor: this one
    }
}

// The owner's own groups from the password database, never the
// directory's: a directory's group is often still root's after a plain
// chown, and acting with it would let the night read and write root's
// group's files.
// call: the one that failed, or that left a way back.
bool switch_to(uid_t user, const passwd& entry, const char*& call)
{
    const gid_t group = entry.pw_gid;
    call = "initgroups";
    if (initgroups(entry.pw_name, group) != 0)
        return false;
    call = "setgid";
    if (setgid(group) != 0)
        return false;
    call = "setuid";
    return setuid(user) == 0 && getuid() == user && geteuid() == user && getgid() == group && getegid() == group &&
           setuid(0) != 0;  // and no way back
}

enum EntryFound { ENTRY_FOUND, ENTRY_NONE, ENTRY_FAILED };

// The user's password entry, with room for however long its fields are
// (a GECOS field of a thousand characters is not rare), up to a megabyte.
// Its fields are in strings, which the caller frees, whatever the result.
EntryFound password_entry(uid_t user, passwd& entry, char*& strings)
{
    std::size_t size = 1024;
    strings = nullptr;
    for (;;) {
        char* const larger = static_cast<char*>(std::realloc(strings, size));
        if (larger == nullptr) {
            errno = ENOMEM;
            return ENTRY_FAILED;
        }
        strings = larger;
        passwd* found = nullptr;
        const int failed = getpwuid_r(user, &entry, strings, size, &found);
        if (failed == ERANGE && size < (std::size_t{1} << 20U)) {
            size *= 4;
            continue;
        }
        // "Not found" comes back as no entry, or from some systems as one of these.
        if (failed == 0 || failed == ENOENT || failed == ESRCH || failed == EBADF || failed == EPERM)
            return found != nullptr ? ENTRY_FOUND : ENTRY_NONE;
        errno = failed;
        return ENTRY_FAILED;
    }
}

}  // namespace

PosixPlatform::PosixPlatform()
{
    keep_standard_descriptors_taken();
    stdout_is_terminal_ = isatty(STDOUT_FILENO) == 1 && !plain_text_requested();
    set_up_signals(stdout_is_terminal_);
    effective_user_ = geteuid();
}

PosixPlatform::~PosixPlatform()
{
    flush_console();
    if (lock_ >= 0)
        (void)close(static_cast<int>(lock_));  // the lock goes with it, as it would at exit
}

// A lock on the directory itself: nothing is created for it, and the kernel
// drops it when the process ends, however it ends.
Locked PosixPlatform::lock_night()
{
    flush_console();
    const int directory = calls_.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory < 0)
        return {LOCK_FAILED, system_failure("open", ".")};
    int locked = 0;
    do {
        locked = calls_.flock(directory, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool busy = errno == EWOULDBLOCK;
        const FailureReason reason = system_failure("flock", ".");
        (void)calls_.close(directory);  // never locked
        return {busy ? LOCK_BUSY : LOCK_FAILED, reason};
    }
    lock_ = directory;
    return {LOCK_TAKEN, {}};
}

// The lock needs the directory opened for reading, which a directory its
// user may enter and write but not read refuses.
Locked PosixPlatform::lock_night_test()
{
    flush_console();
    const int directory = calls_.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory < 0)
        return {LOCK_FAILED, system_failure("open", ".")};
    (void)calls_.close(directory);  // only opened
    return {LOCK_TAKEN, {}};
}

Done PosixPlatform::directory_owner(DirectoryOwner& owner)
{
    flush_console();
    owner = DirectoryOwner{};
    if (geteuid() != 0)
        return {true, {}};  // whoever owns the directory, the night is itself
    owner.night_is_root = true;
    struct stat directory{};
    if (stat(".", &directory) != 0)
        return {false, system_failure("stat", ".")};
    owner.owner_is_root = directory.st_uid == 0;
    owner.others_may_write = (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    owner.user = directory.st_uid;
    return {true, {}};
}

Done PosixPlatform::act_as_user(unsigned long long user, char* name, std::size_t capacity)
{
    if (capacity > 0)
        name[0] = '\0';
    const auto id = static_cast<uid_t>(user);
    passwd entry{};
    char* strings = nullptr;
    const EntryFound found = password_entry(id, entry, strings);
    Done acted{true, {}};
    if (found == ENTRY_FAILED) {
        acted = {false, system_failure("getpwuid_r", ".")};  // the user's groups cannot be known
    } else if (found == ENTRY_NONE) {
        // A user with no entry has no groups to be known by, and the group
        // of its number, where there is one, is somebody else's.
        acted = {false, reason_in_words("act_as_user", ".",
                                        "its owner has no entry in the password database, so the night cannot know its groups")};
    } else {
        (void)copy_name(entry.pw_name, name, capacity);
        const char* call = "";
        if (!switch_to(id, entry, call))
            acted = {false, system_failure(call, ".")};
        effective_user_ = geteuid();  // switched, or as far as the switch came
    }
    std::free(strings);
    return acted;
}

FailureReason system_failure(const char* call, const char* name)
{
    FailureReason reason;
    reason.missing = errno == ENOENT;
    set_reason_field(reason.call, call);
    set_reason_field(reason.name, name);
    set_reason_field(reason.text, std::strerror(errno));
    return reason;
}

void PosixPlatform::remember_open(int file, const char* name)
{
    remember_open_name(names_, file, name);
}

const char* PosixPlatform::name_of(int file) const
{
    if (lock_ >= 0 && file == lock_)
        return ".";
    return open_name_of(names_, file);
}
