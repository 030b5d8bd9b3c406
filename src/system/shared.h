// What the POSIX and the Windows platform have in common, as plain
// functions: each system's class calls them.
#pragma once

#include <cstddef>

#include "platform/names.h"
#include "platform/platform.h"

// The names the night's open files were opened by, for the reasons their
// calls fail with: the few open at a time, whatever their numbers (a
// parent may leave many descriptors open). remember_open_name with an
// empty name forgets the file; open_name_of gives "" for one not known.
struct OpenNames {
    static constexpr int MOST = 16;
    struct Entry {
        bool used;
        int file;
        char name[sizeof FailureReason{}.name];
    };
    Entry entries[MOST];
};
void remember_open_name(OpenNames& names, int file, const char* name);
const char* open_name_of(const OpenNames& names, int file);


// Finds a file of the current directory by name, ignoring ASCII letter case:
// the exact spelling when it exists, else the first case variant in byte
// order, else the name as given (the spelling a new file gets). False when
// the exact spelling is missing and the directory cannot be listed, or when
// the name does not fit in found. Each system's files.cpp has its own.
bool find_file_name(const char* name, char* found, std::size_t capacity);

// Copies name into found; false when it does not fit.
bool copy_name(const char* name, char* found, std::size_t capacity);

// How a name is spelt in the directory, as file_spelling gives it: as
// find_file_name finds it, else the name itself.
void spell_as_found(const char* name, char* found, std::size_t capacity);

// NO_COLOR (https://no-color.org) set and not empty, or a terminal that says
// it is dumb: the plain text of a pipe, without any escape sequence.
bool plain_text_requested();

// The names of the files file_create_temp makes: a pattern in which each ?
// stands for one ASCII letter or digit, and every other character for
// itself. temp_name_count says how many names file_create_temp tries (all
// of them, up to TEMP_NAME_TRIES); temp_name gives the one numbered number
// (any number: it counts round), in digits and lower-case letters, false
// when it does not fit (is_temp_name, names.h, tells the names apart).
constexpr unsigned long long TEMP_NAME_TRIES = 100000;
unsigned long long temp_name_count(const char* pattern);
bool temp_name(const char* pattern, unsigned long long number, char* name, std::size_t capacity);
