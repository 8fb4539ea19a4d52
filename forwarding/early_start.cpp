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
// This runs before the C library is set up: no library call, no thread-local data (so no
// stack protector), nothing the compiler may turn into a library call. A test checks the
// object's undefined symbols.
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
// The room of each name, as the normal path holds them: a full name (this host's
// CCHMAXPATH).
static constexpr unsigned long name_room = host_full_name_room;
// "./" and a stored path with its NUL.
static constexpr unsigned long stored_room = 2 + target_path_size + 1;
// What a full name's walk may hold: the stored path and the contents of a few symbolic
// links. A walk that needs more stops here as too long and goes on to the normal path,
// which has room for every link a walk may take: so this start stays small enough for the
// stack the kernel gives a program at its start, whatever limit its address space has.
static constexpr unsigned long walk_room = stored_room + 4 * (host_full_name_room + 1);
static constexpr long error_loop = -40; // ELOOP

// Forms in `out` (name_room bytes) the full name of `stored` (`stored_size` bytes) taken
// from the directory of the full name `from` (`from_size` bytes), as resolve_target forms
// it from their join: the directory is the kernel's, already resolved, so only the stored
// path is walked ("./" in front of it, so that a separator it starts with is taken as the
// join takes it). Its length or < 0.
static long from_directory_of(const char* from, unsigned long from_size, const char* stored,
                              unsigned long stored_size, char* out, char* directory,
                              char* walk)
{
    unsigned long length = from_size;
    while (length > 0 && from[length - 1] != '/')
        --length;
    if (length == 0 || stored_size + 3 > stored_room)
        return -1;
    for (unsigned long i = 0; i < length; ++i)
        directory[i] = from[i];
    directory[length] = '\0';
    char name[stored_room];
    name[0] = '.';
    name[1] = '/';
    for (unsigned long i = 0; i < stored_size; ++i)
        name[2 + i] = stored[i];
    return resolve_full_name(directory, name, stored_size + 2, false, out, name_room, walk,
                             walk_room);
}

// The name under /proc that opens the handle `fd` (room for 32 bytes in `out`).
static void handle_name(long fd, char* out)
{
    static constexpr char front[] = "/proc/self/fd/";
    unsigned long at = 0;
    for (; front[at] != '\0'; ++at)
        out[at] = front[at];
    char digits[24];
    int count = 0;
    for (unsigned long long value = static_cast<unsigned long long>(fd); count == 0 || value != 0;
         value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0)
        out[at++] = digits[--count];
    out[at] = '\0';
}

// Copies `size` bytes of `from` and a NUL to `to`.
static void copy_name(char* to, const char* from, unsigned long size)
{
    for (unsigned long i = 0; i < size; ++i)
        to[i] = from[i];
    to[size] = '\0';
}

