// A platform for tests: files in memory, a fixed clock, a captured screen,
// a recorded sequence of calls, the k-th operation made to fail, and a model
// of what a power cut would leave on the disk.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "transcript.h"
#include "platform/platform.h"
#include "synthetic_users.h"
#include "temp_names.h"
#include "transaction/journal.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"

using Bytes = std::vector<unsigned char>;

inline Bytes synthetic_users(int count, std::int16_t level, std::initializer_list<std::pair<int, std::int16_t>> own = {})
{
    Bytes bytes;
    UserRecord record;
    for (int i = 0; i < count; ++i) {
        std::int16_t record_level = level;
        for (const auto& [number, own_level] : own) {
            if (number == i)
                record_level = own_level;
        }
        make_synthetic_record(i, record_level, record);
        bytes.insert(bytes.end(), record.bytes, record.bytes + USER_RECORD_SIZE);
    }
    return bytes;
}

// Records whose bytes all differ, from one another and, with another board,
// from those of the first: no record can pass for another but for its level.
inline Bytes distinct_users(int count, std::int16_t level, std::initializer_list<std::pair<int, std::int16_t>> own = {},
                            int board = 0)
{
    Bytes bytes(static_cast<std::size_t>(count) * USER_RECORD_SIZE);
    for (int i = 0; i < count; ++i) {
        UserRecord record{};
        for (std::size_t b = 0; b < USER_RECORD_SIZE; ++b)
            record.bytes[b] = static_cast<unsigned char>((static_cast<std::size_t>(i) * 31U + b * 7U +
                                                          static_cast<std::size_t>(board) * 101U + 5U) & 0xFFU);
        std::int16_t record_level = level;
        for (const auto& [number, own_level] : own) {
            if (number == i)
                record_level = own_level;
        }
        set_record_seclvl(record, record_level);
        std::memcpy(bytes.data() + static_cast<std::size_t>(i) * USER_RECORD_SIZE, record.bytes, USER_RECORD_SIZE);
    }
    return bytes;
}

inline Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::int16_t level_at(const Bytes& file, int record)
{
    const auto offset = static_cast<std::size_t>(record) * USER_RECORD_SIZE + SECLVL_OFFSET;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(file[offset] | (file[offset + 1] << 8)));
}

using Files = std::map<std::string, Bytes>;
using Directory = std::map<std::string, unsigned long long>;  // name to file number

// A write or a truncate since the file's last sync.
struct PendingWrite {
    bool truncate = false;
    std::size_t offset = 0;  // where the bytes go, or the length cut to
    Bytes bytes;
};

// What the disk holds at one moment: the files as the night sees them, the
// file data as the last sync of each left it with the writes since, and the
// directory as it may stand after a power cut: as the last directory sync
// left it, or with any of the later changes made in their order.
struct Disk {
    Files files;
    Directory directory;
    std::map<unsigned long long, Bytes> synced;
    std::map<unsigned long long, std::vector<PendingWrite>> pending;
    std::vector<Directory> directories_since_sync;

    // What a power cut may leave of one file: its writes since its last sync
    // happen in their order up to any one of them (a file's length changes
    // in order), and of those any subset may have lost its data (XFS; ext4
    // without data=ordered). Where the file grew, a lost write reads as what
    // the disk held there: the bytes a truncate since the sync cut off (the
    // zeroing of their block lost too), else zeros.
    std::vector<Bytes> contents_after_a_cut(unsigned long long number) const
    {
        const Bytes base = synced.count(number) != 0 ? synced.at(number) : Bytes{};  // never synced: maybe nothing
        const auto found = pending.find(number);
        const Bytes* now = current(number);
        if (found == pending.end() || found->second.empty()) {
            if (now != nullptr && *now != base)
                return {base, *now};  // changed by hand, outside the night
            return {base};
        }
        const std::vector<PendingWrite>& writes = found->second;
        std::vector<Bytes> contents;
        for (std::size_t done = 0; done <= writes.size(); ++done) {
            for (std::size_t lost = 0; lost < (std::size_t{1} << done); ++lost) {
                Bytes content = base;
                Bytes on_disk = base;  // what the disk holds, past a truncate too
                for (std::size_t i = 0; i < done; ++i) {
                    const PendingWrite& write = writes[i];
                    if (write.truncate) {
                        content.resize(write.offset);
                        continue;
                    }
                    const std::size_t end = write.offset + write.bytes.size();
                    const std::size_t length = content.size();
                    if (length < end)
                        content.resize(end, 0);
                    if ((lost & (std::size_t{1} << i)) != 0) {
                        for (std::size_t at = std::max(length, write.offset); at < end && at < on_disk.size(); ++at)
                            content[at] = on_disk[at];
                        continue;
                    }
                    std::copy(write.bytes.begin(), write.bytes.end(), content.begin() + static_cast<long>(write.offset));
                    if (on_disk.size() < end)
                        on_disk.resize(end, 0);
                    std::copy(write.bytes.begin(), write.bytes.end(), on_disk.begin() + static_cast<long>(write.offset));
                }
                if (std::find(contents.begin(), contents.end(), content) == contents.end())
                    contents.push_back(std::move(content));
            }
        }
        return contents;
    }

