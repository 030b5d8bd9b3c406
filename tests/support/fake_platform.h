// A platform in memory: files and their directory on a modelled disk, a
// fixed clock, a captured screen, other programs' locks, and the refusals a
// system would make. It fails nothing of its own accord: the faults are a
// layer over it (fault_injection.h).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crash_model.h"
#include "platform/platform.h"
#include "recorded_calls.h"
#include "temp_names.h"
#include "transcript.h"

// The directories of a night run as root, as the system tells of them.
constexpr DirectoryOwner ROOT_IN_THE_BBS_USERS_DIRECTORY = {true, false, false, 1000};
constexpr DirectoryOwner ROOT_IN_A_SHARED_DIRECTORY = {true, true, true, 0};  // root's, and others may write it

struct FakePlatform : Platform {
    ~FakePlatform() { add_to_transcript("screen", screen); }
    // The world as the test sets it up.
    std::map<std::string, Bytes>& files = disk.files;
    std::set<std::pair<std::string, FileMode>> refused_opens;
    std::set<std::string> untrusted;  // not this user's own, or others may write it
    std::set<std::string> directories;  // names that are directories, for the backups' rotation
    bool directory_closed = false;      // the night's user may not make, rename or remove names here
    ConsoleInfo console{false, 80, 25};
    bool shell_available = true;
    bool copy_does_nothing = false;  // an interpreter that says 0 and copies nothing
    LockResult lock = LOCK_TAKEN;
    DirectoryOwner owner = {};  // a night not run as root
    std::string owner_name = "bbs";
    std::vector<unsigned long long> acted_as;  // the users the night became
    unsigned long long device = 7;  // the disk's number, which a reboot may change
    std::time_t seconds = 0;
    std::vector<LocalTime> local_readings = std::vector<LocalTime>(1, LocalTime{2000, 3, 5, 9, 5, 7});

    // What the night did.
    Disk disk;
    std::string screen;
    std::vector<Call> calls;
    FailureReason failure;
    unsigned long long next_number = 1;

    struct OpenFile {
        std::string name;
        FileMode mode;
        unsigned long long number;
        std::size_t position = 0;
        bool open = true;
    };
    std::vector<OpenFile> handles;

    // The files as they stand are on the disk, synced: the start of a night.
    void settle()
    {
        for (const auto& [name, bytes] : files)
            (void)number_of(name);
        disk = disk.as_found();
    }

    // A night on the disk another one left: the same files, the same numbers.
    void start_from(const Disk& left)
    {
        disk = left.as_found();
        for (const auto& [name, number] : disk.directory)
            next_number = std::max(next_number, number + 1);
    }

    // What a power cut right now would keep of each file, at worst.
    Files durable() const
    {
        Files kept;
        for (const auto& [name, number] : disk.directories_since_sync.front())
            kept[name] = disk.synced.count(number) != 0 ? disk.synced.at(number) : Bytes{};
        return kept;
    }

    ConsoleInfo console_info() override { return console; }
    const char* night_lock_name() override { return "."; }
    const char* documentation_line() override
    {
        return "For the files, the backups and the rest, see the manual page: man prandel\n";
    }

    void console_output(const char* bytes, std::size_t size) override
    {
        screen.append(bytes, size);
        if (!calls.empty() && calls.back().kind == CALL_TEXT)
            calls.back().detail.append(bytes, size);
        else
            calls.push_back({CALL_TEXT, std::string(bytes, size)});
    }

    void console_clear() override { calls.push_back({CALL_CLEAR}); }
    void console_set_color(int index) override { calls.push_back({CALL_COLOR, std::to_string(index)}); }
    void console_restore_color() override { calls.push_back({CALL_COLOR_NORMAL}); }

    Done copy_would_run(const char* from) override
    {
        ask(CALL_COPY_COMMAND, from);
        return outcome(true);
    }

    // The copy reads the file the night opened, as the fake knows it, and
    // copies into the held file. Asked with no held file, it refuses nothing.
    Copied copy_into_held(int opened, const char* from, int held) override { return copy_torn(opened, from, held, false); }

    // A torn copy leaves half of the file behind, and says 1.
    Copied copy_torn(int opened, const char* from, int held, bool torn)
    {
        const OpenFile* source_file = handle(opened);
        OpenFile* into = handle(held);
        ask(CALL_SHELL, from);
        if (!shell_available)
            return {-1, reason_in_words("copy_into_held", from, "the command interpreter could not be started")};
        if (source_file == nullptr || into == nullptr || files.count(source_file->name) == 0)
            return {1, {}};
        if (copy_does_nothing)
            return {0, {}};
        const Bytes& source = files[source_file->name];
        files[into->name] = torn ? Bytes(source.begin(), source.begin() + static_cast<long>(source.size() / 2)) : source;
        disk.record(into->number, PendingWrite{false, 0, files[into->name]});
        copied();
        return {torn ? 1 : 0, {}};
    }
    // Called after each copy that copied, for another program at work.
    virtual void copied() {}

