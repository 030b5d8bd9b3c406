// The POSIX platform acting as the directory's owner, and the links it
// follows only where no other user could have planted them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/system_platform.h"
#include "temp_directory.h"
#include "temp_names.h"
#include "userfile/backup.h"
#include "system_platform_test.h"
#include "transaction/directory.h"

namespace {

// Whether the process now has exactly these groups: its real and effective
// group, and its supplementary ones.
bool has_groups(gid_t group, std::vector<gid_t> supplementary)
{
    std::vector<gid_t> have(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    if (getgroups(static_cast<int>(have.size()), have.data()) != static_cast<int>(have.size()))
        return false;
    std::sort(have.begin(), have.end());
    std::sort(supplementary.begin(), supplementary.end());
    return getgid() == group && getegid() == group && have == supplementary;
}

// A uid with no password entry.
uid_t unnamed_user()
{
    uid_t user = 4242;
    while (getpwuid(user) != nullptr)
        ++user;
    return user;
}

// Root is kept out of directories that others could use to point it
// anywhere, and acts with the owner's own groups, never the directory's:
// each case in a child, since acting as the owner is for good.
TEST_F(SystemPlatformTest, RootActsAsTheDirectorysOwnerWithTheOwnersGroupsOrRefuses)
{
    if (geteuid() != 0) {
        char owner[64];
        EXPECT_EQ(act_as_directory_owner(platform, owner, sizeof owner).result, OWNER_SELF);
        GTEST_SKIP() << "skipped: root's cases need root (as another user the night is always itself)";
    }
    const passwd* nobody = getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    const std::string nobody_name = nobody->pw_name;
    const gid_t nobody_group = nobody->pw_gid;
    const uid_t unnamed = unnamed_user();
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;  // the directory's
        mode_t mode;
        OwnerResult result;
        uid_t acting;
        gid_t acting_group;
        std::string owner_name;
    };
    const Case cases[] = {
        {"root's own, closed to others", 0, 0, 0755, OWNER_SELF, 0, 0, ""},
        {"root's, its group may write", 0, 0, 0775, OWNER_UNSAFE, 0, 0, ""},
        {"root's, anyone may write", 0, 0, 0777, OWNER_UNSAFE, 0, 0, ""},
        {"root's, anyone may write with the sticky bit", 0, 0, 01777, OWNER_UNSAFE, 0, 0, ""},
        {"another user's", 65534, 65534, 0755, OWNER_ACTING, 65534, nobody_group, nobody_name},
        {"another user's, anyone may write", 65534, 65534, 0777, OWNER_ACTING, 65534, nobody_group, nobody_name},
        {"another user's, its group still root's", 65534, 0, 0755, OWNER_ACTING, 65534, nobody_group, nobody_name},
        // Its groups cannot be known, and a group of the same number is
        // somebody else's (uid 999 with no entry would get systemd-journal).
        {"a user with no password entry, the group root's", unnamed, 0, 0755, OWNER_FAILED, 0, 0, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf bbs && mkdir bbs"), 0);
        ASSERT_EQ(chown("bbs", c.owner, c.group), 0);
        ASSERT_EQ(chmod("bbs", c.mode), 0);
        const int status = in_child([&c] {
            if (chdir("bbs") != 0)
                return 10;
            SystemPlatform night;
            char owner[64];
            const OwnerResult result = act_as_directory_owner(night, owner, sizeof owner).result;
            if (result != c.result)
                return 11;
            if (getuid() != c.acting || geteuid() != c.acting)
                return 12;
            if (result == OWNER_ACTING && (owner != c.owner_name || setuid(0) == 0))
                return 13;
            const std::vector<gid_t> supplementary =
                c.acting == 65534 ? std::vector<gid_t>{c.acting_group} : std::vector<gid_t>{};
            if (result == OWNER_ACTING && !has_groups(c.acting_group, supplementary))
                return 14;
            return 0;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

// In a directory with the sticky bit, another user's file cannot be renamed
// or removed by the night's user, though it may write the directory; its
// own, and any file in a directory without the bit, can.
TEST_F(SystemPlatformTest, AnotherUsersFileInAStickyDirectoryIsFixed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root, to be another user";
    struct Case {
        const char* name;
        mode_t mode;  // the directory's, which is daemon's
        uid_t file_owner;
        NameKind kind;
    };
    const Case cases[] = {
        {"another user's, sticky", 01777, 1, NAME_FIXED},
        {"the night's own, sticky", 01777, 65534, NAME_FILE},
        {"another user's, no sticky bit", 0777, 1, NAME_FILE},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("rm -rf bbs && mkdir bbs && echo x > bbs/users.b01"), 0);
        ASSERT_EQ(chown("bbs/users.b01", c.file_owner, 0), 0);
        ASSERT_EQ(chown("bbs", 1, 0), 0);
        ASSERT_EQ(chmod("bbs", c.mode), 0);
        const int kind = in_child([] {
            if (chdir("bbs") != 0 || setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                return 99;
            SystemPlatform night;
            return static_cast<int>(night.file_kind("users.b01").kind);
        });
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

// A link of one of the night's names is followed only when no one but the
// night's user or root could have made it, in one step, to a regular file
// in a directory no one else may write; a second name of a file, in a
// directory others may write, is not written. As nobody, in a directory of
// nobody's that its group may write, beside a directory only nobody may
// enter, one its group may write, one anyone may write, and one of root's.
TEST_F(SystemPlatformTest, ALinkIsFollowedOnlyWhereNoOtherUserCouldHavePlantedIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root, to be the night's user and another";
    constexpr uid_t NIGHT = 65534;
    constexpr uid_t OTHER = 4242;  // another member of the group, as far as the files tell
    const char* const planted = "a link that another user could have planted: it is not followed";
    const char* const into_shared = "a link into a directory others may write: it is not followed";
    const char* const to_link = "a link to another link: it is not followed";
    const char* const to_nothing = "a link to no file: it is not followed";
    const char* const hard_link = "a file with more than one name, in a directory others may write: another user could "
                                  "have planted it, so it is not written";
    ASSERT_EQ(chmod(".", 0755), 0);
    for (const auto& [place, owner, mode] : {std::tuple{"bbs", NIGHT, 02775U}, std::tuple{"own", NIGHT, 0700U},
                                             std::tuple{"group", NIGHT, 02775U}, std::tuple{"anyone", NIGHT, 01777U},
                                             std::tuple{"roots", 0U, 0755U}}) {
        ASSERT_EQ(mkdir(place, 0700), 0);
        const std::string file = std::string(place) + "/file";
        ASSERT_TRUE(write_file(file, bytes_of_text("notes\x1a")));
        ASSERT_EQ(chmod(file.c_str(), owner == 0 ? 0666 : 0600), 0);
        ASSERT_EQ(chown(file.c_str(), owner, NIGHT), 0);
        ASSERT_EQ(chown(place, owner, NIGHT), 0);
        ASSERT_EQ(chmod(place, mode), 0);
    }
    ASSERT_EQ(symlink("file", "own/hop"), 0);
    ASSERT_EQ(lchown("own/hop", NIGHT, NIGHT), 0);
    const std::string own_file = directory.file("own/file");
    struct Case {
        const char* name;
        const char* target;  // what bbs/veskaro.log links to; nullptr: a hard link to own/file
        uid_t owner;         // the link's
        mode_t bbs_mode;
        const char* read_refused;   // the reason, or nullptr when it opens
        const char* write_refused;  // for an update or an append
    };
    const Case cases[] = {
        {"the night's user's own link into its own directory", "../own/file", NIGHT, 02775, nullptr, nullptr},
        {"the same by its absolute path", own_file.c_str(), NIGHT, 02775, nullptr, nullptr},
        {"root's link into a directory of root's", "../roots/file", 0, 02775, nullptr, nullptr},
        {"another user's link", "../own/file", OTHER, 02775, planted, planted},
        {"another user's link, in a directory only the night's user may write", "../own/file", OTHER, 0755, planted,
         planted},
        {"a link into a directory its group may write", "../group/file", NIGHT, 0755, into_shared, into_shared},
        {"a link into a directory anyone may write, sticky", "../anyone/file", NIGHT, 0755, into_shared, into_shared},
        {"root's link into a directory others may write", "../group/file", 0, 0755, into_shared, into_shared},
        {"a link into its own directory, which its group may write", "file", NIGHT, 02775, into_shared, into_shared},
        {"a link to another link", "../own/hop", NIGHT, 02775, to_link, to_link},
        {"a link to no file", "../own/missing", NIGHT, 02775, to_nothing, to_nothing},
        {"a hard link, in a directory its group may write", nullptr, NIGHT, 02775, nullptr, hard_link},
        {"a hard link, in a directory only the night's user may write", nullptr, NIGHT, 0755, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        (void)unlink("bbs/veskaro.log");
        if (c.target != nullptr) {
            ASSERT_EQ(symlink(c.target, "bbs/veskaro.log"), 0) << c.name;
            ASSERT_EQ(lchown("bbs/veskaro.log", c.owner, NIGHT), 0) << c.name;
        } else {
            ASSERT_EQ(link("own/file", "bbs/veskaro.log"), 0) << c.name;
        }
        ASSERT_EQ(chmod("bbs", c.bbs_mode), 0) << c.name;
        // Each mode's outcome, and the copy's, as the night's user sees them.
        const int mismatches = in_child([&c] {
            if (chdir("bbs") != 0 || setgroups(0, nullptr) != 0 || setresgid(NIGHT, NIGHT, NIGHT) != 0 ||
                setresuid(NIGHT, NIGHT, NIGHT) != 0)
                return 99;
            SystemPlatform night;
            int mismatched = 0;
            for (const FileMode mode : {FILE_READ, FILE_UPDATE, FILE_APPEND}) {
                const char* expected = mode == FILE_READ ? c.read_refused : c.write_refused;
                const Opened opened = night.file_open("veskaro.log", mode);
                const bool as_expected = expected == nullptr ? opened.file != NO_FILE
                                                             : opened.file == NO_FILE && !opened.reason.missing &&
                                                                   std::strcmp(opened.reason.text, expected) == 0;
                if (!as_expected) {
                    mismatched |= 1 << mode;
                    std::fprintf(stderr, "%s, mode %d: %s\n", c.name, mode, opened.reason.text);
                }
                if (opened.file != NO_FILE)
                    (void)night.file_close(opened.file);
            }
            const bool copies = night.copy_would_run("veskaro.log").ok;
            if (copies != (c.read_refused == nullptr))
                mismatched |= 1 << 8;
            return mismatched;
        });
        EXPECT_EQ(mismatches, 0) << c.name;
        EXPECT_FALSE(exists("own/missing")) << c.name;  // never created through a link
        for (const char* place : {"own", "group", "anyone", "roots"})
            EXPECT_EQ(read_file(std::string(place) + "/file"), bytes_of_text("notes\x1a")) << c.name << ": " << place;
    }
}

// A user whose password entry is longer than a first guess at its size (a
// GECOS field of 1,100 characters) is still found, with its supplementary
// groups: in a mount namespace of the child's own, over a password and a
// group file that the test writes.
TEST_F(SystemPlatformTest, RootActsAsAnOwnerWithALongPasswordEntryWithItsGroups)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped: needs root";
    const std::string passwd_file = directory.file("passwd");
    const std::string group_file = directory.file("group");
    ASSERT_EQ(std::system(("cp /etc/passwd '" + passwd_file + "' && cp /etc/group '" + group_file + "'").c_str()), 0);
    {
        std::FILE* users = std::fopen(passwd_file.c_str(), "a");
        std::FILE* groups = std::fopen(group_file.c_str(), "a");
        ASSERT_NE(users, nullptr);
        ASSERT_NE(groups, nullptr);
        (void)std::fprintf(users, "prandellong:x:4343:4343:%s:/nonexistent:/bin/false\n", std::string(1100, 'g').c_str());
        (void)std::fprintf(groups, "prandellong:x:4343:\nprandelclub:x:4344:prandellong\n");
        ASSERT_EQ(std::fclose(users), 0);
        ASSERT_EQ(std::fclose(groups), 0);
    }
    ASSERT_EQ(mkdir("bbs", 0755), 0);
    ASSERT_EQ(chown("bbs", 4343, 0), 0);
    const int status = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(passwd_file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(group_file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            return 77;
        if (chdir("bbs") != 0)
            return 10;
        SystemPlatform night;
        char owner[64];
        if (act_as_directory_owner(night, owner, sizeof owner).result != OWNER_ACTING)
            return 11;
        if (std::string(owner) != "prandellong" || geteuid() != 4343)
            return 12;
        return has_groups(4343, {4343, 4344}) ? 0 : 14;
    });
    if (status == 77)
        GTEST_SKIP() << "skipped: no mount namespace here";
    EXPECT_EQ(status, 0);
}

}  // namespace
