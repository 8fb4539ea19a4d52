// Full names on Linux, one set of rules for the host layer's DosQueryPathInfo and for the
// early forwarder start, which runs before the C library is set up. So this code calls
// nothing but the system calls of calls.h and writes no loop the compiler could turn
// into a library call; internal linkage, so each user builds it with its own options.
#pragma once

#include "platform/linux/calls.h"
#include "platform/text/walk.h"

// This host's limits on names: a full name of up to 4095 bytes (4096 with its NUL), a
// component of up to 255. The host layer's CCHMAXPATH and its kin are these.
static constexpr unsigned long host_full_name_room = 4096;
static constexpr unsigned long host_component_limit = 255;

// Why a full name could not be formed.
static constexpr long full_name_empty = -1;     // the name is empty
static constexpr long full_name_too_long = -2;  // the result, or what is left to walk, does not fit
static constexpr long full_name_link_loop = -3; // more symbolic links than a walk may take, or one unreadable
static constexpr long full_name_component_too_long = -4; // a component longer than the host allows

// Room the walk needs besides the name: what the symbolic links of a walk can add.
static constexpr unsigned long full_name_link_room = walk_limit * 4097UL + 2;

// True when `c` separates components at position `at` of the text still to walk: '/'
// always, '\' only in what the user or a stored path gave, not in a link's contents.
static inline bool separates(char c, unsigned long at, unsigned long literal_end)
{
    return c == '/' || (c == '\\' && at >= literal_end);
}

// Appends "/" and `size` bytes of `text` to the name in `out` of `length` bytes; false when
// that and a NUL don't fit in `room`.
static inline bool append_component(char* out, unsigned long& length, unsigned long room,
                                    const char* text, unsigned long size)
{
    if (length + 1 + size + 1 > room)
        return false;
    out[length++] = '/';
    for (unsigned long i = 0; i < size; ++i)
        out[length++] = text[i];
    out[length] = '\0';
    return true;
}

// In the user's text `work`, a '\' separates unless it belongs to an existing name. Of the
// names in the directory `out` (of `length` bytes) that [start, end) begins with, cut at a
// '\' after `from` or at `end`, the end of the longest that exists; `from` when none does.
static inline unsigned long existing_name_end(char* out, unsigned long length,
                                              unsigned long out_room, const char* work,
                                              unsigned long start, unsigned long end,
                                              unsigned long from)
{
    unsigned long cut = end;
    while (cut > from) {
        linux_status status;
        unsigned long grown = length;
        bool exists = append_component(out, grown, out_room, work + start, cut - start) &&
                      linux_status_of(out, false, status) == 0;
        out[length] = '\0';
        if (exists)
            return cut;
        --cut;
        while (cut > from && work[cut] != '\\')
            --cut;
    }
    return from;
}

// The end of the component of the user's text `work` that starts at `start`: the next '/'
// or the end of the text.
static inline unsigned long component_end(const char* work, unsigned long start,
                                          unsigned long work_room)
{
    while (start < work_room && work[start] != '/')
        ++start;
    return start;
}

