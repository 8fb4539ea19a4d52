// Reading and writing handles and files, beyond standard C. A name a user gives (to
// open_for_reading) may use '\' as a separator, as on OS/2; the full names the platform
// gave are taken as they are. Served by the host layer alone; the OS/2 model replaces none
// of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The errno value of the last failed call.
int last_error();

// The runtime's text for error number `error`.
std::string error_text(int error);

// The handle beneath `stream`, or -1 when it has none of its own.
int stream_handle(std::FILE* stream);

// Switches `stream` to untranslated mode; this host never translates.
void set_binary_mode(std::FILE* stream);

// Opens `name` for reading; returns a handle or -1.
int open_for_reading(std::string_view name);

// Closes a handle from open_for_reading.
void close_handle(int fd);

// Reads what `fd` has, at most `size` bytes, waiting only when nothing is there (also when
// `fd` is in non-blocking mode); 0 at the end, -1 on error. A signal that interrupts the
// read or the wait is gone past, unless it was a caught ending signal: then -1 with EINTR.
long read_some(int fd, void* data, std::size_t size);

// Reads `fd` from where it stands until `size` bytes are in `data` or its end comes, as
// read_some reads, at most `step` bytes a read: the count (below `size` only at the end),
// or -1 when a read fails.
long long read_to_end(int fd, void* data, std::size_t size, std::size_t step = SIZE_MAX);

// Writes all `size` bytes to `fd`, waiting while it would block (also in non-blocking
// mode), as a copy writes (put_stream_data); false when a write fails or a caught ending
// signal cuts it short.
bool write_all(int fd, const void* data, std::size_t size);

// Writes `text` whole to `stream` (after what it holds), through its handle, waiting while
// that would block (also in non-blocking mode, where the stream itself gives up): for
// messages and texts that must arrive whole. False when the write fails.
bool write_line(std::FILE* stream, std::string_view text);

// Reads up to `size` bytes at `offset` of the regular file `name` (a full name, taken as it
// is) into `data`: read, not mapped, so that a file that shrinks meanwhile cannot harm the
// reader. The count, or -1 when it is no regular file (a device is never opened) or can't
// be read.
long read_file_part(std::string_view name, unsigned long long offset, void* data,
                    std::size_t size);

// Opens the regular file `name` (taken as it is) for reading, never waiting: a FIFO or a
// device is refused without being opened. A handle, or -1 with errno set. Where given,
// `own_name` is set when `name` is the kernel's own name for it (no symbolic link last).
int open_regular_file(std::string_view name, bool* own_name = nullptr);

// The size of the file open as `fd`, as seeking to its end tells it, its position then
// back at its start; -1 when it can't be told.
long long handle_size(int fd);

// Maps the regular file open as `fd` as a private writable copy; its size goes to
// `size_out`. Null when it can't (an empty file included).
unsigned char* map_file_copy(int fd, std::size_t* size_out);
