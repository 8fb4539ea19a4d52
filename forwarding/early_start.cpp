// The forwarder's start before the C library. A static C library spends most of a start
// setting itself up (probing the processor, for one), which a forwarder that only
// replaces itself with its target does not need. So the program's entry point comes here
// first: when the running image is a forwarder, it walks the chain from its target on
// (chain_walk.h's rule, in a freestanding copy of chain.cpp's loop) and starts the chain's
// end or its target at once, exactly as the normal path would; the maker, set-id starts
// and anything it cannot decide go on to the C library's entry and the normal start, told
// what the walk found (a loop to report, a start that failed), so that no start walks the
// chain twice.
//
// A start touches what it must and little more. The kernel walks the running file's
// directory by name once, for the check that the name still leads there, and the target's
// name is walked from that directory's handle; the target is started by its full name,
// the name it then sees as its own. The code and its constants lie together (area.ld),
// and what the start holds in one block on its stack, so that it takes few page faults.
//
// This runs before the C library is set up: no library call, no thread-local data (so no
// stack protector), nothing the compiler may turn into a library call. A test checks the
// object's undefined symbols.
#include "forwarding/chain_names.h"
#include "forwarding/chain_walk.h"
#include "forwarding/early_start.h"
#include "platform/linux/calls.h"
#include "platform/linux/full_name.h"
#include "platform/linux/start_checks.h"

// The forwarding data area's section, placed by the link's script, and the program's own
// ELF header, placed by the linker.
extern "C" const unsigned char fwdlet_area_start[];
extern "C" const unsigned char __ehdr_start[];

// What the walk found, for the normal start (early_walk_ values).
extern "C" {
int fwdlet_early_walk = early_walk_none;
}

// auxv entry that tells a set-id start.
static constexpr unsigned long at_secure = 23;
static constexpr long error_loop = -40;       // ELOOP
static constexpr long error_no_handles = -24; // EMFILE
// What a step may read at once: the front and an area that begins in the first page.
static constexpr unsigned long front_and_area_bytes = 4096 + area_bytes;

// All this start holds, in one block on its stack. Each page it touches first costs a
// page fault, so what a start touches lies together at the block's front, where a few
// pages hold it: a name takes only its own length of its room, and the step's names
// follow the running file's in one room. What only some walks need (a link's name, a
// stored path with directories in it, the start checks) comes last.
struct early_room {
    // What a step reads of a file: its front and, just after it, an area the front does
    // not reach; after a forwarder whose area lay in the first page, the two in one read.
    unsigned char read[front_and_area_bytes + area_bytes];
    // The files the walk has open, closed by the exec that follows it (close-on-exec) or,
    // where no exec follows, by release_held: a close each would cost a call per step.
    long held[walk_limit + 1];
    int held_count;
    // The target's name taken from the running file's directory.
    char relative[stored_room];
    // The forwarders met, by device and inode.
    unsigned long long met_device[walk_limit + 1];
    unsigned long long met_inode[walk_limit + 1];
    // The running file's name, in whose room its directory's and the target's follow;
    // then, just after what those took, the step's names; a second room takes the step's
    // names once a chain's end is found, so that the end stays where it was formed.
    char names[2 * name_room + 16];
    char names_after_end[name_room];
    // A forwarder's own name, a directory, a forwarder's attribute names.
    char own[name_room];
    char directory[name_room + 2];
    char attribute_names[attribute_names_room];
    // What a full name's walk holds, from its end: last, where the block meets the stack
    // the kernel has written.
    char walk[walk_room];
};

