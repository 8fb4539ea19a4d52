// The C runtime's calls on handles and files beyond standard C. Served on Linux by the host
// layer alone (platform/linux/files.cpp); the OS/2 model replaces none of them. A name a
// user gives (to open_for_reading) may use '\' as a separator, as on OS/2; the full names
// the platform gave are taken as they are.
#pragma once

#include "platform/text/names.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The errno value of the last failed call.
int last_error();

// The runtime's text for error number `error`.
std::string error_text(int error);

// Kind of the object behind handle `fd`, or nothing when its status is not available.
std::optional<file_kind> handle_kind(int fd);

// True when `fd` is a terminal.
bool is_terminal(int fd);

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
// wait gives -1 with EINTR.
long read_some(int fd, void* data, std::size_t size);

// True when a read from `fd` would not wait.
bool input_ready(int fd);

// Waits until `fd` has input (or its end or an error, which a read then tells), or until
// the reader of the output `watched` (-1: none) has gone, at most `timeout_ms` (-1: no
// limit). 1 for input, 0 when the reader has gone; -1 with errno set (EINTR for a signal,
// ETIMEDOUT when the time is up).
int wait_for_input(int fd, int watched, int timeout_ms);

// Writes all `size` bytes to `fd`, waiting while it would block (also in non-blocking
// mode); false when a write fails or a caught stop signal cuts it short.
bool write_all(int fd, const void* data, std::size_t size);

// Writes `text` whole to `stream` (after what it holds), through its handle, waiting while
// that would block (also in non-blocking mode, where the stream itself gives up): for
// messages and texts that must arrive whole. False when the write fails.
bool write_line(std::FILE* stream, std::string_view text);

// Copies the rest of `in_fd` to `out_fd`: inside the kernel where it can, else through a
// buffer, writing whatever each read gives before the next read can wait. Returns the bytes
// copied, or -1 with errno set; a caught stop signal ends it with EINTR, a reader of
// `out_fd` that goes away while the input is idle with EPIPE, a buffer that can't be had
// with ENOMEM.
long long copy_file_data(int in_fd, int out_fd);

// True when the names `a` and `b` stand for one file (the same device and inode; a name's
// symbolic links followed, the last one too unless `follow_last` is false), whatever their
// spellings. False when either has no status.
bool same_file(std::string_view a, std::string_view b, bool follow_last = true);

// True when the handles `a` and `b` refer to one file.
bool same_open_file(int a, int b);

// True when `in_fd` is a regular file that is `out_fd` itself and still has bytes to read:
// copying it would feed on its own output without end.
bool reads_its_own_output(int in_fd, int out_fd);

// Reads up to `size` bytes at `offset` of the regular file `name` (a full name, taken as it
// is) into `data`: read, not mapped, so that a file that shrinks meanwhile cannot harm the
// reader. The count, or -1 when it is no regular file (a device is never opened) or can't
// be read.
long read_file_part(std::string_view name, unsigned long long offset, void* data,
                    std::size_t size);

// Maps the regular file `name` (taken as it is) as a private writable copy; its size goes
// to `size_out`. Null when it can't.
unsigned char* map_file_copy(std::string_view name, std::size_t* size_out);

// Gives back a copy from map_file_copy of `size` bytes.
void release_file_copy(unsigned char* data, std::size_t size);

// Replaces the file `name` by `size` bytes of `data` with mode 0777 less the umask; the new
// file appears whole or not at all. Returns 0, or -1 with errno set.
int replace_file(std::string_view name, const unsigned char* data, std::size_t size);

// Opens the null device for writing (never creating a file in its place); null when it
// can't.
std::FILE* open_null_device();
