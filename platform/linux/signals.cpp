// Signal dispositions on Linux: the stop signals caught and raised again, and the
// signals this process moved off their defaults, which a program it starts gets back.
#include "platform/runtime/signals.h"

#include <csignal>
#include <initializer_list>

// The stop signal that arrived, or 0.
static volatile std::sig_atomic_t stop_caught = 0;
// Signals that were at their default when this process took them over.
static sigset_t taken_from_default;
static bool taken_ready = false;

static void note_stop(int sig)
{
    stop_caught = sig;
}

// Sets `sig` to `action`, noting it when it was at its default. False when the caller of
// this program ignored it, in which case it stays ignored.
static bool take_signal(int sig, void (*action)(int), bool unless_ignored)
{
    if (!taken_ready) {
        sigemptyset(&taken_from_default);
        taken_ready = true;
    }
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0)
        return false;
    if (unless_ignored && old.sa_handler == SIG_IGN)
        return false;
    struct sigaction wanted {};
    wanted.sa_handler = action;
    sigemptyset(&wanted.sa_mask);
    wanted.sa_flags = 0; // no restart: a wait for input or for a pipe ends at once
    if (old.sa_handler == SIG_DFL)
        sigaddset(&taken_from_default, sig);
    return sigaction(sig, &wanted, nullptr) == 0;
}

void catch_stop_signals()
{
    for (int sig : {SIGINT, SIGQUIT, SIGTERM})
        take_signal(sig, note_stop, true);
}

int stop_signal_caught()
{
    return stop_caught;
}

void end_by_stop_signal()
{
    int sig = stop_caught;
    if (sig == 0)
        return;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(sig, &plain, nullptr);
    raise(sig);
}

void ignore_broken_pipes()
{
    take_signal(SIGPIPE, SIG_IGN, false);
}

void ignore_interrupts()
{
    for (int sig : {SIGINT, SIGQUIT})
        take_signal(sig, SIG_IGN, false);
}

void ignore_file_size_limit()
{
    take_signal(SIGXFSZ, SIG_IGN, false);
}

void signals_taken_from_default(sigset_t& set)
{
    if (taken_ready)
        set = taken_from_default;
    else
        sigemptyset(&set);
}