    std::time_t clock_seconds() override
    {
        calls.push_back({CALL_CLOCK_SECONDS});
        return seconds;
    }

    LocalTime clock_local() override
    {
        calls.push_back({CALL_CLOCK_LOCAL});
        const LocalTime reading = local_readings.front();
        if (local_readings.size() > 1)
            local_readings.erase(local_readings.begin());
        return reading;
    }

    void clock_sleep(int milliseconds) override
    {
        calls.emplace_back(CALL_SLEEP, std::to_string(milliseconds));
        slept_milliseconds += milliseconds;
    }

    // Another program's lock on bytes of a file, by the file's number:
    // busy for the night's ranges that meet it.
    struct OtherLock {
        unsigned long long number;
        long long offset;
        long long length;
        LockKind kind;
    };
    std::vector<OtherLock> other_locks;
    int slept_milliseconds = 0;
    // The night's own locks, as "offset+length shared|exclusive" by file number.
    std::map<unsigned long long, std::vector<std::string>> night_locks;

    Locked lock_answer(const char* call, int file, long long offset, long long length, LockKind kind)
    {
        const OpenFile* f = handle(file);
        if (f == nullptr)
            return {LOCK_FAILED, reason_in_words(call, "", "Bad file descriptor")};
        for (const OtherLock& other : other_locks) {
            // A length of 0 reaches to the end, however the file grows.
            const bool meets = other.number == f->number && (other.length == 0 || offset < other.offset + other.length) &&
                               (length == 0 || other.offset < offset + length);
            if (meets && (kind == LOCK_RANGE_EXCLUSIVE || other.kind == LOCK_RANGE_EXCLUSIVE))
                return {LOCK_BUSY, reason_in_words(call, f->name.c_str(), "Resource temporarily unavailable")};
        }
        return {LOCK_TAKEN, {}};
    }

    Locked file_lock_range(int file, long long offset, long long length, LockKind kind) override
    {
        const std::string detail = std::to_string(offset) + "+" + std::to_string(length) +
                                   (kind == LOCK_RANGE_SHARED ? " shared" : " exclusive");
        ask(CALL_LOCK_RANGE, name_of(handle(file)));
        const Locked answer = lock_answer("file_lock_range", file, offset, length, kind);
        if (answer.result == LOCK_TAKEN)
            night_locks[handle(file)->number].push_back(detail);
        return answer;
    }

    Locked file_lock_test(int file, long long offset, long long length, LockKind kind) override
    {
        return lock_answer("file_lock_test", file, offset, length, kind);
    }

    // Lets go of the night's locks of that kind that lie within the range.
    Done file_unlock_range(int file, long long offset, long long length, LockKind kind) override
    {
        const OpenFile* f = handle(file);
        if (f == nullptr)
            return {false, reason_in_words("file_unlock_range", "", "Bad file descriptor")};
        std::vector<std::string>& held = night_locks[f->number];
        const std::string kind_name = kind == LOCK_RANGE_SHARED ? " shared" : " exclusive";
        std::erase_if(held, [&](const std::string& taken) {
            const std::size_t plus = taken.find('+');
            const long long from = std::stoll(taken.substr(0, plus));
            const long long bytes = std::stoll(taken.substr(plus + 1));
            return taken.ends_with(kind_name) && from >= offset &&
                   (length == 0 || (bytes != 0 && from + bytes <= offset + length));
        });
        return {true, {}};
    }

    long long free_bytes = 1LL << 40;  // room left on the disk
    Amount disk_free_bytes() override { return {free_bytes, {}}; }

    Done file_rename(const char* from, const char* to, RenameMode mode) override
    {
        ask(CALL_RENAME, from);
        if (files.count(from) == 0)
            return outcome(!refuse("No such file or directory", true));
        if (directory_closed)
            return outcome(!refuse("Permission denied"));
        // As the systems do, the reason names what is in the way.
        asked.second = to;
        if (directories.count(to) != 0)
            return outcome(!refuse("Is a directory"));
        if (mode == RENAME_NEVER_REPLACING && files.count(to) != 0)
            return outcome(!refuse("File exists"));
        move_name(from, to);
        return outcome(true);
    }

