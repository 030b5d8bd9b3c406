// A platform that hands every call to another one. A layer over a platform
// (the dry run, a test's faults) derives from it and overrides only the
// calls it changes; a call added to Platform is added here once, and every
// layer forwards it.
#pragma once

#include "platform/platform.h"

class PlatformWrapper : public Platform {
public:
    // Keeps a reference and takes no ownership: the target must outlive this layer.
    explicit PlatformWrapper(Platform& target) : target_(target) {}

    ConsoleInfo console_info() override { return target_.console_info(); }
    void console_output(const char* bytes, std::size_t size) override { target_.console_output(bytes, size); }
    void console_clear() override { target_.console_clear(); }
    void console_set_color(int index) override { target_.console_set_color(index); }
    void console_restore_color() override { target_.console_restore_color(); }
    const char* night_lock_name() override { return target_.night_lock_name(); }
    const char* documentation_line() override { return target_.documentation_line(); }

    Copied copy_into_held(int from, const char* name, int held) override
    {
        return target_.copy_into_held(from, name, held);
    }
    Done copy_would_run(const char* from) override { return target_.copy_would_run(from); }

    std::time_t clock_seconds() override { return target_.clock_seconds(); }
    LocalTime clock_local() override { return target_.clock_local(); }
    void clock_sleep(int milliseconds) override { target_.clock_sleep(milliseconds); }

    Locked lock_night() override { return target_.lock_night(); }
    Locked lock_night_test() override { return target_.lock_night_test(); }
    Done directory_owner(DirectoryOwner& owner) override { return target_.directory_owner(owner); }
    Done act_as_user(unsigned long long user, char* name, std::size_t capacity) override
    {
        return target_.act_as_user(user, name, capacity);
    }

    Opened file_open(const char* name, FileMode mode) override { return target_.file_open(name, mode); }
    Amount file_read(int file, void* buffer, std::size_t size) override { return target_.file_read(file, buffer, size); }
    Amount file_read_at(int file, long long offset, void* buffer, std::size_t size) override
    {
        return target_.file_read_at(file, offset, buffer, size);
    }
    Done file_write(int file, const void* data, std::size_t size) override { return target_.file_write(file, data, size); }
    Done file_write_at(int file, long long offset, const void* data, std::size_t size) override
    {
        return target_.file_write_at(file, offset, data, size);
    }
    Amount file_length(int file) override { return target_.file_length(file); }
    Done file_identity(int file, FileIdentity& identity) override { return target_.file_identity(file, identity); }
    Done file_truncate(int file, long long length) override { return target_.file_truncate(file, length); }
    Done file_sync(int file) override { return target_.file_sync(file); }
    Done file_close(int file) override { return target_.file_close(file); }
    void file_spelling(const char* name, char* found, std::size_t capacity) override
    {
        target_.file_spelling(name, found, capacity);
    }
    bool directory_path(char* path, std::size_t capacity) override { return target_.directory_path(path, capacity); }
    Done directory_holds_names(std::size_t longest) override { return target_.directory_holds_names(longest); }
    Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) override
    {
        return target_.file_create_temp(pattern, name, capacity);
    }
    Done file_names_open(const char* name, int file) override { return target_.file_names_open(name, file); }
    Done file_name_identity(const char* name, FileIdentity& identity) override
    {
        return target_.file_name_identity(name, identity);
    }
    Done file_stamp(int file, std::time_t seconds) override { return target_.file_stamp(file, seconds); }
    Done file_modified(const char* name, LocalTime& when) override { return target_.file_modified(name, when); }
    Done file_remove(const char* name) override { return target_.file_remove(name); }
    Done file_rename(const char* from, const char* to, RenameMode mode) override
    {
        return target_.file_rename(from, to, mode);
    }
    void hold_interrupts() override { target_.hold_interrupts(); }
    void release_interrupts() override { target_.release_interrupts(); }
    bool interrupt_waiting() override { return target_.interrupt_waiting(); }
    Done file_sync_directory() override { return target_.file_sync_directory(); }
    Locked file_lock_range(int file, long long offset, long long length, LockKind kind) override
    {
        return target_.file_lock_range(file, offset, length, kind);
    }
    Amount disk_free_bytes() override { return target_.disk_free_bytes(); }
    Locked file_lock_test(int file, long long offset, long long length, LockKind kind) override
    {
        return target_.file_lock_test(file, offset, length, kind);
    }
    Done file_unlock_range(int file, long long offset, long long length, LockKind kind) override
    {
        return target_.file_unlock_range(file, offset, length, kind);
    }
    Named file_kind(const char* name) override { return target_.file_kind(name); }
    Done directory_writable() override { return target_.directory_writable(); }
    Done directory_list(const char* const remember[], int count, NameVisitor& visitor) override
    {
        return target_.directory_list(remember, count, visitor);
    }

protected:
    // The platform beneath, for a layer's own calls to it.
    Platform& target() { return target_; }

private:
    Platform& target_;
};
