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


// The spellings of the night's names in one listing of the directory, as
// file_look_over counts them on every system: a name is spelt two ways
// when two entries are it but for ASCII letter case, as a directory that
// tells letter case apart allows (POSIX's, and Windows' case-sensitive
// ones). Starts as NO_SPELLINGS.
struct SpellingTally {
    static constexpr int MOST = 16;
    int spellings[MOST];
    int twice;  // the first of the names spelt two ways, or -1
};
constexpr SpellingTally NO_SPELLINGS = {{}, -1};

// Counts one entry of the listing against the first MOST names: the index
// of the name it spells, or -1.
int tally_spelling(SpellingTally& tally, const char* entry, const char* const names[], int count);

// What file_look_over answers: true when no name is spelt two ways, else
// false with clash the first that is.
bool no_clash(const SpellingTally& tally, const char* const names[], char* clash, std::size_t capacity);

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
// when it does not fit; is_temp_name tells whether name is one the pattern
// stands for, letters of either case in the place of a ?.
constexpr unsigned long long TEMP_NAME_TRIES = 100000;
unsigned long long temp_name_count(const char* pattern);
bool temp_name(const char* pattern, unsigned long long number, char* name, std::size_t capacity);
bool is_temp_name(const char* name, const char* pattern);
