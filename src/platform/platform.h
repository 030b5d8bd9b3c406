// What a night needs from the world: the console, the command interpreter,
// the clock and the files of the current directory. The run takes a Platform
// as a parameter, so a test can hand it a fake one; the real binary hands it
// the operating system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct LocalTime {
    int year = 0;    // full calendar year, e.g. 2000
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 60
};

struct ConsoleInfo {
    bool is_terminal = false;  // false for a pipe, a file, a cron log
    int columns = 80;
    int rows = 25;
    // The terminal itself moves to the next row right after a character in
    // its last column (the Windows console does; ANSI terminals wait for the
    // next character).
    bool wraps_at_once = false;
};

enum FileMode {
    FILE_READ,        // read only; the file must exist
    FILE_UPDATE,      // read and write from byte 0; never created, never truncated
    FILE_APPEND,      // read and write, every write at the end; created when missing
    FILE_CREATE_NEW,  // read and write; a new file, refused when anything of that name is there, a link too
    FILE_READ_OWN,    // read only; refused unless a regular file, not a link, of this user's that no one else may write
};

// Which file an open handle is, whatever name it has by now.
struct FileIdentity {
    unsigned long long device;
    unsigned long long number;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Why a call failed: the system's own words, and whether it was because
// the name was not there. Empty when the call did what it was asked.
struct FailureReason {
    bool missing = false;
    char text[160] = {};
};

// A reason in the program's own words, where the system has none.
inline FailureReason reason_in_words(const char* text)
{
    FailureReason reason;
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < sizeof reason.text; ++i)
        reason.text[i] = text[i];
    reason.text[i] = '\0';
    return reason;
}

enum LockResult { LOCK_TAKEN, LOCK_BUSY, LOCK_FAILED };

// A lock on bytes of USERS.BBS, as a BBS takes them: shared while the night
// reads, exclusive over the records it writes.
enum LockKind { LOCK_RANGE_SHARED, LOCK_RANGE_EXCLUSIVE };

// other: a link, a device, a FIFO; fixed: a file the night's user may not
// rename or remove even where it may write the directory (immutable,
// append-only, another user's in a directory with the sticky bit);
// unknown: the name could not be examined, for the reason given.
enum NameKind { NAME_NONE, NAME_FILE, NAME_DIRECTORY, NAME_OTHER, NAME_FIXED, NAME_UNKNOWN };

// What a rename does to a file already under the name it gives: replaces
// it, or fails instead (where the system can tell it; a system that cannot
// replaces).
enum RenameMode { RENAME_REPLACING, RENAME_NEVER_REPLACING };

enum OwnerResult {
    OWNER_SELF,     // the night's user may work here as it is
    OWNER_ACTING,   // root, in a directory another user owns: from now on the night is that user
    OWNER_UNSAFE,   // root, in a directory others may write but no one user owns: the night must not run
    OWNER_FAILED,   // the directory could not be examined, or the change of user failed
};

// What each call that can fail gives back: its result and, with it, why it
// failed, so that no reason can be lost to a later call or taken from an
// earlier one. None may be ignored unseen.
struct [[nodiscard]] Done {
    bool ok;
    FailureReason reason;
};
struct [[nodiscard]] Opened {
    int file;  // a handle, or NO_FILE
    FailureReason reason;
};
struct [[nodiscard]] Amount {
    long long bytes;  // read, or the file's length; -1 on failure
    FailureReason reason;
};
struct [[nodiscard]] Locked {
    LockResult result;
    FailureReason reason;
};
struct [[nodiscard]] Owned {
    OwnerResult result;
    FailureReason reason;
};
struct [[nodiscard]] Named {
    NameKind kind;
    FailureReason reason;  // why the name is NAME_FIXED
};

constexpr int NO_FILE = -1;
constexpr int COPY_REFUSED = -2;  // copy_into_held: refused before any interpreter ran
constexpr std::size_t NAME_CAPACITY = 256;
constexpr std::size_t PATH_CAPACITY = 1024;

