// Directory entries: whether two names are one entry, also where a filesystem folds names.
// Served on Linux by platform/linux/entries.cpp.
#pragma once

#include <string_view>

// True when the full names `a` and `b` (taken as they are, links in their directory parts
// resolved) may be one directory entry, so that replacing `b` replaces `a`: spelt alike in
// one directory (by identity), or leading, their last parts not followed, to one file in
// one directory that does not list an entry spelt exactly as each of them, as on a
// filesystem that folds letter case or Unicode forms. A file with one link settles it at
// once where inode numbers tell files apart. Where it can't be told (the directory can't
// be read), true: two spellings of one entry are the worse thing to miss.
bool may_be_one_entry(std::string_view a, std::string_view b);
