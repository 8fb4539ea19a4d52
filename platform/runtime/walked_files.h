// The files a walk of a chain passes (programs that start programs): opened once, and
// what the kernel says of them. Served on Linux by platform/linux/walked_files.cpp; the
// OS/2 model replaces none of it. The walk itself is forwarding/chain_loop.cpp's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Opens the file `name` (a full name, taken as it is) for a walk to read, where it is a
// regular file: never a FIFO's or a device's open; a handle or -1. `own_name` is set when
// `name` is the kernel's own name for it: the last component is no symbolic link.
int open_walked_file(std::string_view name, bool& own_name);

// Closes a handle from open_walked_file.
void close_walked_file(int fd);

// Its device, inode and mode (as the kernel gives st_mode); false when unavailable.
bool walked_file_status(int fd, unsigned long long& device, unsigned long long& inode,
                        unsigned& mode);

// True when the directory that holds the file `name` (a full name the kernel gave for a
// file on device `device`) is on that device too, so that the name still leads there.
bool directory_on_device(std::string_view name, unsigned long long device);

// The environment this process starts programs with.
char* const* walked_environment();
