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

// A walk in progress. `out` holds the directory walked so far (empty: the root), of
// `length` bytes; what is left to walk is [start, work_room) of `work`, where
// [start, literal_end) came from links, in which '\' is an ordinary byte. While `base_at`
// is a handle it stands for the first `base_length` bytes of `out`, and the names below
// it are taken from it, so that the kernel does not walk the base's name again; where the
// walk has climbed out of the base to its first `low` bytes, `climbs` components up, the
// statuses below those are asked from the handle through as many "..".
struct full_name_walk {
    char* out;
    unsigned long out_room;
    unsigned long length;
    char* work;
    unsigned long work_room;
    unsigned long start;
    unsigned long literal_end;
    long base_at;
    unsigned long base_length;
    int links;
    unsigned long low;
    unsigned long climbs;
};

// The first `length` bytes of `out` (NUL-terminated there) as the kernel is to take them:
// from the base handle, into `at`, where they lie below it.
static inline const char* walk_name(const full_name_walk& w, unsigned long length, long& at)
{
    if (w.base_at >= 0 && w.climbs == 0 && length > w.base_length) {
        at = w.base_at;
        return w.out + w.base_length + 1;
    }
    at = linux_here;
    return w.out;
}

// The first `length` bytes of `out` as a name from the base handle where the walk has
// climbed out of the base and that name is the shorter: a ".." for each climb, then the
// names below the walk's lowest point; formed in `work` just before what is left to walk
// (that part holds nothing yet, and its page is touched already). Null where it is not,
// or does not fit.
static inline const char* climbed_name(const full_name_walk& w, unsigned long length)
{
    if (w.base_at < 0 || w.climbs == 0 || length < w.low)
        return nullptr;
    unsigned long below = length > w.low ? length - w.low - 1 : 0;
    unsigned long size = 3 * w.climbs + below - (below == 0 ? 1 : 0);
    if (size >= length || size + 1 > w.start)
        return nullptr;
    char* name = w.work + (w.start - size - 1);
    unsigned long at = 0;
    for (unsigned long i = 0; i < w.climbs; ++i) {
        name[at++] = '.';
        name[at++] = '.';
        name[at++] = '/';
    }
    if (below == 0)
        --at;
    for (unsigned long i = 0; i < below; ++i)
        name[at++] = w.out[w.low + 1 + i];
    name[at] = '\0';
    return name;
}

// The status of the first `length` bytes of `out`, of a symbolic link itself.
static inline long walk_status(const full_name_walk& w, unsigned long length,
                               linux_status& status)
{
    if (const char* climbed = climbed_name(w, length))
        return linux_status_at(w.base_at, climbed, false, status);
    long at;
    const char* name = walk_name(w, length, at);
    return linux_status_at(at, name, false, status);
}

// Cuts `out` back to `length` bytes. Below the lowest point the walk has reached in the
// base, the components cut off are counted as climbs from the base handle.
static inline void cut_walk(full_name_walk& w, unsigned long length)
{
    if (w.base_at >= 0 && length < w.low) {
        for (unsigned long i = length + 1; i < w.low; ++i)
            if (w.out[i] != '/' && w.out[i - 1] == '/')
                ++w.climbs;
        w.low = length;
    }
    w.length = length;
    w.out[length] = '\0';
}

