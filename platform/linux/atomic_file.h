// Files that replace their target whole or not at all: written beside the target under
// no name (or a temporary one), then linked or renamed into place. Internal to the host
// layer.
#pragma once

#include <string>
#include <string_view>

// Opens a new, still invisible file in `target`'s directory (a full name with its links
// resolved) with permission bits `mode` (less the umask); `dir_fd` gets a handle of that
// directory and `temp_name` the file's temporary name when it has one, both for the
// commit or discard that follow. The directory is opened once, refusing a symbolic link swapped
// into its name, and everything up to the commit happens in that directory. An existing
// `target` that is no regular file, or a symbolic link to anything but a regular file or
// to nothing, is refused (EACCES, EISDIR); after a caught ending signal nothing is begun
// (EINTR). Returns a handle, or -1 with errno set. Until commit or discard, file-size
// signals are ignored, so a full quota or a size limit shows as a failed write, and while
// the file has a temporary name the ending signals the program does not catch wait, so that
// none leaves it behind (one it catches stops the copy instead). One file at a time.
int open_beside(std::string_view target, unsigned mode, int& dir_fd, std::string& temp_name);

// Makes the file durable and puts it in place of `target`: an unnamed file takes a new
// name by a link, an existing one's place by a link to a temporary name renamed over it
// (where no link can be made, it is copied to a named temporary first). 0, or -1 with
// errno set, in which case nothing of it is left behind (but a temporary that can't be
// removed: file_left_behind) and `target` is as it was.
int commit_beside(int fd, int& dir_fd, std::string_view target, const std::string& temp_name);

// Drops the file unfinished; `target` is as it was.
void discard_beside(int fd, int& dir_fd, const std::string& temp_name, std::string_view target);
