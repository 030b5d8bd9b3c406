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

}  // namespace

bool DryRunPlatform::refuse(const char* text, bool missing)
{
    failure_ = reason_in_words(text);
    failure_.missing = missing;
    own_failure_ = true;
    return false;
}

int DryRunPlatform::refused_open(const char* text, bool missing)
{
    (void)refuse(text, missing);
    return NO_FILE;
}

long long DryRunPlatform::refused_read()
{
    (void)refuse("Bad file descriptor");
    return -1;
}

FailureReason DryRunPlatform::last_failure()
{
    return own_failure_ ? failure_ : real_.last_failure();
}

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
bool DryRunPlatform::keep_what_is_open(Handle& open)
{
    if (open.kept >= 0)
        return true;
    passed_on();
    FileIdentity identity{};
    const long long length = real_.file_length(open.real);
    if (length < 0 || !real_.file_identity(open.real, identity))
        return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    if (length > 0 && real_.file_read_at(open.real, 0, bytes.data(), bytes.size()) != length)
        return false;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (!kept_[i].removed && kept_[i].identity == identity) {
            open.kept = static_cast<int>(i);
            return true;
        }
    }
    Kept copy;
    copy.name = open.name;
    copy.bytes = std::move(bytes);
    copy.identity = identity;
    kept_.push_back(std::move(copy));
    open.kept = static_cast<int>(kept_.size() - 1);
    return true;
}

// Whether the night could make a file of this name: nothing there, and a
// directory it may write.
bool DryRunPlatform::may_make(const char* name)
{
    const Kept* kept = kept_named(name);
    if (kept != nullptr && !kept->removed)
        return refuse("File exists");
    if (kept == nullptr && real_.file_kind(name) != NAME_NONE)
        return refuse("File exists");
    passed_on();
    return real_.directory_writable();
}

OwnerResult DryRunPlatform::act_as_directory_owner(char* owner, std::size_t capacity)
{
    passed_on();
    return real_.act_as_directory_owner(owner, capacity);
}

int DryRunPlatform::file_open(const char* name, FileMode mode)
{
    if (Kept* kept = kept_named(name)) {
        const bool makes = mode == FILE_APPEND || mode == FILE_CREATE_NEW;
        if (!kept->removed && mode == FILE_CREATE_NEW)
            return refused_open("File exists");
        if (kept->removed && !makes)
            return refused_open("No such file or directory", true);
        if (kept->removed && !may_make(name))
            return NO_FILE;
        if (kept->removed) {
            kept->bytes.clear();
            kept->removed = false;
        }
        return new_handle(name, NO_FILE, static_cast<int>(kept - kept_.data()), mode == FILE_APPEND);
    }
    passed_on();
    switch (mode) {
    case FILE_READ:
    case FILE_READ_OWN: {
        const int real = real_.file_open(name, mode);
        return real == NO_FILE ? NO_FILE : new_handle(name, real, -1, false);
    }
    case FILE_UPDATE:
    case FILE_APPEND: {
        // Opened for writing, as the night opens it, and never written.
        const int real = real_.file_open(name, FILE_UPDATE);
        if (real != NO_FILE)
            return new_handle(name, real, -1, mode == FILE_APPEND);
        if (mode == FILE_UPDATE || !real_.last_failure().missing)
            return NO_FILE;
        if (!may_make(name))
            return NO_FILE;
        return new_handle(name, NO_FILE, keep(name, {}), true);
    }
    case FILE_CREATE_NEW:
        if (!may_make(name))
            return NO_FILE;
        return new_handle(name, NO_FILE, keep(name, {}), false);
    }
    return NO_FILE;
}

long long DryRunPlatform::file_read(int file, void* buffer, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read();
    const long long got = file_read_at(file, open->kept >= 0 ? open->position : -1, buffer, size);
    if (got > 0 && open->kept >= 0)
        open->position += got;
    return got;
}

// offset -1: from the real file's own position.
long long DryRunPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read();
    if (open->kept < 0) {
        passed_on();
        return offset < 0 ? real_.file_read(open->real, buffer, size) : real_.file_read_at(open->real, offset, buffer, size);
    }
    const std::vector<unsigned char>& bytes = kept_[static_cast<std::size_t>(open->kept)].bytes;
    const auto at = static_cast<std::size_t>(std::max(offset, 0LL));
    const std::size_t got = at >= bytes.size() ? 0 : std::min(size, bytes.size() - at);
    if (got > 0)
        std::memcpy(buffer, bytes.data() + at, got);
    return static_cast<long long>(got);
}

bool DryRunPlatform::file_write(int file, const void* data, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr || !keep_what_is_open(*open))
        return open == nullptr ? refuse("Bad file descriptor") : false;
    const std::size_t end = kept_[static_cast<std::size_t>(open->kept)].bytes.size();
    const long long at = open->appends ? static_cast<long long>(end) : open->position;
    if (!file_write_at(file, at, data, size))
        return false;
    open->position = at + static_cast<long long>(size);
    return true;
}

bool DryRunPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr || offset < 0)
        return refuse("Bad file descriptor");
    if (!keep_what_is_open(*open))
        return false;
    std::vector<unsigned char>& bytes = kept_[static_cast<std::size_t>(open->kept)].bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    if (size > 0)
        std::memcpy(bytes.data() + at, data, size);
    return true;
}

long long DryRunPlatform::file_length(int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read();
    if (open->kept < 0) {
        passed_on();
        return real_.file_length(open->real);
    }
    return static_cast<long long>(kept_[static_cast<std::size_t>(open->kept)].bytes.size());
}

bool DryRunPlatform::file_identity(int file, FileIdentity& identity)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refuse("Bad file descriptor");
    if (open->kept < 0) {
        passed_on();
        return real_.file_identity(open->real, identity);
    }
    identity = kept_[static_cast<std::size_t>(open->kept)].identity;
    return true;
}

