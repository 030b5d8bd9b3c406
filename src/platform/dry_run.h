// The platform of a dry run: the night itself, over the real platform, with
// every write, create, remove, rename, sync and lock answered as the system
// would answer it, and none of them done. Reads go to the system; a file the
// night would make or change is kept in memory from its first write on, so
// that every later read sees the night's own writes. The console, the clock
// and the change of user are the real ones: root looks through the owner's
// eyes, as a night does.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

class DryRunPlatform final : public Platform {
public:
    explicit DryRunPlatform(Platform& real) : real_(real) {}

    ConsoleInfo console_info() override { return real_.console_info(); }
    void console_output(const char* bytes, std::size_t size) override { real_.console_output(bytes, size); }
    void console_clear() override { real_.console_clear(); }
    void console_set_color(int index) override { real_.console_set_color(index); }
    void console_restore_color() override { real_.console_restore_color(); }

    int copy_into_held(const char* from, int held) override;

    std::time_t clock_seconds() override { return real_.clock_seconds(); }
    LocalTime clock_local() override { return real_.clock_local(); }
    void clock_sleep(int milliseconds) override { real_.clock_sleep(milliseconds); }

    Locked lock_night() override { return real_.lock_night_test(); }  // takes none: a dry run never keeps a night out
    Locked lock_night_test() override { return real_.lock_night_test(); }
    Owned act_as_directory_owner(char* owner, std::size_t capacity) override;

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
    Opened file_create_temp(const char* prefix, char* name, std::size_t capacity) override;
    Done file_names_open(const char* name, int file) override;
    Done file_rotate(const char* const names[], int count, int held, int& failed, bool& moved) override;
    Done file_stamp(int file, std::time_t seconds) override;
    Done file_modified(const char* name, LocalTime& when) override;
    Done file_remove(const char* name) override;
    Done file_rename(const char* from, const char* to) override;
    // Takes none: asks whether the night's would be refused.
    Locked file_lock_range(int file, long long offset, long long length, LockKind kind) override;
    Locked file_lock_test(int file, long long offset, long long length, LockKind kind) override;
    Done file_sync_directory() override { return {true, {}}; }
    Named file_kind(const char* name) override;
    Done directory_writable() override;
    bool file_look_over(const char* leftovers, const char* const names[], int count, char* clash,
                        std::size_t capacity) override;

private:
    // A file as the night would leave it: made by the night, or a real one
    // from the night's first write to it on.
    struct Kept {
        std::string name;
        std::vector<unsigned char> bytes;
        FileIdentity identity{};
        bool removed = false;  // the night would have removed it, or a real file of the name
        std::string real_name;  // a real file the night would have renamed to this name, kept unread
    };
    struct Handle {
        std::string name;    // as the night opened it
        int real = NO_FILE;  // the system's, while open
        int kept = -1;       // the kept file, once there is one
        bool appends = false;
        long long position = 0;
        bool open = true;
    };

    Kept* kept_named(const char* name);
    Handle* handle(int file);
    int new_handle(const char* name, int real, int kept, bool appends);
    int keep(const char* name, std::vector<unsigned char> bytes);
    Done keep_what_is_open(Handle& open);
    Done may_make(const char* name);

    Platform& real_;
    std::vector<Kept> kept_;
    std::vector<Handle> handles_;
};
