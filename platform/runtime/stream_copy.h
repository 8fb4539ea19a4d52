// The one copy of a stream: read, wait on an idle input or a full output, write, watch the
// reader, end on a caught ending signal; the line ends passed as they are or changed as a
// text-mode stream changes them. Served by the host layer alone; the OS/2 model replaces
// none of it.
#pragma once

#include <cstddef>

// What a copy does to line ends on the way.
enum class line_ends {
    unchanged,        // every byte as it is
    text_mode,        // each LF goes out as CR LF, as a text-mode stream writes it
    folded_text_mode, // each CR LF folded into LF, then text mode: a CR put before each LF
                      // that follows no CR, every other byte as it is
};

// What a copy or a write that ends short returns: the side that failed (errno says why).
inline constexpr long long copy_read_failed = -1;     // ENOMEM too, for a buffer not had
inline constexpr long long copy_write_failed = -2;    // EPIPE when the reader has gone
inline constexpr long long copy_ended_by_signal = -3; // EINTR: an ending signal was caught

// Copies the rest of `in_fd` to `out_fd`, changing line ends as `change` says: unchanged
// bytes inside the kernel where it can, else through one page-aligned buffer, whatever each
// read gives written before the next read. Before a read that could wait (an input that is
// no regular file) it watches the reader: an output pipe, socket or terminal whose reader
// has gone, and the child `reader` (-1: none) that reads `out_fd` having ended, even while
// another process still holds the pipe (a helper the pager left behind). With a `reader`,
// `out_fd` must be a pipe no other process writes to: it is made non-blocking for the copy,
// so that a full pipe is waited on watching that child too. Returns the bytes read, or one
// of the failures above.
long long copy_file_data(int in_fd, int out_fd, line_ends change = line_ends::unchanged,
                         long reader = -1);

// Writes all `size` bytes of `data` to `out_fd` as the copy does, changed as `change` says
// (the byte before `data` taken as no CR), waiting while it is full (also in non-blocking
// mode) and watching `reader` as the copy does. 0, or copy_write_failed or copy_ended_by_signal
// (when a write or a wait is cut short by a caught ending signal).
long long put_stream_data(int out_fd, const void* data, std::size_t size,
                          line_ends change = line_ends::unchanged, long reader = -1);
