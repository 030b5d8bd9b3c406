#include "system/command_line.h"

#include <windows.h>

#include <shellapi.h>

// The wide command line in UTF-8, in one block of the process heap: the
// pointers, then the words. Should the system fail to give it, main's own
// words are the line, only without what the code page lacks.
CommandLine read_command_line(int argc, char** argv)
{
    CommandLine line;
    line.words = argv;
    line.count = argc > 0 ? static_cast<std::size_t>(argc) : 0;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return line;
    bool measured = count > 0;
    std::size_t size = (static_cast<std::size_t>(count) + 1) * sizeof(char*);
    for (int i = 0; measured && i < count; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        measured = bytes > 0;
        size += measured ? static_cast<std::size_t>(bytes) : 0;
    }
    void* held = measured ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr;
    if (held != nullptr) {
        auto** words = static_cast<char**>(held);
        char* text = reinterpret_cast<char*>(words + count + 1);
        const char* const end = static_cast<const char*>(held) + size;
        for (int i = 0; i < count; ++i) {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, static_cast<int>(end - text),
                                                  nullptr, nullptr);
            words[i] = text;
            if (bytes > 0)
                text += bytes;
            else
                *text = '\0';  // the same call measured it: not seen
        }
        words[count] = nullptr;
        line.words = words;
        line.count = static_cast<std::size_t>(count);
        line.held = held;
    }
    (void)LocalFree(wide);
    return line;
}

void release_command_line(CommandLine& line)
{
    if (line.held != nullptr)
        (void)HeapFree(GetProcessHeap(), 0, line.held);
    line = CommandLine{};
}