    // Every state a power cut at this moment may leave: a directory from the
    // list, and each of its files as contents_after_a_cut allows, in every
    // combination. Each state is a disk of its own, its files synced as they are.
    std::vector<Disk> crash_states() const
    {
        std::vector<Disk> states;
        for (const Directory& entries : directories_since_sync) {
            std::vector<std::pair<std::string, std::vector<Bytes>>> choices;
            for (const auto& [name, number] : entries)
                choices.emplace_back(name, contents_after_a_cut(number));
            std::vector<std::size_t> pick(choices.size(), 0);
            for (;;) {
                Disk state;
                state.directory = entries;
                for (std::size_t i = 0; i < choices.size(); ++i)
                    state.files[choices[i].first] = choices[i].second[pick[i]];
                states.push_back(state.as_found());
                std::size_t i = 0;
                for (; i < choices.size() && ++pick[i] == choices[i].second.size(); ++i)
                    pick[i] = 0;
                if (i == choices.size())
                    break;
            }
        }
        return states;
    }

    // The disk as a night that starts now finds it: everything on it synced.
    Disk as_found() const
    {
        Disk found;
        found.files = files;
        found.directory = directory;
        for (const auto& [name, number] : directory)
            found.synced[number] = files.at(name);
        found.directories_since_sync = {directory};
        return found;
    }

    const Bytes* current(unsigned long long number) const
    {
        for (const auto& [name, file_number] : directory) {
            if (file_number == number)
                return &files.at(name);
        }
        return nullptr;
    }

    void record(unsigned long long number, PendingWrite write) { pending[number].push_back(std::move(write)); }
};

// What the night asked of the platform, call by call.
enum CallKind {
    CALL_ANY,  // in a fault: whatever the call
    // The console and the clock, which cannot fail.
    CALL_TEXT,
    CALL_CLEAR,
    CALL_COLOR,
    CALL_COLOR_NORMAL,
    CALL_CLOCK_SECONDS,
    CALL_CLOCK_LOCAL,
    // The operations, each of which can fail.
    CALL_OWNER,
    CALL_ACT_AS_USER,
    CALL_LOCK,
    CALL_LIST,
    CALL_DIRECTORY_PATH,
    CALL_PATH_ROOM,
    CALL_COPY_COMMAND,
    CALL_SHELL,
    CALL_OPEN,
    CALL_READ,
    CALL_READ_AT,
    CALL_WRITE,
    CALL_WRITE_AT,
    CALL_LENGTH,
    CALL_IDENTITY,
    CALL_TRUNCATE,
    CALL_SYNC,
    CALL_CLOSE,
    CALL_CREATE_TEMP,
    CALL_NAMES_OPEN,
    CALL_NAME_IDENTITY,
    CALL_RENAME,
    CALL_REMOVE,
    CALL_STAMP,
    CALL_MODIFIED,
    CALL_SYNC_DIRECTORY,
    CALL_KIND,
    CALL_DIRECTORY_WRITABLE,
    CALL_LOCK_RANGE,
    CALL_SLEEP,
    // Signals held and let go, which cannot fail.
    CALL_HOLD_INTERRUPTS,
    CALL_RELEASE_INTERRUPTS,
};

struct Call {
    CallKind kind = CALL_ANY;
    std::string detail;         // what it works on: a name, an offset, the text shown, a colour
    FileMode mode = FILE_READ;  // an open's
    bool failed = false;

