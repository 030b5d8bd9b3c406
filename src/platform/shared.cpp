// What the POSIX and the Windows platform have in common.
#include "platform/shared.h"

#include <cstdlib>
#include <cstring>

bool copy_name(const char* name, char* found, std::size_t capacity)
{
    const std::size_t length = std::strlen(name);
    // The final NUL needs room too: a name of 12 characters takes a capacity of 13.
    if (length >= capacity)
        return false;
    std::memcpy(found, name, length + 1);
    return true;
}

void spell_as_found(const char* name, char* found, std::size_t capacity)
{
    // Emptied first, so that found is a string even when neither way below fits the name.
    if (capacity > 0)
        found[0] = '\0';
    if (!find_file_name(name, found, capacity))
        (void)copy_name(name, found, capacity);  // nothing better to call it
}

bool plain_text_requested()
{
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (no_color != nullptr && no_color[0] != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0);
}
