// Which file a handle or a name is: its kind, whether two are one file (by device and
// inode, never by spelling) and whether two names are one directory entry. Served by the
// host layer alone; the OS/2 model replaces none of it.
#pragma once

#include "platform/text/names.h"

#include <optional>
#include <string_view>

// Kind of the object behind handle `fd`, or nothing when its status is not available.
std::optional<file_kind> handle_kind(int fd);

// True when `fd` is a terminal.
bool is_terminal(int fd);

// True when the names `a` and `b` stand for one file (the same device and inode; a name's
// symbolic links followed, the last one too unless `follow_last` is false), whatever their
// spellings. False when either has no status.
bool same_file(std::string_view a, std::string_view b, bool follow_last = true);

// True when the handles `a` and `b` refer to one file.
bool same_open_file(int a, int b);

// True when `in_fd` is a regular file that is `out_fd` itself and still has bytes to read:
// copying it would feed on its own output without end.
bool reads_its_own_output(int in_fd, int out_fd);

// True when the full names `a` and `b` (taken as they are, links in their directory parts
// resolved) may be one directory entry, so that replacing `b` replaces `a`: spelt alike in
// one directory (by identity), or leading, their last parts not followed, to one file in
// one directory that does not list an entry spelt exactly as each of them, as on a
// filesystem that folds letter case or Unicode forms. A file with one link settles it at
// once where inode numbers tell files apart. Where it can't be told (the directory can't
// be read), true: two spellings of one entry are the worse thing to miss.
bool may_be_one_entry(std::string_view a, std::string_view b);
