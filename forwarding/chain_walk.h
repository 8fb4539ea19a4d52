// The walk of a chain of forwarders: its steps, one definition for the maker's walk and a
// forwarder's (chain.cpp) and for the start before the C library (early_start.cpp), whose
// loop is a freestanding copy of chain.cpp's, held to the same answers by a test. It runs
// before the C library is set up: so no includes but the layout's and the bound's, no
// library calls, internal linkage.
//
// The rule. A walk starts at a name, a forwarder's target (its stored path taken from the
// directory of the forwarder's own name as the kernel gives it) or, for the maker, a
// link's source. At each step the file of that name is opened and read where a forwarder
// holds its area:
//  - a forwarder (an area with a path): if the walk has met it before (by device and
//    inode; the running forwarder counts as met) or this is step walk_limit, the chain is
//    a loop. Otherwise the next name is its stored path from the directory of its own
//    name, as the kernel resolves it; a path that can't be formed ends the walk there;
//  - a script whose #! line names an interpreter: the interpreter is the next name, as
//    the kernel takes it, so that a loop through interpreters is met too;
//  - anything else, or a file that can't be opened or read, ends the walk.
// Only a forwarder can make a loop: a file without an area ends the walk whatever its
// inode number. The chain's end is the first file that is no forwarder.
//
// The direct start. A forwarder starts the chain's end itself instead of its own target
// when the walk ends in a regular file that is no loop, no security module watches starts,
// and every forwarder in between starts unchanged (start_checks.h), is of the running
// program's machine, and lies in a directory its own name leads to; otherwise it starts
// its target, which walks again, hop by hop, so that each message comes from the
// forwarder that would give it.
#pragma once

#include "forwarding/area_layout.h"
#include "platform/text/walk.h"

// What a step reads from a file's front: the ELF header and its program headers, or a
// script's #! line (the kernel reads 256 bytes of it).
inline constexpr unsigned long walk_front_bytes = 1024;
inline constexpr unsigned long interpreter_line_bytes = 256;

// Where the interpreter's name starts in a #! line at `front` (`got` bytes read), its
// length to `length`; -1 when the file is no script the kernel would run through one (no
// #!, no name, or a name the line's 256 bytes cut short).
static inline long script_interpreter(const unsigned char* front, unsigned long got,
                                      unsigned long& length)
{
    unsigned long end = got < interpreter_line_bytes ? got : interpreter_line_bytes;
    if (end < 2 || front[0] != '#' || front[1] != '!')
        return -1;
    unsigned long start = 2;
    while (start < end && (front[start] == ' ' || front[start] == '\t'))
        ++start;
    unsigned long stop = start;
    while (stop < end && front[stop] != ' ' && front[stop] != '\t' && front[stop] != '\n' &&
           front[stop] != '\0')
        ++stop;
    if (stop == start || (stop == end && got >= interpreter_line_bytes))
        return -1;
    length = stop - start;
    return static_cast<long>(start);
}

// True when the ELF file whose front is `front` (`got` bytes) is of the machine of the
// ELF header `own`: the same class, byte order and machine.
static inline bool same_machine(const unsigned char* front, unsigned long got,
                                const unsigned char* own)
{
    if (got < 20)
        return false;
    static constexpr int fields[] = {0, 1, 2, 3, 4, 5, 18, 19};
    for (int i : fields)
        if (front[i] != own[i])
            return false;
    return true;
}

// True when the file (device, inode) was met before: one of the `met` first entries.
static inline bool met_before(const unsigned long long* devices, const unsigned long long* inodes,
                              int met, unsigned long long device, unsigned long long inode)
{
    for (int i = 0; i < met; ++i)
        if (devices[i] == device && inodes[i] == inode)
            return true;
    return false;
}

// True when the `size` bytes at `a` and at `b` are equal.
static inline bool same_text(const char* a, const char* b, long size)
{
    for (long i = 0; i < size; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// How a walk ended.
inline constexpr int chain_runs = 0;  // at a file that is no forwarder, or one that can't be read
inline constexpr int chain_loops = 1; // at a forwarder met before, or at the walk's bound

// What the start before the C library leaves the normal start when it goes on to it
// (chain.cpp reads it), so that a start walks the chain at most once.
inline constexpr int early_walk_none = 0;  // no walk: the normal start walks
inline constexpr int early_walk_runs = 1;  // the chain runs, but its start failed: hop by hop
inline constexpr int early_walk_loops = 2; // the chain is a loop
