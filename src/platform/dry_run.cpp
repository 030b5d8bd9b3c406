#include "platform/dry_run.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/names.h"

namespace {

bool copy_text(char* into, const char* text, std::size_t capacity)
{
    const std::size_t length = std::strlen(text);
    if (length >= capacity)
        return false;
    std::memcpy(into, text, length + 1);
    return true;
}

long long least(long long a, long long b)
{
    return a < b ? a : b;
}

// A made file's identity: no file of the system's has such a number.
constexpr unsigned long long MADE_HERE = 1ULL << 62U;

// The words the system would give for what it would refuse, as the step
// call refuses them on name.
FailureReason refusal(const char* call, const char* name, const char* text, bool missing = false)
{
    FailureReason reason = reason_in_words(call, name, text);
    reason.missing = missing;
    return reason;
}

Done refused(const char* call, const char* name, const char* text, bool missing = false)
{
    return {false, refusal(call, name, text, missing)};
}

Opened refused_open(const char* call, const char* name, const char* text, bool missing = false)
{
    return {NO_FILE, refusal(call, name, text, missing)};
}

Amount refused_read(const char* call, const char* name, const char* text = "Bad file descriptor")
{
    return {-1, refusal(call, name, text)};
}

constexpr const char* NO_ROOM = "No space left on device";
constexpr const char* NOT_HELD = "no longer the file the night opened";
constexpr const char* TOO_MANY = "Too many open files";

constexpr const char* BUSY = "a later dry run holds the room to keep its changes";

}  // namespace

DryRunPlatform::DryRunPlatform(Platform& real, DryRunRoom& room)
    : PlatformWrapper(real), room_(&room), generation_(room_->generation + 1)
{
    room_->generation = generation_;
    // Freed where an earlier dry run used them, and only there: a page of
    // the room is not touched until a dry run needs it.
    for (Overlay& overlay : room_->overlays) {
        if (overlay.in_use)
            overlay.in_use = false;
    }
    for (Handle& open : room_->handles) {
        if (open.open)
            open.open = false;
    }
    room_->range_count = 0;
    room_->bytes_used = 0;
}

bool DryRunPlatform::holds_room() const
{
    return room_->generation == generation_;
}

int DryRunPlatform::overlay_named(const char* name) const
{
    if (!holds_room())
        return -1;
    for (int i = 0; i < DRY_RUN_FILES; ++i) {
        const Overlay& overlay = room_->overlays[i];
        if (overlay.in_use && overlay.name[0] != '\0' && same_ignoring_ascii_case(overlay.name, name))
            return i;
    }
    return -1;
}

DryRunPlatform::Handle* DryRunPlatform::handle(int file)
{
    if (!holds_room() || file < 0 || file >= DRY_RUN_HANDLES || !room_->handles[file].open)
        return nullptr;
    return &room_->handles[file];
}

const char* DryRunPlatform::name_of(const Handle& open) const
{
    if (open.name[0] != '\0' || open.overlay < 0)
        return open.name;
    return room_->overlays[open.overlay].name;
}

const char* DryRunPlatform::name_of(int file)
{
    const Handle* open = handle(file);
    return open != nullptr ? name_of(*open) : "";
}

int DryRunPlatform::free_handle() const
{
    if (!holds_room())
        return -1;
    int free = 0;
    while (free < DRY_RUN_HANDLES && room_->handles[free].open)
        ++free;
    return free < DRY_RUN_HANDLES ? free : -1;
}

