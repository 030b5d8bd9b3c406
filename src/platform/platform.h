// What a night needs from the world: the console, the command interpreter,
// the clock and the files of the current directory. The run takes a Platform
// as a parameter, so a test can hand it a fake one; the real binary hands it
// the operating system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct LocalTime {
    int year = 0;    // full calendar year, e.g. 2000
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 60
};

struct ConsoleInfo {
    bool is_terminal = false;  // false for a pipe, a file, a cron log
    int columns = 80;
    int rows = 25;
    // The terminal itself moves to the next row right after a character in
    // its last column (the Windows console does; ANSI terminals wait for the
    // next character).
    bool wraps_at_once = false;
};

enum FileMode {
    FILE_READ,    // read only; the file must exist
    FILE_UPDATE,  // read and write from byte 0; never created, never truncated
    FILE_APPEND,  // read and write, every write at the end; created when missing
    FILE_REWRITE,  // write only; created when missing, emptied when there
};

constexpr int NO_FILE = -1;
constexpr std::size_t COMMAND_LINE_CAPACITY = 512;

struct Platform {
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform() = default;

    // Console. Text arrives already laid out by the console module; on a
    // terminal it may hold the colour and glyph sequences the console chose.
    virtual ConsoleInfo console_info() = 0;
    virtual void console_output(const char* bytes, std::size_t size) = 0;
    virtual void console_clear() = 0;
    virtual void console_set_color(int index) = 0;
    virtual void console_restore_color() = 0;

    // Command interpreter. copy_command forms the platform's own command line
    // that copies one file of the current directory over another, existing
    // one; false, and no line, when the source is there but is not a regular
    // file, a name cannot be found, or the line does not fit.
    // run_shell_command gives the interpreter's exit status, or -1 when no
    // interpreter could be started; the interpreter's standard input is empty.
    virtual bool copy_command(const char* from, const char* to, char* line, std::size_t capacity) = 0;
    virtual int run_shell_command(const char* line) = 0;

    // Clock: seconds since 1970, and the local date and time of day.
    virtual std::time_t clock_seconds() = 0;
    virtual LocalTime clock_local() = 0;

    // Files of the current directory, named as the program names them; the
    // platform finds them the way its file system expects (ignoring letter
    // case where the program came from; never a guessed spelling when the
    // directory cannot be listed). Only a regular file opens, and an open
    // never waits. Every call reports its failure.
    virtual int file_open(const char* name, FileMode mode) = 0;       // handle, or NO_FILE
    virtual long long file_read(int file, void* buffer, std::size_t size) = 0;  // bytes read (fewer only at the end), -1 on failure
    virtual long long file_read_at(int file, long long offset, void* buffer, std::size_t size) = 0;  // the same, from offset
    virtual bool file_write(int file, const void* data, std::size_t size) = 0;  // all of it, or false
    virtual bool file_write_at(int file, long long offset, const void* data, std::size_t size) = 0;  // one positioned write
    virtual long long file_length(int file) = 0;                        // -1 on failure
    virtual bool file_truncate(int file, long long length) = 0;
    virtual bool file_sync(int file) = 0;
    virtual bool file_close(int file) = 0;

    // Whole files by name. file_create_temp makes a new, empty file whose
    // name starts with prefix and is free in the directory, and gives that
    // name. file_replace renames from over to in one step, to replacing a
    // file of that name (read-only or a link: the entry itself, never what it
    // points to); false, changing nothing, when to is a directory.
    virtual bool file_create_temp(const char* prefix, char* name, std::size_t capacity) = 0;
    virtual bool file_replace(const char* from, const char* to) = 0;
    virtual bool file_remove(const char* name) = 0;
};