    Locked lock_night() override
    {
        ask(CALL_LOCK, ".");
        return {lock, {}};
    }
    Locked lock_night_test() override { return {LOCK_TAKEN, {}}; }  // the directory here can always be locked

    Done directory_owner(DirectoryOwner& told) override
    {
        ask(CALL_OWNER, ".");
        told = owner;
        return outcome(true);
    }

    Done act_as_user(unsigned long long user, char* name, std::size_t capacity) override
    {
        ask(CALL_ACT_AS_USER, ".");
        acted_as.push_back(user);
        (void)std::snprintf(name, capacity, "%s", owner_name.c_str());
        return outcome(true);
    }

    // What a call gives back: its result, with the reason of the fault or
    // refusal that made it fail.
    Done outcome(bool ok) const { return {ok, ok ? FailureReason{} : failure}; }
    Opened opened(int file) const { return {file, file == NO_FILE ? failure : FailureReason{}}; }
    Amount amount(long long bytes) const { return {bytes, bytes < 0 ? failure : FailureReason{}}; }

    // The call being asked, and what it works on, for the reason it fails
    // with: a handle's name is the one it was opened by.
    void ask(CallKind kind, const std::string& name) { asked = {platform_call_name(kind), name}; }

    // The call asked last fails, for this reason.
    bool refuse(const char* reason, bool missing = false)
    {
        failure = reason_in_words(asked.first, asked.second.c_str(), reason);
        failure.missing = missing;
        return true;
    }
    std::pair<const char*, std::string> asked{"", ""};  // the call asked last, and its name

    static std::string name_of(const OpenFile* f) { return f != nullptr ? f->name : ""; }

    OpenFile* handle(int file)
    {
        if (file < 0 || static_cast<std::size_t>(file) >= handles.size() || !handles[static_cast<std::size_t>(file)].open)
            return nullptr;
        return &handles[static_cast<std::size_t>(file)];
    }

    void directory_changed()
    {
        disk.directories_since_sync.push_back(disk.directory);
    }

    // A file the test put there by hand gets its number when first used.
    unsigned long long number_of(const std::string& name)
    {
        const auto [entry, made] = disk.directory.try_emplace(name, next_number);
        if (made)
            ++next_number;
        return entry->second;
    }

    void make(const std::string& name)
    {
        files[name];
        disk.directory[name] = next_number++;
        directory_changed();
    }

    Opened file_open(const char* name, FileMode mode) override
    {
        ask(CALL_OPEN, name);
        if (refused_opens.count({name, mode}) != 0 && refuse("Permission denied"))
            return opened(NO_FILE);
        const bool there = files.count(name) != 0;
        if (mode == FILE_CREATE_NEW && there && refuse("File exists"))
            return opened(NO_FILE);
        if (mode == FILE_READ_OWN && there && untrusted.count(name) != 0 &&
            refuse("not this user's own file, or others may write it"))
            return opened(NO_FILE);
        if (!there) {
            if (mode != FILE_APPEND && mode != FILE_CREATE_NEW && refuse("No such file or directory", true))
                return opened(NO_FILE);
            if (directory_closed && refuse("Permission denied"))
                return opened(NO_FILE);
            make(name);
        }
        handles.push_back(OpenFile{name, mode, number_of(name)});
        return opened(static_cast<int>(handles.size() - 1));
    }

    Amount file_read(int file, void* buffer, std::size_t size) override
    {
        OpenFile* f = handle(file);
        ask(CALL_READ, name_of(f));
        if (f == nullptr)
            return amount(-1);
        const Bytes& data = files[f->name];
        const std::size_t got = f->position >= data.size() ? 0 : std::min(size, data.size() - f->position);
        if (got > 0)
            std::memcpy(buffer, data.data() + f->position, got);
        f->position += got;
        return amount(static_cast<long long>(got));
    }

    Amount file_read_at(int file, long long offset, void* buffer, std::size_t size) override
    {
        OpenFile* f = handle(file);
        ask(CALL_READ_AT, name_of(f));
        if (f == nullptr || offset < 0)
            return amount(-1);
        const Bytes& data = files[f->name];
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t got = at >= data.size() ? 0 : std::min(size, data.size() - at);
        if (got > 0)
            std::memcpy(buffer, data.data() + at, got);
        return amount(static_cast<long long>(got));
    }

    Done file_write(int file, const void* data, std::size_t size) override { return write_torn(file, data, size, false); }

