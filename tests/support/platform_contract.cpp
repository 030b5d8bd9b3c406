// What the night relies on from a platform, checked (platform_contract.h).
#include "platform_contract.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "platform/names.h"
#include "transaction/directory.h"
#include "userfile/backup.h"

namespace fs = std::filesystem;

bool RealDirectory::write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool RealDirectory::make_directory(const std::string& name)
{
    std::error_code error;
    return fs::create_directory(name, error);
}

bool RealDirectory::remove_directory(const std::string& name)
{
    std::error_code error;
    return fs::remove(name, error);
}

bool RealDirectory::rename(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

bool RealDirectory::exists(const std::string& name)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(name, error));
}

namespace {

constexpr const char* TEMP_PATTERN = BACKUP_COPY_PATTERN;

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

void only_a_regular_file_opens(Contract& contract)
{
    Platform& platform = contract.platform;
    contract.check(contract.world.make_directory("users.bbs") && contract.world.write_file("regular.bbs", "x"), "the files to open were not made");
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
        contract.check((opened.file != NO_FILE) == c.opens, what + (c.opens ? ": does not open" : ": opens"));
        if (opened.file != NO_FILE)
            (void)platform.file_close(opened.file);  // nothing written
        else
            contract.check(opened.reason.missing == c.missing, what + ": the reason's missing is wrong");
    }
    contract.check(!contract.world.exists("missing.bbs"), "an update created missing.bbs");
    const FailureReason refused = platform.file_open("users.bbs", FILE_UPDATE).reason;
    contract.check(refused.call[0] != '\0' && refused.text[0] != '\0' && std::strcmp(refused.name, "users.bbs") == 0,
                   std::string("opening a directory: call \"") + refused.call + "\", name \"" + refused.name + "\"");
}

// A name is spelt as the directory spells it; the directory itself, and a
// name Windows would shorten, as given.
void names_are_spelt_as_the_directory_spells_them(Contract& contract)
{
    Platform& platform = contract.platform;
    contract.check(contract.world.write_file("Spelt.BBS", "x"), "Spelt.BBS was not made");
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
        contract.check(std::strcmp(found, c.spelt) == 0, std::string(c.name) + " is spelt " + found);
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

void a_directory_is_never_copied(Contract& contract)
{
    Platform& platform = contract.platform;
    const Done would = platform.copy_would_run("users.bbs");
    contract.check(!would.ok, "a directory users.bbs would be copied");
    contract.check(would.reason.call[0] != '\0' && std::strcmp(would.reason.name, "users.bbs") == 0,
          std::string("the copy's refusal names ") + would.reason.call + " on \"" + would.reason.name + "\"");
}

// A BBS that saves its user file by renaming a new one over it while the
// night holds it open: the copy is the file the night opened, never the
// one renamed there (Windows lets no one rename over it).
void the_copy_reads_the_file_opened(Contract& contract)
{
    Platform& platform = contract.platform;
    const bool made = contract.world.write_file("opened.bbs", "as opened") && contract.world.write_file("saved.bbs", "saved since");
    const int source = platform.file_open("opened.bbs", FILE_READ).file;
    char temp[NAME_CAPACITY];
    const int held = platform.file_create_temp(TEMP_PATTERN, temp, sizeof temp).file;
    if (!made || source == NO_FILE || held == NO_FILE) {
        contract.check(false, "the copy of an open file: the files could not be made");
        return;
    }
    (void)contract.world.rename("saved.bbs", "opened.bbs");
    const Copied copied = platform.copy_into_held(source, "opened.bbs", held);
    contract.check(copied.status == 0, std::string("the copy of an open file ended with ") + std::to_string(copied.status) +
                                  ": " + copied.reason.text);
    contract.check(read_back(platform, temp) == "as opened", "the copy is not the file the night opened");
    (void)platform.file_close(source);  // read only
    (void)platform.file_close(held);
    (void)platform.file_remove(temp);
}

// A name the interpreter could take for syntax is refused, or it is copied
// exactly; it is never something else that is copied.
void names_are_passed_safely(Contract& contract)
{
    Platform& platform = contract.platform;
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
        const bool made = contract.world.write_file(c.name, bytes);
        char temp[NAME_CAPACITY];
        const int held = platform.file_create_temp(TEMP_PATTERN, temp, sizeof temp).file;
        if (held == NO_FILE) {
            contract.check(false, std::string(c.name) + ": file_create_temp failed");
            continue;
        }
        contract.check(is_temp_name(temp, TEMP_PATTERN), std::string(temp) + ": not a name of the pattern");
        const int status = copy_by_name(platform, c.name, held).status;
        contract.check(platform.copy_would_run(c.name).ok == (status != COPY_REFUSED),
              std::string(c.name) + ": asked alone, answered otherwise");
        if (status == COPY_REFUSED) {
            contract.check(!c.must_copy, std::string(c.name) + ": copy_into_held refused it");
        } else {
            contract.check(status == 0, std::string(c.name) + ": the copy ended with status " + std::to_string(status));
            contract.check(made && read_back(platform, temp) == bytes, std::string(c.name) + ": the copy is not its bytes");
            contract.check(platform.file_names_open(temp, held).ok, std::string(temp) + ": no longer the file held");
        }
        (void)platform.file_close(held);
        contract.check(platform.file_remove(temp).ok, std::string(temp) + ": not removed");
    }
}

