// Whether two statuses are of one file: the one comparison the host layer makes. Internal
// to the host layer.
#pragma once

#include <sys/stat.h>

// True when `a` and `b` are the status of one file: the same device and inode, whatever
// the names or handles they were taken from.
inline bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
