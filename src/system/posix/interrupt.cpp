// A signal that ends the night: the copy stopped, its temporary file
// removed, the terminal's own colours given back, and then the death the
// signal would have been. The signals the night relies on are set up here
// too.
#include "system/posix/interrupt.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

#include "platform/platform.h"
#include "system/shared.h"

namespace {

// What the handler needs, set before any signal can find it half-written.
volatile sig_atomic_t terminal_in_colour = 0;
volatile sig_atomic_t have_temporary = 0;
volatile pid_t running_child = 0;
char temporary_name[NAME_CAPACITY];

// Interrupted: stop the copy, remove its temporary file, give the terminal
// its own colours back, then die of the signal as usual (status 128 + n).
extern "C" void end_night_on_signal(int signal_number)
{
    if (running_child > 0)
        (void)kill(running_child, SIGTERM);
    if (have_temporary != 0)
        (void)unlink(temporary_name);
    if (terminal_in_colour != 0) {
        constexpr char RESET[] = "\x1b[0m\r\n";
        const ssize_t written = write(STDOUT_FILENO, RESET, sizeof RESET - 1);
        (void)written;  // dying of the signal either way
    }
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

}  // namespace

void set_up_signals(bool terminal)
{
    terminal_in_colour = terminal ? 1 : 0;
    // A reader that goes away (prandel ... | head) must not kill the night
    // between its writes; an inherited ignored SIGCHLD would make every
    // wait for the copy fail.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGCHLD, SIG_DFL);
    sigset_t wanted;
    (void)sigemptyset(&wanted);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
        (void)sigaddset(&wanted, signal_number);
        if (signal_number == SIGCHLD)
            continue;
        struct sigaction action{};
        action.sa_handler = end_night_on_signal;
        (void)sigemptyset(&action.sa_mask);
        struct sigaction before{};
        // An ignored one stays ignored: nohup and the like chose that.
        if (sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN)
            (void)sigaction(signal_number, &before, nullptr);
    }
    (void)sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
}

void remove_on_interrupt(const char* name)
{
    have_temporary = 0;
    if (copy_name(name, temporary_name, sizeof temporary_name))
        have_temporary = 1;
}

void forget_on_interrupt(const char* name)
{
    if (have_temporary != 0 && std::strcmp(name, temporary_name) == 0)
        have_temporary = 0;
}

void end_child_on_interrupt(pid_t child)
{
    running_child = child;
}
