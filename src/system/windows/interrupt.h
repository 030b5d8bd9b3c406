// What Ctrl-C or Ctrl-Break must clean up on Windows: the console's colours
// and the temporary copy the night holds. The console's handler runs on a
// thread of its own and reaches only the state of interrupt.cpp; these are
// the night's side of it.
#pragma once

#include <cstddef>

#include <windows.h>

// Installs the handler, with the colours to give back.
void watch_interrupts(unsigned short attributes, bool in_colour);

// Held while the night changes its temporary copy and the record of it
// together, so that the handler never acts between the two. Not taken
// (take false) where the night already holds it, by hold_interrupt_handler:
// the lock is not one a thread may take twice.
class HeldLock {
public:
    explicit HeldLock(bool take = true);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    bool taken_;
};

// The same lock, held across several calls: the handler waits until it
// is released.
void hold_interrupt_handler();
void release_interrupt_handler();
// Whether Ctrl-C or Ctrl-Break has come: its handler may be waiting for
// the lock.
bool interrupt_arrived();

// Under a HeldLock: the copy just made, as name, open as file through
// handle; file closed (its name stays until it is moved or removed); a
// name moved or removed.
void hold_copy(const char* name, int file, HANDLE handle);
void close_held_copy(int file);
void forget_held_name(const char* name);

// The handle of the held copy when file is it, else INVALID_HANDLE_VALUE.
HANDLE held_copy_handle(int file);

// The name of the held copy when file is it; false when not, or when the
// name does not fit.
bool held_copy_name(int file, char* name, std::size_t capacity);
