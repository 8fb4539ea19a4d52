// The C runtime calls beyond standard C that the programs use, as one seam:
// runtime_host.cpp serves them on Linux, the tests may link an OS/2 model instead.
// Names given to these calls may use '\' as a separator, as on OS/2.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// What a handle or a name refers to, as far as the programs care.
enum class file_kind { regular, directory, character_device, other };

// Replaces every '\' in `text` by '/'.
void slashify(std::string& text);

// The errno value of the last failed call.
int last_error();

// The runtime's text for error number `error`.
std::string error_text(int error);

// --- files ---

// Kind of the object behind handle `fd`, or nothing when its status is not available.
std::optional<file_kind> handle_kind(int fd);

// Kind of the object `name` names (symbolic links followed), or nothing when it has no status.
std::optional<file_kind> path_kind(std::string_view name);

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

// Writes all `size` bytes to `fd`; false when a write fails.
bool write_all(int fd, const void* data, std::size_t size);

// Copies the rest of `in_fd` to `out_fd` inside the kernel; returns the bytes copied, or -1
// with the errno of the failure. Errno EXDEV, EINVAL, ENOSYS or EBADF before any byte was
// copied means: the kernel can't do it for these two, copy by hand.
long long copy_in_kernel(int in_fd, int out_fd);

// Maps `name` as a private writable copy; its size goes to `size_out`. Null when it can't.
unsigned char* map_file_copy(std::string_view name, std::size_t* size_out);

// Replaces the file `name` by `size` bytes of `data` with mode 0777 less the umask; the new
// file appears whole or not at all. Returns 0, or -1 with errno set.
int replace_file(std::string_view name, const unsigned char* data, std::size_t size);

// Opens the null device for writing.
std::FILE* open_null_device();

// --- programs ---

// Runs `path` with `argv` (argv[0] included) and gives its exit status, or -1 when it can't
// start. On this host the program replaces the calling process, so on success it never returns.
int spawn_and_wait(const char* path, char* const argv[]);

// Starts `command` with a pipe to its standard input; `mode` "wt" turns each LF written into
// CR LF, "wb" passes bytes unchanged. Null with errno set when it can't start.
std::FILE* open_pipe(const char* command, const char* mode);

// True for a stream from open_pipe in text mode.
bool is_text_mode(std::FILE* stream);

// Writes `size` bytes to `stream` as they are, past its text-mode translation; false when
// the write fails.
bool write_untranslated(std::FILE* stream, const void* data, std::size_t size);

// Closes a stream from open_pipe and waits for the command; -1 only when the wait fails.
int close_pipe(std::FILE* pipe);

// Full name of the running program, or the empty text.
std::string own_executable();

// --- drives and directories ---

// The current drive's letter, upper case.
char current_drive_letter();

// Makes the drive `drive_text` ("E:") current; 0, or -1 when there is no such drive.
int change_drive(std::string_view drive_text);

// The current directory of the current drive, or nothing.
std::optional<std::string> current_directory();

// `name` taken from the current directory: as it is when it is absolute, else joined to the
// current directory with nothing resolved and no length limit; nothing without a current
// directory or for an empty name.
std::optional<std::string> name_from_current_directory(std::string_view name);

// Makes `name` the current directory; 0 or -1.
int change_directory(std::string_view name);

// The file-name part of `path`: what follows its last '/', '\' or ':'.
std::string_view file_name_part(std::string_view path);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool equal_ignoring_case(std::string_view a, std::string_view b);