    Call() = default;
    // Not explicit, so that {CALL_READ} is a call.
    // cppcheck-suppress noExplicitConstructor
    Call(CallKind kind_, std::string detail_ = {}, FileMode mode_ = FILE_READ)
        : kind(kind_), detail(std::move(detail_)), mode(mode_)
    {
    }
    friend bool operator==(const Call&, const Call&) = default;
};

// A call as a line of text, for failure messages: "open users.bbs read",
// "write at 290 FAILED".
inline std::string call_text(const Call& call)
{
    static const char* const KIND_NAMES[] = {
        "any",    "text",   "clear",   "color",  "color normal", "clock seconds", "clock local", "owner",
        "act as user", "lock", "list", "directory path", "path room", "copy command", "shell", "open", "read", "read at",
        "write",  "write at",  "length", "identity", "truncate", "sync", "close", "create", "names",
        "name identity", "rename", "remove", "stamp", "modified", "sync directory", "kind", "directory writable",
        "lock range", "sleep", "hold interrupts", "release interrupts"};
    static_assert(sizeof KIND_NAMES / sizeof KIND_NAMES[0] == CALL_RELEASE_INTERRUPTS + 1);
    static const char* const MODE_NAMES[] = {"read", "update", "append", "create", "read own"};
    std::string text = KIND_NAMES[call.kind];
    if (!call.detail.empty())
        text += " ";
    for (const char c : call.detail) {
        if (c == '\r' || c == '\n') {
            text += c == '\r' ? "\\r" : "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            text += escaped;
        } else {
            text += c;
        }
    }
    if (call.kind == CALL_OPEN)
        text += std::string(" ") + MODE_NAMES[call.mode];
    if (call.failed)
        text += " FAILED";
    return text;
}

// The platform call each kind stands for, as a failure's reason names it.
inline const char* platform_call_name(CallKind kind)
{
    static const char* const NAMES[] = {
        "", "console_output", "console_clear", "console_set_color", "console_restore_color", "clock_seconds",
        "clock_local", "directory_owner", "act_as_user", "lock_night", "directory_list", "directory_path",
        "directory_holds_names", "copy_would_run", "copy_into_held", "file_open", "file_read", "file_read_at",
        "file_write", "file_write_at", "file_length", "file_identity", "file_truncate", "file_sync", "file_close",
        "file_create_temp", "file_names_open", "file_name_identity", "file_rename", "file_remove", "file_stamp",
        "file_modified", "file_sync_directory", "file_kind", "directory_writable", "file_lock_range", "clock_sleep",
        "hold_interrupts", "release_interrupts"};
    static_assert(sizeof NAMES / sizeof NAMES[0] == CALL_RELEASE_INTERRUPTS + 1);
    return NAMES[kind];
}

inline void PrintTo(const Call& call, std::ostream* out)
{
    *out << call_text(call);
}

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

// The directories of a night run as root, as the system tells of them.
constexpr DirectoryOwner ROOT_IN_THE_BBS_USERS_DIRECTORY = {true, false, false, 1000};
constexpr DirectoryOwner ROOT_IN_A_SHARED_DIRECTORY = {true, true, true, 0};  // root's, and others may write it

struct TestPlatform : Platform {
    ~TestPlatform() { add_to_transcript("screen", screen); }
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
    std::vector<Fault> faults;   // each operation that one of them matches fails
    int snapshot_operation = 0;  // the disk as it stands when the k-th operation starts: a kill or a power cut there
    // Another program at work on the files: called at every open, before it.
    std::function<void(TestPlatform&, const std::string& name, FileMode mode)> on_open;

    // What the night did.
    Disk disk;
    Disk snapshot;
    Call snapshot_call;
    std::string screen;
    std::vector<Call> calls;
    int file_operations = 0;  // every call that can fail
    int failed_operations = 0;
    Call failed_call;  // the first that failed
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

    // The k-th operation fails, and with persistent every one after it.
    void fail_operation(int k, bool persistent = false) { faults.push_back({CALL_ANY, "", k, persistent}); }

    // The copy counts as an operation. It copies into the held file, and
    // one that fails leaves half of the copy behind. Asked with no held
    // file, it refuses nothing.
    // The BBS at work while the interpreter copies: called after each copy.
    std::function<void(TestPlatform&)> after_copy;

