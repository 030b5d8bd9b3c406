// Running a real prandel binary on real files, for the end-to-end tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "transcript.h"
#include "synthetic_users.h"
#include "temp_directory.h"
#include "temp_names.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"

using Bytes = std::vector<unsigned char>;

// The prandel the tests drive: this build's, or the one PRANDEL_TEST_BINARY
// names, so that the same tests can check an installed /usr/bin/prandel.
inline const char* prandel_binary()
{
    const char* named = std::getenv("PRANDEL_TEST_BINARY");
    return named != nullptr && *named != '\0' ? named : PRANDEL_BUILD_BINARY;
}

struct Outcome {
    int status = -1;  // the exit status, or -1 when the process died of a signal
    int signal = 0;   // the signal it died of
    std::string output;  // standard output; standard error is left to the test's own
};

struct RunOptions {
    bool on_terminal = false;               // standard output on a terminal of 80 by 25, else a pipe
    std::string path_first;                 // put before the directories of PATH
    std::vector<std::string> environment;   // NAME=value, set for the command
    int gate = -1;                          // when given, the command starts once a byte can be read from it
    bool sigchld_ignored = false;           // the command inherits SIGCHLD ignored
    bool sighup_ignored = false;            // the command inherits SIGHUP ignored, as under nohup
};

inline RunOptions on_a_terminal(RunOptions options = {})
{
    options.on_terminal = true;
    return options;
}

// The programs of tools first on PATH, such as a cp of the test's own.
inline RunOptions with_tools(const TempDirectory& tools, RunOptions options = {})
{
    options.path_first = tools.path;
    return options;
}

// A command started in the background; finish() collects it.
struct Started {
    pid_t pid = -1;
    int reader = -1;
};

// Starts command in directory. The signals a night handles start at their
// defaults whatever the test runner inherited, so that a test that sends one
// sees the night's own handling.
inline Started start_in(const std::string& directory, std::vector<std::string> command, const RunOptions& options = {})
{
    int reader = -1;
    int writer = -1;
    if (options.on_terminal) {
        reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0)
            return {};
        writer = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        (void)ioctl(writer, TIOCSWINSZ, &size);
        termios modes{};
        (void)tcgetattr(writer, &modes);
        cfmakeraw(&modes);
        (void)tcsetattr(writer, TCSANOW, &modes);
    } else {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return {};
        reader = ends[0];
        writer = ends[1];
    }
    std::vector<char*> argv(command.size() + 1, nullptr);
    std::transform(command.begin(), command.end(), argv.begin(), [](std::string& arg) { return arg.data(); });

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(125);
        if (!options.path_first.empty()) {
            const char* path = std::getenv("PATH");
            (void)setenv("PATH", (options.path_first + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        }
        for (const std::string& setting : options.environment) {
            const std::size_t equals = setting.find('=');
            (void)setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            (void)std::signal(signal_number, SIG_DFL);
        if (options.sighup_ignored)
            (void)std::signal(SIGHUP, SIG_IGN);
        (void)std::signal(SIGCHLD, options.sigchld_ignored ? SIG_IGN : SIG_DFL);
        (void)dup2(writer, STDOUT_FILENO);
        (void)close(reader);
        if (options.gate >= 0) {
            char go = 0;
            if (read(options.gate, &go, 1) != 1)
                _exit(124);
        }
        execvp(argv[0], argv.data());
        _exit(126);
    }
    (void)close(writer);
    return Started{child, reader};
}

inline Outcome finish(Started& started)
{
    Outcome outcome;
    if (started.pid <= 0)
        return outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(started.reader, buffer, sizeof buffer);
        if (got <= 0)
            break;  // the end of the pipe, or EIO once the terminal's last writer is gone
        outcome.output.append(buffer, static_cast<std::size_t>(got));
    }
    (void)close(started.reader);
    int status = 0;
    if (waitpid(started.pid, &status, 0) == started.pid) {
        if (WIFEXITED(status))
            outcome.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
    }
    started = Started{};
    add_to_transcript("output", outcome.output);
    return outcome;
}

inline Outcome run_in(const std::string& directory, std::vector<std::string> command, const RunOptions& options = {})
{
    Started started = start_in(directory, std::move(command), options);
    return finish(started);
}

// A wall clock that stands still at a known second (tests/fixed_clock.c,
// preloaded), in UTC. The draw is seeded with the low 16 bits of the second
// and takes the generator's first value:
//   state = state * 214013 + 2531011 (mod 2^32), value = (state >> 16) & 0x7FFF.
// FIXED_SECOND is 14446 * 65536, seed 0: state = 2531011 = 0x00269EC3, first
// value 0x26 = 38, the published first value of this generator for seed 0.
// The second after it is seed 1: state = 214013 + 2531011 = 2745024 =
// 0x0029E2C0, first value 0x29 = 41. The lucky number is value % records + 1.
constexpr long long FIXED_SECOND = 946733056;  // 2000-01-01 13:24:16 UTC
constexpr int FIRST_VALUE_OF_SEED_0 = 38;
constexpr int FIRST_VALUE_OF_SEED_1 = 41;
constexpr const char* FIXED_STAMP = "01/01/00 13:24:16";
constexpr const char* NEXT_STAMP = "01/01/00 13:24:17";  // FIXED_SECOND + 1

