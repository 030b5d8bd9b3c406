// A platform for tests: files in memory, a fixed clock, a captured screen,
// a recorded sequence of calls, and the k-th file operation made to fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "synthetic_users.h"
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

inline Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::int16_t level_at(const Bytes& file, int record)
{
    const auto offset = static_cast<std::size_t>(record) * USER_RECORD_SIZE + SECLVL_OFFSET;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(file[offset] | (file[offset + 1] << 8)));
}

struct TestPlatform : Platform {
    // The world as the test sets it up.
    std::map<std::string, Bytes> files;
    std::set<std::pair<std::string, FileMode>> refused_opens;
    ConsoleInfo console{false, 80, 25};
    bool shell_available = true;
    std::time_t seconds = 0;
    std::vector<LocalTime> local_readings = std::vector<LocalTime>(1, LocalTime{2000, 3, 5, 9, 5, 7});
    int fail_operation = 0;  // the k-th file operation fails (1 = the first); 0 = none
    int snapshot_operation = 0;  // the files as they stand when the k-th operation starts: a kill there
    // Another program at work on the files: called at every open, before it.
    std::function<void(TestPlatform&, const std::string& name, FileMode mode)> on_open;

    // What the night did. durable holds each file as its last successful
    // sync left it: what a crash right after the night would keep.
    std::map<std::string, Bytes> durable;
    std::map<std::string, Bytes> snapshot;
    std::string snapshot_call;
    std::string screen;
    std::vector<std::string> calls;
    int file_operations = 0;
    int failed_operations = 0;
    std::string failed_call;

    struct OpenFile {
        std::string name;
        FileMode mode;
        std::size_t position = 0;
        bool open = true;
    };
    std::vector<OpenFile> handles;

    ConsoleInfo console_info() override { return console; }

    void console_output(const char* bytes, std::size_t size) override
    {
        screen.append(bytes, size);
        if (!calls.empty() && calls.back().rfind("text ", 0) == 0)
            calls.back().append(bytes, size);
        else
            calls.push_back("text " + std::string(bytes, size));
    }

    void console_clear() override { calls.emplace_back("clear"); }
    void console_set_color(int index) override { calls.push_back("color " + std::to_string(index)); }
    void console_restore_color() override { calls.emplace_back("color normal"); }

    bool copy_command(const char* from, const char* to, char* line, std::size_t capacity) override
    {
        const std::string text = std::string("copy ") + from + " " + to;
        if (text.size() >= capacity)
            return false;
        std::memcpy(line, text.c_str(), text.size() + 1);
        return true;
    }

    // The copy counts as a file operation. Like a real one, it copies over an
    // existing file, and one that fails leaves half of the copy behind.
    int run_shell_command(const char* line) override
    {
        const bool failing = fails(std::string("shell ") + line);
        if (!shell_available)
            return -1;
        const std::string command(line);
        const std::size_t space = command.find(' ', 5);
        if (command.rfind("copy ", 0) != 0 || space == std::string::npos)
            return 1;
        const std::string from = command.substr(5, space - 5);
        const std::string to = command.substr(space + 1);
        if (files.count(from) == 0 || files.count(to) == 0)
            return 1;
        const Bytes& source = files[from];
        files[to] = failing ? Bytes(source.begin(), source.begin() + static_cast<long>(source.size() / 2)) : source;
        return failing ? 1 : 0;
    }

    std::time_t clock_seconds() override
    {
        calls.emplace_back("clock seconds");
        return seconds;
    }

    LocalTime clock_local() override
    {
        calls.emplace_back("clock local");
        const LocalTime reading = local_readings.front();
        if (local_readings.size() > 1)
            local_readings.erase(local_readings.begin());
        return reading;
    }

    // Counts the operation and says whether it is the one to fail.
    bool fails(const std::string& what)
    {
        ++file_operations;
        calls.push_back(what);
        if (file_operations == snapshot_operation) {
            snapshot = files;
            snapshot_call = what;
        }
        if (file_operations != fail_operation)
            return false;
        ++failed_operations;
        failed_call = what;
        calls.back() += " FAILED";
        return true;
    }

    OpenFile* handle(int file)
    {
        if (file < 0 || static_cast<std::size_t>(file) >= handles.size() || !handles[static_cast<std::size_t>(file)].open)
            return nullptr;
        return &handles[static_cast<std::size_t>(file)];
    }