// A handle of the dry run's own. Given the real file's handle, it closes
// that when it refuses.
Opened DryRunPlatform::new_handle(const char* name, int real, int overlay, bool appends)
{
    const int free = free_handle();
    const char* refusing = nullptr;
    if (free < 0)
        refusing = TOO_MANY;
    else if (overlay < 0 && real == NO_FILE)
        refusing = NO_ROOM;  // a file to make, and no room to keep it
    else if (std::strlen(name) >= NAME_CAPACITY)
        refusing = "File name too long";
    if (refusing != nullptr) {
        if (real != NO_FILE)
            (void)target().file_close(real);  // only read, or opened to be written and never written
        return refused_open("new_handle", name, refusing);
    }
    Handle& open = room_->handles[free];
    open = Handle{};
    (void)copy_text(open.name, name, sizeof open.name);  // fits: measured above
    open.open = true;
    open.appends = appends;
    open.real = real;
    open.overlay = overlay;
    return {free, {}};
}

int DryRunPlatform::new_overlay(const char* name)
{
    if (!holds_room())
        return -1;
    for (int i = 0; i < DRY_RUN_FILES; ++i) {
        if (room_->overlays[i].in_use)
            continue;
        room_->overlays[i] = Overlay{};
        if (!copy_text(room_->overlays[i].name, name, sizeof room_->overlays[i].name))
            return -1;
        room_->overlays[i].in_use = true;
        return i;
    }
    return -1;
}

// A new, empty file the night makes under this name, over whatever the
// name had.
int DryRunPlatform::make_file(const char* name)
{
    int made = overlay_named(name);
    if (made < 0)
        made = new_overlay(name);
    if (made < 0)
        return -1;
    Overlay& overlay = room_->overlays[made];
    drop_ranges(made);
    overlay.removed = false;
    overlay.measured = true;
    overlay.copy = false;
    overlay.real_name[0] = '\0';
    overlay.identity = FileIdentity{0, MADE_HERE + room_->made++};
    overlay.length = 0;
    overlay.real_bytes = 0;
    return made;
}

// An overlay no name reaches any more: its place is free once no handle
// has it open.
void DryRunPlatform::forget(int overlay)
{
    room_->overlays[overlay].name[0] = '\0';
    room_->overlays[overlay].removed = true;
    if (std::any_of(std::begin(room_->handles), std::end(room_->handles),
                    [overlay](const Handle& open) { return open.open && open.overlay == overlay; }))
        return;
    drop_ranges(overlay);
    room_->overlays[overlay].in_use = false;
}

// One overlay a name: what had the name before is gone, as a rename over it
// leaves it.
void DryRunPlatform::give_name(int overlay, const char* name)
{
    for (int other = overlay_named(name); other >= 0 && other != overlay; other = overlay_named(name))
        forget(other);
    (void)copy_text(room_->overlays[overlay].name, name, sizeof room_->overlays[overlay].name);  // the night's names all fit
}

int DryRunPlatform::free_overlays() const
{
    if (!holds_room())
        return 0;
    return static_cast<int>(
        std::count_if(std::begin(room_->overlays), std::end(room_->overlays), [](const Overlay& overlay) { return !overlay.in_use; }));
}

// The real file beneath an overlay: its length and identity, when the
// overlay starts.
Done DryRunPlatform::measure(Overlay& overlay, int real)
{
    const Amount length = target().file_length(real);
    if (length.bytes < 0)
        return {false, length.reason};
    const Done identified = target().file_identity(real, overlay.identity);
    if (!identified.ok)
        return identified;
    overlay.length = length.bytes;
    overlay.real_bytes = length.bytes;
    overlay.measured = true;
    return {true, {}};
}

// The night's first change through a handle of a real file: from here on
// what it changes of that file is kept in an overlay, shared by every
// handle of the same file.
Done DryRunPlatform::attach(Handle& open)
{
    if (open.overlay >= 0)
        return {true, {}};
    FileIdentity identity{};
    const Done identified = target().file_identity(open.real, identity);
    if (!identified.ok)
        return identified;
    for (int i = 0; i < DRY_RUN_FILES; ++i) {
        const Overlay& overlay = room_->overlays[i];
        if (overlay.in_use && !overlay.removed && overlay.measured && !overlay.copy && overlay.real_name[0] != '\0' &&
            overlay.identity == identity) {
            open.overlay = i;
            return {true, {}};
        }
    }
    // A name another overlay took since the open no longer reaches this file.
    const int made = new_overlay(overlay_named(open.name) < 0 ? open.name : "");
    if (made < 0)
        return refused("attach", open.name, NO_ROOM);
    Overlay& overlay = room_->overlays[made];
    const Done measured = measure(overlay, open.real);
    if (!measured.ok) {
        forget(made);
        return measured;
    }
    (void)copy_text(overlay.real_name, open.name, sizeof overlay.real_name);  // it fitted the handle
    open.overlay = made;
    return {true, {}};
}