    Done copy_would_run(const char* from) override { return outcome(!fails({CALL_COPY_COMMAND, from}, from)); }

    // The copy reads the file the night opened, as the fake knows it.
    Copied copy_into_held(int opened, const char* from, int held) override
    {
        const OpenFile* source_file = handle(opened);
        OpenFile* into = handle(held);
        const bool failing = fails({CALL_SHELL, std::string("copy ") + from + " " + (into != nullptr ? into->name : "")}, from);
        if (!shell_available)
            return {-1, reason_in_words("copy_into_held", from, "the command interpreter could not be started")};
        if (source_file == nullptr || into == nullptr || files.count(source_file->name) == 0)
            return {1, {}};
        if (copy_does_nothing)
            return {0, {}};
        const Bytes& source = files[source_file->name];
        files[into->name] = failing ? Bytes(source.begin(), source.begin() + static_cast<long>(source.size() / 2)) : source;
        disk.record(into->number, PendingWrite{false, 0, files[into->name]});
        if (after_copy)
            after_copy(*this);
        return {failing ? 1 : 0, {}};
    }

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
        if (on_sleep)
            on_sleep(*this);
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
    std::function<void(TestPlatform&)> on_sleep;  // another program at work while the night waits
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
        if (fails({CALL_LOCK_RANGE, detail}, name_of(handle(file))))
            return {LOCK_FAILED, failure};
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
        if (on_rename)
            on_rename(*this, from);
        if (fails({CALL_RENAME, std::string(from) + " " + to}, from))
            return outcome(false);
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
        if (fails({CALL_LOCK}, "."))
            return {LOCK_FAILED, failure};
        return {lock, {}};
    }
    Locked lock_night_test() override { return {LOCK_TAKEN, {}}; }  // the directory here can always be locked

    Done directory_owner(DirectoryOwner& told) override
    {
        if (fails({CALL_OWNER}, "."))
            return outcome(false);
        told = owner;
        return outcome(true);
    }

    Done act_as_user(unsigned long long user, char* name, std::size_t capacity) override
    {
        if (fails({CALL_ACT_AS_USER, std::to_string(user)}, "."))
            return outcome(false);
        acted_as.push_back(user);
        (void)std::snprintf(name, capacity, "%s", owner_name.c_str());
        return outcome(true);
    }

    // What a call gives back: its result, with the reason of the fault or
    // refusal that made it fail.
    Done outcome(bool ok) const { return {ok, ok ? FailureReason{} : failure}; }
    Opened opened(int file) const { return {file, file == NO_FILE ? failure : FailureReason{}}; }
    Amount amount(long long bytes) const { return {bytes, bytes < 0 ? failure : FailureReason{}}; }

    // Counts the operation and says whether a fault makes it fail. Every
    // fault sees every call, so that each counts the calls it matches.
    // name: what the call works on, for the reason it fails with (a
    // handle's, the name it was opened by).
    bool fails(Call call, const std::string& name)
    {
        asked = {platform_call_name(call.kind), name};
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

    // The call asked last fails, for this reason.
    bool refuse(const char* reason, bool missing = false)
    {
        failure = reason_in_words(asked.first, asked.second.c_str(), reason);
        failure.missing = missing;
        return true;
    }
    std::pair<const char*, std::string> asked{"", ""};  // the call fails was asked about, and its name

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
        if (on_open)
            on_open(*this, name, mode);
        if (fails({CALL_OPEN, name, mode}, name))
            return opened(NO_FILE);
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
        if (fails({CALL_READ}, name_of(f)) || f == nullptr)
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
        if (fails({CALL_READ_AT, std::to_string(offset)}, name_of(f)) || f == nullptr || offset < 0)
            return amount(-1);
        const Bytes& data = files[f->name];
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t got = at >= data.size() ? 0 : std::min(size, data.size() - at);
        if (got > 0)
            std::memcpy(buffer, data.data() + at, got);
        return amount(static_cast<long long>(got));
    }

    Done file_write(int file, const void* data, std::size_t size) override
    {
        OpenFile* f = handle(file);
        const bool failing = fails({CALL_WRITE}, name_of(f));
        if (f == nullptr || f->mode == FILE_READ || f->mode == FILE_READ_OWN)
            return outcome(false);
        Bytes& content = files[f->name];
        if (f->mode == FILE_APPEND)
            f->position = content.size();
        // A failing write is a torn one: half of it lands.
        const std::size_t landing = failing ? size / 2 : size;
        if (content.size() < f->position + landing)
            content.resize(f->position + landing);
        if (landing > 0)
            std::memcpy(content.data() + f->position, data, landing);
        const auto* bytes = static_cast<const unsigned char*>(data);
        disk.record(f->number, PendingWrite{false, f->position, Bytes(bytes, bytes + landing)});
        f->position += landing;
        return outcome(!failing);
    }

    Done file_write_at(int file, long long offset, const void* data, std::size_t size) override
    {
        OpenFile* f = handle(file);
        const bool failing = fails({CALL_WRITE_AT, std::to_string(offset)}, name_of(f));
        if (f == nullptr || f->mode == FILE_READ || offset < 0)
            return outcome(false);
        Bytes& content = files[f->name];
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t landing = failing ? size / 2 : size;  // torn, as above
        if (content.size() < at + landing)
            content.resize(at + landing);
        if (landing > 0)
            std::memcpy(content.data() + at, data, landing);
        const auto* bytes = static_cast<const unsigned char*>(data);
        disk.record(f->number, PendingWrite{false, at, Bytes(bytes, bytes + landing)});
        return outcome(!failing);
    }

    Amount file_length(int file) override
    {
        OpenFile* f = handle(file);
        if (fails({CALL_LENGTH}, name_of(f)) || f == nullptr)
            return amount(-1);
        return amount(static_cast<long long>(files[f->name].size()));
    }

    Done file_identity(int file, FileIdentity& identity) override
    {
        OpenFile* f = handle(file);
        if (fails({CALL_IDENTITY}, name_of(f)) || f == nullptr)
            return outcome(false);
        identity = FileIdentity{device, f->number};
        return outcome(true);
    }

    Done file_truncate(int file, long long length) override
    {
        OpenFile* f = handle(file);
        if (fails({CALL_TRUNCATE}, name_of(f)) || f == nullptr || f->mode == FILE_READ || length < 0)
            return outcome(false);
        files[f->name].resize(static_cast<std::size_t>(length));
        disk.record(f->number, PendingWrite{true, static_cast<std::size_t>(length), {}});
        return outcome(true);
    }

    Done file_sync(int file) override
    {
        OpenFile* f = handle(file);
        if (fails({CALL_SYNC}, name_of(f)) || f == nullptr)
            return outcome(false);
        disk.synced[f->number] = files[f->name];
        disk.pending.erase(f->number);
        return outcome(true);
    }

    Done file_close(int file) override
    {
        OpenFile* f = handle(file);
        const bool failing = fails({CALL_CLOSE}, name_of(f));
        if (f == nullptr)
            return outcome(false);
        f->open = false;  // gone even when the close reports a failure
        return outcome(!failing);
    }

    void file_spelling(const char* name, char* found, std::size_t capacity) override
    {
        (void)std::snprintf(found, capacity, "%s", name);
    }

    // The current directory's absolute path; empty: it cannot be told.
    std::string directory;
    bool directory_path(char* path, std::size_t capacity) override
    {
        if (fails({CALL_DIRECTORY_PATH}, ".") || directory.empty() || directory.size() >= capacity)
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
        if (fails({CALL_PATH_ROOM, std::to_string(longest)}, "."))
            return outcome(false);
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
        if (fails({CALL_CREATE_TEMP, pattern}, pattern) || made.size() >= capacity || files.count(made) != 0)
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
        if (fails({CALL_NAMES_OPEN, name}, name) || f == nullptr)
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

    // Another program at work while the generations move: called before
    // each rename.
    std::function<void(TestPlatform&, const std::string& from)> on_rename;

    Done file_name_identity(const char* name, FileIdentity& identity) override
    {
        if (fails({CALL_NAME_IDENTITY, name}, name))
            return outcome(false);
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
        if (fails({CALL_STAMP}, name_of(f)) || f == nullptr)
            return outcome(false);
        modified[f->number] = stamp;
        return outcome(true);
    }

    Done file_modified(const char* name, LocalTime& when) override
    {
        if (fails({CALL_MODIFIED, name}, name))
            return outcome(false);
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
        if (fails({CALL_REMOVE, name}, name))
            return outcome(false);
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
        if (fails({CALL_SYNC_DIRECTORY}, "."))
            return outcome(false);
        disk.directories_since_sync = {disk.directory};
        return outcome(true);
    }

    // A second spelling of a name, as a POSIX directory may hold: listed
    // beside it, in capitals.
    std::string spelt_twice;
    Done directory_list(const char* const /*remember*/[], int /*count*/, NameVisitor& visitor) override
    {
        if (fails({CALL_LIST}, "."))
            return outcome(false);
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
        if (fails({CALL_DIRECTORY_WRITABLE}, "."))
            return outcome(false);
        return outcome(!directory_closed || !refuse("Permission denied"));
    }

    int open_handles() const
    {
        return static_cast<int>(std::count_if(handles.begin(), handles.end(), [](const OpenFile& f) { return f.open; }));
    }
};

