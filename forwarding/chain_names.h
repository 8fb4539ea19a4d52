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

// The same full name, where the directory is open as `at` and its full name is the first
// `length` bytes of `out` (without a '/' at its end; none for the root): `stored` walked
// as resolve_full_name walks the join, each query taken from the handle, so that the
// kernel does not walk the directory's name again. `relative` (stored_room bytes)
// receives the file's name from the directory; then `out` (name_room bytes) the full
// name, in place. The length, or -1, `out` untouched, for a path this walk leaves to
// from_directory_of: a '\' in it, a '/' at its front or end, a symbolic link on the way,
// a climb above the root, a component past the host's limit, a name that doesn't fit.
static inline long from_directory_handle(long at, char* out, unsigned long length,
                                         const char* stored, unsigned long stored_size,
                                         char* relative)
{
    if (stored_size == 0 || stored[0] == '/' || stored[stored_size - 1] == '/')
        return -1;
    for (unsigned long i = 0; i < stored_size; ++i)
        if (stored[i] == '\\')
            return -1;
    unsigned long depth = 0; // the directory's components
    for (unsigned long i = 0; i < length; ++i)
        if (out[i] == '/')
            ++depth;
    // `relative` holds "../" for each climb, then the names below, '/' between them: what
    // the join's '.' and '..' leave, resolved in the same order.
    unsigned long climbs = 0, size = 0;
    for (unsigned long next = 0; next < stored_size;) {
        if (stored[next] == '/') {
            ++next;
            continue;
        }
        const char* component = stored + next;
        while (next < stored_size && stored[next] != '/')
            ++next;
        unsigned long component_size = static_cast<unsigned long>(stored + next - component);
        if (component_size == 1 && component[0] == '.')
            continue;
        if (component_size == 2 && component[0] == '.' && component[1] == '.') {
            if (size > climbs * 3) { // back out of the last name
                while (size > climbs * 3 && relative[size - 1] != '/')
                    --size;
                if (size > climbs * 3)
                    --size;
            } else {
                if (climbs == depth || size + 3 >= stored_room)
                    return -1;
                ++climbs;
                relative[size++] = '.';
                relative[size++] = '.';
                relative[size++] = '/';
            }
            continue;
        }
        if (component_size > host_component_limit || size + component_size + 2 > stored_room)
            return -1;
        if (size > climbs * 3)
            relative[size++] = '/';
        for (unsigned long i = 0; i < component_size; ++i)
            relative[size++] = component[i];
        relative[size] = '\0';
        if (next == stored_size)
            break; // the last component, kept as named
        linux_status status;
        if (linux_status_at(at, relative, false, status) == 0 &&
            (status.mode & linux_type_mask) == linux_type_link)
            return -1;
    }
    // The full name: the directory less a component for each climb, then the names.
    unsigned long full = length;
    for (unsigned long i = 0; i < climbs; ++i) {
        while (full > 0 && out[full - 1] != '/')
            --full;
        if (full > 0)
            --full;
    }
    unsigned long names = size - climbs * 3;
    if (full + 1 + names + 1 > name_room)
        return -1;
    if (names > 0) {
        out[full++] = '/';
        for (unsigned long i = climbs * 3; i < size; ++i)
            out[full++] = relative[i];
    }
    if (full == 0)
        out[full++] = '/';
    out[full] = '\0';
    if (size == 0)
        relative[size++] = '.';
    relative[size] = '\0';
    return static_cast<long>(full);
}