    // A torn write: half of it lands, and it fails.
    Done write_torn(int file, const void* data, std::size_t size, bool torn)
    {
        OpenFile* f = handle(file);
        ask(CALL_WRITE, name_of(f));
        if (f == nullptr || f->mode == FILE_READ || f->mode == FILE_READ_OWN)
            return outcome(false);
        Bytes& content = files[f->name];
        if (f->mode == FILE_APPEND)
            f->position = content.size();
        const std::size_t landing = torn ? size / 2 : size;
        if (content.size() < f->position + landing)
            content.resize(f->position + landing);
        if (landing > 0)
            std::memcpy(content.data() + f->position, data, landing);
        const auto* bytes = static_cast<const unsigned char*>(data);
        disk.record(f->number, PendingWrite{false, f->position, Bytes(bytes, bytes + landing)});
        f->position += landing;
        return outcome(!torn);
    }

    Done file_write_at(int file, long long offset, const void* data, std::size_t size) override
    {
        return write_at_torn(file, offset, data, size, false);
    }

    Done write_at_torn(int file, long long offset, const void* data, std::size_t size, bool torn)
    {
        OpenFile* f = handle(file);
        ask(CALL_WRITE_AT, name_of(f));
        if (f == nullptr || f->mode == FILE_READ || offset < 0)
            return outcome(false);
        Bytes& content = files[f->name];
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t landing = torn ? size / 2 : size;
        if (content.size() < at + landing)
            content.resize(at + landing);
        if (landing > 0)
            std::memcpy(content.data() + at, data, landing);
        const auto* bytes = static_cast<const unsigned char*>(data);
        disk.record(f->number, PendingWrite{false, at, Bytes(bytes, bytes + landing)});
        return outcome(!torn);
    }

    Amount file_length(int file) override
    {
        OpenFile* f = handle(file);
        ask(CALL_LENGTH, name_of(f));
        if (f == nullptr)
            return amount(-1);
        return amount(static_cast<long long>(files[f->name].size()));
    }

    Done file_identity(int file, FileIdentity& identity) override
    {
        OpenFile* f = handle(file);
        ask(CALL_IDENTITY, name_of(f));
        if (f == nullptr)
            return outcome(false);
        identity = FileIdentity{device, f->number};
        return outcome(true);
    }

    Done file_truncate(int file, long long length) override
    {
        OpenFile* f = handle(file);
        ask(CALL_TRUNCATE, name_of(f));
        if (f == nullptr || f->mode == FILE_READ || length < 0)
            return outcome(false);
        files[f->name].resize(static_cast<std::size_t>(length));
        disk.record(f->number, PendingWrite{true, static_cast<std::size_t>(length), {}});
        return outcome(true);
    }

    Done file_sync(int file) override
    {
        OpenFile* f = handle(file);
        ask(CALL_SYNC, name_of(f));
        if (f == nullptr)
            return outcome(false);
        disk.synced[f->number] = files[f->name];
        disk.pending.erase(f->number);
        return outcome(true);
    }

    Done file_close(int file) override
    {
        OpenFile* f = handle(file);
        ask(CALL_CLOSE, name_of(f));
        if (f == nullptr)
            return outcome(false);
        f->open = false;
        return outcome(true);
    }

    void file_spelling(const char* name, char* found, std::size_t capacity) override
    {
        (void)std::snprintf(found, capacity, "%s", name);
    }

    // The current directory's absolute path; empty: it cannot be told.
    std::string directory;
    bool directory_path(char* path, std::size_t capacity) override
    {
        ask(CALL_DIRECTORY_PATH, ".");
        if (directory.empty() || directory.size() >= capacity)
            return false;
        std::memcpy(path, directory.c_str(), directory.size() + 1);
        return true;
    }

    // How long a name the directory's path leaves room for, and the longest
    // the night asked room for.
    std::size_t name_room = 255;
    std::size_t room_asked = 0;
    Done directory_holds_names(std::size_t longest) override
    {
        room_asked = longest;
        ask(CALL_PATH_ROOM, ".");
        if (longest > name_room) {
            (void)refuse("260 characters, where the system takes at most 247");
            return outcome(false);
        }
        return outcome(true);
    }