// No one deletes a platform through this interface: its destructor is
// protected and not virtual, so that the program needs no operator delete
// and no typeinfo from the C++ runtime.
struct Platform {
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // Console. Text arrives already laid out by the console module; on a
    // terminal it may hold the colour and glyph sequences the console chose.
    virtual ConsoleInfo console_info() = 0;
    virtual void console_output(const char* bytes, std::size_t size) = 0;
    virtual void console_clear() = 0;
    virtual void console_set_color(int index) = 0;
    virtual void console_restore_color() = 0;

    // Command interpreter. copy_into_held has it copy one file of the
    // current directory into held, an open file the night made
    // (file_create_temp), and waits for it: the interpreter reaches held
    // through the open file itself wherever the system lets it, never
    // through a name another user could swap. It gives the interpreter's
    // exit status, -1 when no interpreter could be started, or COPY_REFUSED
    // when the copy was refused before any interpreter ran: the source is
    // there but is not a regular file, or a name cannot be given to the
    // interpreter safely. The interpreter's standard input is empty.
    // copy_refused tells whether copy_into_held would refuse from
    // (COPY_REFUSED), and runs nothing: what a night that writes nothing asks.
    [[nodiscard]] virtual int copy_into_held(const char* from, int held) = 0;
    [[nodiscard]] virtual bool copy_refused(const char* from) = 0;

    // Clock: seconds since 1970, and the local date and time of day;
    // clock_sleep waits that many milliseconds.
    virtual std::time_t clock_seconds() = 0;
    virtual LocalTime clock_local() = 0;
    virtual void clock_sleep(int milliseconds) = 0;

    // The night's place. lock_night takes an exclusive lock that the system
    // releases when the process ends, however it ends, and creates nothing
    // whose mere presence would stop a later night. act_as_directory_owner
    // makes sure that nothing the night creates or writes is root's in a
    // directory another user owns; owner receives that user's name.
    // lock_night_test answers what lock_night would when no other night
    // holds the lock, and takes none.
    virtual Locked lock_night() = 0;
    virtual Locked lock_night_test() = 0;
    virtual Owned act_as_directory_owner(char* owner, std::size_t capacity) = 0;

    // Files of the current directory, named as the program names them; the
    // platform finds them the way its file system expects (ignoring letter
    // case where the program came from; never a guessed spelling when the
    // directory cannot be listed). Only a regular file opens, and an open
    // never waits. Every call reports its failure, and says why.
    virtual Opened file_open(const char* name, FileMode mode) = 0;
    virtual Amount file_read(int file, void* buffer, std::size_t size) = 0;  // bytes read: fewer only at the end
    virtual Amount file_read_at(int file, long long offset, void* buffer, std::size_t size) = 0;  // the same, from offset
    virtual Done file_write(int file, const void* data, std::size_t size) = 0;  // all of it, or not ok
    virtual Done file_write_at(int file, long long offset, const void* data, std::size_t size) = 0;  // one positioned write
    virtual Amount file_length(int file) = 0;
    virtual Done file_identity(int file, FileIdentity& identity) = 0;
    virtual Done file_truncate(int file, long long length) = 0;
    virtual Done file_sync(int file) = 0;
    virtual Done file_close(int file) = 0;

    // How a name is spelt in the directory: the name of the file the program
    // means by it, or the name itself when there is none.
    virtual void file_spelling(const char* name, char* found, std::size_t capacity) = 0;

    // What is there, asked before anything is moved or made: by the
    // rotation of the backups, and by the dry run before it answers a write
    // as the system would. file_kind tells what a name is (found as the
    // program finds it, not following a link; NAME_FIXED or NAME_UNKNOWN
    // with the system's reason); directory_writable whether the night's
    // user may make, rename and remove names in the directory (false, with
    // the reason, when not: no permission, a read-only file system).
    virtual Named file_kind(const char* name) = 0;
    virtual Done directory_writable() = 0;