// Whether the night could make a file of this name: nothing there, and a
// directory it may write.
Done DryRunPlatform::may_make(const char* name)
{
    const int kept = overlay_named(name);
    if (kept >= 0 && !room_->overlays[kept].removed)
        return refused("may_make", name, "File exists");
    if (kept < 0 && target().file_kind(name).kind != NAME_NONE)
        return refused("may_make", name, "File exists");
    return target().directory_writable();
}

// A name the night has not changed: the real file, opened as the night
// opens it, so that the system says whether it may be written; a log the
// night would create is made in memory.
Opened DryRunPlatform::open_real(const char* name, FileMode mode)
{
    switch (mode) {
    case FILE_READ:
    case FILE_READ_OWN: {
        const Opened real = target().file_open(name, mode);
        return real.file == NO_FILE ? real : new_handle(name, real.file, -1, false);
    }
    case FILE_UPDATE:
    case FILE_APPEND: {
        const Opened real = target().file_open(name, FILE_UPDATE);
        if (real.file != NO_FILE)
            return new_handle(name, real.file, -1, mode == FILE_APPEND);
        if (mode == FILE_UPDATE || !real.reason.missing)
            return real;
        break;
    }
    case FILE_CREATE_NEW:
        break;
    }
    const Done made = may_make(name);
    if (!made.ok)
        return {NO_FILE, made.reason};
    if (free_handle() < 0)
        return refused_open("open_real", name, TOO_MANY);  // before anything is made
    return new_handle("", NO_FILE, make_file(name), mode == FILE_APPEND);
}

Opened DryRunPlatform::file_open(const char* name, FileMode mode)
{
    if (!holds_room())
        return refused_open("file_open", name, BUSY);
    const int kept = overlay_named(name);
    if (kept < 0)
        return open_real(name, mode);
    Overlay& overlay = room_->overlays[kept];
    const bool makes = mode == FILE_APPEND || mode == FILE_CREATE_NEW;
    if (!overlay.removed && mode == FILE_CREATE_NEW)
        return refused_open("file_open", name, "File exists");
    if (overlay.removed && !makes)
        return refused_open("file_open", name, "No such file or directory", true);
    if (overlay.removed) {
        const Done made = may_make(name);
        if (!made.ok)
            return {NO_FILE, made.reason};
        if (free_handle() < 0)
            return refused_open("file_open", name, TOO_MANY);
        return new_handle("", NO_FILE, make_file(name), mode == FILE_APPEND);
    }
    if (overlay.real_name[0] == '\0')
        return new_handle("", NO_FILE, kept, mode == FILE_APPEND);
    // A copy reads the file it was taken from, which a handle of it still
    // holds open: its name may name another file since.
    const Handle* holding = std::find_if(std::begin(room_->handles), std::end(room_->handles), [kept](const Handle& open) {
        return open.open && open.overlay == kept && open.real != NO_FILE;
    });
    if (overlay.copy && holding != std::end(room_->handles)) {
        if (free_handle() < 0)
            return refused_open("file_open", name, TOO_MANY);
        return new_handle(overlay.real_name, holding->real, kept, mode == FILE_APPEND);
    }
    // The real file beneath, under the name it really has, opened as the
    // night would open it: its unchanged bytes are read from there.
    const FileMode real_mode = overlay.copy ? FILE_READ : mode == FILE_APPEND ? FILE_UPDATE : mode;
    const Opened real = target().file_open(overlay.real_name, real_mode);
    if (real.file == NO_FILE)
        return real;
    if (!overlay.measured) {
        const Done measured = measure(overlay, real.file);
        if (!measured.ok) {
            (void)target().file_close(real.file);  // never written
            return {NO_FILE, measured.reason};
        }
    }
    return new_handle(overlay.real_name, real.file, kept, mode == FILE_APPEND);
}