    // The pattern's ? as the digits of the file's number.
    Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) override
    {
        std::string made = pattern;
        unsigned long long digits = next_number;
        for (std::size_t i = made.size(); i > 0; --i) {
            if (made[i - 1] == '?') {
                made[i - 1] = static_cast<char>('0' + digits % 10);
                digits /= 10;
            }
        }
        ask(CALL_CREATE_TEMP, pattern);
        if (made.size() >= capacity || files.count(made) != 0)
            return opened(NO_FILE);
        if (directory_closed && refuse("Permission denied"))
            return opened(NO_FILE);
        make(made);
        std::memcpy(name, made.c_str(), made.size() + 1);
        handles.push_back(OpenFile{made, FILE_CREATE_NEW, disk.directory[made]});
        return opened(static_cast<int>(handles.size() - 1));
    }

    Done file_names_open(const char* name, int file) override
    {
        OpenFile* f = handle(file);
        ask(CALL_NAMES_OPEN, name);
        if (f == nullptr)
            return outcome(false);
        return outcome(files.count(name) != 0 && number_of(name) == f->number);
    }

    // Another program renaming a file over another: the BBS writing its
    // user file anew.
    bool rename_over(const char* from, const char* to)
    {
        if (files.count(from) == 0)
            return false;
        files[to] = files[from];
        files.erase(from);
        disk.directory[to] = number_of(from);
        disk.directory.erase(from);
        directory_changed();
        return true;
    }

    // A name moved in the directory, as a rename does.
    void move_name(const std::string& from, const std::string& to)
    {
        files[to] = files[from];
        files.erase(from);
        disk.directory[to] = number_of(from);
        disk.directory.erase(from);
        directory_changed();
    }

    Done file_name_identity(const char* name, FileIdentity& identity) override
    {
        ask(CALL_NAME_IDENTITY, name);
        if (files.count(name) == 0)
            return outcome(!refuse("No such file or directory", true));
        identity = FileIdentity{device, number_of(name)};
        return outcome(true);
    }

    // Signals held and let go: seen in the calls, around the renames.
    void hold_interrupts() override { calls.emplace_back(CALL_HOLD_INTERRUPTS); }
    void release_interrupts() override { calls.emplace_back(CALL_RELEASE_INTERRUPTS); }
    // A test's Ctrl-C, waiting while interrupts are held.
    bool interrupted = false;
    bool interrupt_waiting() override { return interrupted; }

    // When each file was last modified, by its number; a file never stamped
    // is of 1 January 1970.
    std::map<unsigned long long, std::time_t> modified;

    Done file_stamp(int file, std::time_t stamp) override
    {
        OpenFile* f = handle(file);
        ask(CALL_STAMP, name_of(f));
        if (f == nullptr)
            return outcome(false);
        modified[f->number] = stamp;
        return outcome(true);
    }

    Done file_modified(const char* name, LocalTime& when) override
    {
        ask(CALL_MODIFIED, name);
        if (files.count(name) == 0)
            return outcome(!refuse("No such file or directory", true));
        const std::time_t stamped = modified.count(number_of(name)) != 0 ? modified[number_of(name)] : 0;
        std::tm utc{};
        (void)gmtime_r(&stamped, &utc);
        when = LocalTime{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
        return outcome(true);
    }

    Done file_remove(const char* name) override
    {
        ask(CALL_REMOVE, name);
        if (directory_closed && files.count(name) != 0)
            return outcome(!refuse("Permission denied"));
        if (files.erase(name) != 1)
            return outcome(!refuse("No such file or directory", true));
        disk.directory.erase(name);
        directory_changed();
        return outcome(true);
    }

    Done file_sync_directory() override
    {
        ask(CALL_SYNC_DIRECTORY, ".");
        disk.directories_since_sync = {disk.directory};
        return outcome(true);
    }

    // A second spelling of a name, as a POSIX directory may hold: listed
    // beside it, in capitals.
    std::string spelt_twice;
    Done directory_list(const char* const /*remember*/[], int /*count*/, NameVisitor& visitor) override
    {
        ask(CALL_LIST, ".");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files)
            names.push_back(name);
        names.insert(names.end(), directories.begin(), directories.end());
        if (!spelt_twice.empty()) {
            std::string capitals = spelt_twice;
            for (char& c : capitals)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            names.push_back(capitals);
        }
        for (const std::string& name : names)
            visitor.listed(name.c_str());
        return outcome(true);
    }

    Named file_kind(const char* name) override
    {
        calls.emplace_back(CALL_KIND, name);  // a look, which the dry run makes before it answers
        if (directories.count(name) != 0)
            return {NAME_DIRECTORY, {}};
        return {files.count(name) != 0 ? NAME_FILE : NAME_NONE, {}};
    }

    Done directory_writable() override
    {
        ask(CALL_DIRECTORY_WRITABLE, ".");
        return outcome(!directory_closed || !refuse("Permission denied"));
    }

    int open_handles() const
    {
        return static_cast<int>(std::count_if(handles.begin(), handles.end(), [](const OpenFile& f) { return f.open; }));
    }
};
