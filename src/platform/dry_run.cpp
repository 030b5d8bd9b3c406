#include "platform/dry_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const std::string& a, const char* b)
{
    const std::size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// A made file's identity: no file of the system's has such a number.
constexpr unsigned long long MADE_HERE = 1ULL << 62U;

// The words the system would give for what it would refuse.
FailureReason refusal(const char* text, bool missing = false)
{
    FailureReason reason = reason_in_words(text);
    reason.missing = missing;
    return reason;
}

Done refused(const char* text, bool missing = false)
{
    return {false, refusal(text, missing)};
}

Opened refused_open(const char* text, bool missing = false)
{
    return {NO_FILE, refusal(text, missing)};
}

Amount refused_read()
{
    return {-1, refusal("Bad file descriptor")};
}

}  // namespace

DryRunPlatform::Kept* DryRunPlatform::kept_named(const char* name)
{
    const auto found = std::find_if(kept_.begin(), kept_.end(), [name](const Kept& kept) { return same_name(kept.name, name); });
    return found != kept_.end() ? &*found : nullptr;
}

DryRunPlatform::Handle* DryRunPlatform::handle(int file)
{
    if (file < 0 || static_cast<std::size_t>(file) >= handles_.size() || !handles_[static_cast<std::size_t>(file)].open)
        return nullptr;
    return &handles_[static_cast<std::size_t>(file)];
}

int DryRunPlatform::new_handle(const char* name, int real, int kept, bool appends)
{
    handles_.push_back(Handle{name, real, kept, appends, 0, true});
    return static_cast<int>(handles_.size() - 1);
}

int DryRunPlatform::keep(const char* name, std::vector<unsigned char> bytes)
{
    if (Kept* there = kept_named(name)) {
        there->bytes = std::move(bytes);
        there->removed = false;
        return static_cast<int>(there - kept_.data());
    }
    Kept made;
    made.name = name;
    made.bytes = std::move(bytes);
    made.identity = FileIdentity{0, MADE_HERE + kept_.size()};
    kept_.push_back(std::move(made));
    return static_cast<int>(kept_.size() - 1);
}

// The first write to a real file: from here on the night's version of it
// is the one in memory, read whole from the system once.
Done DryRunPlatform::keep_what_is_open(Handle& open)
{
    if (open.kept >= 0)
        return {true, {}};
    FileIdentity identity{};
    const Amount length = real_.file_length(open.real);
    if (length.bytes < 0)
        return {false, length.reason};
    const Done identified = real_.file_identity(open.real, identity);
    if (!identified.ok)
        return identified;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length.bytes));
    if (length.bytes > 0) {
        const Amount got = real_.file_read_at(open.real, 0, bytes.data(), bytes.size());
        if (got.bytes != length.bytes)
            return {false, got.reason};
    }
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (!kept_[i].removed && kept_[i].identity == identity) {
            open.kept = static_cast<int>(i);
            return {true, {}};
        }
    }
    if (Kept* renamed = kept_named(open.name.c_str()); renamed != nullptr && !renamed->real_name.empty()) {
        renamed->real_name.clear();
        renamed->bytes = std::move(bytes);
        renamed->identity = identity;
        open.kept = static_cast<int>(renamed - kept_.data());
        return {true, {}};
    }
    Kept copy;
    copy.name = open.name;
    copy.bytes = std::move(bytes);
    copy.identity = identity;
    kept_.push_back(std::move(copy));
    open.kept = static_cast<int>(kept_.size() - 1);
    return {true, {}};
}

// Whether the night could make a file of this name: nothing there, and a
// directory it may write.
Done DryRunPlatform::may_make(const char* name)
{
    const Kept* kept = kept_named(name);
    if (kept != nullptr && !kept->removed)
        return refused("File exists");
    if (kept == nullptr && real_.file_kind(name).kind != NAME_NONE)
        return refused("File exists");
    return real_.directory_writable();
}

Owned DryRunPlatform::act_as_directory_owner(char* owner, std::size_t capacity)
{
    return real_.act_as_directory_owner(owner, capacity);
}

