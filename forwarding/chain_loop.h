// The one loop that walks a chain by chain_walk.h's rule (chain_loop.cpp), for the normal
// start and the maker (chain.cpp) and for the start before the C library
// (early_start.cpp): freestanding, it calls nothing but the system calls of
// platform/linux/calls.h, and each caller gives it its rooms (the early start its own, the
// normal start heap rooms) and says what it wants of the walk.
#pragma once

#include "forwarding/area_layout.h"
#include "platform/text/walk.h"

// The room of each name: a full name (this host's CCHMAXPATH, 4096 bytes with its NUL).
inline constexpr unsigned long walk_name_room = 4096;
// What a step may read at once: the front and an area that begins in the first page; then
// the room an area the front does not reach is read into.
inline constexpr unsigned long front_and_area_bytes = 4096 + area_bytes;
inline constexpr unsigned long walk_read_room = front_and_area_bytes + area_bytes;
// The handles a walk may hold: a file's handle that stands for it, its handle for reading
// and, for a symbolic link, the link's own.
inline constexpr int walk_held_room = 3 * (walk_limit + 1);
// Room for the names of a file's extended attributes while they are looked at.
inline constexpr unsigned long walk_attribute_names_room = 1024;
// What a walk may need for a full name, besides the stored path's room: the contents of
// every symbolic link a walk may take (the normal start's; the early start gives less).
inline constexpr unsigned long walk_links_room = walk_limit * 4097UL + 2;
// The normal start's room for a full name's walk: "./", a stored path, its NUL, the links.
inline constexpr unsigned long walk_full_room = 2 + target_path_size + 1 + walk_links_room;

// A walk: the rooms its caller gives, what it is told of the running forwarder, and what
// it leaves.
struct chain_walk {
    const unsigned char* marker;    // the running program's area marker
    unsigned char* read;            // walk_read_room bytes
    long* held;                     // walk_held_room handles
    unsigned long long* met_device; // walk_limit + 1 each: the forwarders met; the caller
    unsigned long long* met_inode;  // puts the running one first, counted in `met`
    int met;
    char* step_names;      // walk_name_room bytes each: where a step's name is formed, and
    char* names_after_end; // where once the chain's end is found, so that it stays
    char* own;             // walk_name_room bytes: a forwarder's own name
    char* directory;       // walk_name_room + 2 bytes
    char* attribute_names; // walk_attribute_names_room bytes
    char* walk;            // what a full name's walk holds, `walk_size` bytes
    unsigned long walk_size;
    // True where a name past these rooms ends the walk as one it can't take (-1): the
    // early start, whose rooms are small, leaves it to the normal start.
    bool rooms_bound;
    // The maker's: each step's name, walk_name_room bytes each, walk_limit + 1; or null.
    char* passed;
    int passed_count;
    // For the direct start (a forwarder's walk; `own_front` null for the maker): the
    // running forwarder's mode and size (-1: to be asked of /proc/self/exe when needed),
    // the front of its file (`own_front_size` bytes: ELF header, program headers, notes)
    // and the arguments and environment it starts with.
    unsigned self_mode;
    long long self_size;
    const unsigned char* own_front;
    unsigned long own_front_size;
    char* const* argv;
    char* const* envp;
    // The walk's own: the files it has read, its handle of /proc/self/fd, whether the
    // kernel opens a file only where it is a regular one.
    int reads;
    long proc_fds;
    bool regular_opens;
    // What the walk leaves: the handles it holds (close-on-exec, or release_walk's), the
    // chain's end (null, -1 where the walk ended before one), whether it may be started
    // directly.
    int held_count;
    const char* end;
    long end_size;
    bool direct;
};

// Walks from `first` (`first_size` bytes, a full name); where `first_relative` is given,
// the first file is opened as that name from the directory handle `first_at` (and the
// next ones while the chain stays in that directory). chain_runs or chain_loops; -1 where
// a name does not fit rooms that bound it.
int walk_chain_steps(chain_walk& walk, long first_at, const char* first_relative,
                     const char* first, long first_size);

// Closes the handles the walk holds.
void release_walk(chain_walk& walk);

// Reads the front of the running program's file `name` (walk_front_bytes, into `front`) as
// a step reads a file, its device, inode, mode and size to the rest: the bytes read, or -1.
long walk_own_front(const char* name, unsigned long long& device, unsigned long long& inode,
                    unsigned& mode, long long& size, unsigned char* front);

// The length of the path stored in the file `name` (a full name), read as a step reads it
// and found by `marker`, copied to `out` (target_path_size bytes) with its NUL; -1 where
// it is no forwarder or can't be read, 0 for the maker's empty path. `read` has
// walk_read_room bytes.
long stored_path_in_file(const char* name, const unsigned char* marker, unsigned char* read,
                         char* out);
