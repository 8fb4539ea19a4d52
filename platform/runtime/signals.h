// Signal dispositions: the stop signals caught and raised again, broken pipes and file-size
// limits made into failed writes. Served on Linux by platform/linux/signals.cpp.
#pragma once

#include <csignal>

// Catches SIGINT, SIGQUIT and SIGTERM, unless the caller ignored them, so that the program
// can finish its part (wait for a pager, say) before it ends by the signal.
void catch_stop_signals();

// The stop signal caught so far, or 0.
int stop_signal_caught();

// Ends the process by the stop signal caught, if one was; returns when none was.
void end_by_stop_signal();

// A reader that goes away makes writes fail (EPIPE) instead of killing the program.
void ignore_broken_pipes();

// SIGINT and SIGQUIT are ignored (the keys are another program's to interpret), whichever
// way the caller left them.
void ignore_interrupts();

// A file-size limit makes writes fail (EFBIG) instead of killing the program.
void ignore_file_size_limit();

// The signals this process moved off their default dispositions: a program the host layer
// starts gets them at their defaults again.
void signals_taken_from_default(sigset_t& set);
