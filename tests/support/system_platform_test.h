// What the tests of the POSIX platform on real files share: a scratch
// directory to work in, and a child process for calls that change the
// process for good.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "system/system_platform.h"
#include "temp_directory.h"
#include "userfile/backup.h"

inline constexpr const char* PATTERN = BACKUP_COPY_PATTERN;

// Works inside a scratch directory, as the night works inside the BBS's.
struct SystemPlatformTest : testing::Test {
    TempDirectory directory;
    std::string previous;
    SystemPlatform platform;

    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        ASSERT_EQ(chdir(directory.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous.c_str()), 0); }

    static void touch(const std::string& name) { ASSERT_TRUE(write_file(name, {'x'})); }
    static bool directory_is_empty() { return std::system("[ -z \"$(ls -A)\" ]") == 0; }
    // A copy as the night makes one: of the file it opened by the name.
    Copied copy_by_name(const char* name, int held)
    {
        const Opened source = platform.file_open(name, FILE_READ);
        if (source.file == NO_FILE)
            return {COPY_REFUSED, source.reason};
        const Copied copied = platform.copy_into_held(source.file, name, held);
        (void)platform.file_close(source.file);  // read only
        return copied;
    }
};

// Runs body in a child process (for calls that change the process for good)
// and gives its exit status.
template <typename Body>
int in_child(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
