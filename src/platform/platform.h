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

// Why a call failed: which call it was, the name it was given, and the
// words for it, with missing set when the name was not there. The call is
// the system's own (pwrite, MoveFileExA) where the system refused, else the
// step that refused in the program's own words (file_open, copy_into_held);
// the name is the file's as the night named it (a handle's, the name it
// was opened by), "." for the directory. Set where the call fails and
// carried up unchanged, so that no caller picks one reason over another.
// The screen gives the words alone; the call and the name are for the
// program's own choices and for the tests. Empty when the call did what it
// was asked.
struct FailureReason {
    bool missing = false;
    char call[32] = {};
    char name[64] = {};
    char text[160] = {};
};

// Copies text into a field of a reason, cut to fit.
template <std::size_t N>
void set_reason_field(char (&field)[N], const char* text)
{
    std::size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i + 1 < N; ++i)
        field[i] = text[i];
    field[i] = '\0';
}

// A reason in the program's own words, where the system has none: the
// step call refused name.
inline FailureReason reason_in_words(const char* call, const char* name, const char* text)
{
    FailureReason reason;
    set_reason_field(reason.call, call);
    set_reason_field(reason.name, name);
    set_reason_field(reason.text, text);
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

// Whose the directory is, as far as it matters to where the night may
// write: asked only of a night that runs as root (on POSIX; on Windows no
// night does, for there is no user to switch to).
struct DirectoryOwner {
    bool night_is_root;       // the rest is known only when it is
    bool owner_is_root;       // the directory is root's own
    bool others_may_write;    // its group, or anyone, may write it
    unsigned long long user;  // its owner, as act_as_user takes it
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
struct [[nodiscard]] Copied {
    int status;  // the interpreter's exit status; -1 or COPY_REFUSED when none ran
    FailureReason reason;  // why none ran
};
struct [[nodiscard]] Named {
    NameKind kind;
    FailureReason reason;  // why the name is NAME_FIXED
};

constexpr int NO_FILE = -1;
constexpr int COPY_REFUSED = -2;  // copy_into_held: refused before any interpreter ran
constexpr std::size_t NAME_CAPACITY = 256;
constexpr std::size_t PATH_CAPACITY = 1024;

// What directory_list hands the names of a listing to, one at a time.
struct NameVisitor {
    NameVisitor() = default;
    NameVisitor(const NameVisitor&) = delete;
    NameVisitor& operator=(const NameVisitor&) = delete;
    virtual void listed(const char* name) = 0;

protected:
    ~NameVisitor() = default;
};

// No one deletes a platform through this interface: its destructor is
// protected and not virtual, so that the program needs no operator delete
// and no typeinfo from the C++ runtime.
//
// Each call below says what it does when it succeeds (ok:) and what it
// gives back when it fails (fails:); a failure's reason (FailureReason)
// names the call that failed and the name it was given, with the system's
// words, missing set when the name was not there.
struct Platform {
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // Console. Text arrives already laid out by the console module; on a
    // terminal it may hold the colour and glyph sequences the console chose.
    // None of these can fail: a console that is gone loses the text.
    virtual ConsoleInfo console_info() = 0;
    // What the system says of itself where the night's words need it: the
    // name lock_night locks (a file of the directory, or the directory
    // itself), and the line --help ends with, which points at the
    // documentation the system's package ships.
    virtual const char* night_lock_name() = 0;
    virtual const char* documentation_line() = 0;
    virtual void console_output(const char* bytes, std::size_t size) = 0;
    virtual void console_clear() = 0;
    virtual void console_set_color(int index) = 0;
    virtual void console_restore_color() = 0;

    // Command interpreter. copy_into_held has it copy from, a file of the
    // current directory the night opened (file_open) by the name given,
    // into held, an open file the night made (file_create_temp), and waits
    // for it. The interpreter reads the file the night opened, whatever is
    // renamed over its name meanwhile, and reaches held through the open
    // file itself wherever the system lets it: never through a name another
    // user could swap. Its standard input is empty.
    // ok: the interpreter's exit status (0 when it copied).
    // fails: -1 when no interpreter could be started; COPY_REFUSED when a
    //   name cannot be given to the interpreter safely, or the name no
    //   longer names from where the interpreter can only take a name,
    //   before any interpreter ran; each with why.
    virtual Copied copy_into_held(int from, const char* name, int held) = 0;
    // copy_would_run runs nothing: what a night that writes nothing asks.
    // ok: copy_into_held would run the interpreter.
    // fails: not ok, with why copy_into_held would give COPY_REFUSED.
    virtual Done copy_would_run(const char* from) = 0;

    // Clock: seconds since 1970, and the local date and time of day;
    // clock_sleep waits that many milliseconds. They cannot fail.
    virtual std::time_t clock_seconds() = 0;
    virtual LocalTime clock_local() = 0;
    virtual void clock_sleep(int milliseconds) = 0;

    // The night's place.
    // lock_night takes an exclusive lock that the system releases when the
    // process ends, however it ends, and creates nothing whose mere presence
    // would stop a later night.
    // ok: LOCK_TAKEN, held until the process ends.
    // fails: LOCK_BUSY when another night holds it; LOCK_FAILED, with why.
    virtual Locked lock_night() = 0;
    // lock_night_test takes no lock.
    // ok: LOCK_TAKEN, what lock_night would answer when no other night holds it.
    // fails: LOCK_BUSY or LOCK_FAILED, with why, as lock_night would.
    virtual Locked lock_night_test() = 0;
    // ok: owner says whether the night runs as root and, when it does,
    //   whose the directory is and who else may write it.
    // fails: not ok, with why: the directory could not be examined.
    virtual Done directory_owner(DirectoryOwner& owner) = 0;
    // act_as_user makes the night that user for good, with the user's own
    // groups (never the directory's), so that nothing it creates or writes
    // from then on is root's.
    // ok: the night is user, and name the user's name.
    // fails: not ok, with why (no entry in the password database, whose
    //   groups would then be unknown, or the change refused); the night's
    //   user is then unchanged.
    virtual Done act_as_user(unsigned long long user, char* name, std::size_t capacity) = 0;

    // Files of the current directory, named as the program names them; the
    // platform finds them the way its file system expects (ignoring letter
    // case where the program came from; never a guessed spelling when the
    // directory cannot be listed). Only a regular file opens, and an open
    // never waits. A file that no one may write (read-only, as DOS had it)
    // does not open for writing, whoever runs the night.
    // ok: a handle of the file, open in mode (FILE_APPEND creates it when missing).
    // fails: NO_FILE, with why; nothing is created.
    virtual Opened file_open(const char* name, FileMode mode) = 0;
    // ok: the bytes read, from where the last read ended; fewer only at the end.
    // fails: -1, with why.
    virtual Amount file_read(int file, void* buffer, std::size_t size) = 0;
    // ok: the bytes read from offset; fewer only at the end.
    // fails: -1, with why.
    virtual Amount file_read_at(int file, long long offset, void* buffer, std::size_t size) = 0;
    // ok: all of data written, at the end for FILE_APPEND, else where the last write ended.
    // fails: not ok, with why; some of it may have been written.
    virtual Done file_write(int file, const void* data, std::size_t size) = 0;
    // ok: all of data written at offset, in one positioned write.
    // fails: not ok, with why; some of its bytes may have landed.
    virtual Done file_write_at(int file, long long offset, const void* data, std::size_t size) = 0;
    // ok: the open file's length in bytes.
    // fails: -1, with why.
    virtual Amount file_length(int file) = 0;
    // ok: identity says which file the handle is, whatever name it has by now.
    // fails: not ok, with why; identity is not to be used.
    virtual Done file_identity(int file, FileIdentity& identity) = 0;
    // ok: the file is length bytes long, what lay past it gone.
    // fails: not ok, with why; the file may be as it was.
    virtual Done file_truncate(int file, long long length) = 0;
    // ok: what was written to the file has reached the disk.
    // fails: not ok, with why; what was written may be lost in a power cut.
    virtual Done file_sync(int file) = 0;
    // ok: the handle is closed (its locks go with it).
    // fails: not ok, with why; the handle is closed all the same, and a write may be lost.
    virtual Done file_close(int file) = 0;

    // How a name is spelt in the directory: the name of the file the program
    // means by it, or the name itself when there is none. Cannot fail.
    virtual void file_spelling(const char* name, char* found, std::size_t capacity) = 0;

    // What is there, asked before anything is moved or made: by the
    // rotation of the backups, and by the dry run before it answers a write
    // as the system would. file_kind finds the name as the program finds
    // it, not following a link.
    // ok: NAME_NONE, NAME_FILE, NAME_DIRECTORY or NAME_OTHER.
    // fails: NAME_FIXED (it may not be renamed or removed) or NAME_UNKNOWN, with why.
    virtual Named file_kind(const char* name) = 0;
    // ok: the night's user may make, rename and remove names in the directory.
    // fails: not ok, with why (no permission, a read-only file system).
    virtual Done directory_writable() = 0;

    // For messages that say where the night looked.
    // ok: true, path the current directory's absolute path.
    // fails: false, when it cannot be told or does not fit.
    [[nodiscard]] virtual bool directory_path(char* path, std::size_t capacity) = 0;
    // Whether a name of longest characters in the current directory makes a
    // whole path the system takes. Where whole paths are short (Windows:
    // 259 characters), a deep directory leaves a name no room.
    // ok: every such name fits.
    // fails: not ok, with the reason in numbers the sysop can act on.
    virtual Done directory_holds_names(std::size_t longest) = 0;

    // Whole files by name.
    // file_create_temp makes a new, empty file named by pattern, each ? of
    // it a letter or digit of the platform's choosing (system/shared.h); a night
    // that is interrupted removes it before it ends; it is closed before it
    // is moved or removed (Windows holds its name while it is open).
    // ok: its handle, open for reading and writing, and name its name.
    // fails: NO_FILE, with why; nothing is left.
    virtual Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) = 0;
    // ok: name still names that open file (or a link to it).
    // fails: not ok, with why: missing, or another file.
    virtual Done file_names_open(const char* name, int file) = 0;
    // file_name_identity tells which regular file the name itself is now,
    // not following a link: what a file closed before its name moves (as
    // Windows needs) is checked by, against its file_identity taken while
    // it was open.
    // ok: identity says which file the name is.
    // fails: not ok, with why: the name is not there or not a regular file.
    virtual Done file_name_identity(const char* name, FileIdentity& identity) = 0;
    // ok: the open file's modification time is seconds.
    // fails: not ok, with why; its time is as it was.
    virtual Done file_stamp(int file, std::time_t seconds) = 0;
    // ok: when is the local date and time of the named file's last modification.
    // fails: not ok, with why (missing when there is no such file).
    virtual Done file_modified(const char* name, LocalTime& when) = 0;
    // ok: the name is gone.
    // fails: not ok, with why (missing when it was not there); the file stays.
    virtual Done file_remove(const char* name) = 0;
    // file_rename gives the file named from the name to, in one rename.
    // ok: the file is named to; one named to before is replaced (RENAME_REPLACING).
    // fails: not ok, with why (from not there, the move refused, or, with
    //   RENAME_NEVER_REPLACING, a file named to); both names are as they were.
    virtual Done file_rename(const char* from, const char* to, RenameMode mode) = 0;
    // hold_interrupts makes a signal or Ctrl-C that ends the night wait
    // until release_interrupts: renames that must not be cut short run
    // between the two. The platform's own calls go on working meanwhile.
    // interrupt_waiting tells, between the two, whether one is waiting:
    // the night then puts back what it moved before it lets it end the
    // night. They cannot fail.
    virtual void hold_interrupts() = 0;
    virtual void release_interrupts() = 0;
    virtual bool interrupt_waiting() = 0;
    // ok: the directory's entries (made, renamed, removed) have reached the disk.
    // fails: not ok, with why; a power cut may undo them.
    virtual Done file_sync_directory() = 0;
    // file_lock_range locks length bytes of the open file from offset,
    // without waiting; a length of 0 reaches to the end of the file however
    // it grows. Where the system keeps no such locks, or its locks would
    // stop a BBS that takes none, it takes none and answers LOCK_TAKEN.
    // ok: LOCK_TAKEN, the lock held until the file is closed.
    // fails: LOCK_BUSY when another program holds one that conflicts; LOCK_FAILED, with why.
    virtual Locked file_lock_range(int file, long long offset, long long length, LockKind kind) = 0;
    // file_unlock_range lets go of a lock file_lock_range took, or of every
    // one of the night's within the range; one that was never taken is no
    // failure.
    // ok: none of the night's locks is left within the range.
    // fails: not ok, with why; the locks may be held until the file is closed.
    virtual Done file_unlock_range(int file, long long offset, long long length, LockKind kind) = 0;
    // file_lock_test takes no lock.
    // ok: LOCK_TAKEN, what file_lock_range would answer.
    // fails: LOCK_BUSY or LOCK_FAILED, with why, as file_lock_range would.
    virtual Locked file_lock_test(int file, long long offset, long long length, LockKind kind) = 0;
    // ok: the bytes the night's user may still write on the file system of the current directory.
    // fails: -1, with why.
    virtual Amount disk_free_bytes() = 0;
    // directory_list hands visitor each name of the directory once, "."
    // and ".." aside, as the listing goes on; the visitor may remove the name
    // it was handed. What it finds of each of the count names of remember
    // (its spelling there, or that it is not there) answers the later
    // lookups of that name, which then list nothing (where the system keeps
    // no such memory, every lookup lists anew).
    // ok: every name of the directory handed to visitor.
    // fails: not ok, with why: the directory could not be listed, or its
    //   listing broke off, the names handed so far only some of them and
    //   none of remember remembered.
    virtual Done directory_list(const char* const remember[], int count, NameVisitor& visitor) = 0;

protected:
    ~Platform() = default;
};

// Closes the file a step worked on. The first failure is why: a step that
// failed keeps its reason, and a close that fails after it cannot hide it.
inline Done close_after(Platform& platform, int file, const Done& step)
{
    const Done closed = platform.file_close(file);
    return step.ok ? closed : step;
}
