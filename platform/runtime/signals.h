// Signal dispositions: the ending signals caught and raised again (or relayed to a child),
// broken pipes and file-size limits made into failed writes. Job-control stops are
// process_state.h's. Served on Linux by platform/linux/signals.cpp.
#pragma once

#include <csignal>

// The ending signals are those that end a program at their default: SIGHUP, SIGINT,
// SIGQUIT and SIGTERM. Caught, the program finishes its part (waits for a pager, removes a
// temporary) and then ends by the signal.

// Catches SIGHUP, SIGINT, SIGQUIT and SIGTERM, unless the caller ignored them.
void catch_ending_signals();

// Catches SIGHUP, SIGINT, SIGQUIT and SIGTERM, unless the caller ignored them, for a
// program that relays its input to a child reading the same terminal: SIGINT and SIGQUIT
// that the terminal sends (its keys, which the child gets too) are the child's alone and
// change nothing here; any other is noted and, when a process sent it to this one alone
// (not the terminal to the whole group), passed on to the child that relay_ending_signals_to
// names, and to the child's own children, so that the child ends first. What the child
// leaves running when it ends (the pager behind a shell) becomes this process's child, to
// be waited for (pass_on_to_children).
void relay_ending_signals();

// The child an ending signal is passed on to (0: none). A signal noted before it was named
// and not yet passed on goes to it now.
void relay_ending_signals_to(long pid);

// Passes the ending signal caught on to every child this process still has (those it
// adopted too) and to theirs, and waits for them all to end.
void pass_on_to_children();

// For a child this process started that ended by a signal (a shell the terminal's key
// ended): waits for the processes it left running that came to this process, as
// relay_ending_signals made it their subreaper, and do not ignore SIGINT (the pager behind
// the shell, not the shell's background commands, which ignore it). An ending signal sent
// here alone goes on to the one waited for and ends the wait (pass_on_to_children then
// takes over). A stop of the one waited for is passed on as stop_after_child says (it is
// followed meanwhile; the caller's stop_after_child(-1) ends that). Where /proc can't tell,
// nothing is waited for.
void wait_for_left_foreground();

// The ending signal caught so far, or 0.
int ending_signal_caught();

// Ends the process by the ending signal caught, if one was: the signal at its default,
// unblocked and raised; a process the signal leaves alive (a PID namespace's first, which
// the kernel shields from its own signals) exits with 128 plus its number. Returns when
// none was caught.
void end_by_caught_signal();

// A reader that goes away makes writes fail (EPIPE) instead of killing the program.
void ignore_broken_pipes();

// Does what a write to a pipe without a reader does: ends the program by SIGPIPE, unless
// that is ignored (then it returns, as the write would fail with EPIPE).
void raise_broken_pipe();

// A file-size limit makes writes fail (EFBIG) instead of killing the program.
void ignore_file_size_limit();

// The signals this process moved off their default dispositions: a program the host layer
// starts gets them at their defaults again.
void signals_taken_from_default(sigset_t& set);

// The signals whose disposition is not the default: those ignored and those caught, all
// read at once where the system can tell (/proc), else one by one.
void signals_off_default(sigset_t& ignored, sigset_t& caught);