bool DryRunPlatform::file_truncate(int file, long long length)
{
    Handle* open = handle(file);
    if (open == nullptr || length < 0)
        return refuse("Bad file descriptor");
    if (!keep_what_is_open(*open))
        return false;
    kept_[static_cast<std::size_t>(open->kept)].bytes.resize(static_cast<std::size_t>(length));
    return true;
}

bool DryRunPlatform::file_sync(int file)
{
    return handle(file) != nullptr || refuse("Bad file descriptor");
}

bool DryRunPlatform::file_close(int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refuse("Bad file descriptor");
    open->open = false;
    passed_on();
    return open->real == NO_FILE || real_.file_close(open->real);
}

void DryRunPlatform::file_spelling(const char* name, char* found, std::size_t capacity)
{
    real_.file_spelling(name, found, capacity);
}

bool DryRunPlatform::directory_path(char* path, std::size_t capacity)
{
    passed_on();
    return real_.directory_path(path, capacity);
}

int DryRunPlatform::file_create_temp(const char* prefix, char* name, std::size_t capacity)
{
    const int size = std::snprintf(name, capacity, "%sdryrun", prefix);
    if (size <= 0 || static_cast<std::size_t>(size) >= capacity)
        return refused_open("the name does not fit");
    passed_on();
    if (!real_.directory_writable())
        return NO_FILE;
    return new_handle(name, NO_FILE, keep(name, {}), false);
}

bool DryRunPlatform::file_names_open(const char* name, int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refuse("Bad file descriptor");
    if (open->kept < 0) {
        passed_on();
        return real_.file_names_open(name, open->real);
    }
    const Kept* kept = kept_named(name);
    if (kept != nullptr && !kept->removed && kept == &kept_[static_cast<std::size_t>(open->kept)])
        return true;
    return refuse("no longer the file the night opened");
}

// The copy into the held file, refused as the system would refuse it, and
// made by reading the source as the night sees it (with what it would have
// put back there).
int DryRunPlatform::copy_into_held(const char* from, int held)
{
    passed_on();
    const int refused = real_.copy_into_held(from, NO_FILE);
    if (refused != 0 || held == NO_FILE)
        return refused;
    const Handle* into = handle(held);
    if (into == nullptr || into->kept < 0)
        return 1;
    const int into_kept = into->kept;  // the handles may move as the source opens
    const int source = file_open(from, FILE_READ);
    if (source == NO_FILE)
        return 1;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    long long got = 0;
    while ((got = file_read(source, chunk, sizeof chunk)) > 0)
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
bool DryRunPlatform::file_rotate(const char* const names[], int count, int held, int& failed, bool& moved)
{
    failed = -1;
    moved = false;
    Handle* copy = handle(held);
    const int copy_kept = copy != nullptr ? copy->kept : -1;
    if (copy != nullptr)
        (void)file_close(held);
    for (int i = 0; i < count; ++i) {
        const Kept* kept = kept_named(names[i]);
        if ((kept == nullptr || kept->removed) && real_.file_kind(names[i]) == NAME_DIRECTORY) {
            failed = i;
            return refuse("a directory, not a file");
        }
    }
    const Kept* first = kept_named(names[0]);
    if (held != NO_FILE && (first == nullptr || first->removed || first != &kept_[static_cast<std::size_t>(copy_kept)])) {
        failed = 0;
        return refuse("no longer the file the night opened");
    }
    // The moves the system would refuse, in its order: the leftover in the
    // last name goes first, then each name there, from the end of the run.
    int last = 1;
    while (last < count - 1 && file_kind(names[last]) != NAME_NONE)
        ++last;
    passed_on();
    for (int i = count - 1; i > 0; i = i == count - 1 ? last - 1 : i - 1) {
        if (file_kind(names[i]) == NAME_FIXED) {
            failed = i;
            return false;
        }
    }
    if (!real_.directory_writable()) {
        failed = 0;
        return false;
    }
    if (copy_kept >= 0)
        kept_[static_cast<std::size_t>(copy_kept)].name = names[1];
    moved = true;
    return true;
}

bool DryRunPlatform::file_stamp(int file, std::time_t /*seconds*/)
{
    return handle(file) != nullptr || refuse("Bad file descriptor");
}

bool DryRunPlatform::file_modified(const char* name, LocalTime& when)
{
    passed_on();
    return real_.file_modified(name, when);
}

bool DryRunPlatform::file_remove(const char* name)
{
    Kept* kept = kept_named(name);
    if (kept != nullptr && kept->removed)
        return refuse("No such file or directory", true);
    const NameKind kind = kept == nullptr ? real_.file_kind(name) : NAME_FILE;
    if (kind == NAME_NONE)
        return refuse("No such file or directory", true);
    passed_on();
    if (kind == NAME_FIXED || !real_.directory_writable())
        return false;
    if (kept == nullptr) {
        Kept gone;
        gone.name = name;
        gone.removed = true;
        kept_.push_back(std::move(gone));
    } else {
        kept->removed = true;
    }
    return true;
}

NameKind DryRunPlatform::file_kind(const char* name)
{
    const Kept* kept = kept_named(name);
    if (kept != nullptr)
        return kept->removed ? NAME_NONE : NAME_FILE;
    return real_.file_kind(name);
}

bool DryRunPlatform::directory_writable()
{
    passed_on();
    return real_.directory_writable();
}

// The look alone: what a killed night left stays where it is.
bool DryRunPlatform::file_look_over(const char* /*leftovers*/, const char* const names[], int count, char* clash,
                                    std::size_t capacity)
{
    return real_.file_look_over(nullptr, names, count, clash, capacity);
}