void DryRunPlatform::drop_ranges(int overlay)
{
    for (int i = 0; i < room_->range_count; ++i) {
        if (room_->ranges[i].overlay == overlay)
            room_->ranges[i].overlay = -1;
    }
}

// Room for this many more ranges and bytes, the free places of ranges
// dropped taken back first.
bool DryRunPlatform::make_room(int ranges, std::size_t bytes)
{
    if (room_->range_count + ranges > DRY_RUN_RANGES) {
        int kept = 0;
        for (int i = 0; i < room_->range_count; ++i) {
            if (room_->ranges[i].overlay >= 0)
                room_->ranges[kept++] = room_->ranges[i];
        }
        room_->range_count = kept;
    }
    return room_->range_count + ranges <= DRY_RUN_RANGES && bytes <= DRY_RUN_BYTES - room_->bytes_used;
}

// Takes from the overlay's ranges what lies in [from, to): a later write
// there, or a truncate. A range reaching past both ends is split in two,
// which needs one more place (made_room by the caller).
void DryRunPlatform::clip(int overlay, long long from, long long to)
{
    const auto start_later = [](Range& range, long long by) {
        range.offset += by;
        range.size -= by;
        if (range.fill < 0)
            range.at += static_cast<std::size_t>(by);
    };
    const int count = room_->range_count;
    for (int i = 0; i < count; ++i) {
        Range& range = room_->ranges[i];
        const long long end = range.offset + range.size;
        if (range.overlay != overlay || end <= from || range.offset >= to)
            continue;
        if (range.offset >= from && end <= to) {
            range.overlay = -1;
        } else if (range.offset < from && end > to) {
            Range& after = room_->ranges[room_->range_count++];
            after = range;
            start_later(after, to - range.offset);
            range.size = from - range.offset;
        } else if (range.offset < from) {
            range.size = from - range.offset;
        } else {
            start_later(range, to - range.offset);
        }
    }
}

Done DryRunPlatform::write_over(int overlay, long long offset, const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return {true, {}};
    if (static_cast<unsigned long long>(LLONG_MAX - offset) < size)
        return refused("write_over", room_->overlays[overlay].name, "File too large");
    const auto bytes = static_cast<long long>(size);
    const long long end = offset + bytes;
    Overlay& file = room_->overlays[overlay];
    // The same place again (the night's level where a put-back wrote one):
    // written where the last one is.
    for (int i = 0; i < room_->range_count; ++i) {
        const Range& range = room_->ranges[i];
        if (range.overlay == overlay && range.offset == offset && range.size == bytes && range.fill < 0) {
            std::memcpy(room_->bytes + range.at, data, size);
            return {true, {}};
        }
    }
    bool uniform = true;
    for (std::size_t i = 1; i < size && uniform; ++i)
        uniform = data[i] == data[0];
    const int fill = uniform ? data[0] : -1;
    if (!make_room(2, uniform ? 0 : size))
        return refused("write_over", room_->overlays[overlay].name, NO_ROOM);
    clip(overlay, offset, end);
    // A write that goes on from the one before it (the journal's text, the
    // Ctrl-Zs a put-back writes back) grows that range.
    for (int i = 0; i < room_->range_count; ++i) {
        Range& before = room_->ranges[i];
        if (before.overlay != overlay || before.offset + before.size != offset)
            continue;
        if (uniform && before.fill == fill) {
            before.size += bytes;
            file.length = end > file.length ? end : file.length;
            return {true, {}};
        }
        if (!uniform && before.fill < 0 && before.at + static_cast<std::size_t>(before.size) == room_->bytes_used) {
            std::memcpy(room_->bytes + room_->bytes_used, data, size);
            room_->bytes_used += size;
            before.size += bytes;
            file.length = end > file.length ? end : file.length;
            return {true, {}};
        }
        break;  // ranges never overlap: no other ends here
    }
    Range& range = room_->ranges[room_->range_count++];
    range = Range{overlay, fill, offset, bytes, uniform ? 0 : room_->bytes_used};
    if (!uniform) {
        std::memcpy(room_->bytes + room_->bytes_used, data, size);
        room_->bytes_used += size;
    }
    file.length = end > file.length ? end : file.length;
    return {true, {}};
}

