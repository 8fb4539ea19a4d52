// The walk of a chain of forwarders: its steps, one definition for the one loop that walks
// (chain_loop.cpp), which the maker's walk and a forwarder's (chain.cpp) and the start
// before the C library (early_start.cpp) call. It runs before the C library is set up: so
// no includes but the layout's and the bound's, no library calls, internal linkage.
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
// when the walk ends in a regular file that is no loop, no security module that gives
// processes a context is active, and every forwarder in between is one the kernel would
// let this process start with these arguments and environment (its own check,
// linux_exec_check), is the running program itself (same_program: the kernel's check does
// not read the file's format), starts unchanged (start_checks.h) and lies in a directory
// its own name leads to; otherwise it starts its target, which walks again, hop by hop, so
// that each message comes from the forwarder that would give it.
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

// Where the program headers of the ELF file whose header is `front` (64 bytes) lie: the
// table's offset, an entry's size and their count.
static inline void program_headers(const unsigned char* front, unsigned long long& table,
                                   unsigned long long& entry_size, unsigned long long& entries)
{
    bool wide = front[4] == 2;
    bool big = front[5] == 2;
    table = elf_field(front + (wide ? 0x20 : 0x1c), wide ? 8 : 4, big);
    entry_size = elf_field(front + (wide ? 0x36 : 0x2a), 2, big);
    entries = elf_field(front + (wide ? 0x38 : 0x2c), 2, big);
}

// Where the GNU build id note lies in the ELF file whose front is `front` (`got` bytes):
// its offset and size, header and padding included, to `at` and `size`; false when the
// front holds none.
static inline bool build_id_place(const unsigned char* front, unsigned long got,
                                  unsigned long long& at, unsigned long long& size)
{
    if (got < 64 || front[0] != 0x7f || front[1] != 'E' || front[2] != 'L' || front[3] != 'F')
        return false;
    bool wide = front[4] == 2;
    bool big = front[5] == 2;
    unsigned long long table, entry_size, entries;
    program_headers(front, table, entry_size, entries);
    if (entry_size < (wide ? 56u : 32u))
        return false;
    for (unsigned long long i = 0; i < entries; ++i) {
        unsigned long long entry_at = table + i * entry_size;
        if (entry_at > got || got - entry_at < entry_size)
            return false;
        const unsigned char* entry = front + entry_at;
        if (elf_field(entry, 4, big) != 4) // PT_NOTE
            continue;
        unsigned long long offset = elf_field(entry + (wide ? 8 : 4), wide ? 8 : 4, big);
        unsigned long long file_size = elf_field(entry + (wide ? 32 : 16), wide ? 8 : 4, big);
        unsigned long long align = elf_field(entry + (wide ? 48 : 28), wide ? 8 : 4, big);
        unsigned long long unit = align == 8 ? 8 : 4;
        if (offset > got || got - offset < file_size)
            continue;
        unsigned long long end = offset + file_size;
        for (unsigned long long note = offset; end - note >= 12;) {
            unsigned long long name_size = elf_field(front + note, 4, big);
            unsigned long long data_size = elf_field(front + note + 4, 4, big);
            unsigned long long type = elf_field(front + note + 8, 4, big);
            unsigned long long data_at = note + 12 + (name_size + unit - 1) / unit * unit;
            unsigned long long next = data_at + (data_size + unit - 1) / unit * unit;
            if (next > end)
                break;
            const unsigned char* name = front + note + 12;
            if (type == 3 && name_size == 4 && data_size > 0 && name[0] == 'G' &&
                name[1] == 'N' && name[2] == 'U' && name[3] == 0) { // NT_GNU_BUILD_ID
                at = note;
                size = next - note;
                return true;
            }
            note = next;
        }
    }
    return false;
}

// True when the ELF file whose front is `front` (`got` bytes read, `size` bytes in all) is
// the program whose file's front is `own` (`own_got` bytes, `own_size` in all): the same
// size, ELF header, program headers and build id, which its copies that carry another
// stored path share. A file of another build, of another machine, cut short or damaged in
// its headers is not; nor is any where no build id is found.
static inline bool same_program(const unsigned char* front, unsigned long got, long long size,
                                const unsigned char* own, unsigned long own_got,
                                long long own_size)
{
    unsigned long long id_at = 0, id_size = 0;
    if (size != own_size || got < 64 || !build_id_place(own, own_got, id_at, id_size))
        return false;
    bool wide = own[4] == 2;
    unsigned long long table, entry_size, entries;
    program_headers(own, table, entry_size, entries);
    unsigned long long table_end = table + entry_size * entries;
    if (table_end > got || table_end > own_got || id_at + id_size > got)
        return false;
    const unsigned long long ranges[][2] = {
        {0, wide ? 64u : 52u}, {table, table_end}, {id_at, id_at + id_size}};
    for (const auto& range : ranges)
        for (unsigned long long i = range[0]; i < range[1]; ++i)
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
// (forward.cpp reads it), so that a start walks the chain at most once.
inline constexpr int early_walk_none = 0;         // no walk: the normal start walks
inline constexpr int early_walk_start_failed = 1; // walked, but the end's start failed: hop by hop
inline constexpr int early_walk_loops = 2;        // the chain is a loop
