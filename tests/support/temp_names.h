// The names of the night's own passing files, as the tests look for them:
// the held copy (a pattern, each ? a letter or digit) and the parked
// oldest generation.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

#include "userfile/backup.h"

// Whether name is one that pattern stands for, as the platforms match it.
inline bool is_temp_name(const std::string& name, const std::string& pattern)
{
    if (name.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool letter_or_digit = std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        if (pattern[i] == '?' ? !letter_or_digit : name[i] != pattern[i])
            return false;
    }
    return true;
}

inline bool is_held_copy(const std::string& name)
{
    return is_temp_name(name, BACKUP_COPY_PATTERN);
}

// The copy, or the oldest generation on its way out.
inline bool is_passing_backup(const std::string& name)
{
    return is_held_copy(name) || name == BACKUP_LEAVING_NAME;
}
