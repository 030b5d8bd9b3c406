// The shipped unit prandel@.service, started the way systemd starts it but
// without systemd, which must not be booted on a test machine: its
// ExecStart, from the template and the example prandel.conf with their
// values expanded as systemd expands them, runs with the unit's capability
// bounding set, no new privileges and umask, and every call that its
// SystemCallFilter= lines refuse fails under strace with the unit's
// SystemCallErrorNumber=. The sets are this machine's systemd's own
// (systemd-analyze syscall-filter). The board belongs to nobody.
//
// Runs as root only, with systemd-analyze, setpriv and strace; skipped, and
// said so, elsewhere, unless PRANDEL_REQUIRE_STRACE=1 makes that a failure.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "end_to_end.h"

namespace {

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The [Service] settings of a unit file in their order, each line ending in
// a backslash joined to the next by a space, as systemd reads them.
std::vector<std::pair<std::string, std::string>> service_settings(const std::string& unit)
{
    std::vector<std::pair<std::string, std::string>> settings;
    std::string section;
    std::string pending;
    for (const std::string& raw : lines_of(unit)) {
        std::string line = trimmed(raw);
        if (pending.empty() && (line.empty() || line[0] == '#' || line[0] == ';'))
            continue;
        if (!line.empty() && line.back() == '\\') {
            line.back() = ' ';
            pending += line;
            continue;
        }
        line.insert(0, pending);
        pending.clear();
        if (line.front() == '[') {
            section = line;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (section == "[Service]" && equals != std::string::npos)
            settings.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return settings;
}

std::vector<std::string> values_of(const std::vector<std::pair<std::string, std::string>>& settings,
                                   const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& [name, value] : settings) {
        if (name == key)
            values.push_back(value);
    }
    return values;
}

std::string last_value_of(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& key)
{
    const std::vector<std::string> values = values_of(settings, key);
    return values.empty() ? std::string() : values.back();
}

// An EnvironmentFile=: NAME=value lines, the value without the whitespace
// around it or one pair of quotes.
std::map<std::string, std::string> environment_file(const std::string& path)
{
    std::map<std::string, std::string> variables;
    for (const std::string& raw : lines_of(path)) {
        const std::string line = trimmed(raw);
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos)
            continue;
        std::string value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        variables[trimmed(line.substr(0, equals))] = value;
    }
    return variables;
}

// Words as systemd splits a command line: at whitespace outside quotes,
// with backslash escapes.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == 0 && std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            in_word = true;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
            in_word = true;
        } else if (c == quote) {
            quote = 0;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// systemd's expansion of a command line: a word that is $NAME alone becomes
// the words of NAME's value, ${NAME} anywhere its value as it is.
std::vector<std::string> expanded(const std::string& command_line, const std::map<std::string, std::string>& variables)
{
    const auto value_of = [&variables](const std::string& name) {
        const auto found = variables.find(name);
        return found != variables.end() ? found->second : std::string();
    };
    static const std::regex alone(R"(^\$([A-Za-z_][A-Za-z0-9_]*)$)");
    static const std::regex braced(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\})");
    std::vector<std::string> argv;
    for (const std::string& word : words_of(command_line)) {
        std::smatch match;
        if (std::regex_match(word, match, alone)) {
            const std::vector<std::string> split = words_of(value_of(match[1].str()));
            argv.insert(argv.end(), split.begin(), split.end());
            continue;
        }
        std::string out;
        auto from = word.cbegin();
        for (std::sregex_iterator it(word.begin(), word.end(), braced), end; it != end; ++it) {
            out.append(from, (*it)[0].first);
            out += value_of((*it)[1].str());
            from = (*it)[0].second;
        }
        out.append(from, word.cend());
        argv.push_back(out);
    }
    return argv;
}

// The calls of a systemd-analyze syscall-filter set, its nested @sets
// expanded; a name that is no set stands for itself.
const std::set<std::string>& calls_of(const std::string& name)
{
    static std::map<std::string, std::set<std::string>> known;
    const auto found = known.find(name);
    if (found != known.end())
        return found->second;
    std::set<std::string> calls;
    if (name.empty() || name[0] != '@') {
        calls.insert(name);
    } else {
        FILE* analyze = popen(("systemd-analyze syscall-filter '" + name + "' 2>/dev/null").c_str(), "r");
        std::string output;
        char buffer[4096];
        while (analyze != nullptr) {
            const std::size_t got = fread(buffer, 1, sizeof buffer, analyze);
            if (got == 0)
                break;
            output.append(buffer, got);
        }
        const bool listed = analyze != nullptr && pclose(analyze) == 0;
        EXPECT_TRUE(listed) << "systemd-analyze knows no set " << name;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // The set's own name heads its members, which are indented.
            if (line.empty() || std::isspace(static_cast<unsigned char>(line[0])) == 0)
                continue;
            const std::string member = trimmed(line);
            if (member.empty() || member[0] == '#')
                continue;
            const std::set<std::string>& inner = calls_of(member);
            calls.insert(inner.begin(), inner.end());
        }
    }
    return known.emplace(name, std::move(calls)).first->second;
}