// The file as the night would leave it: the real file's bytes that still
// show, zeros where it grew, and the night's ranges over both.
Amount DryRunPlatform::read_over(const Handle& open, long long offset, void* buffer, std::size_t size)
{
    const Overlay& file = room_->overlays[open.overlay];
    if (offset < 0)
        return refused_read("read_over", name_of(open), "Invalid argument");
    if (offset >= file.length || size == 0)
        return {0, {}};
    const std::size_t most = static_cast<std::size_t>(LLONG_MAX);
    const long long wanted = least(static_cast<long long>(size < most ? size : most), file.length - offset);
    auto* into = static_cast<unsigned char*>(buffer);
    long long real = 0;
    if (offset < file.real_bytes) {
        if (open.real == NO_FILE)
            return refused_read("read_over", name_of(open));
        const long long asked = least(wanted, file.real_bytes - offset);
        const Amount got = target().file_read_at(open.real, offset, into, static_cast<std::size_t>(asked));
        if (got.bytes < 0)
            return got;
        real = got.bytes;  // fewer when someone cut the real file meanwhile
    }
    std::memset(into + real, 0, static_cast<std::size_t>(wanted - real));
    for (int i = 0; i < room_->range_count; ++i) {
        const Range& range = room_->ranges[i];
        if (range.overlay != open.overlay)
            continue;
        const long long from = range.offset > offset ? range.offset : offset;
        const long long to = least(range.offset + range.size, offset + wanted);
        if (from >= to)
            continue;
        const auto length = static_cast<std::size_t>(to - from);
        if (range.fill >= 0)
            std::memset(into + (from - offset), range.fill, length);
        else
            std::memcpy(into + (from - offset), room_->bytes + range.at + static_cast<std::size_t>(from - range.offset), length);
    }
    return {wanted, {}};
}

Amount DryRunPlatform::file_read(int file, void* buffer, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused_read("file_read", name_of(file));
    if (open->overlay < 0)
        return target().file_read(open->real, buffer, size);
    const Amount got = read_over(*open, open->position, buffer, size);
    if (got.bytes > 0)
        open->position += got.bytes;
    return got;
}

Amount DryRunPlatform::file_read_at(int file, long long offset, void* buffer, std::size_t size)
{
    const Handle* open = handle(file);
    if (open == nullptr)
        return refused_read("file_read_at", name_of(file));
    if (open->overlay < 0)
        return target().file_read_at(open->real, offset, buffer, size);
    return read_over(*open, offset, buffer, size);
}

Done DryRunPlatform::file_write(int file, const void* data, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused("file_write", name_of(file), "Bad file descriptor");
    const Done attached = attach(*open);
    if (!attached.ok)
        return attached;
    const long long at = open->appends ? room_->overlays[open->overlay].length : open->position;
    const Done written = write_over(open->overlay, at, static_cast<const unsigned char*>(data), size);
    if (!written.ok)
        return written;
    open->position = at + static_cast<long long>(size);
    return {true, {}};
}

