// The files a walk of a chain passes (programs that start programs): opened once, read
// where the walk looks, and what starting one would change. Served on Linux by
// platform/linux/walked_files.cpp; the OS/2 model replaces none of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Opens the file `name` (a full name, taken as it is) for a walk to read, never waiting on
// a FIFO; a handle or -1. `own_name` is set when `name` is the kernel's own name for it:
// the last component is no symbolic link.
int open_walked_file(std::string_view name, bool& own_name);

// Closes a handle from open_walked_file.
void close_walked_file(int fd);

// Its device, inode and mode (as the kernel gives st_mode); false when unavailable.
bool walked_file_status(int fd, unsigned long long& device, unsigned long long& inode,
                        unsigned& mode);

// True when the mode from walked_file_status is a regular file's.
bool is_regular_mode(unsigned mode);

// Reads up to `size` bytes at `offset` of `fd` into `data`; the count or -1.
long read_walked_file(int fd, void* data, std::size_t size, unsigned long long offset);

// The full name the kernel gives the file `fd`, opened as `name`: its symbolic links
// resolved, as the file would see its own name if it ran. Nothing when it can't be told.
std::optional<std::string> walked_file_name(int fd, std::string_view name);

// True when starting the file `fd` (of mode `mode`) changes nothing of the process but
// its program: no set-id bit, no file capabilities or other security attribute, a mount
// without nosuid, noexec or nosymfollow, and the caller may execute it.
bool starts_unchanged(int fd, unsigned mode);

// True when the directory that holds the file `name` (a full name the kernel gave for a
// file on device `device`) is on that device too, so that the name still leads there.
bool directory_on_device(std::string_view name, unsigned long long device);

// True when a security module may act on starts (or that can't be told).
bool start_is_watched();
