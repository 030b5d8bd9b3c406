// What a signal that ends the night must clean up: the temporary copy the
// night holds, and the interpreter copying into it. A handler can only reach
// the file-scope state of interrupt.cpp; these set it up and keep it.
#pragma once

#include <sys/types.h>

// The handler for the signals that end a night, and the defaults the night
// relies on; terminal: the terminal's colours are to be given back.
void set_up_signals(bool terminal);

void remove_on_interrupt(const char* name);
void forget_on_interrupt(const char* name);
void end_child_on_interrupt(pid_t child);  // 0: none running
