// The Windows platform: the console API, COMSPEC, and the files of the
// current directory through Windows handles.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "system/shared.h"
#include "system/target.h"

// Why the system call that just failed did: GetLastError in the system's
// words, with the call by its own name and the name it was working on.
FailureReason system_failure(const char* call, const char* name);

class WindowsPlatform final : public Platform {
public:
    WindowsPlatform();
    ~WindowsPlatform();
    WindowsPlatform(const WindowsPlatform&) = delete;
    WindowsPlatform& operator=(const WindowsPlatform&) = delete;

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

private:
    // One line through the command interpreter: its exit status, or -1
    // when none could be started.
    int run_interpreter(const char* line, int hand_down);
    void save_cursor();
    void restore_cursor();
    // The name file was opened by, for the reasons of the calls on it; ""
    // for a descriptor past the table.
    const char* name_of(int file) const;
    void remember_name(int file, const char* name);

    bool stdout_is_terminal_ = false;
    unsigned short original_attributes_ = 0x07;  // the console's own colours, where it has them
    long long lock_ = -1;                        // the night's lock: the handle of prandel.lck
    short saved_cursor_column_ = 0;
    short saved_cursor_row_ = 0;
    bool interrupts_held_ = false;  // hold_interrupts holds the handler's lock: calls then do not take it again
    OpenNames file_names_ = {};  // each open descriptor's, from its open to its close
};
