// The process's state as its caller left it: standard handles that may be closed, handles
// that must not reach a program started from here, children to wait for. Served on Linux by
// platform/linux/process_state.cpp.
#pragma once

#include <optional>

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

// Whether this process has a controlling terminal, as the kernel keeps it (the terminal
// field of /proc/self/stat), whatever its standard handles are; no terminal is opened.
// Nothing where that can't be read: no /proc, no descriptor free.
std::optional<bool> has_controlling_terminal();

// The parent of the process `pid` (0: this process) as the kernel keeps it; nothing where
// that can't be read (no /proc, no such process, no descriptor free).
std::optional<long> parent_process(long pid);

// Waits for the child `pid` to end, across interrupting signals; 0 with its wait status
// in `status`, or -1 with errno set. A stop of the child meanwhile is passed on as
// stop_after_child says, when it follows that child.
int wait_for_child(long pid, int& status);

// Waits at most `limit_ms` for the child `pid` to end: true with its wait status in
// `status` when it did, false when it still runs (or can't be waited for). Async-signal-safe:
// a child between fork and exec may call it.
bool wait_for_child_within(long pid, long limit_ms, int& status);

// The exit status in the wait status `status`, or -1 when a signal ended the child.
int exit_status_of(int status);

// The signal that ended the child with the wait status `status`, or 0 when it exited.
int ending_signal_of(int status);

// Job control. Follows the child `pid` (one at a time; -1 to end it, the caller's
// dispositions of SIGCHLD and SIGTSTP then back; 0 before the start of one, so that a
// SIGCHLD the caller ignored can't have the kernel reap it before it is followed): a stop
// key (SIGTSTP) no longer stops this process at once; once the child has stopped (having handled the key, say), this process stops the same
// way, so that whoever waits for it sees the stop only after the child's; when this process
// is continued, so is the child. A SIGTSTP that the caller ignored stays ignored.
void stop_after_child(long pid);

// True when the child `pid` has ended (it is left to be waited for), or is not there.
bool child_has_ended(long pid);
