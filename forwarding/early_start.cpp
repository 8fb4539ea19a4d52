// The forwarder's start before the C library. A static C library spends most of a start
// setting itself up (probing the processor, for one), which a forwarder that only
// replaces itself with its target does not need. So the program's entry point comes here
// first: when the running image is a forwarder, it walks the chain from its target on
// (chain_walk.h's rule, by the one loop of chain_loop.cpp, in rooms of its own) and
// starts the chain's end or its target at once, exactly as the normal path would; the
// maker, set-id starts
// and anything it cannot decide go on to the C library's entry and the normal start, told
// what the walk found (a loop to report, a start that failed), so that no start walks the
// chain twice.
//
// A start touches what it must and little more. The kernel walks the running file's
// directory by name once, for the check that the name still leads there, and the target's
// name is walked from that directory's handle; the target is started by its full name,
// the name it then sees as its own. The code and its constants lie together (area.ld),
// and what the start holds in one block, so that it takes few page faults.
//
// This runs before the C library is set up: no library call, no thread-local data (so no
// stack protector), nothing the compiler may turn into a library call. A test checks the
// object's undefined symbols.
#include "forwarding/chain_loop.h"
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

// All this start holds, in one block off the stack: a target starts under any stack limit
// a static program starts under, however small. Each page it touches first costs a page
// fault, so what one forwarder's start touches lies in two pages: the end of the walk's
// room (where a name to walk is put), the small rooms and the front of the names' room in
// one, the front of the read room in the other. A name takes only its own length of its
// room, and the step's names follow the running file's in one room. What only some walks
// need (a link's name, a stored path with directories in it, the start checks) comes last.
struct alignas(4096) early_room {
    // What a full name's walk holds, from its end.
    char walk[walk_room];
    // The target's name taken from the running file's directory.
    char relative[stored_room];
    unsigned long long met_device[walk_limit + 1];
    unsigned long long met_inode[walk_limit + 1];
    long held[walk_held_room];
    // The running file's name, in whose room its directory's and the target's follow;
    // then, just after what those took, the step's names; a second room takes the step's
    // names once a chain's end is found, so that the end stays where it was formed.
    char names[2 * name_room + 16];
    // What a step reads of a file: its front and, just after it, an area the front does
    // not reach; after a forwarder whose area lay in the first page, the two in one read.
    unsigned char read[walk_read_room];
    char names_after_end[name_room];
    // A forwarder's own name, a directory, a forwarder's attribute names.
    char own[name_room];
    char directory[name_room + 2];
    char attribute_names[attribute_names_room];
};
// The page that holds the walk's end holds the small rooms and the names' front too.
static_assert(walk_room % 4096 >= stored_room &&
              walk_room % 4096 + stored_room + 2 * (walk_limit + 1) * 8 + walk_held_room * 8 +
                      1024 <=
                  4096);
// Zero-filled data: the kernel maps it at the start, no call makes it.
static early_room room;

// A walk in this start's rooms, its step's names formed at `step_names`, for the running
// forwarder `self` whose file's front is `own_front`, started with `argv` and `envp`.
static void prepare_walk(chain_walk& walk, char* step_names, const linux_status& self,
                         const unsigned char* own_front, char* const* argv, char* const* envp)
{
    walk.marker = fwdlet_area_start + area_size_word_bytes;
    walk.read = room.read;
    walk.held = room.held;
    walk.met_device = room.met_device;
    walk.met_inode = room.met_inode;
    walk.met_device[0] = self.device;
    walk.met_inode[0] = self.inode;
    walk.met = 1;
    walk.step_names = step_names;
    walk.names_after_end = room.names_after_end;
    walk.own = room.own;
    walk.directory = room.directory;
    walk.attribute_names = room.attribute_names;
    walk.walk = room.walk;
    walk.walk_size = walk_room;
    walk.rooms_bound = true;
    walk.passed = nullptr;
    walk.self_mode = self.mode;
    walk.self_size = self.size;
    walk.own_front = own_front;
    walk.own_front_size = walk_front_bytes; // of the first page, which the kernel maps whole
    walk.argv = argv;
    walk.envp = envp;
}

int early_chain_walk(unsigned long long self_device, unsigned long long self_inode,
                     unsigned self_mode, long long self_size, const unsigned char* own_front,
                     char* const* argv, char* const* envp, const char* first, long first_size,
                     char* end, long& end_size, bool& direct, long first_at,
                     const char* first_relative)
{
    linux_status self = {self_device, self_inode, self_mode, self_size};
    chain_walk walk;
    prepare_walk(walk, room.names, self, own_front, argv, envp);
    int verdict = walk_chain_steps(walk, first_at, first_relative, first, first_size);
    release_walk(walk);
    end_size = walk.end_size;
    direct = walk.direct;
    for (long i = 0; i < end_size; ++i)
        end[i] = walk.end[i];
    if (end_size >= 0)
        end[end_size] = '\0';
    return verdict;
}

// The start of a forwarder, past the checks that send the maker and set-id starts on at
// once. The kernel walks the running file's directory once, for the check that its name
// still leads there, and the target is taken from that directory's handle.
[[gnu::noinline]] static void forward_early(const char* stored, long stored_size, char** argv,
                                            char** envp)
{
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
    // The full name forms just after the running file's name, in the page that holds it.
    char* full = room.names + ((static_cast<unsigned long>(own) + 1 + 15) & ~15UL);
    long target_size = from_directory_handle(directory, name, length, stored,
                                             static_cast<unsigned long>(stored_size),
                                             room.relative, full, room.walk);
    if (target_size < 0) {
        relative = nullptr;
        target_size = from_directory_of(name, cut, stored, static_cast<unsigned long>(stored_size),
                                        name, room.directory, room.walk, walk_room);
    }
    int found = -1;
    if (target_size > 0) {
        // The step's names go just after what the running file's names took.
        unsigned long used = static_cast<unsigned long>(own > target_size ? own : target_size);
        chain_walk walk;
        prepare_walk(walk, room.names + ((used + 2 + 15) & ~15UL), self, __ehdr_start, argv,
                     envp);
        walk.self_size = -1; // asked only where a forwarder in between needs it
        found = walk_chain_steps(walk, directory, relative, name, target_size);
        if (found == chain_runs) {
            if (walk.direct)
                linux_execve(walk.end, argv, envp);
            linux_execve(name, argv, envp);
        }
        release_walk(walk);
    }
    linux_close(directory);
    if (found == chain_loops)
        fwdlet_early_walk = early_walk_loops;
    else if (found == chain_runs)
        fwdlet_early_walk = early_walk_start_failed;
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
// library's own entry as the kernel left it (no function to call at exit: the register
// that names one is cleared).
#if defined(__x86_64__)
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
#elif defined(__aarch64__)
// The kernel leaves the stack 16-byte aligned, as a call needs it.
asm(R"(
    .text
    .globl fwdlet_entry
    .type fwdlet_entry, %function
fwdlet_entry:
    mov x19, sp
    mov x0, sp
    bl early_forward
    mov sp, x19
    mov x0, #0
    mov x30, #0
    b _start
    .size fwdlet_entry, .-fwdlet_entry
)");
#else
#error "the start before the C library is built for x86-64 and aarch64 only"
#endif
