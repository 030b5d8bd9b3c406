// What Ctrl-C or Ctrl-Break must clean up on Windows: the console's colours
// and the temporary copy the night holds. The console's handler runs on a
// thread of its own and reaches only this file-scope state.
#pragma once

#include <cstddef>

// terminal.cpp: installs the handler, with the colours to give back.
void watch_interrupts(unsigned short attributes, bool in_colour);

// files.cpp: removes the temporary copy the night holds, if any.
void remove_held_copy();

// files.cpp: the name of the temporary copy the night holds open as file;
// false when file is not that copy, or the name does not fit.
bool held_copy_name(int file, char* name, std::size_t capacity);
