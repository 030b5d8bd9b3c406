// What the POSIX and the Windows platform have in common.
#include "system/shared.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

bool copy_name(const char* name, char* found, std::size_t capacity)
{
    const std::size_t length = std::strlen(name);
    if (length >= capacity)
        return false;
    std::memcpy(found, name, length + 1);
    return true;
}

void spell_as_found(const char* name, char* found, std::size_t capacity)
{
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

void remember_open_name(OpenNames& names, int file, const char* name)
{
    OpenNames::Entry* free = nullptr;
    for (OpenNames::Entry& entry : names.entries) {
        if (entry.used && entry.file == file)
            entry.used = false;
        if (!entry.used && free == nullptr)
            free = &entry;
    }
    if (name[0] == '\0' || free == nullptr)
        return;  // forgotten, or more open than a night keeps: its failures name no file
    free->used = true;
    free->file = file;
    set_reason_field(free->name, name);
}

const char* open_name_of(const OpenNames& names, int file)
{
    const OpenNames::Entry* const end = std::end(names.entries);
    const OpenNames::Entry* found = std::find_if(std::begin(names.entries), end, [file](const OpenNames::Entry& entry) {
        return entry.used && entry.file == file;
    });
    return found != end ? found->name : "";
}

namespace {

constexpr char TEMP_CHARACTERS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr unsigned long long TEMP_BASE = sizeof TEMP_CHARACTERS - 1;

}  // namespace

unsigned long long temp_name_count(const char* pattern)
{
    unsigned long long count = 1;
    for (const char* p = pattern; *p != '\0' && count < TEMP_NAME_TRIES; ++p) {
        if (*p == '?')
            count *= TEMP_BASE;
    }
    return count < TEMP_NAME_TRIES ? count : TEMP_NAME_TRIES;
}

bool temp_name(const char* pattern, unsigned long long number, char* name, std::size_t capacity)
{
    if (!copy_name(pattern, name, capacity))
        return false;
    for (std::size_t i = std::strlen(name); i > 0; --i) {
        if (name[i - 1] != '?')
            continue;
        name[i - 1] = TEMP_CHARACTERS[number % TEMP_BASE];
        number /= TEMP_BASE;
    }
    return true;
}