// What the unit's SystemCallFilter= lines refuse, taken in their order as
// systemd takes them: a first allow list refuses all but its calls and
// @default's, a first ~ list refuses its calls alone; after it, an allow
// list gives calls back and a ~ list takes them away; an empty line starts
// again.
std::set<std::string> refused_calls(const std::vector<std::string>& filter_lines)
{
    const std::set<std::string>& everything = calls_of("@known");
    std::set<std::string> allowed;
    bool filtered = false;
    for (const std::string& line : filter_lines) {
        if (line.empty()) {
            filtered = false;
            continue;
        }
        const bool deny = line[0] == '~';
        if (!filtered) {
            allowed = deny ? everything : calls_of("@default");
            filtered = true;
        }
        for (const std::string& name : words_of(deny ? line.substr(1) : line)) {
            EXPECT_EQ(name.find(':'), std::string::npos) << "an errno of its own for " << name << " is not emulated";
            for (const std::string& call : calls_of(name)) {
                if (deny)
                    allowed.erase(call);
                else
                    allowed.insert(call);
            }
        }
    }
    std::set<std::string> refused;
    if (filtered) {
        for (const std::string& call : everything) {
            if (allowed.count(call) == 0)
                refused.insert(call);
        }
    }
    return refused;
}

// setpriv's --bounding-set for a CapabilityBoundingSet= list.
std::string bounding_set(const std::string& capabilities)
{
    std::string set = "-all";
    for (std::string name : words_of(capabilities)) {
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        set += ",+" + (name.rfind("cap_", 0) == 0 ? name.substr(4) : name);
    }
    return set;
}

// The calls strace refused, by name, from its log.
std::set<std::string> injected_calls(const std::string& log)
{
    static const std::regex call(R"(^\d+\s+([a-z0-9_]+)\()");
    std::set<std::string> names;
    for (const std::string& line : lines_of(log)) {
        std::smatch match;
        if (line.find("(INJECTED)") != std::string::npos && std::regex_search(line, match, call))
            names.insert(match[1].str());
    }
    return names;
}

std::string joined(const std::set<std::string>& names, const std::string& before, const std::string& between)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += between;
        text += before;
        text += name;
    }
    return text;
}