// The full name of `name` (`name_size` bytes) taken from the absolute directory `base`
// (NUL-terminated, taken as it is; may be null when `name` is absolute), into `out` of
// `out_room` bytes, NUL-terminated. '/' and '\' separate the name's components; '.', '..'
// and symbolic links are resolved as the kernel resolves them, parts that don't exist are
// taken as written, and the last component is kept as named unless `follow_last` (a
// trailing separator follows it too). A component whose '\' belongs to an existing name
// (a directory called x\y) is taken as that name. `work` of `work_room` bytes (at least
// `name_size` + full_name_link_room) holds what is still to be walked. Returns the
// length, or one of the negative full_name_ values (a result that does not fit is told
// before a component that is too long).
static inline long resolve_full_name(const char* base, const char* name, unsigned long name_size,
                                     bool follow_last, char* out, unsigned long out_room,
                                     char* work, unsigned long work_room)
{
    if (name_size == 0)
        return full_name_empty;
    if (out_room < 2 || work_room < name_size)
        return full_name_too_long;
    // What is left to walk sits at the end of `work`, so that a link's contents can go in
    // front of it; [start, literal_end) came from links, where '\' is an ordinary byte.
    unsigned long start = work_room - name_size;
    for (unsigned long i = 0; i < name_size; ++i)
        work[start + i] = name[i];
    unsigned long literal_end = start;

    unsigned long length = 0; // `out` holds the directory walked so far; empty is the root
    out[0] = '\0';
    if (name[0] != '/' && base) {
        for (; base[length] != '\0'; ++length) {
            if (length + 1 >= out_room)
                return full_name_too_long;
            out[length] = base[length];
        }
        while (length > 0 && out[length - 1] == '/')
            --length;
        out[length] = '\0';
        // A leading '\' starts from the root, unless it belongs to a name there is here.
        if (name[0] == '\\' &&
            existing_name_end(out, length, out_room, work, start,
                              component_end(work, start, work_room), start) == start) {
            length = 0;
            out[0] = '\0';
        }
    }

    int links = 0;
    for (;;) {
        while (start < work_room && separates(work[start], start, literal_end) &&
               (work[start] == '/' ||
                existing_name_end(out, length, out_room, work, start,
                                  component_end(work, start, work_room), start) == start))
            ++start;
        if (start == work_room)
            break;
        unsigned long end = component_end(work, start, work_room);
        // In the user's text a '\' separates, unless it belongs to an existing name: the
        // longest such name is taken, else the part before the first '\' after its start.
        if (start >= literal_end) {
            unsigned long first_backslash = start + 1;
            while (first_backslash < end && work[first_backslash] != '\\')
                ++first_backslash;
            if (first_backslash > end)
                first_backslash = end;
            end = existing_name_end(out, length, out_room, work, start, end, first_backslash);
        }
        const char* component = work + start;
        unsigned long size = end - start;
        start = end;
        unsigned long after = start;
        while (after < work_room && separates(work[after], after, literal_end))
            ++after;
        bool at_end = after == work_room;
        bool trailing = at_end && start != work_room;

        if (size == 1 && component[0] == '.')
            continue;
        if (size == 2 && component[0] == '.' && component[1] == '.') {
            while (length > 0 && out[length - 1] != '/')
                --length;
            if (length > 0)
                --length;
            out[length] = '\0';
            continue;
        }
        unsigned long parent = length;
        if (!append_component(out, length, out_room, component, size))
            return full_name_too_long;
        if (size > host_component_limit)
            return full_name_component_too_long;
        if (at_end && !trailing && !follow_last)
            continue; // the last component, kept as named
        linux_status status;
        if (linux_status_of(out, false, status) != 0 ||
            (status.mode & linux_type_mask) != linux_type_link)
            continue;
        // A symbolic link: its contents go in front of what is left, then a separator.
        if (++links > walk_limit)
            return full_name_link_loop;
        if (start < 2)
            return full_name_too_long;
        long got = linux_readlink(out, work, start - 1);
        if (got <= 0)
            return full_name_link_loop;
        unsigned long link_size = static_cast<unsigned long>(got);
        if (link_size >= start - 1)
            return full_name_too_long;
        unsigned long new_start = start - link_size - 1;
        work[start - 1] = '/';
        // The contents were read to the front; the ranges may overlap, so from the end.
        for (unsigned long i = link_size; i > 0; --i)
            work[new_start + i - 1] = work[i - 1];
        if (literal_end < start)
            literal_end = start;
        start = new_start;
        length = work[start] == '/' ? 0 : parent;
        out[length] = '\0';
    }
    if (length == 0) {
        out[0] = '/';
        out[1] = '\0';
        length = 1;
    }
    return static_cast<long>(length);
}

// True when `name` (`size` bytes), the kernel's name for the running program's file, lies
// in no directory: a memfd's, "/memfd:NAME (deleted)", which no directory holds.
static inline bool in_no_directory(const char* name, unsigned long size)
{
    static constexpr char front[] = "/memfd:";
    static constexpr char back[] = " (deleted)";
    unsigned long front_size = sizeof front - 1, back_size = sizeof back - 1;
    if (size < front_size + back_size)
        return false;
    for (unsigned long i = 0; i < front_size; ++i)
        if (name[i] != front[i])
            return false;
    for (unsigned long i = 0; i < back_size; ++i)
        if (name[size - back_size + i] != back[i])
            return false;
    return true;
}
