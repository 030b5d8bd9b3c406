// Faults laid over the fake platform: the k-th call of a kind fails, or
// every one from it, and the disk can be caught as it stands at any call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crash_model.h"
#include "fake_platform.h"
#include "recorded_calls.h"

// Calls of a kind (and on a name, when one is given) that fail: the k-th
// of them, and with persistent every one after it too, as a disk that has
// died or a file made immutable would.
struct Fault {
    CallKind kind = CALL_ANY;
    std::string detail;            // empty: whatever the call works on
    int from = 1;                  // the first matching call that fails, counting from 1
    bool persistent = false;
    std::optional<FileMode> mode;  // an open's, when it matters
    int seen = 0;                  // matching calls so far

    // Not explicit, so that {CALL_SYNC} is a fault.
    // cppcheck-suppress noExplicitConstructor
    Fault(CallKind kind_, std::string detail_ = {}, int from_ = 1, bool persistent_ = false,
          std::optional<FileMode> mode_ = {})
        : kind(kind_), detail(std::move(detail_)), from(from_), persistent(persistent_), mode(mode_)
    {
    }

    bool fires(const Call& call)
    {
        if ((kind != CALL_ANY && call.kind != kind) || (!detail.empty() && call.detail != detail) ||
            (mode && call.mode != *mode))
            return false;
        ++seen;
        return seen == from || (persistent && seen > from);
    }
};

// The fake with faults laid over it, as a disk that fails would: each
// operation is recorded and counted, asks the faults whether it fails, and
// only then goes on to the fake. Other programs at work on the files come
// in here too, at the moments the test chooses.
struct TestPlatform : FakePlatform {
    std::vector<Fault> faults;   // each operation that one of them matches fails
    int snapshot_operation = 0;  // the disk as it stands when the k-th operation starts: a kill or a power cut there
    Disk snapshot;
    Call snapshot_call;
    int file_operations = 0;  // every call that can fail
    int failed_operations = 0;
    Call failed_call;  // the first that failed

    // Another program at work on the files: called at every open, before it.
    std::function<void(TestPlatform&, const std::string& name, FileMode mode)> on_open;
    // Another program at work while the generations move: called before
    // each rename.
    std::function<void(TestPlatform&, const std::string& from)> on_rename;
    // The BBS at work while the interpreter copies: called after each copy.
    std::function<void(TestPlatform&)> after_copy;
    std::function<void(TestPlatform&)> on_sleep;  // another program at work while the night waits

    // The k-th operation fails, and with persistent every one after it.
    void fail_operation(int k, bool persistent = false) { faults.push_back({CALL_ANY, "", k, persistent}); }

    // Counts the operation and says whether a fault makes it fail. Every
    // fault sees every call, so that each counts the calls it matches.
    // name: what the call works on, for the reason it fails with (a
    // handle's, the name it was opened by).
    bool fails(Call call, const std::string& name)
    {
        ask(call.kind, name);
        ++file_operations;
        if (file_operations == snapshot_operation) {
            snapshot = disk;
            snapshot_call = call;
        }
        bool failing = false;
        for (Fault& fault : faults)
            failing = fault.fires(call) || failing;
        calls.push_back(call);
        if (!failing)
            return false;
        calls.back().failed = true;
        if (failed_operations++ == 0)
            failed_call = calls.back();
        return refuse("Input/output error");
    }

    Locked lock_night() override
    {
        if (fails({CALL_LOCK}, "."))
            return {LOCK_FAILED, failure};
        return FakePlatform::lock_night();
    }

    Done directory_owner(DirectoryOwner& told) override
    {
        if (fails({CALL_OWNER}, "."))
            return outcome(false);
        return FakePlatform::directory_owner(told);
    }

    Done act_as_user(unsigned long long user, char* name, std::size_t capacity) override
    {
        if (fails({CALL_ACT_AS_USER, std::to_string(user)}, "."))
            return outcome(false);
        return FakePlatform::act_as_user(user, name, capacity);
    }

    Done directory_list(const char* const remember[], int count, NameVisitor& visitor) override
    {
        if (fails({CALL_LIST}, "."))
            return outcome(false);
        return FakePlatform::directory_list(remember, count, visitor);
    }

    bool directory_path(char* path, std::size_t capacity) override
    {
        if (fails({CALL_DIRECTORY_PATH}, "."))
            return false;
        return FakePlatform::directory_path(path, capacity);
    }

    Done directory_holds_names(std::size_t longest) override
    {
        room_asked = longest;
        if (fails({CALL_PATH_ROOM, std::to_string(longest)}, "."))
            return outcome(false);
        return FakePlatform::directory_holds_names(longest);
    }

    // The copy counts as an operation; one that fails leaves half of the
    // copy behind.
    Done copy_would_run(const char* from) override
    {
        if (fails({CALL_COPY_COMMAND, from}, from))
            return outcome(false);
        return FakePlatform::copy_would_run(from);
    }

    Copied copy_into_held(int opened, const char* from, int held) override
    {
        const OpenFile* into = handle(held);
        const bool failing = fails({CALL_SHELL, std::string("copy ") + from + " " + (into != nullptr ? into->name : "")}, from);
        return copy_torn(opened, from, held, failing);
    }

