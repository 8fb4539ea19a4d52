// The process's state as its caller left it: standard handles that may be closed, handles
// that must not reach a program started from here, children to wait for. Served on Linux by
// platform/linux/process_state.cpp.
#pragma once

// Takes every closed standard handle (0, 1, 2) with the null device opened for the other
// direction only, so that using it fails with EBADF as the closed one would, and no handle
// opened later gets a standard handle's number. Call it before opening anything. A
// forwarder does not: its target gets the caller's handles as they are.
void take_standard_handles();

// True when the standard handle `fd` was closed when take_standard_handles ran: its status
// is "not available", whatever now stands in its place.
bool standard_handle_was_closed(int fd);

// `fd`, or when it is a standard handle's number a close-on-exec copy of it numbered 3 or
// above, the original closed; -1 with errno set when no copy can be made.
int move_above_standard_handles(int fd);

// Marks every handle above 2 close-on-exec, so that a program started from here gets only
// the standard handles: with close_range where the kernel has it, else handle by handle.
// Async-signal-safe: a child between fork and exec may call it. 0, or -1 with errno set.
int close_on_exec_above_standard_handles();

// Waits for the child `pid` to end, across interrupting signals; 0 with its wait status
// in `status`, or -1 with errno set.
int wait_for_child(long pid, int& status);