bool have(const char* command)
{
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(RealSystemCalls, TheSystemdUnitRunsANightAsTheBoardsUser)
{
#if PRANDEL_CROSS_BUILD
    GTEST_SKIP() << "skipped: a cross-built program, which the unit's SystemCallArchitectures=native refuses";
#endif
    std::string missing;
    for (const char* command : {"systemd-analyze", "setpriv", "strace"}) {
        if (!have(command))
            missing += std::string(missing.empty() ? "" : ", ") + command + " is not installed";
    }
    if (geteuid() != 0)
        missing += std::string(missing.empty() ? "" : ", ") + "not root";
    if (!missing.empty()) {
        const char* required = std::getenv("PRANDEL_REQUIRE_STRACE");
        if (required != nullptr && std::string(required) == "1")
            FAIL() << "the unit's night is required (PRANDEL_REQUIRE_STRACE=1), but " << missing;
        GTEST_SKIP() << "skipped: " << missing;
    }
    const passwd* user = getpwnam("nobody");
    ASSERT_NE(user, nullptr) << "no user nobody";
    const std::string user_name = user->pw_name;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const group* own_group = getgrgid(gid);
    ASSERT_NE(own_group, nullptr) << "no group of nobody's";
    const std::string group_name = own_group->gr_name;

    // The checkout may be under a directory that nobody may not enter.
    TempDirectory scratch;
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    const std::string binary = scratch.file("prandel");
    ASSERT_TRUE(write_file(binary, read_file(prandel_binary())));
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    const std::string board = scratch.file("bbs");
    ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
    ASSERT_TRUE(make_users(board + "/USERS.BBS", {"60", "10", "5=20"}));
    const Bytes users = read_file(board + "/USERS.BBS");
    for (const std::string& path : {board, board + "/USERS.BBS"})
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);

    // The unit as the build installs it, naming this copy of the program.
    std::vector<std::pair<std::string, std::string>> settings =
        service_settings(PRANDEL_SOURCE_DIR "/packaging/systemd/prandel@.service.in");
    for (auto& [name, value] : settings) {
        const std::size_t at = value.find("@PRANDEL_INSTALLED_BINARY@");
        if (at != std::string::npos)
            value.replace(at, std::string("@PRANDEL_INSTALLED_BINARY@").size(), binary);
    }
    // The example board's file, with this board, user and group in it.
    std::map<std::string, std::string> variables = environment_file(PRANDEL_SOURCE_DIR "/packaging/examples/prandel.conf");
    for (const char* name : {"PRANDEL_DIRECTORY", "PRANDEL_USER", "PRANDEL_GROUP", "PRANDEL_LEVELS"})
        ASSERT_EQ(variables.count(name), 1U) << "prandel.conf sets no " << name;
    variables["PRANDEL_DIRECTORY"] = board;
    variables["PRANDEL_USER"] = user_name;
    variables["PRANDEL_GROUP"] = group_name;

    const std::vector<std::string> exec_start = expanded(last_value_of(settings, "ExecStart"), variables);
    ASSERT_FALSE(exec_start.empty());
    ASSERT_EQ(exec_start[0].front(), '/') << "ExecStart's program, without a prefix: " << exec_start[0];
    const std::string umask_value = last_value_of(settings, "UMask");
    const std::string error = last_value_of(settings, "SystemCallErrorNumber");
    ASSERT_FALSE(umask_value.empty());
    ASSERT_FALSE(error.empty()) << "a refused call would kill the night";
    const std::set<std::string> refused = refused_calls(values_of(settings, "SystemCallFilter"));

    // The environment systemd gives a system service: its PATH, the unit's
    // Environment= and the board's file.
    std::vector<std::string> command{"setpriv", "--inh-caps=-all",
                                     "--bounding-set=" + bounding_set(last_value_of(settings, "CapabilityBoundingSet"))};
    if (last_value_of(settings, "NoNewPrivileges") == "yes")
        command.emplace_back("--no-new-privs");
    command.insert(command.end(), {"--", "/bin/sh", "-c", "umask \"$0\" && exec \"$@\"", umask_value, "env", "-i",
                                   "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"});
    for (const std::string& line : values_of(settings, "Environment")) {
        const std::vector<std::string> assignments = words_of(line);
        command.insert(command.end(), assignments.begin(), assignments.end());
    }
    for (const auto& [name, value] : variables)
        command.push_back(std::string(name).append("=").append(value));
    const std::string log = scratch.file("strace.log");
    command.insert(command.end(), {"strace", "-f", "-qq", "-o", log});
    if (!refused.empty())
        command.insert(command.end(), {"-e", "inject=" + joined(refused, "?", ",") + ":error=" + error});
    command.insert(command.end(), exec_start.begin(), exec_start.end());

    const Outcome night = run_in(scratch.path, command);
    const std::string refusals = joined(injected_calls(log), "", " ");
    ASSERT_EQ(night.status, 0) << night.output << "calls refused: " << refusals;
    const std::string line = text_of(read_file(board + "/veskaro.log"));
    ASSERT_EQ(log_lines(read_file(board + "/veskaro.log")).size(), 1U) << night.output;
    EXPECT_TRUE(read_file(board + "/USERS.BBS") == users_after(users, line)) << "USERS.BBS without the levels of " << line;
    // What the night made is the board's user's and group's; the log it
    // began has no bit that the unit's umask takes away (the backup has
    // USERS.BBS's mode).
    const auto umask_bits = static_cast<mode_t>(std::stoul(umask_value, nullptr, 8));
    for (const char* name : {"veskaro.log", "USERS.BAK"}) {
        struct stat made {};
        ASSERT_EQ(stat((board + "/" + name).c_str(), &made), 0) << name;
        EXPECT_EQ(made.st_uid, uid) << name;
        EXPECT_EQ(made.st_gid, gid) << name;
        if (std::string(name) == "veskaro.log") {
            EXPECT_EQ(made.st_mode & umask_bits, 0U) << name << " has mode " << std::oct << (made.st_mode & 07777);
        }
    }
}