Done DryRunPlatform::file_write_at(int file, long long offset, const void* data, std::size_t size)
{
    Handle* open = handle(file);
    if (open == nullptr || offset < 0)
        return refused("file_write_at", name_of(file), "Bad file descriptor");
    const Done attached = attach(*open);
    if (!attached.ok)
        return attached;
    return write_over(open->overlay, offset, static_cast<const unsigned char*>(data), size);
}

Amount DryRunPlatform::file_length(int file)
{
    const Handle* open = handle(file);
    if (open == nullptr)
        return refused_read("file_length", name_of(file));
    if (open->overlay < 0)
        return target().file_length(open->real);
    return {room_->overlays[open->overlay].length, {}};
}

Done DryRunPlatform::file_identity(int file, FileIdentity& identity)
{
    const Handle* open = handle(file);
    if (open == nullptr)
        return refused("file_identity", name_of(file), "Bad file descriptor");
    if (open->overlay < 0)
        return target().file_identity(open->real, identity);
    identity = room_->overlays[open->overlay].identity;
    return {true, {}};
}

Done DryRunPlatform::file_truncate(int file, long long length)
{
    Handle* open = handle(file);
    if (open == nullptr || length < 0)
        return refused("file_truncate", name_of(file), "Bad file descriptor");
    const Done attached = attach(*open);
    if (!attached.ok)
        return attached;
    Overlay& overlay = room_->overlays[open->overlay];
    clip(open->overlay, length, LLONG_MAX);  // no range reaches past the end: none is split
    overlay.real_bytes = least(overlay.real_bytes, length);
    overlay.length = length;
    return {true, {}};
}

Done DryRunPlatform::file_sync(int file)
{
    return handle(file) != nullptr ? Done{true, {}} : refused("file_sync", name_of(file), "Bad file descriptor");
}

Done DryRunPlatform::file_close(int file)
{
    Handle* open = handle(file);
    if (open == nullptr)
        return refused("file_close", name_of(file), "Bad file descriptor");
    open->open = false;
    if (open->overlay >= 0 && room_->overlays[open->overlay].name[0] == '\0')
        forget(open->overlay);  // the last handle of a file no name reaches
    return release_real(open->real);
}

// A real file a copy shares with its source is closed by the last of them.
Done DryRunPlatform::release_real(int real)
{
    if (real == NO_FILE)
        return {true, {}};
    if (std::any_of(std::begin(room_->handles), std::end(room_->handles),
                    [real](const Handle& other) { return other.open && other.real == real; }))
        return {true, {}};
    return target().file_close(real);
}

Opened DryRunPlatform::file_create_temp(const char* pattern, char* name, std::size_t capacity)
{
    const int size = std::snprintf(name, capacity, "%s", pattern);
    if (size <= 0 || static_cast<std::size_t>(size) >= capacity)
        return refused_open("file_create_temp", pattern, "the name does not fit");
    for (char* p = name; *p != '\0'; ++p)
        *p = *p == '?' ? '0' : *p;  // one name of the pattern: nothing is made under it
    const Done writable = target().directory_writable();
    if (!writable.ok)
        return {NO_FILE, writable.reason};
    if (free_handle() < 0)
        return refused_open("file_create_temp", pattern, TOO_MANY);
    return new_handle("", NO_FILE, make_file(name), false);
}

Done DryRunPlatform::file_names_open(const char* name, int file)
{
    const Handle* open = handle(file);
    if (open == nullptr)
        return refused("file_names_open", name, "Bad file descriptor");
    if (open->overlay < 0)
        return target().file_names_open(name, open->real);
    const int named = overlay_named(name);
    if (named >= 0 && named == open->overlay && !room_->overlays[named].removed)
        return {true, {}};
    return refused("file_names_open", name, NOT_HELD);
}