int early_chain_walk(unsigned long long self_device, unsigned long long self_inode,
                     unsigned self_mode, const char* first, long first_size, char* end,
                     long& end_size, bool& direct)
{
    char name[name_room];      // the step's file
    char own[name_room];       // its own name, as the kernel resolves it
    char directory[name_room + 2]; // the directory of a stored path
    char walk[walk_room];      // what a full name's walk has to walk
    alignas(4096) unsigned char front[walk_front_bytes];
    alignas(4096) unsigned char area_read[area_bytes];
    char names[attribute_names_room];
    unsigned long long met_device[walk_limit + 1];
    unsigned long long met_inode[walk_limit + 1];
    met_device[0] = self_device;
    met_inode[0] = self_inode;
    int met = 1;
    if (first_size <= 0 || static_cast<unsigned long>(first_size) >= name_room)
        return -1;
    copy_name(name, first, static_cast<unsigned long>(first_size));
    long name_size = first_size;
    end_size = -1;
    // A set-id forwarder starts its target with its own privileges, as each one after it.
    direct = (self_mode & 06000) == 0;
    const unsigned char* marker = fwdlet_area_start + area_size_word_bytes;

    for (int steps = 1;; ++steps) {
        bool own_name = true;
        long fd = linux_open_unfollowed(name);
        if (fd == error_loop) {
            own_name = false;
            fd = linux_open_for_reading(name);
        }
        if (fd < 0)
            break;
        linux_status status;
        long got = -1;
        if (linux_status_of_handle(fd, status) == 0 &&
            (status.mode & linux_type_mask) == linux_type_regular)
            got = linux_read_at(fd, front, walk_front_bytes, 0);
        if (got < 0) {
            linux_close(fd);
            break;
        }
        unsigned long have_front = static_cast<unsigned long>(got);
        unsigned long long places[area_places_room];
        int count = area_places(front, have_front, places, area_places_room);
        long path_size = -1;
        const unsigned char* area = nullptr;
        for (int i = 0; i < count && path_size < 0; ++i) {
            long have = static_cast<long>(area_bytes);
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
            if (met_before(met_device, met_inode, met, status.device, status.inode) ||
                steps >= walk_limit) {
                linux_close(fd);
                return chain_loops;
            }
            met_device[met] = status.device;
            met_inode[met] = status.inode;
            ++met;
            long own_size = name_size;
            if (own_name) {
                copy_name(own, name, static_cast<unsigned long>(name_size));
            } else {
                char handle[32];
                handle_name(fd, handle);
                own_size = linux_readlink(handle, own, name_room);
                if (own_size <= 0 || static_cast<unsigned long>(own_size) >= name_room)
                    own_size = resolve_full_name(nullptr, name,
                                                 static_cast<unsigned long>(name_size), true,
                                                 own, name_room, walk, walk_room);
                else
                    own[own_size] = '\0';
            }
            if (end_size < 0 && direct)
                direct = own_size > 0 && same_machine(front, have_front, __ehdr_start) &&
                         linux_starts_unchanged(fd, status.mode, names) &&
                         linux_directory_on_device(own, static_cast<unsigned long>(own_size),
                                                   status.device, directory);
            linux_close(fd);
            name_size = own_size > 0
                            ? from_directory_of(own, static_cast<unsigned long>(own_size),
                                                reinterpret_cast<const char*>(
                                                    area + area_size_word_bytes + marker_size),
                                                static_cast<unsigned long>(path_size), name,
                                                directory, walk)
                            : -1;
            if (name_size == full_name_too_long)
                return -1; // past this start's room: the normal start has room for it
            if (name_size < 0)
                break; // that forwarder will say so itself
            continue;
        }
        // The chain's end: the first file that is no forwarder.
        if (end_size < 0) {
            copy_name(end, name, static_cast<unsigned long>(name_size));
            end_size = name_size;
        }
        unsigned long length = 0;
        long start = script_interpreter(front, have_front, length);
        linux_close(fd);
        if (start < 0 || steps >= walk_limit || length + 1 > name_room)
            break;
        copy_name(name, reinterpret_cast<const char*>(front) + start, length);
        name_size = static_cast<long>(length);
    }
    direct = direct && end_size > 0 &&
             !(end_size == first_size && same_text(end, first, end_size)) &&
             !linux_start_is_watched();
    return chain_runs;
}

// The start of a forwarder, past the checks that send the maker and set-id starts on at
// once. Its buffers are on the stack, within what the kernel maps for it at the start:
// static storage would count against an address-space limit in every start, the maker's
// too.
[[gnu::noinline]] static void forward_early(const char* stored, long stored_size, char** argv,
                                            char** envp)
{
    char own_name[name_room]; // the running file's name
    char target[name_room];   // what this forwarder starts
    char end[name_room];      // the chain's end
    char directory[name_room + 2];
    char walk[walk_room];

    long own = linux_readlink("/proc/self/exe", own_name, name_room);
    if (own <= 0 || static_cast<unsigned long>(own) >= name_room ||
        in_no_directory(own_name, static_cast<unsigned long>(own)))
        return;
    linux_status self;
    if (linux_status_of("/proc/self/exe", true, self) != 0 ||
        !linux_directory_on_device(own_name, static_cast<unsigned long>(own), self.device,
                                   directory))
        return; // the normal start says it can't tell its own name
    long target_size = from_directory_of(own_name, static_cast<unsigned long>(own), stored,
                                         static_cast<unsigned long>(stored_size), target,
                                         directory, walk);
    if (target_size < 0)
        return;
    long end_size = -1;
    bool direct = false;
    int found = early_chain_walk(self.device, self.inode, self.mode, target, target_size, end,
                                 end_size, direct);
    if (found == chain_loops) {
        fwdlet_early_walk = early_walk_loops;
        return;
    }
    if (found != chain_runs)
        return;
    fwdlet_early_walk = early_walk_runs;
    if (direct)
        linux_execve(end, argv, envp);
    linux_execve(target, argv, envp);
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
