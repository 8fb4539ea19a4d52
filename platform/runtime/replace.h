// Replacing a file whole. Served by the host layer alone; the OS/2 model replaces none of
// it.
#pragma once

#include <cstddef>
#include <string_view>

// Replaces the file `name` by `size` bytes of `data` with mode 0777 less the umask; the new
// file appears whole or not at all. Returns 0, or -1 with errno set.
int replace_file(std::string_view name, const unsigned char* data, std::size_t size);

// Replaces the file `name` as replace_file does, by `size` bytes of `data` that are the
// content of the regular file open as `like` but for the `changed_size` bytes at
// `changed_at`. Where the filesystem shares extents between files, the new file is a
// clone of `like` (all or nothing) with only the pages that hold those bytes written over
// it, so that it takes that much new disk; where the clone can't be made, or that write
// fails, all of `data` is written, and only a failure of that is one.
int replace_file_like(std::string_view name, const unsigned char* data, std::size_t size,
                      int like, std::size_t changed_at, std::size_t changed_size);

// The full name of the temporary file that the last failed replace_file, replace_file_like
// or DosCopy could not remove (where a sandbox forbids removal), else empty.
std::string_view file_left_behind();
