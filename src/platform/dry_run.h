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

    LockResult lock_night() override { return LOCK_TAKEN; }  // takes none: a dry run never keeps a night out
    OwnerResult act_as_directory_owner(char* owner, std::size_t capacity) override;

    int file_open(const char* name, FileMode mode) override;
    long long file_read(int file, void* buffer, std::size_t size) override;
    long long file_read_at(int file, long long offset, void* buffer, std::size_t size) override;
    bool file_write(int file, const void* data, std::size_t size) override;
    bool file_write_at(int file, long long offset, const void* data, std::size_t size) override;
    long long file_length(int file) override;
    bool file_identity(int file, FileIdentity& identity) override;
    bool file_truncate(int file, long long length) override;
    bool file_sync(int file) override;
    bool file_close(int file) override;
    FailureReason last_failure() override;
    void file_spelling(const char* name, char* found, std::size_t capacity) override;
    bool directory_path(char* path, std::size_t capacity) override;
    int file_create_temp(const char* prefix, char* name, std::size_t capacity) override;
    bool file_names_open(const char* name, int file) override;
    bool file_rotate(const char* const names[], int count, int held, int& failed, bool& moved) override;
    bool file_stamp(int file, std::time_t seconds) override;
    bool file_modified(const char* name, LocalTime& when) override;
    bool file_remove(const char* name) override;
    bool file_sync_directory() override { return true; }
    NameKind file_kind(const char* name) override;
    bool directory_writable() override;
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
    bool keep_what_is_open(Handle& open);
    bool may_make(const char* name);
    bool refuse(const char* text, bool missing = false);
    int refused_open(const char* text, bool missing = false);
    long long refused_read();
    void passed_on() { own_failure_ = false; }

    Platform& real_;
    std::vector<Kept> kept_;
    std::vector<Handle> handles_;
    FailureReason failure_{};
    bool own_failure_ = false;
};
