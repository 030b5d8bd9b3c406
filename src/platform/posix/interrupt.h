// What a signal that ends the night must clean up: the temporary copy the
// night holds, and the interpreter copying into it. A handler can only reach
// file-scope state; these are its setters.
#pragma once

#include <sys/types.h>

void remove_on_interrupt(const char* name);
void forget_on_interrupt(const char* name);
void end_child_on_interrupt(pid_t child);  // 0: none running