// What the rotation of the backups stands on: a copy closed before its
// name moves (Windows holds the name of an open file) is known after by
// its identity; a rename that must not replace fails on a name that is
// there, and one that may replaces it.
void renames_keep_the_file_and_replace_only_when_asked(Contract& contract)
{
    Platform& platform = contract.platform;
    const bool made = contract.world.write_file("users.bak", "last night") && contract.world.write_file("tonight.bbs", "tonight");
    char copy[NAME_CAPACITY];
    const Opened opened = platform.file_create_temp(TEMP_PATTERN, copy, sizeof copy);
    const int held = opened.file;
    if (!made || held == NO_FILE) {
        contract.check(made, "renames: the files could not be made");
        contract.check(held != NO_FILE, std::string("renames: no copy could be made: ") + opened.reason.text);
        return;
    }
    // Filled as a night fills it: Windows holds the copy with no data access of its own.
    contract.check(copy_by_name(platform, "tonight.bbs", held).status == 0 && platform.file_sync(held).ok, "renames: the copy is not written");
    FileIdentity open_copy{};
    contract.check(platform.file_identity(held, open_copy).ok, "renames: the copy has no identity");
    contract.check(platform.file_close(held).ok, "renames: the copy did not close");
    FileIdentity named{};
    contract.check(platform.file_name_identity(copy, named).ok && named == open_copy, "renames: the copy's name is not the copy");
    const Done refused = platform.file_rename(copy, "users.bak", RENAME_NEVER_REPLACING);
    contract.check(!refused.ok, "renames: users.bak was replaced");
    contract.check(std::strcmp(refused.reason.name, "users.bak") == 0,
          std::string("renames: the refusal names ") + refused.reason.name + ", not users.bak, which is in the way");
    contract.check(read_back(platform, "users.bak") == "last night", "renames: users.bak is not what it was");
    contract.check(platform.file_rename("users.bak", "users.b01", RENAME_NEVER_REPLACING).ok, "renames: users.bak did not move");
    contract.check(platform.file_rename(copy, "users.bak", RENAME_NEVER_REPLACING).ok, "renames: the copy did not move");
    contract.check(platform.file_name_identity("users.bak", named).ok && named == open_copy, "renames: users.bak is not the copy");
    contract.check(!platform.file_name_identity(copy, named).ok, "renames: the copy's name is still there");
    contract.check(platform.file_rename("users.b01", "users.bak", RENAME_REPLACING).ok, "renames: users.bak was not replaced");
    contract.check(read_back(platform, "users.bak") == "last night", "renames: users.bak is not users.b01");
    contract.check(!contract.world.exists("users.b01") && !contract.world.exists(copy), "renames: a name is left");
    for (const char* name : {"users.bak", "tonight.bbs"})
        (void)platform.file_remove(name);
}