    int file_open(const char* name, FileMode mode) override
    {
        static const char* const MODE_NAMES[] = {"read", "update", "append", "rewrite"};
        if (on_open)
            on_open(*this, name, mode);
        if (fails(std::string("open ") + name + " " + MODE_NAMES[mode]))
            return NO_FILE;
        if (refused_opens.count({name, mode}) != 0)
            return NO_FILE;
        if (files.count(name) == 0) {
            if (mode != FILE_APPEND && mode != FILE_REWRITE)
                return NO_FILE;
            files[name];
        }
        if (mode == FILE_REWRITE)
            files[name].clear();
        handles.push_back(OpenFile{name, mode});
        return static_cast<int>(handles.size() - 1);
    }

    long long file_read(int file, void* buffer, std::size_t size) override
    {
        OpenFile* f = handle(file);
        if (fails("read") || f == nullptr)
            return -1;
        const Bytes& data = files[f->name];
        const std::size_t got = f->position >= data.size() ? 0 : std::min(size, data.size() - f->position);
        if (got > 0)
            std::memcpy(buffer, data.data() + f->position, got);
        f->position += got;
        return static_cast<long long>(got);
    }

    long long file_read_at(int file, long long offset, void* buffer, std::size_t size) override
    {
        OpenFile* f = handle(file);
        if (fails("read at " + std::to_string(offset)) || f == nullptr || offset < 0)
            return -1;
        const Bytes& data = files[f->name];
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t got = at >= data.size() ? 0 : std::min(size, data.size() - at);
        if (got > 0)
            std::memcpy(buffer, data.data() + at, got);
        return static_cast<long long>(got);
    }

    bool file_write(int file, const void* data, std::size_t size) override
    {
        OpenFile* f = handle(file);
        const bool failing = fails("write");
        if (f == nullptr || f->mode == FILE_READ)
            return false;
        Bytes& content = files[f->name];
        if (f->mode == FILE_APPEND)
            f->position = content.size();
        // A failing write is a torn one: half of it lands.
        const std::size_t landing = failing ? size / 2 : size;
        if (content.size() < f->position + landing)
            content.resize(f->position + landing);
        if (landing > 0)
            std::memcpy(content.data() + f->position, data, landing);
        f->position += landing;
        return !failing;
    }

    bool file_write_at(int file, long long offset, const void* data, std::size_t size) override
    {
        OpenFile* f = handle(file);
        const bool failing = fails("write at " + std::to_string(offset));
        if (f == nullptr || f->mode == FILE_READ || offset < 0)
            return false;
        Bytes& content = files[f->name];
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t landing = failing ? size / 2 : size;  // torn, as above
        if (content.size() < at + landing)
            content.resize(at + landing);
        if (landing > 0)
            std::memcpy(content.data() + at, data, landing);
        return !failing;
    }

    long long file_length(int file) override
    {
        OpenFile* f = handle(file);
        if (fails("length") || f == nullptr)
            return -1;
        return static_cast<long long>(files[f->name].size());
    }

    bool file_truncate(int file, long long length) override
    {
        OpenFile* f = handle(file);
        if (fails("truncate") || f == nullptr || f->mode == FILE_READ || length < 0)
            return false;
        files[f->name].resize(static_cast<std::size_t>(length));
        return true;
    }

    bool file_sync(int file) override
    {
        OpenFile* f = handle(file);
        if (fails("sync") || f == nullptr)
            return false;
        durable[f->name] = files[f->name];
        return true;
    }

    bool file_close(int file) override
    {
        OpenFile* f = handle(file);
        const bool failing = fails("close");
        if (f == nullptr)
            return false;
        f->open = false;  // gone even when the close reports a failure
        return !failing;
    }

    bool file_create_temp(const char* prefix, char* name, std::size_t capacity) override
    {
        const std::string made = std::string(prefix) + ".tmp";
        if (fails("create " + made) || made.size() >= capacity || files.count(made) != 0)
            return false;
        files[made];
        std::memcpy(name, made.c_str(), made.size() + 1);
        return true;
    }

    bool file_replace(const char* from, const char* to) override
    {
        if (fails(std::string("replace ") + from + " " + to) || files.count(from) == 0)
            return false;
        files[to] = files[from];
        files.erase(from);
        if (durable.count(from) != 0) {
            durable[to] = durable[from];
            durable.erase(from);
        }
        return true;
    }

    bool file_remove(const char* name) override
    {
        if (fails(std::string("remove ") + name))
            return false;
        return files.erase(name) == 1;
    }

    int open_handles() const
    {
        return static_cast<int>(std::count_if(handles.begin(), handles.end(), [](const OpenFile& f) { return f.open; }));
    }
};