inline std::vector<std::string> fixed_clock(long long second = FIXED_SECOND,
                                            const std::string& library = FIXED_CLOCK_LIBRARY)
{
    // A sanitizer runtime would refuse to start behind a preloaded library.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
                                     "verify_asan_link_order=0";
    return {"LD_PRELOAD=" + library, "PRANDEL_FIXED_SECOND=" + std::to_string(second),
            "TZ=UTC0", "ASAN_OPTIONS=" + asan_options};
}

inline RunOptions at_fixed_second(long long second = FIXED_SECOND, RunOptions options = {})
{
    const std::vector<std::string> clock = fixed_clock(second);
    options.environment.insert(options.environment.end(), clock.begin(), clock.end());
    return options;
}

// What another user needs to run this build's night: the binary and the
// clock library, copied once into a directory anyone may enter and read.
// The build may lie under a directory only its owner may enter (a home
// directory, a packager's build root), where that user could load neither.
inline bool copy_readable_by_all(const std::string& from, const std::string& to)
{
    const std::string command = "cp '" + from + "' '" + to + "' && chmod 0755 '" + to + "'";
    return std::system(command.c_str()) == 0;
}

struct ForAnotherUser {
    TempDirectory dir;
    std::string binary = dir.file("prandel");
    std::string clock_library = dir.file("libfixed_clock.so");

    ForAnotherUser()
    {
        EXPECT_EQ(chmod(dir.path.c_str(), 0755), 0);
        EXPECT_TRUE(copy_readable_by_all(prandel_binary(), binary));
        EXPECT_TRUE(copy_readable_by_all(FIXED_CLOCK_LIBRARY, clock_library));
    }
};

inline const ForAnotherUser& for_another_user()
{
    static const ForAnotherUser copies;
    return copies;
}

// A run as another user, at the fixed second, with the clock library that
// user may load.
inline RunOptions at_fixed_second_as_another_user(long long second = FIXED_SECOND)
{
    RunOptions options;
    options.environment = fixed_clock(second, for_another_user().clock_library);
    return options;
}

// The log line of a night at stamp, with its CR LF.
inline std::string winner_line(const char* stamp, int record)
{
    return std::string(stamp) + " User # " + std::to_string(record) + " was the winner today.\r\n";
}

// Waits for ready() to hold, five seconds at most unless told otherwise.
template <typename Ready>
bool wait_for(Ready ready, std::chrono::milliseconds most = std::chrono::seconds(5))
{
    for (long long tries = 0; tries < most.count() / 10; ++tries) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Writes the user file that make-users FILE COUNT LEVEL [NUMBER=LEVEL ...]
// writes, here in the test, so that the tests need no program of the build
// but the one they drive.
inline bool make_users(const std::string& path, const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return false;
    const long count = std::strtol(args[0].c_str(), nullptr, 10);
    const long level = std::strtol(args[1].c_str(), nullptr, 10);
    std::map<long, long> own_levels;
    for (std::size_t a = 2; a < args.size(); ++a) {
        const std::size_t equals = args[a].find('=');
        if (equals == std::string::npos)
            return false;
        own_levels[std::strtol(args[a].c_str(), nullptr, 10)] = std::strtol(args[a].c_str() + equals + 1, nullptr, 10);
    }
    Bytes file;
    for (long i = 0; i < count; ++i) {
        const auto own = own_levels.find(i);
        UserRecord record{};
        make_synthetic_record(static_cast<int>(i), static_cast<std::int16_t>(own != own_levels.end() ? own->second : level),
                              record);
        file.insert(file.end(), std::begin(record.bytes), std::end(record.bytes));
    }
    return write_file(path, file);
}

inline int file_level_at(const Bytes& file, std::size_t record)
{
    const std::size_t at = record * USER_RECORD_SIZE + SECLVL_OFFSET;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8)));
}

// The user file with these records at these levels.
inline Bytes with_levels(Bytes file, std::initializer_list<std::pair<std::size_t, int>> levels)
{
    for (const auto& [record, level] : levels) {
        const std::size_t at = record * USER_RECORD_SIZE + SECLVL_OFFSET;
        file[at] = static_cast<unsigned char>(static_cast<unsigned>(level) & 0xFFU);
        file[at + 1] = static_cast<unsigned char>((static_cast<unsigned>(level) >> 8U) & 0xFFU);
    }
    return file;
}

