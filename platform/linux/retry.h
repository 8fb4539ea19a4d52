// When a failed read or write is tried again. Internal to the host layer.
#pragma once

#include "platform/runtime/signals.h"

#include <cerrno>

// True when `error` says a non-blocking handle would have had to wait.
static inline bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// A read, write or wait that a signal cut short is tried again, unless an ending signal
// (caught as an ending signal) asked the program to end.
static inline bool try_again(int error)
{
    return error == EINTR && ending_signal_caught() == 0;
}