// The length of the NUL-terminated `text`.
static unsigned long text_length(const char* text)
{
    unsigned long length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// Closes the files the walk holds.
static void release_held(early_room& room)
{
    while (room.held_count > 0)
        linux_close(room.held[--room.held_count]);
}

// Opens a step's file as linux_open_at does; where the handles run out, the walk's held
// files are closed first.
static long open_step(early_room& room, long at, const char* name, bool follow)
{
    long fd = linux_open_at(at, name, follow);
    if (fd == error_no_handles && room.held_count > 0) {
        release_held(room);
        fd = linux_open_at(at, name, follow);
    }
    return fd;
}

// Copies `size` bytes of `from` and a NUL to `to`.
static void copy_name(char* to, const char* from, unsigned long size)
{
    for (unsigned long i = 0; i < size; ++i)
        to[i] = from[i];
    to[size] = '\0';
}

// The walk of early_chain_walk in `room`, whose first file is opened as `first_relative`
// from the directory handle `first_at` where that is given; the step's names are formed
// in `step_names` (name_room bytes). `end` is left pointing at the chain's end, `first`
// itself or a name in the room.
static int walk_early(early_room& room, char* step_names, unsigned long long self_device,
                      unsigned long long self_inode, unsigned self_mode, long first_at,
                      const char* first_relative, const char* first, long first_size,
                      const char*& end, long& end_size, bool& direct)
{
    room.held_count = 0;
    room.met_device[0] = self_device;
    room.met_inode[0] = self_inode;
    int met = 1;
    end = nullptr;
    end_size = -1;
    if (first_size <= 0 || static_cast<unsigned long>(first_size) >= name_room)
        return -1;
    const char* name = first; // the step's file
    long name_size = first_size;
    // A set-id forwarder starts its target with its own privileges, as each one after it.
    direct = (self_mode & 06000) == 0;
    const unsigned char* marker = fwdlet_area_start + area_size_word_bytes;
    unsigned long front_size = walk_front_bytes;

    // Where the step's file is opened from: the directory handle while the chain stays
    // in that directory, so that the kernel walks one name, else the full name.
    bool from_handle = first_relative != nullptr;
    const char* relative = first_relative;
    bool relative_plain = from_handle && plain_name(first_relative, text_length(first_relative));

    for (int steps = 1;; ++steps) {
        long at = from_handle ? first_at : linux_here;
        const char* opened = from_handle ? relative : name;
        bool own_name = true;
        long fd = open_step(room, at, opened, false);
        if (fd == error_loop) {
            own_name = false;
            fd = open_step(room, at, opened, true);
        }
        if (fd < 0)
            break;
        room.held[room.held_count++] = fd;
        linux_status status;
        long got = -1;
        if (linux_status_of_handle(fd, status) == 0 &&
            (status.mode & linux_type_mask) == linux_type_regular)
            got = linux_read_at(fd, room.read, front_size, 0);
        if (got < 0)
            break;
        const unsigned char* front = room.read;
        unsigned char* area_read = room.read + front_size;
        unsigned long have_front = static_cast<unsigned long>(got);
        unsigned long long places[area_places_room];
        int count = area_places(front, have_front, places, area_places_room);
        long path_size = -1;
        const unsigned char* area = nullptr;
        unsigned long long area_place = 0;
        for (int i = 0; i < count && path_size < 0; ++i) {
            long have = static_cast<long>(area_bytes);
            area_place = places[i];
            area = front + places[i];
            if (places[i] + area_bytes > have_front) {
                area = area_read;
                have = linux_read_at(fd, area_read, area_bytes, places[i]);
            }
            path_size = stored_path_in(area, have > 0 ? static_cast<unsigned long>(have) : 0,
                                       marker);
        }
        if (path_size > 0) {
            // A forwarder.
            if (met_before(room.met_device, room.met_inode, met, status.device, status.inode) ||
                steps >= walk_limit)
                return chain_loops;
            if (area_place + area_bytes > front_size &&
                area_place + area_bytes <= front_and_area_bytes)
                front_size = front_and_area_bytes;
            room.met_device[met] = status.device;
            room.met_inode[met] = status.inode;
            ++met;
            const char* own = name; // its own name, as the kernel resolves it
            long own_size = name_size;
            if (!own_name) {
                char handle[32];
                linux_fd_name(fd, handle);
                own = room.own;
                own_size = linux_readlink(handle, room.own, name_room);
                if (own_size <= 0 || static_cast<unsigned long>(own_size) >= name_room)
                    own_size = resolve_full_name(nullptr, name,
                                                 static_cast<unsigned long>(name_size), true,
                                                 room.own, name_room, room.walk, walk_room);
                else
                    room.own[own_size] = '\0';
            }
            if (end_size < 0 && direct)
                direct = own_size > 0 && same_machine(front, have_front, __ehdr_start) &&
                         linux_starts_unchanged(fd, status.mode, room.attribute_names) &&
                         linux_directory_on_device(own, static_cast<unsigned long>(own_size),
                                                   status.device, room.directory);
            // What the step read is done with: the directory is formed in its room, once
            // the stored path in it has been taken, so that no other page is touched.
            const char* stored =
                reinterpret_cast<const char*>(area + area_size_word_bytes + marker_size);
            name_size = own_size > 0
                            ? from_directory_of(own, static_cast<unsigned long>(own_size), stored,
                                                static_cast<unsigned long>(path_size),
                                                step_names, reinterpret_cast<char*>(room.read),
                                                room.walk)
                            : -1;
            name = step_names;
            from_handle = from_handle && relative_plain && own_name && name_size > 0 &&
                          plain_name(stored, static_cast<unsigned long>(path_size));
            relative_plain = true;
            relative = name + name_size - path_size; // the stored name, as joined
            if (name_size == full_name_too_long)
                return -1; // past this start's room: the normal start has room for it
            if (name_size < 0)
                break; // that forwarder will say so itself
            continue;
        }
        // The chain's end: the first file that is no forwarder.
        if (end_size < 0) {
            end = name;
            end_size = name_size;
            if (name == step_names)
                step_names = room.names_after_end;
        }
        unsigned long length = 0;
        long start = script_interpreter(front, have_front, length);
        if (start < 0 || steps >= walk_limit || length + 1 > name_room)
            break;
        copy_name(step_names, reinterpret_cast<const char*>(front) + start, length);
        name = step_names;
        from_handle = false; // an interpreter is named as the kernel takes it
        name_size = static_cast<long>(length);
    }
    direct = direct && end_size > 0 &&
             !(end_size == first_size && same_text(end, first, end_size)) &&
             !linux_start_is_watched();
    return chain_runs;
}

int early_chain_walk(unsigned long long self_device, unsigned long long self_inode,
                     unsigned self_mode, const char* first, long first_size, char* end,
                     long& end_size, bool& direct, long first_at, const char* first_relative)
{
    early_room room;
    const char* found = nullptr;
    int verdict = walk_early(room, room.names, self_device, self_inode, self_mode, first_at,
                             first_relative, first, first_size, found, end_size, direct);
    release_held(room);
    if (end_size > 0)
        copy_name(end, found, static_cast<unsigned long>(end_size));
    return verdict;
}

// The start of a forwarder, past the checks that send the maker and set-id starts on at
// once. Its buffers are on the stack, within what the kernel maps for it at the start:
// static storage would count against an address-space limit in every start, the maker's
// too. The kernel walks the running file's directory once, for the check that its name
// still leads there, and the target is taken from that directory's handle.
[[gnu::noinline]] static void forward_early(const char* stored, long stored_size, char** argv,
                                            char** envp)
{
    early_room room;
    // The running file's name, then its directory's, then the target's, in one room: the
    // directory stays in place.
    char* name = room.names;
    long own = linux_readlink("/proc/self/exe", name, name_room);
    if (own <= 0 || static_cast<unsigned long>(own) >= name_room ||
        in_no_directory(name, static_cast<unsigned long>(own)))
        return;
    linux_status self;
    unsigned long cut = 0;
    long directory = -1;
    if (linux_status_of("/proc/self/exe", true, self) == 0)
        cut = linux_directory_of(name, static_cast<unsigned long>(own), name);
    if (cut > 0)
        directory = linux_open_directory_on_device(name, self.device);
    if (directory < 0)
        return; // the normal start says it can't tell its own name
    unsigned long length = cut;
    while (length > 0 && name[length - 1] == '/')
        --length;
    const char* relative = room.relative;
    long target_size = from_directory_handle(directory, name, length, stored,
                                             static_cast<unsigned long>(stored_size),
                                             room.relative, room.walk);
    if (target_size < 0) {
        relative = nullptr;
        target_size = from_directory_of(name, cut, stored, static_cast<unsigned long>(stored_size),
                                        name, room.directory, room.walk);
    }
    int found = -1;
    if (target_size > 0) {
        const char* end = nullptr;
        long end_size = -1;
        bool direct = false;
        // The step's names go just after what the running file's names took.
        unsigned long used = static_cast<unsigned long>(own > target_size ? own : target_size);
        char* step_names = room.names + ((used + 2 + 15) & ~15UL);
        found = walk_early(room, step_names, self.device, self.inode, self.mode, directory,
                           relative, name, target_size, end, end_size, direct);
        if (found == chain_runs) {
            if (direct)
                linux_execve(end, argv, envp);
            linux_execve(name, argv, envp);
        }
        release_held(room);
    }
    linux_close(directory);
    if (found == chain_loops)
        fwdlet_early_walk = early_walk_loops;
    else if (found == chain_runs)
        fwdlet_early_walk = early_walk_runs;
}

extern "C" [[gnu::used]] void early_forward(long* stack)
{
    long argc = stack[0];
    char** argv = reinterpret_cast<char**>(stack + 1);
    char** envp = argv + argc + 1;
    char** end_of_environment = envp;
    while (*end_of_environment)
        ++end_of_environment;
    for (unsigned long* aux = reinterpret_cast<unsigned long*>(end_of_environment + 1); aux[0];
         aux += 2)
        if (aux[0] == at_secure && aux[1] != 0)
            return;

    const unsigned char* marker = fwdlet_area_start + area_size_word_bytes;
    long stored_size = stored_path_length_at(marker, area_bytes - area_size_word_bytes);
    if (stored_size <= 0)
        return; // the maker, or a path without its end
    const char* stored = reinterpret_cast<const char*>(marker + marker_size);
    forward_early(stored, stored_size, argv, envp);
}

// The entry point: the initial stack goes to early_forward, and when it returns, to the C
// library's own entry as the kernel left it.
asm(R"(
    .text
    .globl fwdlet_entry
    .type fwdlet_entry, @function
fwdlet_entry:
    mov %rsp, %rbx
    mov %rsp, %rdi
    and $-16, %rsp
    call early_forward
    mov %rbx, %rsp
    xor %edx, %edx
    jmp _start
    .size fwdlet_entry, .-fwdlet_entry
)");