// The copy into the held file, refused as the system would refuse it. The
// copy is the source as the night sees it, taken from the source itself:
// the held file reads the real file beneath the source, with the night's
// ranges over it as they stand now.
Copied DryRunPlatform::copy_into_held(int from, const char* name, int held)
{
    const Done would = target().copy_would_run(name);
    if (!would.ok)
        return {COPY_REFUSED, would.reason};
    const Handle* opened = handle(from);
    Handle* into = handle(held);
    if (opened == nullptr || into == nullptr || into->overlay < 0)
        return {1, {}};
    Overlay& copy = room_->overlays[into->overlay];
    if (copy.real_name[0] != '\0' && !copy.copy)
        return {1, {}};  // not a file the night made
    // The real file the source reads, shared with it: whichever closes
    // last closes it.
    const int source = opened->overlay;
    const int real = opened->real;
    const char* real_name = source >= 0 ? room_->overlays[source].real_name : opened->name;
    long long length = 0;
    long long real_bytes = 0;
    if (source < 0) {
        const Amount found = target().file_length(real);
        length = found.bytes;
        real_bytes = found.bytes;
    } else if (room_->overlays[source].measured || measure(room_->overlays[source], real).ok) {
        length = room_->overlays[source].length;
        real_bytes = room_->overlays[source].real_bytes;
    } else {
        length = -1;
    }
    if (length < 0)
        return {1, {}};
    // Its own ranges, a copy of the source's: the night may write the
    // source in place later on.
    int ranges = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < room_->range_count; ++i) {
        const Range& range = room_->ranges[i];
        if (source >= 0 && range.overlay == source) {
            ++ranges;
            bytes += range.fill < 0 ? static_cast<std::size_t>(range.size) : 0;
        }
    }
    drop_ranges(into->overlay);
    if (!make_room(ranges, bytes))
        return {1, {}};
    const int count = room_->range_count;
    for (int i = 0; i < count; ++i) {
        Range range = room_->ranges[i];
        if (source < 0 || range.overlay != source)
            continue;
        range.overlay = into->overlay;
        if (range.fill < 0) {
            std::memcpy(room_->bytes + room_->bytes_used, room_->bytes + range.at, static_cast<std::size_t>(range.size));
            range.at = room_->bytes_used;
            room_->bytes_used += static_cast<std::size_t>(range.size);
        }
        room_->ranges[room_->range_count++] = range;
    }
    const int earlier = into->real;  // the source of an earlier copy, read only
    into->real = real;
    (void)release_real(earlier);
    copy.copy = true;
    (void)copy_text(copy.real_name, real_name, sizeof copy.real_name);  // it fitted where it came from
    copy.length = length;
    copy.real_bytes = real_bytes;
    return {0, {}};
}

// A name the night gave a file answers with that file: its own, one it
// made, or the real one it renamed there.
Done DryRunPlatform::file_name_identity(const char* name, FileIdentity& identity)
{
    const int kept = overlay_named(name);
    if (kept < 0)
        return target().file_name_identity(name, identity);
    const Overlay& overlay = room_->overlays[kept];
    if (overlay.removed)
        return refused("file_name_identity", name, "No such file or directory", true);
    if (overlay.measured || overlay.copy || overlay.real_name[0] == '\0') {
        identity = overlay.identity;
        return {true, {}};
    }
    return target().file_name_identity(overlay.real_name, identity);
}

Done DryRunPlatform::file_stamp(int file, std::time_t /*seconds*/)
{
    return handle(file) != nullptr ? Done{true, {}} : refused("file_stamp", name_of(file), "Bad file descriptor");
}

// A name the night removed is not there; one it renamed a real file to
// answers for that file.
Done DryRunPlatform::file_modified(const char* name, LocalTime& when)
{
    const int kept = overlay_named(name);
    if (kept >= 0 && room_->overlays[kept].removed)
        return refused("file_modified", name, "No such file or directory", true);
    if (kept >= 0 && room_->overlays[kept].real_name[0] != '\0' && !room_->overlays[kept].copy)
        return target().file_modified(room_->overlays[kept].real_name, when);
    return target().file_modified(name, when);
}

