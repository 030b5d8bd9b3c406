// Ctrl-C and Ctrl-Break on Windows: the console's own colours given back,
// the temporary copy the night holds removed, and the process ended as
// interrupted.
#include "system/windows/interrupt.h"

#include <cstring>

#include "platform/platform.h"
#include "system/shared.h"

namespace {

// What the console control handler needs. It runs on a thread of its own,
// outside the night, so it cannot reach the platform object: the console's
// own colours are kept here when the constructor learns them, and the copy
// as files.cpp makes, closes, moves and removes it. The lock keeps the
// handler from acting between a change of the file and of this record.
WORD console_attributes_at_start = 0x07;
bool console_in_colour = false;
SRWLOCK held_lock = SRWLOCK_INIT;
char held_name[NAME_CAPACITY] = {};  // empty: none
int held_file = NO_FILE;             // while the night has it open
HANDLE held_handle = INVALID_HANDLE_VALUE;
volatile LONG ctrl_c_arrived = 0;

// The night is ending at once, so the lock is kept. The night's own handle
// goes first, so that the name goes with the delete; the interpreter's
// copy, interrupted too, may hold the file a moment longer.
void remove_held_copy()
{
    AcquireSRWLockExclusive(&held_lock);
    if (held_handle != INVALID_HANDLE_VALUE)
        (void)CloseHandle(held_handle);
    if (held_name[0] == '\0')
        return;
    for (int tries = 0; tries < 40; ++tries) {
        if (DeleteFileA(held_name) != 0 || GetLastError() != ERROR_SHARING_VIOLATION)
            return;
        Sleep(50);
    }
}

BOOL WINAPI restore_console_and_end(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    (void)InterlockedExchange(&ctrl_c_arrived, 1);
    if (console_in_colour)
        (void)SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), console_attributes_at_start);
    remove_held_copy();
    ExitProcess(STATUS_CONTROL_C_EXIT);  // an interrupted night never reports success
}

}  // namespace

void watch_interrupts(unsigned short attributes, bool in_colour)
{
    console_attributes_at_start = attributes;
    console_in_colour = in_colour;
    (void)SetConsoleCtrlHandler(restore_console_and_end, TRUE);
}

HeldLock::HeldLock(bool take) : taken_(take)
{
    if (taken_)
        AcquireSRWLockExclusive(&held_lock);
}

HeldLock::~HeldLock()
{
    if (taken_)
        ReleaseSRWLockExclusive(&held_lock);
}

void hold_interrupt_handler()
{
    AcquireSRWLockExclusive(&held_lock);
}

void release_interrupt_handler()
{
    ReleaseSRWLockExclusive(&held_lock);
}

bool interrupt_arrived()
{
    return InterlockedCompareExchange(&ctrl_c_arrived, 0, 0) != 0;
}

void hold_copy(const char* name, int file, HANDLE handle)
{
    if (!copy_name(name, held_name, sizeof held_name))
        held_name[0] = '\0';
    held_file = file;
    held_handle = handle;
}

void close_held_copy(int file)
{
    if (file == held_file) {
        held_file = NO_FILE;
        held_handle = INVALID_HANDLE_VALUE;
    }
}

void forget_held_name(const char* name)
{
    if (std::strcmp(name, held_name) == 0)
        held_name[0] = '\0';
}

HANDLE held_copy_handle(int file)
{
    return file != NO_FILE && file == held_file ? held_handle : INVALID_HANDLE_VALUE;
}

bool held_copy_name(int file, char* name, std::size_t capacity)
{
    const HeldLock held;
    return file != NO_FILE && file == held_file && held_name[0] != '\0' && copy_name(held_name, name, capacity);
}