Opened DryRunPlatform::file_open(const char* name, FileMode mode)
{
    Kept* renamed = kept_named(name);
    if (renamed != nullptr && !renamed->removed && !renamed->real_name.empty()) {
        if (mode == FILE_CREATE_NEW)
            return refused_open("File exists");
        const Opened real = real_.file_open(renamed->real_name.c_str(), mode == FILE_APPEND ? FILE_UPDATE : mode);
        return real.file == NO_FILE ? real : Opened{new_handle(name, real.file, -1, mode == FILE_APPEND), {}};
    }
    if (Kept* kept = renamed) {
        const bool makes = mode == FILE_APPEND || mode == FILE_CREATE_NEW;
        if (!kept->removed && mode == FILE_CREATE_NEW)
            return refused_open("File exists");
        if (kept->removed && !makes)
            return refused_open("No such file or directory", true);
        if (kept->removed) {
            const Done made = may_make(name);
            if (!made.ok)
                return {NO_FILE, made.reason};
            kept->bytes.clear();
            kept->removed = false;
        }
        return {new_handle(name, NO_FILE, static_cast<int>(kept - kept_.data()), mode == FILE_APPEND), {}};
    }
    switch (mode) {
    case FILE_READ:
    case FILE_READ_OWN: {
        const Opened real = real_.file_open(name, mode);
        return real.file == NO_FILE ? real : Opened{new_handle(name, real.file, -1, false), {}};
    }
    case FILE_UPDATE:
    case FILE_APPEND: {
        // Opened for writing, as the night opens it, and never written.
        const Opened real = real_.file_open(name, FILE_UPDATE);
        if (real.file != NO_FILE)
            return {new_handle(name, real.file, -1, mode == FILE_APPEND), {}};
        if (mode == FILE_UPDATE || !real.reason.missing)
            return real;
        const Done made = may_make(name);
        if (!made.ok)
            return {NO_FILE, made.reason};
        return {new_handle(name, NO_FILE, keep(name, {}), true), {}};
    }
    case FILE_CREATE_NEW: {
        const Done made = may_make(name);
        if (!made.ok)
            return {NO_FILE, made.reason};
        return {new_handle(name, NO_FILE, keep(name, {}), false), {}};
    }
    }
    return refused_open("Bad file descriptor");
}

Amount DryRunPlatform::file_read(int file, void* buffer, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read();
    const Amount got = file_read_at(file, open->kept >= 0 ? open->position : -1, buffer, size);
    if (got.bytes > 0 && open->kept >= 0)
        open->position += got.bytes;
    return got;
}

// offset -1: from the real file's own position.
Amount DryRunPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read();
    if (open->kept < 0)
        return offset < 0 ? real_.file_read(open->real, buffer, size) : real_.file_read_at(open->real, offset, buffer, size);
    const std::vector<unsigned char>& bytes = kept_[static_cast<std::size_t>(open->kept)].bytes;
    const auto at = static_cast<std::size_t>(std::max(offset, 0LL));
    const std::size_t got = at >= bytes.size() ? 0 : std::min(size, bytes.size() - at);
    if (got > 0)
        std::memcpy(buffer, bytes.data() + at, got);
    return {static_cast<long long>(got), {}};
}

Done DryRunPlatform::file_write(int file, const void* data, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused("Bad file descriptor");
    const Done kept = keep_what_is_open(*open);
    if (!kept.ok)
        return kept;
    const std::size_t end = kept_[static_cast<std::size_t>(open->kept)].bytes.size();
    const long long at = open->appends ? static_cast<long long>(end) : open->position;
    const Done written = file_write_at(file, at, data, size);
    if (!written.ok)
        return written;
    open->position = at + static_cast<long long>(size);
    return {true, {}};
}

Done DryRunPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr || offset < 0)
        return refused("Bad file descriptor");
    const Done kept = keep_what_is_open(*open);
    if (!kept.ok)
        return kept;
    std::vector<unsigned char>& bytes = kept_[static_cast<std::size_t>(open->kept)].bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    if (size > 0)
        std::memcpy(bytes.data() + at, data, size);
    return {true, {}};
}

Amount DryRunPlatform::file_length(int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read();
    if (open->kept < 0)
        return real_.file_length(open->real);
    return {static_cast<long long>(kept_[static_cast<std::size_t>(open->kept)].bytes.size()), {}};
}

