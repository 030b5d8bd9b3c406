// What the tests of whole nights over the fake platform share: the screen's
// fixed texts, a night run with its arguments, clock seconds whose draw is
// known, every way a night ends, and the journal of a killed night.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "run/run.h"
#include "test_platform.h"

inline const std::string BANNER =
    "\n"
    "*******************************************************************************\n"
    "*                           Quillmoor Version 1.0                             *\n"
    "*         A prize draw among the users of this board, held every night        *\n"
    "*******************************************************************************\n";

inline const std::string USAGE_END =
    "\nUSAGE: PRANDEL OLDSECLVL NEWSECLVL\nRefer to the Documentation for proper usage.\nTry 'prandel --help'.\n";
inline const std::string UNDO_USAGE_END =
    "\nUSAGE: PRANDEL --undo [--force] [--dry-run]\nRefer to the Documentation for proper usage.\nTry 'prandel --help'.\n";

inline int run(TestPlatform& platform, std::vector<const char*> args)
{
    args.insert(args.begin(), "prandel");
    return run_night(std::span<const char* const>(args.data(), args.size()), platform);
}

// A clock second whose low 16 bits are the seed: 1'638'400'000 is 25000
// times 65536. The generator's first value for a seed s is bits 16 to 30 of
// s * 214013 + 2531011: 38 for seed 0, 54 for 5, 58 for 6, 77 for 12.
constexpr std::time_t seeded(int seed)
{
    return 1'638'400'000 + seed;
}
constexpr std::time_t LUCKY_3_OF_5 = seeded(12);  // 77 % 5 + 1
constexpr std::time_t LUCKY_5_OF_5 = seeded(5);   // 54 % 5 + 1
constexpr std::time_t LUCKY_2_OF_3 = seeded(6);   // 58 % 3 + 1

inline bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct End {
    const char* name;
    std::vector<const char*> args;
    void (*setup)(TestPlatform&);
    int status;
    const char* last_text;
    bool users_changed;
};

// Every way a night on the fake platform ends, each with its status and the
// last text on the screen.
inline std::vector<End> every_end()
{
    return {
        {"no argument", {}, [](TestPlatform&) {}, EXIT_USAGE, "Try 'prandel --help'.\n", false},
        {"user file missing", {"10", "20"}, [](TestPlatform& p) { p.files.erase("users.bbs"); }, EXIT_STOPPED,
         "\nMaking Backup of USERS.BBS ...\nCan't open file users.bbs for reading.\n"
         "users.bbs in /srv/bbs: No such file or directory\n",
         false},
        {"user file read fails", {"10", "20"}, [](TestPlatform& p) { p.faults = {{CALL_READ_AT}}; }, EXIT_STOPPED,
         "\nError reading USERS.BBS file.\nusers.bbs: Input/output error\n", false},
        {"backup fails", {"10", "20"}, [](TestPlatform& p) { p.faults = {{CALL_CREATE_TEMP}}; },
         EXIT_STOPPED,
         "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\n"
         "changed.\n/srv/bbs: Input/output error\n",
         false},
        {"no interpreter", {"10", "20"}, [](TestPlatform& p) { p.shell_available = false; }, EXIT_STOPPED,
         "users.bbs: the command interpreter could not be started\n", false},
        {"a full disk", {"10", "20"},
         [](TestPlatform& p) {
             p.faults = {{CALL_SHELL}};
             p.free_bytes = 100;
         },
         EXIT_STOPPED,
         "\nCould not back users.bbs up to users.bak: the night stopped and nothing was\n"
         "changed.\n/srv/bbs: the disk is full: there is no room for the copy\n",
         false},
        {"a directory whose path leaves no room for the night's names", {"10", "20"},
         [](TestPlatform& p) { p.name_room = 10; }, EXIT_STOPPED,
         "\nThis directory's path is too long for the night's files: the night stopped and\ntouched nothing.\n"
         "/srv/bbs: 260 characters, where the system takes at most 247\n",
         false},
        {"another night running", {"10", "20"}, [](TestPlatform& p) { p.lock = LOCK_BUSY; }, EXIT_STOPPED,
         "\nAnother night of prandel is running in this directory: this one stopped and\ntouched nothing.\n",
         false},
        {"the user file under two spellings", {"10", "20"}, [](TestPlatform& p) { p.spelt_twice = "users.bbs"; },
         EXIT_STOPPED,
         "\nusers.bbs is here under more than one spelling of its letters: the night cannot\n"
         "tell which one is meant, and stopped without touching anything. Remove or\n"
         "rename the one that is not the BBS's.\n",
         false},
        {"log cannot be opened", {"10", "20"}, [](TestPlatform& p) { p.refused_opens.insert({"veskaro.log", FILE_APPEND}); },
         EXIT_STOPPED, "\nError openning VESKARO.LOG file for writing.\n\nveskaro.log: Permission denied\n", false},
        {"user file cannot be reopened", {"10", "20"},
         [](TestPlatform& p) { p.refused_opens.insert({"users.bbs", FILE_UPDATE}); }, EXIT_STOPPED,
         "Checking to see if we have a winner today.\n"
         "\nCan't open file USERS.BBS for writing\nusers.bbs: Permission denied\n",
         false},
        {"completed", {"10", "20"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "Checking to see if we have a winner today.\n"
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "To undo this night, run prandel --undo here.\n",
         true},
        {"no winner", {"10", "20"}, [](TestPlatform& p) { p.seconds = LUCKY_5_OF_5; }, EXIT_COMPLETED,
         "Checking to see if we have a winner today.\n"
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 No winner today. Lucky # was 5.\n"
         "To undo this night, run prandel --undo here.\n",
         true},
        {"third argument ignored", {"10", "20", "30"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "To undo this night, run prandel --undo here.\n", true},
        {"options end at a lone --", {"--", "10", "20", "--dry-run"}, [](TestPlatform&) {}, EXIT_COMPLETED,
         "\nWriting Updated USERS.BBS file to disk.\n03/05/00 09:05:07 User # 3 was the winner today.\n"
         "To undo this night, run prandel --undo here.\n", true},
    };
}


// The journal a night left when it was killed between its two level
// writes on synthetic_users(5, 10, {{1, 20}}): user 1 back to 10 already,
// user 4 not yet raised to 20 (or raised: the put-back is the same).
inline Bytes journal_of_a_killed_night(TestPlatform& platform)
{
    return journal_for_night(platform, "old\r\n", 0, "03/04/00 09:05:07 User # 4 was the winner today.\r\n",
                             {{1, 20, 10}, {4, 10, 20}}, "03/04/00 09:05:07 10 20");
}