// The look removes exactly the regular files its patterns stand for, under
// the names of today and of before, and nothing a sysop could have named.
void the_look_removes_only_what_its_patterns_stand_for(Contract& contract)
{
    Platform& platform = contract.platform;
    const char* const leftovers[] = {BACKUP_COPY_PATTERN, BACKUP_LEAVING_NAME, BACKUP_COPY_FORMER_PATTERN,
                                     BACKUP_LEAVING_FORMER_NAME};
    const char* const removed[] = {"prandel.~k3", "prandel.~Q7", "prandel.b08", "prandel-backup.abc123",
                                   "prandel-backup.oldest"};
    const char* const kept[] = {"prandel.~k", "prandel.~k3x", "prandel.~-3", "PRANDEL.~K5", "prandel.bak",
                                "prandel.b09", "prandel-backup.abc12", "users.bak"};
    bool made = contract.world.make_directory("prandel.~d4");
    for (const char* name : removed)
        made = contract.world.write_file(name, "left") && made;
    for (const char* name : kept)
        made = contract.world.write_file(name, "a sysop's") && made;
    contract.check(made, "look: the files were not made");
    const char* const names[] = {"users.bak"};
    char clash[NAME_CAPACITY];
    contract.check(look_over_names(platform, leftovers, 4, names, 1, clash, sizeof clash), "look: a clash where there is none");
    for (const char* name : removed)
        contract.check(!contract.world.exists(name), std::string("look: ") + name + " is left");
    for (const char* name : kept)
        contract.check(contract.world.exists(name) && platform.file_remove(name).ok, std::string("look: ") + name + " was removed");
    contract.check(contract.world.remove_directory("prandel.~d4"), "look: the directory prandel.~d4 was removed");
}

// The listing hands over every name once, a directory's too, and "." and
// ".." never; a name removed as it is handed over leaves the rest of the
// listing whole.
void the_listing_names_each_name_once(Contract& contract)
{
    Platform& platform = contract.platform;
    const std::string names[] = {"listed.bbs", "Listed.Two", "listed.~d"};
    contract.check(contract.world.write_file(names[0], "x") && contract.world.write_file(names[1], "x") &&
                       contract.world.make_directory(names[2]) && contract.world.write_file("gone.bbs", "x"),
                   "listing: the names were not made");
    struct Seen final : NameVisitor {
        Platform& platform;
        std::map<std::string, int> times;
        explicit Seen(Platform& platform_) : platform(platform_) {}
        void listed(const char* name) override
        {
            ++times[name];
            if (std::strcmp(name, "gone.bbs") == 0)
                (void)platform.file_remove(name);  // checked below, through the world
        }
    } seen(platform);
    const char* const remember[] = {"listed.bbs"};
    const Done listed = platform.directory_list(remember, 1, seen);
    contract.check(listed.ok, std::string("listing: the directory was not listed: ") + listed.reason.text);
    for (const std::string& name : names)
        contract.check(seen.times[name] == 1, "listing: " + name + " was listed " + std::to_string(seen.times[name]) + " times");
    contract.check(seen.times["gone.bbs"] == 1 && !contract.world.exists("gone.bbs"), "listing: gone.bbs was not listed and removed");
    contract.check(seen.times.count(".") == 0 && seen.times.count("..") == 0, "listing: . or .. was listed");
    char spelt[NAME_CAPACITY];
    platform.file_spelling("LISTED.BBS", spelt, sizeof spelt);
    contract.check(std::strcmp(spelt, "listed.bbs") == 0 || std::strcmp(spelt, "LISTED.BBS") == 0,
                   std::string("listing: LISTED.BBS is spelt ") + spelt);
    for (const std::string& name : {names[0], names[1]})
        (void)platform.file_remove(name.c_str());
    contract.check(contract.world.remove_directory(names[2]), "listing: the directory listed.~d was not there");
}

