// What differs by the system the program is built for, where the night's
// own code has to say it.
#pragma once

#ifdef _WIN32
// Windows cannot lock a directory that others work in: the lock is a file of it.
constexpr char NIGHT_LOCK_NAME[] = "prandel.lck";
// The zip ships no manual page; its README is written for a Windows sysop.
constexpr char DOCUMENTATION_LINE[] = "See README.txt in the zip that prandel.exe came in.\n";
#else
constexpr char NIGHT_LOCK_NAME[] = ".";  // the directory itself is locked
constexpr char DOCUMENTATION_LINE[] = "For the files, the backups and the rest, see the manual page: man prandel\n";
#endif
static_assert(sizeof NIGHT_LOCK_NAME <= 13, "a name DOS can hold");
