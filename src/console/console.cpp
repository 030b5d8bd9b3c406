#include "console/console.h"

#include <cstdio>
#include <cstring>

namespace {

// The code page 437 glyphs of the control characters, as UTF-8, so that no
// control character ever reaches the terminal raw.
constexpr const char* CONTROL_GLYPHS[32] = {
    " ", "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC",
};
constexpr const char* DELETE_GLYPH = "\u2302";

struct OutputBuffer {
    Platform* platform;
    char bytes[512];
    std::size_t size = 0;
};

void flush_output(OutputBuffer& out)
{
    if (out.size > 0)
        out.platform->console_output(out.bytes, out.size);
    out.size = 0;
}

void append_output(OutputBuffer& out, const char* text, std::size_t size)
{
    if (out.size + size > sizeof out.bytes)
        flush_output(out);
    std::memcpy(out.bytes + out.size, text, size);
    out.size += size;
}

void next_row(Console& console)
{
    console.column = 0;
    if (console.row < console.info.rows - 1)
        ++console.row;  // else the terminal scrolls and the position stays on the bottom row
}

void write_to_terminal(Console& console, OutputBuffer& out, unsigned char c)
{
    if (c == '\n') {
        append_output(out, "\r\n", 2);
        next_row(console);
        return;
    }
    if (c == '\r') {
        append_output(out, "\r", 1);
        console.column = 0;
        return;
    }
    const char* glyph = nullptr;
    if (c < 0x20)
        glyph = CONTROL_GLYPHS[c];
    else if (c == 0x7F)
        glyph = DELETE_GLYPH;
    if (glyph != nullptr) {
        append_output(out, glyph, std::strlen(glyph));
    } else {
        const char byte = static_cast<char>(c);
        append_output(out, &byte, 1);
    }
    if (++console.column >= console.info.columns) {
        // The position moves on at once; a terminal that holds the cursor in
        // the last column until the next character is moved on by hand.
        if (!console.info.wraps_at_once)
            append_output(out, "\r\n", 2);
        next_row(console);
    }
}

}  // namespace

Console console_open(Platform& platform)
{
    Console console;
    console.platform = &platform;
    console.info = platform.console_info();
    if (console.info.columns < 1)
        console.info.columns = 80;
    if (console.info.rows < 1)
        console.info.rows = 25;
    return console;
}

void console_clear(Console& console)
{
    if (!console.info.is_terminal)
        return;
    console.platform->console_clear();
    console.row = 0;
    console.column = 0;
}

void console_set_color(Console& console, int index)
{
    if (!console.info.is_terminal)
        return;
    if (index == COLOR_NORMAL)
        console.platform->console_restore_color();
    else
        console.platform->console_set_color(index);
}

void console_write(Console& console, const char* text)
{
    if (console.row_ended_early && text[0] == '\n')
        ++text;
    console.row_ended_early = false;
    if (!console.info.is_terminal) {
        std::size_t size = 0;
        for (; text[size] != '\0'; ++size)
            console.column = (text[size] == '\n' || text[size] == '\r') ? 0 : console.column + 1;
        if (size > 0)
            console.platform->console_output(text, size);
        return;
    }
    OutputBuffer out{console.platform, {}, 0};
    for (const char* p = text; *p != '\0'; ++p)
        write_to_terminal(console, out, static_cast<unsigned char>(*p));
    flush_output(out);
}

void console_write_reason(Console& console, const char* name, const FailureReason& reason)
{
    // Where the night looked, when that is what matters: a file that is not
    // there may be in another directory than the night ran in.
    char directory[PATH_CAPACITY];
    const bool placed = console.platform->directory_path(directory, sizeof directory);
    char spelt[NAME_CAPACITY];
    const bool is_directory = std::strcmp(name, ".") == 0;
    if (!is_directory)
        console.platform->file_spelling(name, spelt, sizeof spelt);
    char line[PATH_CAPACITY + NAME_CAPACITY + sizeof reason.text + 16];
    const char* row = console.column != 0 ? "\n" : "";
    if (is_directory && placed)
        (void)std::snprintf(line, sizeof line, "%s%s: %s\n", row, directory, reason.text);
    else if (!is_directory && placed && reason.missing)
        (void)std::snprintf(line, sizeof line, "%s%s in %s: %s\n", row, spelt, directory, reason.text);
    else
        (void)std::snprintf(line, sizeof line, "%s%s: %s\n", row, is_directory ? name : spelt, reason.text);
    console_write(console, line);
}

void console_end_row_for_other_output(Console& console)
{
    if (console.column == 0)
        return;
    console_write(console, "\n");
    console.row_ended_early = true;
}

void console_finish(Console& console)
{
    if (console.column != 0) {
        if (console.info.is_terminal)
            console.platform->console_output("\r\n", 2);
        else
            console.platform->console_output("\n", 1);
        console.column = 0;
    }
    if (console.info.is_terminal)
        console.platform->console_restore_color();
}

bool console_refuse(Console& console, const char* message)
{
    console_set_color(console, COLOR_ALARM);
    console_write(console, message);
    return false;
}

bool console_refuse(Console& console, const char* message, const char* name, const FailureReason& reason)
{
    (void)console_refuse(console, message);
    console_write_reason(console, name, reason);
    return false;
}
