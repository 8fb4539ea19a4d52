// The C runtime calls beyond standard C that the programs use: handles, streams, pipes and
// programs. Served on Linux by the host layer alone; the OS/2 model replaces none of them.
// A name a user gives (to open_for_reading) may use '\' as a separator, as on OS/2; the
// full names the platform gave are taken as they are.
#pragma once

#include "platform/names.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The errno value of the last failed call.
int last_error();

// The runtime's text for error number `error`.
std::string error_text(int error);

// --- files ---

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

// Reads what `fd` has, at most `size` bytes, waiting only when nothing is there; 0 at the end,
// -1 on error. A signal that interrupts the wait gives -1 with EINTR.
long read_some(int fd, void* data, std::size_t size);

// True when a read from `fd` would not wait.
bool input_ready(int fd);

// Writes all `size` bytes to `fd`; false when a write fails or a caught stop signal cuts it
// short.
bool write_all(int fd, const void* data, std::size_t size);

// Copies the rest of `in_fd` to `out_fd`: inside the kernel where it can, else through a
// buffer, writing whatever each read gives before the next read can wait. Returns the bytes
// copied, or -1 with errno set; a caught stop signal ends it with EINTR.
long long copy_file_data(int in_fd, int out_fd);

// True when `in_fd` is a regular file that is `out_fd` itself and still has bytes to read:
// copying it would feed on its own output without end.
bool reads_its_own_output(int in_fd, int out_fd);

// Maps the regular file `name` (taken as it is) as a private writable copy; its size goes
// to `size_out`. Null when it can't.
unsigned char* map_file_copy(std::string_view name, std::size_t* size_out);

// Gives back a copy from map_file_copy of `size` bytes.
void release_file_copy(unsigned char* data, std::size_t size);

// Replaces the file `name` by `size` bytes of `data` with mode 0777 less the umask; the new
// file appears whole or not at all. Returns 0, or -1 with errno set.
int replace_file(std::string_view name, const unsigned char* data, std::size_t size);

// Opens the null device for writing.
std::FILE* open_null_device();

// --- programs ---

// Runs `path` with `argv` (argv[0] included) in place of this process, which then ends as
// it ends; returns only when it can't start, with -1.
int run_in_place(const char* path, char* const argv[]);

// Starts `command` with a pipe to its standard input; `mode` "wt" turns each LF written into
// CR LF, "wb" passes bytes unchanged. Null with errno set when it can't start.
std::FILE* open_pipe(const char* command, const char* mode);

// Closes a stream from open_pipe and waits for the command; -1 only when the wait fails.
// While a command is to be waited for, SIGCHLD is at its default, whatever the caller set.
int close_pipe(std::FILE* pipe);

// Full name of the file the running program was started from (the kernel marks one that
// has since been replaced " (deleted)"; its directory is still the one started from);
// without /proc, the name it was started by, made absolute. The empty text when neither.
std::string own_executable();

// A name that opens the very file the running program was started from: /proc/self/exe,
// or without /proc, own_executable().
std::string own_image_file();

// True when `path` (symbolic links followed) is the file the running program runs from.
bool runs_from(std::string_view path);

// --- signals ---

// Catches SIGINT, SIGQUIT and SIGTERM, unless the caller ignored them, so that the program
// can finish its part (wait for a pager, say) before it ends by the signal.
void catch_stop_signals();

// The stop signal caught so far, or 0.
int stop_signal_caught();

// Ends the process by the stop signal caught, if one was; returns when none was.
void end_by_stop_signal();

// A reader that goes away makes writes fail (EPIPE) instead of killing the program.
void ignore_broken_pipes();

// A file-size limit makes writes fail (EFBIG) instead of killing the program.
void ignore_file_size_limit();
