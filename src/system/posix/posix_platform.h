// The POSIX platform: the terminal by ANSI sequences, /bin/sh, and the
// files of the current directory by their descriptors, through the
// platform's own table of system calls (system_calls.h).
#pragma once

#include <cstddef>

#include <csignal>

#include "platform/platform.h"
#include "system/posix/system_calls.h"
#include "system/shared.h"
#include "system/target.h"

// What the night's one listing of the directory found of the names it
// asked to be remembered: for each, its spelling there, or that it is not there. A
// name the night itself has changed since is forgotten, and looked up anew.
struct DirectoryLook {
    static constexpr int MOST = 16;
    struct Name {
        char name[NAME_CAPACITY];
        char spelt[NAME_CAPACITY];
        bool present;
    };
    Name names[MOST];
    int count;
};

// The local date and time of a second since 1970, as the clock gives it;
// all zero where the system cannot tell.
LocalTime local_time_at(std::time_t seconds);

// Why the system call named call, given name, just failed: errno in the
// system's words.
FailureReason system_failure(const char* call, const char* name);

class PosixPlatform final : public Platform {
public:
    PosixPlatform();
    ~PosixPlatform();
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    ConsoleInfo console_info() override;
    const char* night_lock_name() override { return NIGHT_LOCK_NAME; }
    const char* documentation_line() override { return DOCUMENTATION_LINE; }
    void console_output(const char* bytes, std::size_t size) override;
    void console_clear() override;
    void console_set_color(int index) override;
    void console_restore_color() override;

    Copied copy_into_held(int from, const char* name, int held) override;
    Done copy_would_run(const char* from) override;

    std::time_t clock_seconds() override;
    LocalTime clock_local() override;
    void clock_sleep(int milliseconds) override;

    Locked lock_night() override;
    Locked lock_night_test() override;
    Done directory_owner(DirectoryOwner& owner) override;
    Done act_as_user(unsigned long long user, char* name, std::size_t capacity) override;

    Opened file_open(const char* name, FileMode mode) override;
    Amount file_read(int file, void* buffer, std::size_t size) override;
    Amount file_read_at(int file, long long offset, void* buffer, std::size_t size) override;
    Done file_write(int file, const void* data, std::size_t size) override;
    Done file_write_at(int file, long long offset, const void* data, std::size_t size) override;
    Amount file_length(int file) override;
    Done file_identity(int file, FileIdentity& identity) override;
    Done file_truncate(int file, long long length) override;
    Done file_sync(int file) override;
    Done file_close(int file) override;
    void file_spelling(const char* name, char* found, std::size_t capacity) override;
    bool directory_path(char* path, std::size_t capacity) override;
    Done directory_holds_names(std::size_t longest) override;
    Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) override;
    Done file_names_open(const char* name, int file) override;
    Done file_name_identity(const char* name, FileIdentity& identity) override;
    Done file_stamp(int file, std::time_t seconds) override;
    Done file_modified(const char* name, LocalTime& when) override;
    Done file_remove(const char* name) override;
    Done file_rename(const char* from, const char* to, RenameMode mode) override;
    void hold_interrupts() override;
    void release_interrupts() override;
    bool interrupt_waiting() override;
    Locked file_lock_range(int file, long long offset, long long length, LockKind kind) override;
    Locked file_lock_test(int file, long long offset, long long length, LockKind kind) override;
    Done file_unlock_range(int file, long long offset, long long length, LockKind kind) override;
    Amount disk_free_bytes() override;
    Done file_sync_directory() override;
    Named file_kind(const char* name) override;
    Done directory_writable() override;
    Done directory_list(const char* const remember[], int count, NameVisitor& visitor) override;

    // The system calls this platform makes on the night's files: the
    // system's own, unless a test has put another in the place of one.
    PosixCalls& system_calls() { return calls_; }

private:
    // One line through /bin/sh, with hand_down as its descriptor 3 and
    // source as its 4: the interpreter's exit status, or -1 when none could
    // be started.
    int run_interpreter(const char* line, int hand_down, int source);
    // One lock call on the open file (F_OFD_SETLK or F_OFD_GETLK).
    int lock_call(int file, int command, struct flock& request);
    void save_cursor();
    void restore_cursor();
    // The console's bytes wait here until the night's next file or process
    // call, so that a row of texts costs one write, and the operator still
    // sees each text before the work it announces.
    void flush_console();
    // What a file just opened in mode is refused for, when it is (empty
    // when it may be used), and, when not, its identity kept.
    FailureReason refusal_of_opened(int file, const char* name, FileMode mode, bool made_here, bool through_link);
    // The name each open descriptor was opened by, for the reasons its
    // calls fail with (an empty name forgets it); the directory's lock is ".".
    void remember_open(int file, const char* name);
    const char* name_of(int file) const;
    PosixCalls calls_ = SYSTEM_CALLS;
    bool stdout_is_terminal_ = false;
    // The user the night acts as, asked once and again after a switch: the
    // rotation asks it of every name it looks at.
    uid_t effective_user_ = 0;
    long long lock_ = -1;                    // the night's lock: the directory's descriptor
    char console_pending_[2048] = {};
    std::size_t console_pending_size_ = 0;
    FileIdentity identities_[64] = {};  // each open descriptor's file, from its open
    OpenNames names_ = {};
    DirectoryLook look_ = {};           // what directory_list found, so that no name is listed for twice
    sigset_t interrupts_before_ = {};   // the signal mask hold_interrupts found
};
