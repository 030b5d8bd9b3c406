// What the night relies on from the system's platform, checked on the
// system itself: a plain program, so that the Windows build runs it under
// Wine as the POSIX build runs it here. It works in a scratch directory of
// its own under the current one, prints a line for each check that fails,
// and ends with 1 when any did.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "system/system_platform.h"
#include "transaction/directory.h"
#include "userfile/backup.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* TEMP_PATTERN = BACKUP_COPY_PATTERN;

bool all_passed = true;

void check(bool holds, const std::string& what)
{
    if (!holds) {
        std::printf("FAILED: %s\n", what.c_str());
        all_passed = false;
    }
}

bool write_file(const char* name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Through the platform itself, on a fresh handle.
std::string read_back(Platform& platform, const char* name)
{
    const int file = platform.file_open(name, FILE_READ).file;
    if (file == NO_FILE)
        return "(does not open)";
    std::string bytes(4096, '\0');
    const long long got = platform.file_read(file, bytes.data(), bytes.size()).bytes;
    (void)platform.file_close(file);  // read only
    return got < 0 ? "(cannot be read)" : bytes.substr(0, static_cast<std::size_t>(got));
}

void only_a_regular_file_opens(Platform& platform)
{
    std::error_code error;
    check(fs::create_directory("users.bbs", error) && write_file("regular.bbs", "x"), "the files to open were not made");
    struct Case {
        const char* name;
        FileMode mode;
        bool opens;
        bool missing;  // the reason, when it does not
    };
    const Case cases[] = {
        {"users.bbs", FILE_READ, false, false},
        {"users.bbs", FILE_UPDATE, false, false},
        {"users.bbs", FILE_APPEND, false, false},
        {"users.bbs", FILE_READ_OWN, false, false},
        {"users.bbs", FILE_CREATE_NEW, false, false},
        {"regular.bbs", FILE_READ, true, false},
        {"regular.bbs", FILE_CREATE_NEW, false, false},
        {"missing.bbs", FILE_READ, false, true},
        {"missing.bbs", FILE_UPDATE, false, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.name) + " in mode " + std::to_string(c.mode);
        const Opened opened = platform.file_open(c.name, c.mode);
        check((opened.file != NO_FILE) == c.opens, what + (c.opens ? ": does not open" : ": opens"));
        if (opened.file != NO_FILE)
            (void)platform.file_close(opened.file);  // nothing written
        else
            check(opened.reason.missing == c.missing, what + ": the reason's missing is wrong");
    }
    check(!fs::exists("missing.bbs", error), "an update created missing.bbs");
}

// A name is spelt as the directory spells it; the directory itself, and a
// name Windows would shorten, as given.
void names_are_spelt_as_the_directory_spells_them(Platform& platform)
{
    check(write_file("Spelt.BBS", "x"), "Spelt.BBS was not made");
    struct Case {
        const char* name;
        const char* spelt;
    };
    const Case cases[] = {
        {"spelt.bbs", "Spelt.BBS"},
        {"Spelt.BBS", "Spelt.BBS"},
        {"unspelt.bbs", "unspelt.bbs"},
        {".", "."},
        {"spelt.", "spelt."},
    };
    for (const Case& c : cases) {
        char found[NAME_CAPACITY];
        platform.file_spelling(c.name, found, sizeof found);
        check(std::strcmp(found, c.spelt) == 0, std::string(c.name) + " is spelt " + found);
    }
}

// A copy as the night makes one: of the file it opened by the name.
Copied copy_by_name(Platform& platform, const char* name, int held)
{
    const Opened source = platform.file_open(name, FILE_READ);
    if (source.file == NO_FILE)
        return {COPY_REFUSED, source.reason};
    const Copied copied = platform.copy_into_held(source.file, name, held);
    (void)platform.file_close(source.file);  // read only
    return copied;
}

void a_directory_is_never_copied(Platform& platform)
{
    const Done would = platform.copy_would_run("users.bbs");
    check(!would.ok, "a directory users.bbs would be copied");
    check(would.reason.call[0] != '\0' && std::strcmp(would.reason.name, "users.bbs") == 0,
          std::string("the copy's refusal names ") + would.reason.call + " on \"" + would.reason.name + "\"");
}

// A BBS that saves its user file by renaming a new one over it while the
// night holds it open: the copy is the file the night opened, never the
// one renamed there (Windows lets no one rename over it).
void the_copy_reads_the_file_opened(Platform& platform)
{
    const bool made = write_file("opened.bbs", "as opened") && write_file("saved.bbs", "saved since");
    const int source = platform.file_open("opened.bbs", FILE_READ).file;
    char temp[NAME_CAPACITY];
    const int held = platform.file_create_temp(TEMP_PATTERN, temp, sizeof temp).file;
    if (!made || source == NO_FILE || held == NO_FILE) {
        check(false, "the copy of an open file: the files could not be made");
        return;
    }
    std::error_code error;
    fs::rename("saved.bbs", "opened.bbs", error);
    const Copied copied = platform.copy_into_held(source, "opened.bbs", held);
    check(copied.status == 0, std::string("the copy of an open file ended with ") + std::to_string(copied.status) +
                                  ": " + copied.reason.text);
    check(read_back(platform, temp) == "as opened", "the copy is not the file the night opened");
    (void)platform.file_close(source);  // read only
    (void)platform.file_close(held);
    (void)platform.file_remove(temp);
}

// A name the interpreter could take for syntax is refused, or it is copied
// exactly; it is never something else that is copied.
void names_are_passed_safely(Platform& platform)
{
    struct Case {
        const char* name;
        bool must_copy;
    };
    const Case cases[] = {
        {"a b's.bbs", true},  // a space and a single quote: every system can copy it
        {"a\"b.bbs", false},  // a double quote: no name on Windows, and cmd cannot quote it
        {"a&b %PATH% !x!.bbs", false},
        {"$(echo x) `x`;$HOME.bbs", false},
    };
    for (const Case& c : cases) {
        const std::string bytes = std::string("the bytes of ") + c.name + "\r\n\x1a" + std::string(1, '\0') + "\xff";
        const bool made = write_file(c.name, bytes);
        char temp[NAME_CAPACITY];
        const int held = platform.file_create_temp(TEMP_PATTERN, temp, sizeof temp).file;
        if (held == NO_FILE) {
            check(false, std::string(c.name) + ": file_create_temp failed");
            continue;
        }
        check(is_temp_name(temp, TEMP_PATTERN), std::string(temp) + ": not a name of the pattern");
        const int status = copy_by_name(platform, c.name, held).status;
        check(platform.copy_would_run(c.name).ok == (status != COPY_REFUSED),
              std::string(c.name) + ": asked alone, answered otherwise");
        if (status == COPY_REFUSED) {
            check(!c.must_copy, std::string(c.name) + ": copy_into_held refused it");
        } else {
            check(status == 0, std::string(c.name) + ": the copy ended with status " + std::to_string(status));
            check(made && read_back(platform, temp) == bytes, std::string(c.name) + ": the copy is not its bytes");
            check(platform.file_names_open(temp, held).ok, std::string(temp) + ": no longer the file held");
        }
        (void)platform.file_close(held);
        check(platform.file_remove(temp).ok, std::string(temp) + ": not removed");
    }
}

// What the rotation of the backups stands on: a copy closed before its
// name moves (Windows holds the name of an open file) is known after by
// its identity; a rename that must not replace fails on a name that is
// there, and one that may replaces it.
void renames_keep_the_file_and_replace_only_when_asked(Platform& platform)
{
    const bool made = write_file("users.bak", "last night") && write_file("tonight.bbs", "tonight");
    char copy[NAME_CAPACITY];
    const Opened opened = platform.file_create_temp(TEMP_PATTERN, copy, sizeof copy);
    const int held = opened.file;
    if (!made || held == NO_FILE) {
        check(made, "renames: the files could not be made");
        check(held != NO_FILE, std::string("renames: no copy could be made: ") + opened.reason.text);
        return;
    }
    // Filled as a night fills it: Windows holds the copy with no data access of its own.
    check(copy_by_name(platform, "tonight.bbs", held).status == 0 && platform.file_sync(held).ok, "renames: the copy is not written");
    FileIdentity open_copy{};
    check(platform.file_identity(held, open_copy).ok, "renames: the copy has no identity");
    check(platform.file_close(held).ok, "renames: the copy did not close");
    FileIdentity named{};
    check(platform.file_name_identity(copy, named).ok && named == open_copy, "renames: the copy's name is not the copy");
    const Done refused = platform.file_rename(copy, "users.bak", RENAME_NEVER_REPLACING);
    check(!refused.ok, "renames: users.bak was replaced");
    check(std::strcmp(refused.reason.name, "users.bak") == 0,
          std::string("renames: the refusal names ") + refused.reason.name + ", not users.bak, which is in the way");
    check(read_back(platform, "users.bak") == "last night", "renames: users.bak is not what it was");
    check(platform.file_rename("users.bak", "users.b01", RENAME_NEVER_REPLACING).ok, "renames: users.bak did not move");
    check(platform.file_rename(copy, "users.bak", RENAME_NEVER_REPLACING).ok, "renames: the copy did not move");
    check(platform.file_name_identity("users.bak", named).ok && named == open_copy, "renames: users.bak is not the copy");
    check(!platform.file_name_identity(copy, named).ok, "renames: the copy's name is still there");
    check(platform.file_rename("users.b01", "users.bak", RENAME_REPLACING).ok, "renames: users.bak was not replaced");
    check(read_back(platform, "users.bak") == "last night", "renames: users.bak is not users.b01");
    check(!fs::exists("users.b01") && !fs::exists(copy), "renames: a name is left");
    for (const char* name : {"users.bak", "tonight.bbs"})
        (void)platform.file_remove(name);
}

// The look removes exactly the regular files its patterns stand for, under
// the names of today and of before, and nothing a sysop could have named.
void the_look_removes_only_what_its_patterns_stand_for(Platform& platform)
{
    const char* const leftovers[] = {BACKUP_COPY_PATTERN, BACKUP_LEAVING_NAME, BACKUP_COPY_FORMER_PATTERN,
                                     BACKUP_LEAVING_FORMER_NAME};
    const char* const removed[] = {"prandel.~k3", "prandel.~Q7", "prandel.b08", "prandel-backup.abc123",
                                   "prandel-backup.oldest"};
    const char* const kept[] = {"prandel.~k", "prandel.~k3x", "prandel.~-3", "PRANDEL.~K5", "prandel.bak",
                                "prandel.b09", "prandel-backup.abc12", "users.bak"};
    bool made = fs::create_directory("prandel.~d4");
    for (const char* name : removed)
        made = write_file(name, "left") && made;
    for (const char* name : kept)
        made = write_file(name, "a sysop's") && made;
    check(made, "look: the files were not made");
    const char* const names[] = {"users.bak"};
    char clash[NAME_CAPACITY];
    check(look_over_names(platform, leftovers, 4, names, 1, clash, sizeof clash), "look: a clash where there is none");
    for (const char* name : removed)
        check(!fs::exists(name), std::string("look: ") + name + " is left");
    for (const char* name : kept)
        check(fs::exists(name) && platform.file_remove(name).ok, std::string("look: ") + name + " was removed");
    std::error_code error;
    check(fs::remove("prandel.~d4", error), "look: the directory prandel.~d4 was removed");
}

// Every failure says which call failed and on which name: the name given,
// and a handle's the name it was opened by.
void every_reason_names_its_call_and_its_name(Platform& platform)
{
    check(write_file("reasons.bbs", "x"), "reasons: the file was not made");
    const int file = platform.file_open("reasons.bbs", FILE_READ).file;
    check(file != NO_FILE, "reasons: reasons.bbs does not open");
    LocalTime when{};
    struct Case {
        const char* what;
        FailureReason reason;
        const char* name;
        bool missing;
    };
    const Case cases[] = {
        {"opening a missing file", platform.file_open("missing.bbs", FILE_UPDATE).reason, "missing.bbs", true},
        {"opening a directory", platform.file_open("users.bbs", FILE_UPDATE).reason, "users.bbs", false},
        {"writing a file open for reading", platform.file_write(file, "y", 1).reason, "reasons.bbs", false},
        {"writing at an offset of it", platform.file_write_at(file, 0, "y", 1).reason, "reasons.bbs", false},
        {"cutting it short", platform.file_truncate(file, 0).reason, "reasons.bbs", false},
        {"renaming a missing file", platform.file_rename("missing.bbs", "found.bbs", RENAME_REPLACING).reason,
         "missing.bbs", true},
        {"removing a missing file", platform.file_remove("missing.bbs").reason, "missing.bbs", true},
        {"dating a missing file", platform.file_modified("missing.bbs", when).reason, "missing.bbs", true},
    };
    for (const Case& c : cases) {
        const FailureReason& reason = c.reason;
        const std::string seen = std::string(": call \"") + reason.call + "\", name \"" + reason.name + "\", \"" +
                                 reason.text + "\"";
        check(reason.call[0] != '\0' && reason.text[0] != '\0', std::string("reasons: ") + c.what + seen);
        check(std::strcmp(reason.name, c.name) == 0, std::string("reasons: ") + c.what + " names another file" + seen);
        check(reason.missing == c.missing, std::string("reasons: ") + c.what + ": its missing is wrong" + seen);
    }
    if (file != NO_FILE)
        (void)platform.file_close(file);  // read only
    (void)platform.file_remove("reasons.bbs");
}

}  // namespace

int main()
{
    std::error_code error;
    const fs::path previous = fs::current_path(error);
    const fs::path scratch = previous / ("platform-contract-" + std::to_string(std::random_device{}()));
    const bool made = !error && fs::create_directory(scratch, error);
    if (made)
        fs::current_path(scratch, error);
    if (!made || error) {
        std::printf("FAILED: no scratch directory under %s\n", previous.string().c_str());
        return 1;
    }
    {
        SystemPlatform platform;
        only_a_regular_file_opens(platform);
        names_are_spelt_as_the_directory_spells_them(platform);
        a_directory_is_never_copied(platform);
        the_copy_reads_the_file_opened(platform);
        names_are_passed_safely(platform);
        renames_keep_the_file_and_replace_only_when_asked(platform);
        the_look_removes_only_what_its_patterns_stand_for(platform);
        every_reason_names_its_call_and_its_name(platform);
    }
    fs::current_path(previous, error);
    fs::remove_all(scratch, error);
    check(!error, "the scratch directory was not removed: " + scratch.string());
    return all_passed ? 0 : 1;
}