inline std::vector<std::string> log_lines(const Bytes& log)
{
    std::vector<std::string> lines;
    const std::string text(log.begin(), log.end());
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline void expect_only_levels_changed(const Bytes& before, const Bytes& after)
{
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::size_t in_record = i % USER_RECORD_SIZE;
        if (in_record != SECLVL_OFFSET && in_record != SECLVL_OFFSET + 1) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

// The log line names the one record at the prize level, or none.
inline void expect_draw_agrees_with_log(const Bytes& users, const std::string& line, int prize = 20)
{
    std::vector<std::size_t> at_prize;
    for (std::size_t i = 0; i < users.size() / USER_RECORD_SIZE; ++i) {
        if (file_level_at(users, i) == prize)
            at_prize.push_back(i);
    }
    unsigned number = 0;
    if (line.size() > 18 && std::sscanf(line.c_str() + 18, "User # %u was the winner today.", &number) == 1) {
        EXPECT_EQ(at_prize, std::vector<std::size_t>{number}) << line;
    } else {
        EXPECT_TRUE(line.size() > 18 && std::sscanf(line.c_str() + 18, "No winner today. Lucky # was %u.", &number) == 1)
            << line;
        EXPECT_TRUE(at_prize.empty()) << line;
    }
}

// The names in a directory, in byte order, without . and ..
inline std::vector<std::string> directory_names(const std::string& path)
{
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    (void)closedir(directory);  // read only
    std::sort(names.begin(), names.end());
    return names;
}

// Names like the night's temporary copies on either system, under the
// name of today or of before.
inline std::vector<std::string> temporary_copies_in(const std::string& path)
{
    const std::vector<std::string> names = directory_names(path);
    std::vector<std::string> copies;
    std::copy_if(names.begin(), names.end(), std::back_inserter(copies), [](const std::string& name) {
        return is_held_copy(name) || is_temp_name(name, BACKUP_COPY_FORMER_PATTERN);
    });
    return copies;
}

// A program on PATH named name, with this shell script as its body.
inline void put_tool(const TempDirectory& tools, const std::string& name, const std::string& script)
{
    const std::string path = tools.file(name);
    ASSERT_TRUE(write_file(path, bytes_of_text("#!/bin/sh\n" + script)));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Every name of a directory, with the bytes of each regular file.
inline std::vector<std::pair<std::string, Bytes>> snapshot_of(const std::string& directory)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : directory_names(directory)) {
        struct stat status{};
        std::string path = directory;
        path += "/";
        path += name;
        const bool regular = lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        files.emplace_back(name, regular ? read_file(path) : Bytes{});
    }
    return files;
}

// One BBS directory as a night finds it: 60 users, two of them at the prize
// level 20 (so that a night always changes a level, even when it draws one
// of them again), user 0 at a level of its own, last night's backup and a
// log that ends in a Ctrl-Z.
struct Bbs {
    static constexpr int RECORDS = 60;
    TempDirectory dir;
    Bytes users;
    Bytes backup;

    static Bytes old_log() { return {'0', '1', '/', '0', '1', '/', '0', '0', '\r', '\n', 0x1A}; }
    // The old log without its Ctrl-Z, which would hide a later line from DOS:
    // the night's line goes there, and the Ctrl-Z goes with it.
    static Bytes kept_log()
    {
        Bytes log = old_log();
        log.pop_back();
        return log;
    }
    // The whole night at FIXED_SECOND: user 5 gets 10 back, and the
    // lucky number 38 % 60 + 1 = 39 raises user 39 from 10 to 20.
    static constexpr int LUCKY = FIRST_VALUE_OF_SEED_0 % RECORDS + 1;
    Bytes users_after_night() const { return with_levels(users, {{5, 10}, {LUCKY, 20}}); }
    static Bytes log_after_night()
    {
        Bytes log = kept_log();
        const std::string line = winner_line(FIXED_STAMP, LUCKY);
        log.insert(log.end(), line.begin(), line.end());
        return log;
    }

    Bbs()
    {
        EXPECT_TRUE(make_users(dir.file("users.bbs"), {std::to_string(RECORDS), "10", "0=100", "5=20"}));
        EXPECT_TRUE(make_users(dir.file("users.bak"), {"7", "10"}));
        EXPECT_TRUE(dated_the_day_before(dir.file("users.bak")));  // made by last night
        EXPECT_TRUE(write_file(dir.file("veskaro.log"), old_log()));
        users = read_file(dir.file("users.bbs"));
        backup = read_file(dir.file("users.bak"));
    }

    // The day before FIXED_SECOND, which is long before the real clock too.
    static bool dated_the_day_before(const std::string& path)
    {
        const timespec times[2] = {{FIXED_SECOND - 86400, 0}, {FIXED_SECOND - 86400, 0}};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    }
};

// USERS.BBS after a whole night that logged this line: every level at 20
// back at 10, and the winner it names at 20. A night that drew from the
// real clock says in its line what it drew.
inline Bytes users_after(const Bytes& before, const std::string& line)
{
    Bytes after = before;
    for (std::size_t i = 0; i < after.size() / USER_RECORD_SIZE; ++i) {
        if (file_level_at(after, i) == 20)
            after = with_levels(after, {{i, 10}});
    }
    static const std::regex winner(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d User # (\d+) was the winner today\.\r\n$)");
    std::smatch match;
    if (std::regex_match(line, match, winner))
        after = with_levels(after, {{std::stoul(match[1].str()), 20}});
    return after;
}
