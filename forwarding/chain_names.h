// How the start before the C library (early_start.cpp) forms the name of a forwarder's
// target: from the directory of a full name, or from a handle of that directory, so that
// the kernel walks a deep directory's name once. It runs before the C library is set up:
// no library calls, internal linkage.
#pragma once

#include "forwarding/area_layout.h"
#include "platform/linux/calls.h"
#include "platform/linux/full_name.h"

// The room of each name, as the normal path holds them: a full name (this host's
// CCHMAXPATH).
static constexpr unsigned long name_room = host_full_name_room;
// "./" and a stored path with its NUL.
static constexpr unsigned long stored_room = 2 + target_path_size + 1;
// What the early start's full name walk may hold: the stored path and the contents of a
// few symbolic links. A walk that needs more stops here as too long and goes on to the
// normal path, which has room for every link a walk may take: so this start's rooms stay
// few pages.
static constexpr unsigned long walk_room = stored_room + 4 * (host_full_name_room + 1);

// True when `stored` (`size` bytes) is one name: no separator, neither '.' nor '..'.
static inline bool plain_name(const char* stored, unsigned long size)
{
    if (size == 0 || (stored[0] == '.' && (size == 1 || (size == 2 && stored[1] == '.'))))
        return false;
    for (unsigned long i = 0; i < size; ++i)
        if (stored[i] == '/' || stored[i] == '\\')
            return false;
    return true;
}

// Forms in `out` (name_room bytes) the full name of `stored` (`stored_size` bytes) taken
// from the directory of the full name `from` (`from_size` bytes), as resolve_target forms
// it from their join: the directory is the kernel's, already resolved, so only the stored
// path is walked ("./" in front of it, so that a separator it starts with is taken as the
// join takes it), `walk` (`walk_size` bytes) holding what is still to walk. Its length or
// < 0. `from` may be `out`, and `stored` may lie in `directory` (name_room + 2 bytes):
// each is read before the other is written.
static inline long from_directory_of(const char* from, unsigned long from_size,
                                     const char* stored, unsigned long stored_size, char* out,
                                     char* directory, char* walk, unsigned long walk_size)
{
    unsigned long length = from_size;
    while (length > 0 && from[length - 1] != '/')
        --length;
    if (length == 0 || stored_size + 3 > stored_room)
        return -1;
    if (plain_name(stored, stored_size)) {
        // One name, which the walk would append to the directory and keep as named: so
        // here, without the walk's rooms (each a page the start would touch).
        unsigned long directory_size = length;
        while (directory_size > 0 && from[directory_size - 1] == '/')
            --directory_size;
        if (directory_size + stored_size + 2 > name_room)
            return full_name_too_long;
        if (stored_size > host_component_limit)
            return full_name_component_too_long;
        for (unsigned long i = 0; i < directory_size; ++i)
            out[i] = from[i];
        out[directory_size] = '/';
        for (unsigned long i = 0; i < stored_size; ++i)
            out[directory_size + 1 + i] = stored[i];
        out[directory_size + 1 + stored_size] = '\0';
        return static_cast<long>(directory_size + 1 + stored_size);
    }
    char name[stored_room];
    name[0] = '.';
    name[1] = '/';
    for (unsigned long i = 0; i < stored_size; ++i)
        name[2 + i] = stored[i];
    for (unsigned long i = 0; i < length; ++i)
        directory[i] = from[i];
    directory[length] = '\0';
    return resolve_full_name(directory, name, stored_size + 2, false, out, name_room, walk,
                             walk_size);
}

// Writes to `relative` (stored_room bytes) the name from the directory `base` (`length`
// bytes, its full name) of the full name `full` (`size` bytes): "../" for each of the
// directory's components that `full` does not share, then the rest of `full`; "." for the
// directory itself. False when that does not fit.
static inline bool name_from_directory(const char* base, unsigned long length,
                                       const char* full, unsigned long size, char* relative)
{
    // The shared part: whole components, the root at least.
    unsigned long shared = 0;
    for (unsigned long i = 0; i <= length && i <= size; ++i) {
        bool base_ends = i == length || base[i] == '/';
        bool full_ends = i == size || full[i] == '/';
        if (base_ends && full_ends)
            shared = i;
        if (i == length || i == size || base[i] != full[i])
            break;
    }
    unsigned long at = 0;
    for (unsigned long i = shared; i < length; ++i)
        if (base[i] == '/') {
            if (at + 3 >= stored_room)
                return false;
            relative[at++] = '.';
            relative[at++] = '.';
            relative[at++] = '/';
        }
    unsigned long rest = shared < size ? shared + 1 : size; // past the separator
    if (at + (size - rest) + 2 > stored_room)
        return false;
    for (unsigned long i = rest; i < size; ++i)
        relative[at++] = full[i];
    if (at > 0 && relative[at - 1] == '/')
        --at;
    if (at == 0)
        relative[at++] = '.';
    relative[at] = '\0';
    return true;
}

// The same full name, where the directory is open as `at` and its full name is the first
// `length` bytes of `out` (without a '/' at its end; none for the root): the join walked
// by resolve_full_name with names taken from the handle, so that the kernel does not walk
// the directory's name again. `relative` (stored_room bytes) receives the file's name from
// the directory; the full name forms in `full` (name_room bytes, apart from `out`'s first
// `length` + 1), so that `out` stays as it is until the walk has succeeded, then goes to
// `out` (name_room bytes); `walk` (walk_room bytes) holds the walk. The length, or -1,
// `out` untouched, where the walk fails or the name from the directory does not fit.
static inline long from_directory_handle(long at, char* out, unsigned long length,
                                         const char* stored, unsigned long stored_size,
                                         char* relative, char* full, char* walk)
{
    if (stored_size + 3 > stored_room)
        return -1;
    // "./" in front, as from_directory_of joins; `relative` holds it until the walk has
    // taken it.
    relative[0] = '.';
    relative[1] = '/';
    for (unsigned long i = 0; i < stored_size; ++i)
        relative[2 + i] = stored[i];
    char kept = out[length];
    out[length] = '\0';
    long size = resolve_full_name(out, relative, stored_size + 2, false, full, name_room, walk,
                                  walk_room, at);
    out[length] = kept;
    if (size < 0 || !name_from_directory(out, length, full, static_cast<unsigned long>(size),
                                          relative))
        return -1;
    for (long i = 0; i <= size; ++i)
        out[i] = full[i];
    return size;
}