struct LevelChange {
    int record;
    std::int16_t loaded;
    std::int16_t written;
};

// The journal a night writes for these level changes over the user file as
// it stands: each record's bytes at its written level (with the checksums a
// journal of version 3 gave instead), the log's length and Ctrl-Zs before
// the line and the line.
inline Bytes journal_for_night(TestPlatform& platform, const std::string& log_kept, long long ctrl_z,
                               const std::string& appended, std::initializer_list<LevelChange> changes,
                               const char* night = "03/05/00 09:05:07 10 20", int version = 4)
{
    static Journal journal;
    journal = Journal{};
    journal.version = 4;
    (void)std::snprintf(journal.night, sizeof journal.night, "%s", night);
    journal.users_file = platform.number_of("users.bbs");
    journal.log_file = platform.number_of("veskaro.log");
    journal.log_length = static_cast<long long>(log_kept.size());
    journal.log_ctrl_z = ctrl_z;
    journal.log_appended = static_cast<long long>(std::min(appended.size(), sizeof journal.log_text));
    std::memcpy(journal.log_text, appended.data(), static_cast<std::size_t>(journal.log_appended));
    const Bytes& users = platform.files["users.bbs"];
    const int count = static_cast<int>(users.size() / USER_RECORD_SIZE);
    const auto record_at = [&users](int i) {
        UserRecord record{};
        std::memcpy(record.bytes, users.data() + static_cast<std::size_t>(i) * USER_RECORD_SIZE, USER_RECORD_SIZE);
        return record;
    };
    const auto neighbour = [&](int i) { return i >= 0 && i < count ? neighbour_checksum(record_at(i)) : NO_NEIGHBOUR; };
    for (const LevelChange& change : changes) {
        UserRecord record = change.record < count ? record_at(change.record) : UserRecord{};
        set_record_seclvl(record, change.written);
        journal.entries[journal.count++] = JournalEntry{change.record, change.loaded, change.written, record_checksum(record),
                                                        neighbour(change.record - 1), neighbour(change.record + 1), record};
    }
    if (version == 3) {
        // As the release before wrote it: checksums, and no night before.
        std::string text = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night puts them back\n"
                           "night " + std::string(night) + "\nusers " + std::to_string(journal.users_file) + "\nlog " +
                           std::to_string(journal.log_file) + " " + std::to_string(journal.log_length) + " " +
                           std::to_string(journal.log_ctrl_z) + " ";
        char hex[20];
        for (long long i = 0; i < journal.log_appended; ++i) {
            (void)std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(journal.log_text[i]));
            text += hex;
        }
        text += "\n";
        for (int i = 0; i < journal.count; ++i) {
            const JournalEntry& entry = journal.entries[i];
            text += "level " + std::to_string(entry.record) + " " + std::to_string(entry.loaded) + " " +
                    std::to_string(entry.written);
            (void)std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(entry.checksum));
            text += hex;
            for (const std::uint64_t beside : {entry.before, entry.after}) {
                (void)std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(beside));
                text += beside == NO_NEIGHBOUR ? std::string(" -") : std::string(hex);
            }
            text += "\n";
        }
        text += "end\n";
        return Bytes(text.begin(), text.end());
    }
    static JournalText text;
    (void)format_journal(journal, text);  // any night the tests make fits: journal_test holds a full table
    return Bytes(text.bytes, text.bytes + text.size);
}
