// The console on Windows: the console API, which takes the same 16 colour
// indices as DOS did (the blinking ones show as their colour: the console
// cannot blink). Off a console, plain text as on any other system, in the
// code page that type and cmd read it back in.
#include <cstring>

#include <windows.h>

#include "system/windows/colours.h"
#include "system/windows/windows_platform.h"

namespace {

HANDLE standard_output()
{
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

void write_all(const char* bytes, std::size_t size)
{
    const HANDLE out = standard_output();
    while (size > 0) {
        DWORD done = 0;
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        if (WriteFile(out, bytes, chunk, &done, nullptr) == 0 || done == 0)
            return;  // the operator's screen is gone; the night's files still matter
        bytes += done;
        size -= done;
    }
}

// At most 512 bytes of UTF-8 text, never a character cut in two.
std::size_t utf8_chunk(const char* bytes, std::size_t size)
{
    std::size_t chunk = size > 512 ? 512 : size;
    while (chunk < size && chunk > 0 && (static_cast<unsigned char>(bytes[chunk]) & 0xC0U) == 0x80U)
        --chunk;
    return chunk == 0 ? (size > 512 ? 512 : size) : chunk;
}

// The console module's text is UTF-8 (the glyphs of control characters).
void write_console(const char* bytes, std::size_t size)
{
    wchar_t wide[1024];
    while (size > 0) {
        const std::size_t chunk = utf8_chunk(bytes, size);
        const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(chunk), wide, 1024);
        DWORD done = 0;
        if (length <= 0 || WriteConsoleW(standard_output(), wide, static_cast<DWORD>(length), &done, nullptr) == 0)
            return;
        bytes += chunk;
        size -= chunk;
    }
}

// Off a console, lines end in CR LF, as Windows programs write them.
void write_lines(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const auto* line_feed = static_cast<const char*>(std::memchr(bytes, '\n', size));
        const std::size_t before = line_feed != nullptr ? static_cast<std::size_t>(line_feed - bytes) : size;
        write_all(bytes, before);
        if (line_feed == nullptr)
            return;
        write_all("\r\n", 2);
        bytes += before + 1;
        size -= before + 1;
    }
}

// A file or a pipe is read back by type or by another program in the code
// page of the console it is shown on: the attached console's, else (a
// scheduled task has none) the OEM code page, which cmd itself writes.
UINT redirected_code_page()
{
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetOEMCP();
}

void write_in_code_page(const char* bytes, std::size_t size)
{
    const UINT code_page = redirected_code_page();
    if (code_page == CP_UTF8) {
        write_lines(bytes, size);
        return;
    }
    wchar_t wide[512];
    char converted[4 * 512];
    while (size > 0) {
        const std::size_t chunk = utf8_chunk(bytes, size);
        const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(chunk), wide, 512);
        const int done = length <= 0 ? 0
                                     : WideCharToMultiByte(code_page, 0, wide, length, converted,
                                                           static_cast<int>(sizeof converted), nullptr, nullptr);
        if (done > 0)
            write_lines(converted, static_cast<std::size_t>(done));
        else
            write_lines(bytes, chunk);  // a code page the system cannot convert to: the text as it is
        bytes += chunk;
        size -= chunk;
    }
}

}  // namespace

ConsoleInfo WindowsPlatform::console_info()
{
    ConsoleInfo info;
    info.is_terminal = stdout_is_terminal_;
    info.wraps_at_once = true;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (info.is_terminal && GetConsoleScreenBufferInfo(standard_output(), &screen) != 0) {
        info.columns = screen.dwSize.X;
        info.rows = screen.dwSize.Y;
    }
    return info;
}

void WindowsPlatform::console_output(const char* bytes, std::size_t size)
{
    // Text that may hold a character over the ASCII range goes through the
    // wide console call, since the console's code page is not UTF-8.
    if (stdout_is_terminal_)
        write_console(bytes, size);
    else
        write_in_code_page(bytes, size);
}

void WindowsPlatform::console_clear()
{
    const HANDLE out = standard_output();
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(out, &screen) == 0)
        return;
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    (void)FillConsoleOutputCharacterA(out, ' ', cells, home, &done);
    // The console's own colours on the cleared screen; the program's apply
    // to what it writes after.
    (void)FillConsoleOutputAttribute(out, original_attributes_, cells, home, &done);
    (void)SetConsoleCursorPosition(out, home);
}

// The foreground alone, on the console's own background.
void WindowsPlatform::console_set_color(int index)
{
    (void)SetConsoleTextAttribute(standard_output(), text_attribute(index, original_attributes_));
}

void WindowsPlatform::console_restore_color()
{
    (void)SetConsoleTextAttribute(standard_output(), original_attributes_);
}

void WindowsPlatform::save_cursor()
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const bool known = GetConsoleScreenBufferInfo(standard_output(), &screen) != 0;
    constexpr SHORT NOWHERE = -1;  // no position to go back to
    saved_cursor_column_ = known ? screen.dwCursorPosition.X : NOWHERE;
    saved_cursor_row_ = known ? screen.dwCursorPosition.Y : NOWHERE;
}

void WindowsPlatform::restore_cursor()
{
    if (saved_cursor_column_ < 0 || saved_cursor_row_ < 0)
        return;
    const COORD position{saved_cursor_column_, saved_cursor_row_};
    (void)SetConsoleCursorPosition(standard_output(), position);
}