// In the user's text, a '\' separates unless it belongs to an existing name. Of the names
// in the directory walked so far that [start, end) of `work` begins with, cut at a '\'
// after `from` or at `end`, the end of the longest that exists; `from` when none does.
static inline unsigned long existing_name_end(full_name_walk& w, unsigned long start,
                                              unsigned long end, unsigned long from)
{
    unsigned long cut = end;
    while (cut > from) {
        linux_status status;
        unsigned long grown = w.length;
        bool exists = append_component(w.out, grown, w.out_room, w.work + start, cut - start) &&
                      walk_status(w, grown, status) == 0;
        w.out[w.length] = '\0';
        if (exists)
            return cut;
        --cut;
        while (cut > from && w.work[cut] != '\\')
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

// Sets up the walk of `name` (`name_size` bytes) from `base`: the name at the end of
// `work`, so that a link's contents can go in front of it, and the base in `out`.
// 0 or a full_name_ value.
static inline long begin_walk(full_name_walk& w, const char* base, const char* name,
                              unsigned long name_size)
{
    if (name_size == 0)
        return full_name_empty;
    if (w.out_room < 2 || w.work_room < name_size)
        return full_name_too_long;
    w.start = w.work_room - name_size;
    for (unsigned long i = 0; i < name_size; ++i)
        w.work[w.start + i] = name[i];
    w.literal_end = w.start;
    if (name[0] == '/' || !base) {
        w.base_at = -1;
        cut_walk(w, 0);
        return 0;
    }
    unsigned long length = 0;
    for (; base[length] != '\0'; ++length) {
        if (length + 1 >= w.out_room)
            return full_name_too_long;
        w.out[length] = base[length];
    }
    while (length > 0 && w.out[length - 1] == '/')
        --length;
    w.base_length = w.low = length;
    cut_walk(w, length);
    // A leading '\' starts from the root, unless it belongs to a name there is here.
    if (name[0] == '\\' &&
        existing_name_end(w, w.start, component_end(w.work, w.start, w.work_room), w.start) ==
            w.start)
        cut_walk(w, 0);
    return 0;
}

// Takes the next component of what is left to walk, `size` bytes at `component`; false at
// the end. In the user's text a '\' separates, unless it belongs to an existing name: the
// longest such name is taken, else the part before the first '\' after its start.
static inline bool next_component(full_name_walk& w, const char*& component,
                                  unsigned long& size)
{
    while (w.start < w.work_room && separates(w.work[w.start], w.start, w.literal_end) &&
           (w.work[w.start] == '/' ||
            existing_name_end(w, w.start, component_end(w.work, w.start, w.work_room),
                              w.start) == w.start))
        ++w.start;
    if (w.start == w.work_room)
        return false;
    unsigned long end = component_end(w.work, w.start, w.work_room);
    if (w.start >= w.literal_end) {
        unsigned long first_backslash = w.start + 1;
        while (first_backslash < end && w.work[first_backslash] != '\\')
            ++first_backslash;
        if (first_backslash > end)
            first_backslash = end;
        end = existing_name_end(w, w.start, end, first_backslash);
    }
    component = w.work + w.start;
    size = end - w.start;
    w.start = end;
    return true;
}

// True when the component just taken is the last and is kept as named: no separator after
// it, and the caller did not ask for the last to be followed.
static inline bool kept_as_named(const full_name_walk& w, bool follow_last)
{
    return !follow_last && w.start == w.work_room; // a trailing separator follows it too
}

// The name /proc gives `fd`, the handle of where the symbolic link `out` names leads, in
// place of `out`: 1. 0 where /proc gives no name that leads to that handle's file (none
// without /proc, a removed directory's " (deleted)", one outside this process's root);
// or full_name_too_long.
static inline long take_handle_name(full_name_walk& w, long fd)
{
    char handle[32];
    linux_fd_name(fd, handle);
    // The answer goes to the front of `work`, which holds nothing yet, so that `out` keeps
    // the link's name until the answer is known to be a name.
    long got = linux_readlink(handle, w.work, w.start);
    linux_status held, named;
    if (got <= 0 || static_cast<unsigned long>(got) >= w.start || w.work[0] != '/' ||
        linux_status_of_handle(fd, held) != 0)
        return 0;
    w.work[got] = '\0';
    if (linux_status_of(w.work, false, named) != 0 || named.device != held.device ||
        named.inode != held.inode)
        return 0;
    unsigned long size = got == 1 ? 0 : static_cast<unsigned long>(got); // the root: empty
    if (size + 1 > w.out_room)
        return full_name_too_long;
    for (unsigned long i = 0; i < size; ++i)
        w.out[i] = w.work[i];
    w.base_at = -1;
    cut_walk(w, size);
    return 1;
}

// True when the mount that holds the symbolic link `out` names follows no link on it
// (nosymfollow): there the link is kept as written, as a start by that name fails.
static inline bool mount_refuses_links(const full_name_walk& w)
{
    static constexpr long no_symbolic_follow = 0x2000; // ST_NOSYMFOLLOW
    long at;
    const char* name = walk_name(w, w.length, at);
    long fd = linux_open_path_at(at, name, false);
    if (fd < 0)
        return false;
    long flags = linux_mount_flags(fd);
    linux_close(fd);
    return flags >= 0 && (flags & no_symbolic_follow) != 0;
}

// Puts the contents of the symbolic link `out` names in front of what is left to walk,
// then a separator; the walk goes on from the link's directory, of `parent` bytes, or from
// the root. 0 or a full_name_ value.
static inline long splice_link(full_name_walk& w, unsigned long parent)
{
    if (w.start < 2)
        return full_name_too_long;
    long at;
    const char* name = walk_name(w, w.length, at);
    long got = linux_readlink_at(at, name, w.work, w.start - 1);
    if (got <= 0)
        return full_name_link_loop;
    unsigned long link_size = static_cast<unsigned long>(got);
    if (link_size >= w.start - 1)
        return full_name_too_long;
    unsigned long new_start = w.start - link_size - 1;
    w.work[w.start - 1] = '/';
    // The contents were read to the front; the ranges may overlap, so from the end.
    for (unsigned long i = link_size; i > 0; --i)
        w.work[new_start + i - 1] = w.work[i - 1];
    if (w.literal_end < w.start)
        w.literal_end = w.start;
    w.start = new_start;
    cut_walk(w, w.work[w.start] == '/' ? 0 : parent);
    return 0;
}

// Follows the symbolic link `out` names, in the directory of `parent` bytes, as the
// kernel follows it: the kernel opens where it leads and /proc names that. Where the
// kernel refuses with ELOOP, the link's mount tells why: nosymfollow keeps the link as
// written, as a start by that name fails; else it is a loop, or more links than a walk
// takes. Where /proc gives no name, or what the link leads to does not exist, the link's
// contents are walked here. 0 or a full_name_ value.
static inline long follow_link(full_name_walk& w, unsigned long parent)
{
    static constexpr long error_loop = -40; // ELOOP
    if (++w.links > walk_limit)
        return full_name_link_loop;
    long at;
    const char* name = walk_name(w, w.length, at);
    long fd = linux_open_path_at(at, name, true);
    if (fd == error_loop)
        return mount_refuses_links(w) ? 0 : full_name_link_loop;
    if (fd >= 0) {
        long named = take_handle_name(w, fd);
        linux_close(fd);
        if (named != 0)
            return named < 0 ? named : 0;
    }
    return splice_link(w, parent);
}

// The full name of `name` (`name_size` bytes) taken from the absolute directory `base`
// (NUL-terminated, taken as it is; may be null when `name` is absolute), into `out` of
// `out_room` bytes, NUL-terminated. '/' and '\' separate the name's components; '.', '..'
// and symbolic links are resolved as the kernel resolves them (a link on a nosymfollow
// mount is kept as written), parts that don't exist are taken as written, and the last
// component is kept as named unless `follow_last` (a trailing separator follows it too).
// A component whose '\' belongs to an existing name (a directory called x\y) is taken as
// that name. `work` of `work_room` bytes (at least `name_size` + full_name_link_room)
// holds what is still to be walked. Where `base_at` is a handle of `base`, the names
// below it are taken from that handle. Returns the length, or one of the negative
// full_name_ values (a result that does not fit is told before a component that is too
// long).
static inline long resolve_full_name(const char* base, const char* name, unsigned long name_size,
                                     bool follow_last, char* out, unsigned long out_room,
                                     char* work, unsigned long work_room, long base_at = -1)
{
    full_name_walk w{out, out_room, 0, work, work_room, 0, 0, base_at, 0, 0, 0, 0};
    long begun = begin_walk(w, base, name, name_size);
    if (begun != 0)
        return begun;
    const char* component = nullptr;
    unsigned long size = 0;
    while (next_component(w, component, size)) {
        if (size == 1 && component[0] == '.')
            continue;
        if (size == 2 && component[0] == '.' && component[1] == '.') {
            unsigned long parent = w.length;
            while (parent > 0 && w.out[parent - 1] != '/')
                --parent;
            cut_walk(w, parent > 0 ? parent - 1 : 0);
            continue;
        }
        unsigned long parent = w.length;
        if (!append_component(w.out, w.length, w.out_room, component, size))
            return full_name_too_long;
        if (size > host_component_limit)
            return full_name_component_too_long;
        if (kept_as_named(w, follow_last))
            continue;
        linux_status status;
        if (walk_status(w, w.length, status) != 0 ||
            (status.mode & linux_type_mask) != linux_type_link)
            continue;
        long followed = follow_link(w, parent);
        if (followed < 0)
            return followed;
    }
    if (w.length == 0) {
        out[0] = '/';
        out[1] = '\0';
        return 1;
    }
    return static_cast<long>(w.length);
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