Done DryRunPlatform::file_identity(int file, FileIdentity& identity)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused("Bad file descriptor");
    if (open->kept < 0)
        return real_.file_identity(open->real, identity);
    identity = kept_[static_cast<std::size_t>(open->kept)].identity;
    return {true, {}};
}

Done DryRunPlatform::file_truncate(int file, long long length)
{
    Handle* open = handle(file);
    if (open == nullptr || length < 0)
        return refused("Bad file descriptor");
    const Done kept = keep_what_is_open(*open);
    if (!kept.ok)
        return kept;
    kept_[static_cast<std::size_t>(open->kept)].bytes.resize(static_cast<std::size_t>(length));
    return {true, {}};
}

Done DryRunPlatform::file_sync(int file)
{
    return handle(file) != nullptr ? Done{true, {}} : refused("Bad file descriptor");
}

Done DryRunPlatform::file_close(int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused("Bad file descriptor");
    open->open = false;
    return open->real == NO_FILE ? Done{true, {}} : real_.file_close(open->real);
}

void DryRunPlatform::file_spelling(const char* name, char* found, std::size_t capacity)
{
    real_.file_spelling(name, found, capacity);
}

bool DryRunPlatform::directory_path(char* path, std::size_t capacity)
{
    return real_.directory_path(path, capacity);
}

Opened DryRunPlatform::file_create_temp(const char* prefix, char* name, std::size_t capacity)
{
    const int size = std::snprintf(name, capacity, "%sdryrun", prefix);
    if (size <= 0 || static_cast<std::size_t>(size) >= capacity)
        return refused_open("the name does not fit");
    const Done writable = real_.directory_writable();
    if (!writable.ok)
        return {NO_FILE, writable.reason};
    return {new_handle(name, NO_FILE, keep(name, {}), false), {}};
}

Done DryRunPlatform::file_names_open(const char* name, int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused("Bad file descriptor");
    if (open->kept < 0)
        return real_.file_names_open(name, open->real);
    const Kept* kept = kept_named(name);
    if (kept != nullptr && !kept->removed && kept == &kept_[static_cast<std::size_t>(open->kept)])
        return {true, {}};
    return refused("no longer the file the night opened");
}

