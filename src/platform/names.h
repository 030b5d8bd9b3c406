// How the night compares names, on every system and in the dry run.
#pragma once

constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two names are one to a directory that ignores ASCII letter case.
constexpr bool same_ignoring_ascii_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    }
    return *a == *b;
}

// Whether name is one that the pattern of a temporary file stands for (as
// file_create_temp names them): each ? of it one ASCII letter or digit, of
// either case, and every other character itself.
constexpr bool is_temp_name(const char* name, const char* pattern)
{
    for (; *name != '\0' && *pattern != '\0'; ++name, ++pattern) {
        const char c = ascii_lower(*name);
        if (*pattern == '?' ? !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) : *name != *pattern)
            return false;
    }
    return *name == '\0' && *pattern == '\0';
}
