// The one walk of a chain (chain_walk.h's rule): chain_loop.h says who calls it. Where the
// start before the C library is built this runs before the C library is set up, so it
// calls nothing but the system calls of calls.h and holds nothing of its own: each caller
// gives it its rooms.
//
// A file is read only once the kernel has said it is a regular file: each step asks the
// kernel to open it only where it is one (OPENAT2_REGULAR); where that is refused, or
// the name is a symbolic link, it opens a handle that only stands for the file (O_PATH:
// no driver's open runs, no FIFO's waiting writer is let in), looks at its status, and
// only then opens it for reading, through that same handle's /proc/self/fd name.
#include "forwarding/chain_loop.h"

#include "forwarding/chain_names.h"
#include "forwarding/chain_walk.h"
#include "platform/linux/calls.h"
#include "platform/linux/full_name.h"
#include "platform/linux/start_checks.h"

static_assert(walk_name_room == name_room);
static_assert(walk_attribute_names_room == attribute_names_room);

static constexpr long error_no_handles = -24;   // EMFILE
static constexpr long error_no_entry = -2;      // ENOENT
static constexpr long error_not_permitted = -1; // EPERM
static constexpr long error_invalid = -22;      // EINVAL
static constexpr long error_no_call = -38;      // ENOSYS

// The length of the NUL-terminated `text`.
static unsigned long text_length(const char* text)
{
    unsigned long length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// Copies `size` bytes of `from` and a NUL to `to`.
static void copy_name(char* to, const char* from, unsigned long size)
{
    for (unsigned long i = 0; i < size; ++i)
        to[i] = from[i];
    to[size] = '\0';
}

void release_walk(chain_walk& walk)
{
    while (walk.held_count > 0)
        linux_close(walk.held[--walk.held_count]);
    if (walk.proc_fds >= 0)
        walk.proc_fds = -1; // closed with the rest
}

// Keeps `fd` open until the exec that follows the walk (close-on-exec) or release_walk:
// a close each would cost a call per step. Where the room is full, it is closed.
static void hold(chain_walk& walk, long fd)
{
    if (walk.held_count < walk_held_room)
        walk.held[walk.held_count++] = fd;
    else
        linux_close(fd);
}

// Closes the handles the walk holds but `keep` (or none: -1) and its /proc/self/fd handle,
// which the step is using.
static void release_but(chain_walk& walk, long keep)
{
    int kept = 0;
    for (int i = 0; i < walk.held_count; ++i) {
        if (walk.held[i] == keep || walk.held[i] == walk.proc_fds)
            walk.held[kept++] = walk.held[i];
        else
            linux_close(walk.held[i]);
    }
    walk.held_count = kept;
}

// Opens `name` from `at`, for reading or (`path_only`) as a handle that only stands for the
// file; where the handles run out, those the walk holds but `keep` are closed first. Held.
static long open_held(chain_walk& walk, long at, const char* name, bool follow, bool path_only,
                      long keep = -1)
{
    long fd = path_only ? linux_open_path_at(at, name, follow) : linux_open_at(at, name, follow);
    if (fd == error_no_handles && walk.held_count > 0) {
        release_but(walk, keep);
        fd = path_only ? linux_open_path_at(at, name, follow) : linux_open_at(at, name, follow);
    }
    if (fd >= 0)
        hold(walk, fd);
    return fd;
}

// The handle of /proc/self/fd that the walk's reads are opened from once it has read a few
// files (each open through it walks one name, not three; a short walk spares the open);
// -1 before, -2 where there is none.
static long proc_fds(chain_walk& walk, long keep)
{
    if (walk.proc_fds == -1 && ++walk.reads > 2) {
        walk.proc_fds = open_held(walk, linux_here, "/proc/self/fd", true, true, keep);
        if (walk.proc_fds < 0)
            walk.proc_fds = -2;
    }
    return walk.proc_fds;
}

// Opens for reading the file that the handle `path` (of `status`, opened as `name` from
// `at`) stands for: through its /proc/self/fd name, the very file. Without /proc, the name
// is opened again, not blocking, and taken only where it is still that file: the instant
// between the two opens is the one in which a FIFO put in its place would be opened.
static long open_for_reading(chain_walk& walk, long path, const linux_status& status, long at,
                             const char* name, bool follow)
{
    char handle[32];
    linux_fd_name(path, handle);
    static constexpr unsigned long number_at = 14; // behind "/proc/self/fd/"
    long fds = proc_fds(walk, path);
    long fd = fds >= 0 ? open_held(walk, fds, handle + number_at, true, false, path)
                       : open_held(walk, linux_here, handle, true, false, path);
    if (fd != error_no_entry)
        return fd;
    fd = open_held(walk, at, name, follow, false, path);
    linux_status again;
    if (fd >= 0 && (linux_status_of_handle(fd, again) != 0 || again.device != status.device ||
                    again.inode != status.inode))
        return -1;
    return fd;
}

// Opens `name` from `at` for reading where the kernel finds a regular file there, no
// symbolic link last; held, or < 0. Where the kernel lacks the flag (or a filter refuses
// the call) the walk asks it no more.
static long open_regular(chain_walk& walk, long at, const char* name)
{
    if (!walk.regular_opens)
        return -1;
    long fd = linux_open_regular_at(at, name);
    if (fd == error_no_handles && walk.held_count > 0) {
        release_but(walk, -1);
        fd = linux_open_regular_at(at, name);
    }
    if (fd == error_invalid || fd == error_no_call || fd == error_not_permitted)
        walk.regular_opens = false;
    if (fd >= 0)
        hold(walk, fd);
    return fd;
}

// Opens the step's file `name` from `at` for reading where it is a regular file, its status
// to `status`; `own_name` is set where `name` is the file's own (no symbolic link last). A
// handle, held, or < 0. Any refusal of the kernel's own open of a regular file (a link, a
// file of another kind, a kernel without it) goes the way of a handle that stands for the
// file, which gives the answers and errors a step gives.
static long open_step(chain_walk& walk, long at, const char* name, bool& own_name,
                      linux_status& status)
{
    own_name = true;
    long fd = open_regular(walk, at, name);
    if (fd >= 0)
        return linux_status_of_handle(fd, status) == 0 ? fd : -1;
    long path = open_held(walk, at, name, false, true);
    if (path < 0 || linux_status_of_handle(path, status) != 0)
        return -1;
    if ((status.mode & linux_type_mask) == linux_type_link) {
        own_name = false;
        path = open_held(walk, at, name, true, true);
        if (path < 0 || linux_status_of_handle(path, status) != 0)
            return -1;
    }
    if ((status.mode & linux_type_mask) != linux_type_regular)
        return -1;
    return open_for_reading(walk, path, status, at, name, !own_name);
}

// The length of the path stored in the file open as `fd`, whose front (`have_front` bytes)
// is at `read`, and in `area` where its area lies (in the front, or read after it); < 0
// where it holds none. `area_place` receives the area's offset in the file.
static long stored_path_at(long fd, const unsigned char* marker, unsigned char* read,
                           unsigned long front_size, unsigned long have_front,
                           const unsigned char*& area, unsigned long long& area_place)
{
    unsigned char* area_read = read + front_size;
    unsigned long long places[area_places_room];
    int count = area_places(read, have_front, places, area_places_room);
    long path_size = -1;
    for (int i = 0; i < count && path_size < 0; ++i) {
        long have = static_cast<long>(area_bytes);
        area_place = places[i];
        area = read + places[i];
        if (places[i] + area_bytes > have_front) {
            area = area_read;
            have = linux_read_at(fd, area_read, area_bytes, places[i]);
        }
        path_size =
            stored_path_in(area, have > 0 ? static_cast<unsigned long>(have) : 0, marker);
    }
    return path_size;
}

// The running forwarder's walk: whether the forwarder met as `fd` (of `status`, its front
// `have_front` bytes at walk.read, its own name `own`) may be passed over by a direct start.
static bool may_pass(chain_walk& walk, long fd, const linux_status& status,
                     unsigned long have_front, const char* own, long own_size)
{
    if (walk.self_size == -1) {
        // Asked of the running file's handle: an emulator gives the name its program's
        // file, but a handle of the program it runs.
        linux_status self;
        long self_fd = open_held(walk, linux_here, "/proc/self/exe", true, true);
        bool known = self_fd >= 0 && linux_status_of_handle(self_fd, self) == 0;
        walk.self_size = known ? self.size : -2;
    }
    return own_size > 0 &&
           same_program(walk.read, have_front, status.size, walk.own_front,
                        walk.own_front_size, walk.self_size) &&
           linux_starts_unchanged(fd, status.mode, walk.attribute_names) &&
           linux_directory_on_device(own, static_cast<unsigned long>(own_size), status.device,
                                     walk.directory) &&
           linux_exec_check(fd, walk.argv, walk.envp) == 0;
}

// The own name of the forwarder open as `fd`, reached as `name` (`name_size` bytes)
// through a symbolic link: as the kernel resolves it. Into walk.own; its length or < 0.
static long own_name_of(chain_walk& walk, long fd, const char* name, long name_size)
{
    char handle[32];
    linux_fd_name(fd, handle);
    long own_size = linux_readlink(handle, walk.own, name_room);
    if (own_size > 0 && static_cast<unsigned long>(own_size) < name_room) {
        walk.own[own_size] = '\0';
        return own_size;
    }
    return resolve_full_name(nullptr, name, static_cast<unsigned long>(name_size), true, walk.own,
                             name_room, walk.walk, walk.walk_size);
}

// The next step's name after the forwarder open as `fd` (of `status`; its front
// `have_front` bytes at walk.read), reached as `name`: its stored path (`stored`,
// `path_size` bytes) from the directory of its own name, formed in walk.step_names; its
// length or < 0. While a direct start may still be made, whether it may pass this one.
static long next_name(chain_walk& walk, long fd, const linux_status& status,
                      unsigned long have_front, const char* stored, long path_size,
                      bool own_name, const char* name, long name_size)
{
    const char* own = name;
    long own_size = name_size;
    if (!own_name) {
        own = walk.own;
        own_size = own_name_of(walk, fd, name, name_size);
    }
    if (walk.end_size < 0 && walk.direct)
        walk.direct = may_pass(walk, fd, status, have_front, own, own_size);
    if (own_size <= 0)
        return -1;
    // What the step read is done with: the directory is formed in its room, once the
    // stored path in it has been taken, so that no other page is touched.
    return from_directory_of(own, static_cast<unsigned long>(own_size), stored,
                             static_cast<unsigned long>(path_size), walk.step_names,
                             reinterpret_cast<char*>(walk.read), walk.walk, walk.walk_size);
}

// At a file that is no forwarder, reached as `name`: the chain's end where none was found
// yet; then, for a script, its interpreter as the next step's name (in walk.step_names),
// as the kernel takes it. False where the walk ends here.
static bool take_end(chain_walk& walk, unsigned long have_front, int steps, const char*& name,
                     long& name_size)
{
    if (walk.end_size < 0) {
        walk.end = name;
        walk.end_size = name_size;
        if (name == walk.step_names)
            walk.step_names = walk.names_after_end;
    }
    unsigned long length = 0;
    long start = script_interpreter(walk.read, have_front, length);
    if (start < 0 || steps >= walk_limit || length + 1 > name_room)
        return false;
    copy_name(walk.step_names, reinterpret_cast<const char*>(walk.read) + start, length);
    name = walk.step_names;
    name_size = static_cast<long>(length);
    return true;
}

// The maker's record of the step's name.
static void record_step(chain_walk& walk, const char* name, long name_size)
{
    if (walk.passed && walk.passed_count <= walk_limit)
        copy_name(walk.passed + static_cast<unsigned long>(walk.passed_count++) * name_room, name,
                  static_cast<unsigned long>(name_size));
}

// Whether the chain's end, found by the walk from `first`, may be started directly: no
// step has ruled it out, the end is not the first file itself, and no security module
// may move the process to another domain at a start.
static bool may_start_end_directly(chain_walk& walk, const char* first, long first_size)
{
    if (!walk.direct || walk.end_size <= 0 ||
        (walk.end_size == first_size && same_text(walk.end, first, first_size)))
        return false;
    long watch = linux_start_watch();
    if (watch == error_no_handles && walk.held_count > 0) {
        release_walk(walk); // the question needs a handle
        watch = linux_start_watch();
    }
    return watch == 0;
}

int walk_chain_steps(chain_walk& walk, long first_at, const char* first_relative,
                     const char* first, long first_size)
{
    walk.held_count = walk.passed_count = walk.reads = 0;
    walk.proc_fds = -1;
    walk.regular_opens = true;
    walk.end = nullptr;
    walk.end_size = -1;
    // A set-id forwarder starts its target with its own privileges, as each one after it.
    walk.direct = walk.own_front != nullptr && (walk.self_mode & 06000) == 0;
    if (first_size <= 0 || static_cast<unsigned long>(first_size) >= name_room)
        return -1;
    const char* name = first; // the step's file
    long name_size = first_size;
    // Where the step's file is opened from: the directory handle while the chain stays in
    // that directory, so that the kernel walks one name, else the full name.
    bool from_handle = first_relative != nullptr;
    const char* relative = first_relative;
    bool relative_plain = from_handle && plain_name(first_relative, text_length(first_relative));
    unsigned long front_size = walk_front_bytes;
    for (int steps = 1;; ++steps) {
        record_step(walk, name, name_size);
        bool own_name = true;
        linux_status status;
        long fd = open_step(walk, from_handle ? first_at : linux_here,
                            from_handle ? relative : name, own_name, status);
        long got = fd < 0 ? -1 : linux_read_at(fd, walk.read, front_size, 0);
        if (got < 0)
            break;
        unsigned long have_front = static_cast<unsigned long>(got);
        const unsigned char* area = nullptr;
        unsigned long long area_place = 0;
        long path_size =
            stored_path_at(fd, walk.marker, walk.read, front_size, have_front, area, area_place);
        if (path_size <= 0) { // no forwarder: the end, or a script's interpreter after it
            if (!take_end(walk, have_front, steps, name, name_size))
                break;
            from_handle = false;
            continue;
        }
        if (met_before(walk.met_device, walk.met_inode, walk.met, status.device, status.inode) ||
            steps >= walk_limit)
            return chain_loops;
        if (area_place + area_bytes > front_size && area_place + area_bytes <= front_and_area_bytes)
            front_size = front_and_area_bytes; // the next forwarder's area in the same read
        walk.met_device[walk.met] = status.device;
        walk.met_inode[walk.met++] = status.inode;
        const char* stored =
            reinterpret_cast<const char*>(area + area_size_word_bytes + marker_size);
        bool stored_plain = plain_name(stored, static_cast<unsigned long>(path_size));
        name_size = next_name(walk, fd, status, have_front, stored, path_size, own_name, name,
                              name_size);
        if (name_size == full_name_too_long && walk.rooms_bound)
            return -1; // past these rooms: the normal start has room for it
        if (name_size < 0)
            break; // that forwarder will say so itself
        name = walk.step_names;
        from_handle = from_handle && relative_plain && own_name && stored_plain;
        relative_plain = true;
        relative = name + name_size - path_size; // the stored name, as joined
    }
    walk.direct = may_start_end_directly(walk, first, first_size);
    return chain_runs;
}

// Opens the one file `name` as a step opens it, in a walk of that file alone whose
// handles `held` (3) takes; its status to `status`. A handle or < 0.
static long open_alone(chain_walk& walk, long* held, const char* name, linux_status& status)
{
    walk.held = held;
    walk.held_count = walk.reads = 0;
    walk.proc_fds = -2;
    walk.regular_opens = true;
    bool own_name = true;
    return open_step(walk, linux_here, name, own_name, status);
}

long stored_path_in_file(const char* name, const unsigned char* marker, unsigned char* read,
                         char* out)
{
    long held[3];
    chain_walk walk;
    walk.read = read;
    linux_status status;
    long fd = open_alone(walk, held, name, status);
    long got = fd < 0 ? -1 : linux_read_at(fd, read, walk_front_bytes, 0);
    long size = -1;
    const unsigned char* area = nullptr;
    unsigned long long place = 0;
    if (got >= 0)
        size = stored_path_at(fd, marker, read, walk_front_bytes, static_cast<unsigned long>(got),
                              area, place);
    if (size >= 0)
        copy_name(out, reinterpret_cast<const char*>(area + area_size_word_bytes + marker_size),
                  static_cast<unsigned long>(size));
    release_walk(walk);
    return size;
}

long walk_own_front(const char* name, unsigned long long& device, unsigned long long& inode,
                    unsigned& mode, long long& size, unsigned char* front)
{
    long held[3];
    chain_walk walk;
    linux_status status;
    long fd = open_alone(walk, held, name, status);
    long got = fd < 0 ? -1 : linux_read_at(fd, front, walk_front_bytes, 0);
    release_walk(walk);
    device = status.device;
    inode = status.inode;
    mode = status.mode;
    size = status.size;
    return got < 0 ? -1 : got;
}