    void copied() override
    {
        if (after_copy)
            after_copy(*this);
    }

    Opened file_open(const char* name, FileMode mode) override
    {
        if (on_open)
            on_open(*this, name, mode);
        if (fails({CALL_OPEN, name, mode}, name))
            return opened(NO_FILE);
        return FakePlatform::file_open(name, mode);
    }

    Amount file_read(int file, void* buffer, std::size_t size) override
    {
        if (fails({CALL_READ}, name_of(handle(file))))
            return amount(-1);
        return FakePlatform::file_read(file, buffer, size);
    }

    Amount file_read_at(int file, long long offset, void* buffer, std::size_t size) override
    {
        if (fails({CALL_READ_AT, std::to_string(offset)}, name_of(handle(file))))
            return amount(-1);
        return FakePlatform::file_read_at(file, offset, buffer, size);
    }

    // A failing write is a torn one: half of it lands.
    Done file_write(int file, const void* data, std::size_t size) override
    {
        const bool failing = fails({CALL_WRITE}, name_of(handle(file)));
        return write_torn(file, data, size, failing);
    }

    Done file_write_at(int file, long long offset, const void* data, std::size_t size) override
    {
        const bool failing = fails({CALL_WRITE_AT, std::to_string(offset)}, name_of(handle(file)));
        return write_at_torn(file, offset, data, size, failing);
    }

    Amount file_length(int file) override
    {
        if (fails({CALL_LENGTH}, name_of(handle(file))))
            return amount(-1);
        return FakePlatform::file_length(file);
    }

    Done file_identity(int file, FileIdentity& identity) override
    {
        if (fails({CALL_IDENTITY}, name_of(handle(file))))
            return outcome(false);
        return FakePlatform::file_identity(file, identity);
    }

    Done file_truncate(int file, long long length) override
    {
        if (fails({CALL_TRUNCATE}, name_of(handle(file))))
            return outcome(false);
        return FakePlatform::file_truncate(file, length);
    }

    Done file_sync(int file) override
    {
        if (fails({CALL_SYNC}, name_of(handle(file))))
            return outcome(false);
        return FakePlatform::file_sync(file);
    }

    // The file is gone even when the close reports a failure.
    Done file_close(int file) override
    {
        const bool failing = fails({CALL_CLOSE}, name_of(handle(file)));
        const Done closed = FakePlatform::file_close(file);
        return failing ? outcome(false) : closed;
    }

    Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) override
    {
        if (fails({CALL_CREATE_TEMP, pattern}, pattern))
            return opened(NO_FILE);
        return FakePlatform::file_create_temp(pattern, name, capacity);
    }

    Done file_names_open(const char* name, int file) override
    {
        if (fails({CALL_NAMES_OPEN, name}, name))
            return outcome(false);
        return FakePlatform::file_names_open(name, file);
    }

    Done file_name_identity(const char* name, FileIdentity& identity) override
    {
        if (fails({CALL_NAME_IDENTITY, name}, name))
            return outcome(false);
        return FakePlatform::file_name_identity(name, identity);
    }

    Done file_rename(const char* from, const char* to, RenameMode mode) override
    {
        if (on_rename)
            on_rename(*this, from);
        if (fails({CALL_RENAME, std::string(from) + " " + to}, from))
            return outcome(false);
        return FakePlatform::file_rename(from, to, mode);
    }

    Done file_remove(const char* name) override
    {
        if (fails({CALL_REMOVE, name}, name))
            return outcome(false);
        return FakePlatform::file_remove(name);
    }

    Done file_stamp(int file, std::time_t stamp) override
    {
        if (fails({CALL_STAMP}, name_of(handle(file))))
            return outcome(false);
        return FakePlatform::file_stamp(file, stamp);
    }

    Done file_modified(const char* name, LocalTime& when) override
    {
        if (fails({CALL_MODIFIED, name}, name))
            return outcome(false);
        return FakePlatform::file_modified(name, when);
    }

    Done file_sync_directory() override
    {
        if (fails({CALL_SYNC_DIRECTORY}, "."))
            return outcome(false);
        return FakePlatform::file_sync_directory();
    }

    Done directory_writable() override
    {
        if (fails({CALL_DIRECTORY_WRITABLE}, "."))
            return outcome(false);
        return FakePlatform::directory_writable();
    }

    Locked file_lock_range(int file, long long offset, long long length, LockKind kind) override
    {
        const std::string detail = std::to_string(offset) + "+" + std::to_string(length) +
                                   (kind == LOCK_RANGE_SHARED ? " shared" : " exclusive");
        if (fails({CALL_LOCK_RANGE, detail}, name_of(handle(file))))
            return {LOCK_FAILED, failure};
        return FakePlatform::file_lock_range(file, offset, length, kind);
    }

    void clock_sleep(int milliseconds) override
    {
        FakePlatform::clock_sleep(milliseconds);
        if (on_sleep)
            on_sleep(*this);
    }
};
