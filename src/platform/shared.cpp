// What the POSIX and the Windows platform have in common.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/system_platform.h"

bool copy_name(const char* name, char* found, std::size_t capacity)
{
    const std::size_t length = std::strlen(name);
    if (length >= capacity)
        return false;
    std::memcpy(found, name, length + 1);
    return true;
}

bool plain_text_requested()
{
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (no_color != nullptr && no_color[0] != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0);
}

std::time_t SystemPlatform::clock_seconds()
{
    return std::time(nullptr);
}

int SystemPlatform::run_shell_command(const char* line, int hand_down)
{
    // What the interpreter writes must not move the program's text position.
    if (stdout_is_terminal_)
        save_cursor();
    const int status = run_interpreter(line, hand_down);
    if (stdout_is_terminal_)
        restore_cursor();
    return status;
}

void SystemPlatform::file_spelling(const char* name, char* found, std::size_t capacity)
{
    if (capacity > 0)
        found[0] = '\0';
    if (!find_file_name(name, found, capacity))
        (void)copy_name(name, found, capacity);  // nothing better to call it
}

// The program's own words, where the system has none for a refusal.
void SystemPlatform::remember_failure(const char* text, bool missing)
{
    last_error_ = 0;
    last_error_missing_ = missing;
    last_error_text_ = text;
}