// The copy into the held file, refused as the system would refuse it, and
// made by reading the source as the night sees it (with what it would have
// put back there).
int DryRunPlatform::copy_into_held(const char* from, int held)
{
    const int refusal = real_.copy_into_held(from, NO_FILE);
    if (refusal != 0 || held == NO_FILE)
        return refusal;
    const Handle* into = handle(held);
    if (into == nullptr || into->kept < 0)
        return 1;
    const int into_kept = into->kept;  // the handles may move as the source opens
    const int source = file_open(from, FILE_READ).file;
    if (source == NO_FILE)
        return 1;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    long long got = 0;
    while ((got = file_read(source, chunk, sizeof chunk).bytes) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    (void)file_close(source);  // read only
    if (got < 0)
        return 1;
    kept_[static_cast<std::size_t>(into_kept)].bytes = std::move(bytes);
    return 0;
}

// As the system would: no name a directory, the copy still the held file,
// a directory the night may write; then the copy stands as the first name
// moves to the second.
Done DryRunPlatform::file_rotate(const char* const names[], int count, int held, int& failed, bool& moved)
{
    failed = -1;
    moved = false;
    Handle* copy = handle(held);
    const int copy_kept = copy != nullptr ? copy->kept : -1;
    if (copy != nullptr)
        (void)file_close(held);
    for (int i = 0; i < count; ++i) {
        const Kept* kept = kept_named(names[i]);
        if ((kept == nullptr || kept->removed) && real_.file_kind(names[i]).kind == NAME_DIRECTORY) {
            failed = i;
            return refused("a directory, not a file");
        }
    }
    const Kept* first = kept_named(names[0]);
    if (held != NO_FILE && (first == nullptr || first->removed || first != &kept_[static_cast<std::size_t>(copy_kept)])) {
        failed = 0;
        return refused("no longer the file the night opened");
    }
    // The moves the system would refuse, in its order: the leftover in the
    // last name goes first, then each name there, from the end of the run.
    int last = 1;
    while (last < count - 1 && file_kind(names[last]).kind != NAME_NONE)
        ++last;
    for (int i = count - 1; i > 0; i = i == count - 1 ? last - 1 : i - 1) {
        const Named name = file_kind(names[i]);
        if (name.kind == NAME_FIXED) {
            failed = i;
            return {false, name.reason};
        }
    }
    const Done writable = real_.directory_writable();
    if (!writable.ok) {
        failed = 0;
        return writable;
    }
    if (copy_kept >= 0)
        kept_[static_cast<std::size_t>(copy_kept)].name = names[1];
    moved = true;
    return {true, {}};
}

Done DryRunPlatform::file_stamp(int file, std::time_t /*seconds*/)
{
    return handle(file) != nullptr ? Done{true, {}} : refused("Bad file descriptor");
}

Done DryRunPlatform::file_modified(const char* name, LocalTime& when)
{
    return real_.file_modified(name, when);
}

Done DryRunPlatform::file_rename(const char* from, const char* to)
{
    Kept* source = kept_named(from);
    if (source != nullptr && source->removed)
        return refused("No such file or directory", true);
    if (source == nullptr) {
        const Named named = real_.file_kind(from);
        if (named.kind == NAME_NONE)
            return refused("No such file or directory", true);
        if (named.kind == NAME_FIXED)
            return {false, named.reason};
        if (named.kind != NAME_FILE)
            return refused("not a regular file");
    }
    const Kept* target = kept_named(to);
    if (target == nullptr || target->removed) {
        const Named named = target == nullptr ? real_.file_kind(to) : Named{NAME_NONE, {}};
        if (named.kind == NAME_FIXED)
            return {false, named.reason};
        if (named.kind == NAME_DIRECTORY)
            return refused("Is a directory");
    }
    const Done writable = real_.directory_writable();
    if (!writable.ok)
        return writable;
    // One entry a name: what to named before is gone.
    std::replace_if(
        kept_.begin(), kept_.end(), [source, to](const Kept& other) { return &other != source && same_name(other.name, to); },
        Kept{});
    if (source != nullptr) {
        source->name = to;
    } else {
        Kept moved;
        moved.name = to;
        moved.real_name = from;
        kept_.push_back(std::move(moved));
    }
    Kept gone;
    gone.name = from;
    gone.removed = true;
    kept_.push_back(std::move(gone));
    return {true, {}};
}

Locked DryRunPlatform::file_lock_range(int file, long long offset, long long length, LockKind kind)
{
    return file_lock_test(file, offset, length, kind);
}

Locked DryRunPlatform::file_lock_test(int file, long long offset, long long length, LockKind kind)
{
    const Handle* open = handle(file);
    if (open == nullptr)
        return {LOCK_FAILED, refusal("Bad file descriptor")};
    if (open->real == NO_FILE)
        return {LOCK_TAKEN, {}};  // a file of the night's own: no one else has it
    return real_.file_lock_test(open->real, offset, length, kind);
}

Done DryRunPlatform::file_remove(const char* name)
{
    Kept* kept = kept_named(name);
    if (kept != nullptr && kept->removed)
        return refused("No such file or directory", true);
    const Named named = kept == nullptr ? real_.file_kind(name) : Named{NAME_FILE, {}};
    if (named.kind == NAME_NONE)
        return refused("No such file or directory", true);
    if (named.kind == NAME_FIXED)
        return {false, named.reason};
    const Done writable = real_.directory_writable();
    if (!writable.ok)
        return writable;
    if (kept == nullptr) {
        Kept gone;
        gone.name = name;
        gone.removed = true;
        kept_.push_back(std::move(gone));
    } else {
        kept->removed = true;
    }
    return {true, {}};
}

Named DryRunPlatform::file_kind(const char* name)
{
    const Kept* kept = kept_named(name);
    if (kept != nullptr)
        return {kept->removed ? NAME_NONE : NAME_FILE, {}};
    return real_.file_kind(name);
}

Done DryRunPlatform::directory_writable()
{
    return real_.directory_writable();
}

// The look alone: what a killed night left stays where it is.
bool DryRunPlatform::file_look_over(const char* /*leftovers*/, const char* const names[], int count, char* clash,
                                    std::size_t capacity)
{
    return real_.file_look_over(nullptr, names, count, clash, capacity);
}