// A failure as the contract expects it: its call and its words, the name
// it happened on, and whether that name was missing.
struct ReasonCase {
    const char* what;
    FailureReason reason;
    const char* name;
    bool missing;
};

void check_reason(Contract& contract, const ReasonCase& c)
{
    const FailureReason& reason = c.reason;
    const std::string seen =
        std::string(": call \"") + reason.call + "\", name \"" + reason.name + "\", \"" + reason.text + "\"";
    contract.check(reason.call[0] != '\0' && reason.text[0] != '\0', std::string("reasons: ") + c.what + seen);
    contract.check(std::strcmp(reason.name, c.name) == 0, std::string("reasons: ") + c.what + " names another file" + seen);
    contract.check(reason.missing == c.missing, std::string("reasons: ") + c.what + ": its missing is wrong" + seen);
}

// Every failure says which call failed and on which name: the name given,
// and a handle's the name it was opened by.
void every_reason_names_its_call_and_its_name(Contract& contract)
{
    Platform& platform = contract.platform;
    LocalTime when{};
    const ReasonCase cases[] = {
        {"opening a missing file", platform.file_open("missing.bbs", FILE_UPDATE).reason, "missing.bbs", true},
        {"renaming a missing file", platform.file_rename("missing.bbs", "found.bbs", RENAME_REPLACING).reason,
         "missing.bbs", true},
        {"removing a missing file", platform.file_remove("missing.bbs").reason, "missing.bbs", true},
        {"dating a missing file", platform.file_modified("missing.bbs", when).reason, "missing.bbs", true},
    };
    for (const ReasonCase& c : cases)
        check_reason(contract, c);
}

// A file open for reading is never written, and the refusal names the
// name the handle was opened by.
void a_file_open_for_reading_is_never_written(Contract& contract)
{
    Platform& platform = contract.platform;
    contract.check(contract.world.write_file("reasons.bbs", "x"), "reasons: the file was not made");
    const int file = platform.file_open("reasons.bbs", FILE_READ).file;
    contract.check(file != NO_FILE, "reasons: reasons.bbs does not open");
    const ReasonCase cases[] = {
        {"writing a file open for reading", platform.file_write(file, "y", 1).reason, "reasons.bbs", false},
        {"writing at an offset of it", platform.file_write_at(file, 0, "y", 1).reason, "reasons.bbs", false},
        {"cutting it short", platform.file_truncate(file, 0).reason, "reasons.bbs", false},
    };
    for (const ReasonCase& c : cases)
        check_reason(contract, c);
    if (file != NO_FILE)
        (void)platform.file_close(file);  // read only
    (void)platform.file_remove("reasons.bbs");
}

}  // namespace

const ContractCheck PLATFORM_CONTRACT[] = {
    {"only a regular file opens", only_a_regular_file_opens},
    {"names are spelt as the directory spells them", names_are_spelt_as_the_directory_spells_them},
    {"a directory is never copied", a_directory_is_never_copied},
    {"the copy reads the file opened", the_copy_reads_the_file_opened},
    {"names are passed safely", names_are_passed_safely},
    {"renames keep the file and replace only when asked", renames_keep_the_file_and_replace_only_when_asked},
    {"the listing names each name once", the_listing_names_each_name_once},
    {"the look removes only what its patterns stand for", the_look_removes_only_what_its_patterns_stand_for},
    {"every reason names its call and its name", every_reason_names_its_call_and_its_name},
    {"a file open for reading is never written", a_file_open_for_reading_is_never_written},
};
const int PLATFORM_CONTRACT_CHECKS = static_cast<int>(sizeof PLATFORM_CONTRACT / sizeof PLATFORM_CONTRACT[0]);
