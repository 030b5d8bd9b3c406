// The operating system's platform: the real terminal, command interpreter,
// clock and files. One implementation per system family lives beside this
// header; the build picks the one for its target.
#pragma once

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

class SystemPlatform final : public Platform {
public:
    SystemPlatform();
    ~SystemPlatform() override;
    SystemPlatform(const SystemPlatform&) = delete;
    SystemPlatform& operator=(const SystemPlatform&) = delete;

    ConsoleInfo console_info() override;
    void console_output(const char* bytes, std::size_t size) override;
    void console_clear() override;
    void console_set_color(int index) override;
    void console_restore_color() override;

    bool copy_command(const char* from, const char* to, char* line, std::size_t capacity) override;
    int run_shell_command(const char* line) override;

    std::time_t clock_seconds() override;
    LocalTime clock_local() override;

    int file_open(const char* name, FileMode mode) override;
    long long file_read(int file, void* buffer, std::size_t size) override;
    long long file_read_at(int file, long long offset, void* buffer, std::size_t size) override;
    bool file_write(int file, const void* data, std::size_t size) override;
    bool file_write_at(int file, long long offset, const void* data, std::size_t size) override;
    long long file_length(int file) override;
    bool file_truncate(int file, long long length) override;
    bool file_sync(int file) override;
    bool file_close(int file) override;
    bool file_create_temp(const char* prefix, char* name, std::size_t capacity) override;
    bool file_replace(const char* from, const char* to) override;
    bool file_remove(const char* name) override;

private:
    bool stdout_is_terminal_ = false;
    unsigned short original_attributes_ = 0x07;  // a console's own colours, where it has them
};

// Finds a file of the current directory by name, ignoring ASCII letter case:
// the exact spelling when it exists, else the first case variant in byte
// order, else the name as given (the spelling a new file gets). False when
// the exact spelling is missing and the directory cannot be listed, or when
// the name does not fit in found.
bool find_file_name(const char* name, char* found, std::size_t capacity);

// NO_COLOR (https://no-color.org) set and not empty, or a terminal that says
// it is dumb: the plain text of a pipe, without any escape sequence.
inline bool plain_text_requested()
{
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (no_color != nullptr && no_color[0] != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0);
}
