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

// The buffer goes out only between two characters, with room kept for a
// whole one, so that the platform never gets half of a UTF-8 character to
// convert.
void append_output(OutputBuffer& out, const char* text, std::size_t size)
{
    constexpr std::size_t LONGEST_CHARACTER = 4;
    const bool continues = (static_cast<unsigned char>(text[0]) & 0xC0U) == 0x80U;
    if (out.size + size > sizeof out.bytes || (out.size + size + LONGEST_CHARACTER > sizeof out.bytes && !continues))
        flush_output(out);
    std::memcpy(out.bytes + out.size, text, size);
    out.size += size;
}

// A UTF-8 continuation byte belongs to the character before it: it takes no
// cell of its own.
bool continues_character(unsigned char c)
{
    return (c & 0xC0U) == 0x80U;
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
        if (continues_character(c))
            return;
    }
    if (++console.column >= console.info.columns) {
        // The position moves on at once; a terminal that holds the cursor in
        // the last column until the next character is moved on by hand.
        if (!console.info.wraps_at_once)
            append_output(out, "\r\n", 2);
        next_row(console);
    }
}

// Off a terminal the bytes go out as they are; the column is still counted,
// for the row a later text or the end of the process has to end.
void put_character(Console& console, OutputBuffer& out, unsigned char c)
{
    console.after_blank = c == ' ';
    if (console.info.is_terminal) {
        write_to_terminal(console, out, c);
        return;
    }
    const char byte = static_cast<char>(c);
    append_output(out, &byte, 1);
    if (c == '\n' || c == '\r')
        console.column = 0;
    else if (!continues_character(c))
        ++console.column;
}

void put_characters(Console& console, OutputBuffer& out, const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        put_character(console, out, static_cast<unsigned char>(text[i]));
}

// A text that begins with a line feed starts the row that
// console_end_row_for_other_output has already begun.
const char* skip_row_already_ended(Console& console, const char* text)
{
    if (console.row_ended_early && text[0] == '\n')
        ++text;
    console.row_ended_early = false;
    return text;
}

bool ends_word(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\0';
}

// The cells a word takes, and its length in bytes.
int word_width(const char* word, std::size_t& size)
{
    int width = 0;
    for (size = 0; !ends_word(word[size]); ++size) {
        if (!continues_character(static_cast<unsigned char>(word[size])))
            ++width;
    }
    return width;
}

// Where on its row the next character lands. A pipe's reader moves on at
// the right edge by itself.
int column_on_row(const Console& console)
{
    return console.info.is_terminal ? console.column : console.column % console.info.columns;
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
    text = skip_row_already_ended(console, text);
    OutputBuffer out{console.platform, {}, 0};
    for (const char* p = text; *p != '\0'; ++p)
        put_character(console, out, static_cast<unsigned char>(*p));
    flush_output(out);
}

// A row of a sentence ends before the console's last column, as the banner
// does, so that no row moves on by itself. The blanks where a row ends give
// way to its line feed; a word wider than a whole row is cut at the edge,
// as console_write would.
void console_say(Console& console, const char* text)
{
    text = skip_row_already_ended(console, text);
    const int last = console.info.columns - 1;
    OutputBuffer out{console.platform, {}, 0};
    const char* p = text;
    while (*p != '\0') {
        std::size_t blanks = 0;
        while (p[blanks] == ' ')
            ++blanks;
        std::size_t size = 0;
        const int width = word_width(p + blanks, size);
        const int column = column_on_row(console);
        const bool breaks = (blanks > 0 || console.after_blank) && column > 0;
        if (!breaks || column + static_cast<int>(blanks) + width <= last || width > last)
            put_characters(console, out, p, blanks);
        else if (width > 0)
            put_character(console, out, '\n');
        // else the blanks would only trail past the row's end, and are left out
        put_characters(console, out, p + blanks, size);
        p += blanks + size;
        if (*p == '\n' || *p == '\r')
            put_character(console, out, static_cast<unsigned char>(*p++));
    }
    flush_output(out);
}

void console_write_reason(Console& console, const char* name, const FailureReason& reason)
{
    if (console.shown.text[0] == '\0')
        console.shown = reason;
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
    console_say(console, line);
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
    console_say(console, message);
    return false;
}

bool console_refuse(Console& console, const char* message, const char* name, const FailureReason& reason)
{
    (void)console_refuse(console, message);
    console_write_reason(console, name, reason);
    return false;
}