Done DryRunPlatform::file_rename(const char* from, const char* to, RenameMode mode)
{
    const int source = overlay_named(from);
    if (source >= 0 && room_->overlays[source].removed)
        return refused("file_rename", from, "No such file or directory", true);
    if (source < 0) {
        const Named named = target().file_kind(from);
        if (named.kind == NAME_NONE)
            return refused("file_rename", from, "No such file or directory", true);
        if (named.kind == NAME_FIXED)
            return {false, named.reason};
        if (named.kind != NAME_FILE)
            return refused("file_rename", from, "not a regular file");
    }
    const int there = overlay_named(to);
    const bool taken = there >= 0 && !room_->overlays[there].removed;
    if (!taken) {
        const Named named = there < 0 ? target().file_kind(to) : Named{NAME_NONE, {}};
        if (named.kind == NAME_FIXED)
            return {false, named.reason};
        if (named.kind == NAME_DIRECTORY)
            return refused("file_rename", to, "Is a directory");
        if (mode == RENAME_NEVER_REPLACING && named.kind != NAME_NONE && !same_ignoring_ascii_case(from, to))
            return refused("file_rename", to, "File exists");
    } else if (mode == RENAME_NEVER_REPLACING && !same_ignoring_ascii_case(from, to)) {
        return refused("file_rename", to, "File exists");
    }
    const Done writable = target().directory_writable();
    if (!writable.ok)
        return writable;
    if (same_ignoring_ascii_case(from, to))
        return {true, {}};  // one file under one name, as before
    if (std::strlen(from) >= NAME_CAPACITY || std::strlen(to) >= NAME_CAPACITY)
        return refused("file_rename", from, "File name too long");
    if (free_overlays() < (source < 0 ? 2 : 1))
        return refused("file_rename", from, NO_ROOM);
    if (source < 0) {
        // A real file under another name: read from where it really is.
        if (there >= 0)
            forget(there);
        const int moved = new_overlay(to);
        (void)copy_text(room_->overlays[moved].real_name, from, sizeof room_->overlays[moved].real_name);  // fits: measured above
    } else {
        give_name(source, to);
    }
    const int gone = new_overlay(from);
    room_->overlays[gone].removed = true;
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
        return {LOCK_FAILED, refusal("file_lock_test", name_of(file), "Bad file descriptor")};
    if (open->real == NO_FILE || (open->overlay >= 0 && room_->overlays[open->overlay].copy))
        return {LOCK_TAKEN, {}};  // a file of the night's own: no one else has it
    return target().file_lock_test(open->real, offset, length, kind);
}

Done DryRunPlatform::file_unlock_range(int file, long long offset, long long length, LockKind kind)
{
    (void)file;
    (void)offset;
    (void)length;
    (void)kind;
    return {true, {}};  // it took none
}

Done DryRunPlatform::file_remove(const char* name)
{
    const int kept = overlay_named(name);
    if (kept >= 0 && room_->overlays[kept].removed)
        return refused("file_remove", name, "No such file or directory", true);
    const Named named = kept < 0 ? target().file_kind(name) : Named{NAME_FILE, {}};
    if (named.kind == NAME_NONE)
        return refused("file_remove", name, "No such file or directory", true);
    if (named.kind == NAME_FIXED)
        return {false, named.reason};
    const Done writable = target().directory_writable();
    if (!writable.ok)
        return writable;
    const int gone = kept >= 0 ? kept : new_overlay(name);
    if (gone < 0)
        return refused("file_remove", name, NO_ROOM);
    room_->overlays[gone].removed = true;
    return {true, {}};
}

Named DryRunPlatform::file_kind(const char* name)
{
    const int kept = overlay_named(name);
    if (kept >= 0)
        return {room_->overlays[kept].removed ? NAME_NONE : NAME_FILE, {}};
    return target().file_kind(name);
}

