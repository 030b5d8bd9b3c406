// The platform of a dry run: the night itself, over the real platform, with
// every write, create, remove, rename, sync and lock answered as the system
// would answer it, and none of them done. What the night would change is
// kept beside the real files as an overlay, never as a copy of one: for a
// real file its length, what a truncate cut from it and the ranges written
// over it, laid over its reads; for a file the night makes, the bytes
// written to it (the journal); for the held copy of USERS.BBS, the real
// file it copies, read where it is, with the ranges the night had written
// over that taken along. Every other call reaches the system through the
// wrapper: the console, the clock, the reads of what the night leaves as it
// is, and the change of user (root looks through the owner's eyes, as a
// night does).
#pragma once

#include <cstddef>

#include "platform/platform_wrapper.h"

// What a dry run can keep. A night works on a handful of files and has a
// few open at once; it writes at most 800 levels of two bytes, for the
// put-back of a killed night and for itself, over the same 800 records,
// and the held copy takes those of the put-back along; then one log line,
// and the journal, whose text is at most 270 KB. A change past these is
// refused as a full disk would refuse it.
constexpr int DRY_RUN_FILES = 32;
constexpr int DRY_RUN_HANDLES = 16;
constexpr int DRY_RUN_RANGES = 3 * 800 + 64;
constexpr std::size_t DRY_RUN_BYTES = std::size_t{288} * 1024;

// Where a dry run keeps what the night would change: plain data, zero
// when free, so that it needs no constructor; 400 KB, which the run keeps
// beside the night's table rather than on the stack. Held by the dry run
// made over it last: one made over it before then refuses every file.
// Untouched but for what a dry run writes into it; only the dry run's
// platform reads or writes it.
struct DryRunRoom {
    // A file as the night would leave it: one it made, or a real one from
    // the night's first change to it on (or one it renamed).
    struct Overlay {
        bool in_use;
        bool removed;   // the night would have removed it, or a real file of the name
        bool measured;  // length and identity taken from the real file beneath
        bool copy;      // the held copy: the night's own file, read from the real file it copies
        char name[NAME_CAPACITY];       // as the night names it; empty once another took the name
        char real_name[NAME_CAPACITY];  // the real file beneath; empty for one the night made and wrote
        FileIdentity identity;
        long long length;      // as the night would leave it
        long long real_bytes;  // how much of the real file still shows: its length, less what a truncate cut
    };
    // Bytes the night wrote over a file. An overlay's ranges never overlap.
    struct Range {
        int overlay;  // -1: dropped
        int fill;     // the one byte it holds throughout (Ctrl-Zs), or -1: its bytes are at bytes[at]
        long long offset;
        long long size;
        std::size_t at;
    };
    struct Handle {
        bool open;
        bool appends;
        int real;                  // the system's, of the real file beneath, or NO_FILE
        int overlay;               // from the night's first change through it, or its open of an overlay; or -1
        long long position;        // of reads and writes through the overlay
        char name[NAME_CAPACITY];  // of the real file, as it was opened
    };

    // Only the first range_count ranges and bytes_used bytes are ever read.
    unsigned long long generation;  // of the dry run that holds it
    Overlay overlays[DRY_RUN_FILES];
    Handle handles[DRY_RUN_HANDLES];
    int range_count;
    Range ranges[DRY_RUN_RANGES];
    std::size_t bytes_used;
    unsigned char bytes[DRY_RUN_BYTES];
    unsigned long long made;  // files made so far, for their identities
};

class DryRunPlatform final : public PlatformWrapper {
public:
    DryRunPlatform(Platform& real, DryRunRoom& room);

    Copied copy_into_held(int from, const char* name, int held) override;
    Locked lock_night() override { return target().lock_night_test(); }  // takes none: a dry run never keeps a night out
    Locked lock_night_test() override { return target().lock_night_test(); }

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
    Opened file_create_temp(const char* pattern, char* name, std::size_t capacity) override;
    Done file_names_open(const char* name, int file) override;
    Done file_name_identity(const char* name, FileIdentity& identity) override;
    Done file_stamp(int file, std::time_t seconds) override;
    Done file_modified(const char* name, LocalTime& when) override;
    Done file_remove(const char* name) override;
    Done file_rename(const char* from, const char* to, RenameMode mode) override;
    // Takes none: asks whether the night's would be refused.
    Locked file_lock_range(int file, long long offset, long long length, LockKind kind) override;
    Locked file_lock_test(int file, long long offset, long long length, LockKind kind) override;
    Done file_unlock_range(int file, long long offset, long long length, LockKind kind) override;
    Done file_sync_directory() override { return {true, {}}; }
    Named file_kind(const char* name) override;

private:
    using Overlay = DryRunRoom::Overlay;
    using Range = DryRunRoom::Range;
    using Handle = DryRunRoom::Handle;

    int overlay_named(const char* name) const;
    Handle* handle(int file);
    // The name a handle was opened by, or its file's as the night named it.
    const char* name_of(const Handle& open) const;
    const char* name_of(int file);
    int free_handle() const;
    Done release_real(int real);
    Opened new_handle(const char* name, int real, int overlay, bool appends);
    int new_overlay(const char* name);
    int make_file(const char* name);
    void forget(int overlay);
    void give_name(int overlay, const char* name);
    int free_overlays() const;
    Done measure(Overlay& overlay, int real);
    Done attach(Handle& open);
    Opened open_real(const char* name, FileMode mode);
    Done may_make(const char* name);

    void drop_ranges(int overlay);
    bool make_room(int ranges, std::size_t bytes);
    void clip(int overlay, long long from, long long to);
    Done write_over(int overlay, long long offset, const unsigned char* data, std::size_t size);
    Amount read_over(const Handle& open, long long offset, void* buffer, std::size_t size);

    bool holds_room() const;
    DryRunRoom* room_;
    unsigned long long generation_;
};
