// Stands in for schtasks.exe and powershell.exe under Wine, which has
// neither as Windows has them, to follow a schtasks line pasted into cmd as
// far as the line itself decides. Named schtasks, it writes its arguments,
// one a line, to schtasks.args beside itself, then starts the command of
// /TR as the Task Scheduler starts a task's action, waits for it and writes
// its exit code (the task's Last Run Result) to task.result. Named
// powershell, it writes its arguments to powershell.args and ends with 0.
#include <cctype>
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

// The directory of this program, and its name in lower case without .exe.
bool where_and_who(std::string& directory, std::string& name)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return false;
    const std::string whole(path, length);
    const std::size_t slash = whole.find_last_of("\\/");
    directory = whole.substr(0, slash + 1);
    name = whole.substr(slash + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() > 4 && name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return true;
}

bool write_text(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// As the Task Scheduler runs an action: a new process of the command line,
// its exit code awaited.
int run_task(const std::string& command)
{
    std::string line = command;  // CreateProcessA may write into it
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) == 0)
        return -1;
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &code) != 0;
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
    return known ? static_cast<int>(code) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string directory;
    std::string name;
    if (!where_and_who(directory, name))
        return 1;
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(argv[i]) + "\n";
    if (!write_text(directory + name + ".args", arguments))
        return 1;
    if (name != "schtasks")
        return 0;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option.size() == 3 && option[0] == '/' && std::toupper(static_cast<unsigned char>(option[1])) == 'T' &&
            std::toupper(static_cast<unsigned char>(option[2])) == 'R')
            return write_text(directory + "task.result", std::to_string(run_task(argv[i + 1])) + "\n") ? 0 : 1;
    }
    return 1;
}