    // The current directory's absolute path, for messages that say where the
    // night looked; false when it cannot be told.
    [[nodiscard]] virtual bool directory_path(char* path, std::size_t capacity) = 0;
    // Whether a name of longest characters in the current directory makes a
    // whole path the system takes. Where whole paths are short (Windows:
    // 259 characters), a deep directory leaves a name no room: not ok then,
    // with the reason, in numbers the sysop can act on.
    virtual Done directory_holds_names(std::size_t longest) = 0;

    // Whole files by name. file_create_temp makes a new, empty file named
    // by pattern, each ? of it a letter or digit of the platform's choosing
    // (shared.h), gives its name and keeps it open (handle, or NO_FILE); a
    // night that is interrupted removes it before it ends; it is closed
    // before it is moved or removed (Windows holds its name while it is
    // open). file_names_open tells whether name still names that open file
    // (or a link to it). file_sync_directory makes the directory's entries
    // (made, renamed, removed) reach the disk. file_look_over lists the
    // directory once: it removes every regular file that one of the
    // leftover_count patterns of leftovers stands for, exactly, as
    // file_create_temp names them (what a night that was killed left), and
    // tells whether each of names is spelt at most one way, copying the
    // first that is not to clash. Where letter case makes no difference, or
    // the directory cannot be listed, there is no clash.
    virtual Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) = 0;
    virtual Done file_names_open(const char* name, int file) = 0;
    // file_name_identity tells which regular file the name itself is now,
    // not following a link: what a file closed before its name moves (as
    // Windows needs) is checked by, against its file_identity taken while
    // it was open. Fails when the name is not there or not a regular file.
    virtual Done file_name_identity(const char* name, FileIdentity& identity) = 0;
    // file_stamp gives the open file this modification time;
    // file_modified tells the local date and time of a named file's last
    // modification, and fails (missing) when there is no such file.
    virtual Done file_stamp(int file, std::time_t seconds) = 0;
    virtual Done file_modified(const char* name, LocalTime& when) = 0;
    virtual Done file_remove(const char* name) = 0;
    // file_rename gives the file named from the name to, in one rename; a
    // file already named to is replaced, or, RENAME_NEVER_REPLACING, makes
    // the rename fail. Fails, with the system's reason, when from is not
    // there or the move is refused.
    virtual Done file_rename(const char* from, const char* to, RenameMode mode) = 0;
    // hold_interrupts makes a signal or Ctrl-C that ends the night wait
    // until release_interrupts: renames that must not be cut short run
    // between the two. The platform's own calls go on working meanwhile.
    virtual void hold_interrupts() = 0;
    virtual void release_interrupts() = 0;
    virtual Done file_sync_directory() = 0;
    // file_lock_range takes a lock of kind over length bytes of the open
    // file from offset, without waiting: LOCK_BUSY when another program
    // holds one that conflicts; a length of 0 reaches to the end of the file
    // however it grows. It is released when the file is closed.
    // Where the system keeps no such locks, or its locks would stop a BBS
    // that takes none, it takes none and answers LOCK_TAKEN.
    // file_lock_test answers what file_lock_range would, and takes none.
    virtual Locked file_lock_range(int file, long long offset, long long length, LockKind kind) = 0;
    virtual Locked file_lock_test(int file, long long offset, long long length, LockKind kind) = 0;
    // The bytes the night's user may still write on the file system of the
    // current directory; -1, with the reason, when it cannot be told.
    virtual Amount disk_free_bytes() = 0;
    [[nodiscard]] virtual bool file_look_over(const char* const leftovers[], int leftover_count,
                                              const char* const names[], int count, char* clash,
                                              std::size_t capacity) = 0;

protected:
    ~Platform() = default;
};
