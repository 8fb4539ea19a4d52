// Waiting on handles: for input, or for the reader of an output to go. Served by the host
// layer alone; the OS/2 model replaces none of it.
#pragma once

// True when a read from `fd` would not wait.
bool input_ready(int fd);

// Waits until `fd` has input (or its end or an error, which a read then tells), or until
// the reader of the output `watched` (-1: none) has gone, at most `timeout_ms` (-1: no
// limit). 1 for input, 0 when the reader has gone; -1 with errno set (EINTR for a signal,
// ETIMEDOUT when the time is up).
int wait_for_input(int fd, int watched, int timeout_ms);

// Waits until `fd` can be read (or written, when `output`), also in non-blocking mode; 0,
// or -1 with errno set when the wait fails or a signal cuts it short.
int wait_for_handle(int fd, bool output);
