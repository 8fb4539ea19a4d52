// Waiting on handles: for input or room to write, and for the reader of a copy to go.
// Served by the host layer alone; the OS/2 model replaces none of it.
#pragma once

// Waits until `fd` can be read (or written, when `output`; its end or an error count too,
// which the read or write then tells), also in non-blocking mode, at most `timeout_ms`
// (-1: no limit). Meanwhile it watches the reader of a copy: `watched_end` an output handle
// whose reader has closed it or hung up, `watched_process` a handle from
// open_process_handle whose process has ended (-1: none). 1 when `fd` is ready, 0 when the
// reader has gone; -1 with errno set (EINTR for a signal, ETIMEDOUT when the time is up).
int wait_for_handle(int fd, bool output, int watched_end = -1, int watched_process = -1,
                    int timeout_ms = -1);

// How long a wait lasts while the reader of a copy has not been seen reading, before its
// end is looked for again: where the kernel gives no process handle, or a kept copy of
// the reader's pipe hides that end from a wait.
inline constexpr int unseen_reader_ms = 50;

// A handle that a wait sees when the process `pid` ends, to be closed with close_handle;
// -1 where the kernel gives none (before Linux 5.3, or a filter refuses it).
int open_process_handle(long pid);
