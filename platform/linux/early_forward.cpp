// The forwarder's start before the C library. A static C library spends most of a start
// setting itself up (probing the processor, for one), which a forwarder that only
// replaces itself with its target does not need. So the program's entry point comes here
// first: when the running image is a forwarder whose target this code can decide, it
// walks the chain of forwarders from the target on and starts the target at once,
// exactly as the normal path would; the maker, set-id starts and anything it cannot decide
// (a failure or a loop to report, a walk longer than its room) go on to the C library's
// entry and the normal start, which does all of it again with its full messages.
//
// This runs before the C library is set up: no library call, no thread-local data (so no
// stack protector), nothing the compiler may turn into a library call. CI checks the
// object's undefined symbols.
#include "forwarding/area_layout.h"
#include "platform/linux/full_name.h"
#include "platform/linux/calls.h"
#include "platform/text/walk.h"

// The forwarding data area's section, placed by the link's script (its layout is
// forwarding/area_layout.h's).
extern "C" const unsigned char fwdlet_area_start[];

// auxv entry that tells a set-id start.
static constexpr unsigned long at_secure = 23;
// The room of each name, as the normal path holds them: a full name, and the module name
// below the length it asks DosQueryModuleName for (both this host's CCHMAXPATH).
static constexpr unsigned long name_room = host_full_name_room;
// A directory with the stored path behind it, before it is made full.
static constexpr unsigned long joined_room = name_room + target_path_size;
// What a full name's walk may hold: the name and the contents of a few symbolic links. A
// walk that needs more stops here as too long and goes on to the normal path, which has
// room for every link a walk may take: so this start stays small enough for the stack the
// kernel gives a program at its start, whatever limit its address space has.
static constexpr unsigned long walk_room = joined_room + 4 * (host_full_name_room + 1);

// The full name of `size` bytes of `name` into `out` (name_room bytes), as the normal
// path's DosQueryPathInfo forms it, walking in `walk` (walk_room bytes); its length, or < 0
// when it can't be formed here.
static long full_name(const char* name, unsigned long size, bool follow_last, char* out,
                      char* walk)
{
    return resolve_full_name(nullptr, name, size, follow_last, out, name_room, walk, walk_room);
}

// Forms in `out` the full name of `stored` (`stored_size` bytes) taken from the directory
// of the full name `from` (`from_size` bytes), as resolve_target forms it, joining them in
// `joined` (joined_room bytes); its length or < 0.
static long from_directory_of(const char* from, unsigned long from_size, const char* stored,
                              unsigned long stored_size, char* out, char* joined, char* walk)
{
    unsigned long length = from_size;
    while (length > 0 && from[length - 1] != '/')
        --length;
    if (length == 0)
        return -1;
    for (unsigned long i = 0; i < length; ++i)
        joined[i] = from[i];
    for (unsigned long i = 0; i < stored_size; ++i)
        joined[length++] = stored[i];
    return full_name(joined, length, false, out, walk);
}

// The path stored in the forwarder file `name`, read where a forwarder holds its area (into
// `front`, area_front_bytes, and `area_read`, area_bytes), into `path`; its length, 0 when
// the file is no forwarder or can't be read. As forwarder_path_of decides it on the
// normal path.
static long forwarder_path(const char* name, char* path, unsigned char* front,
                           unsigned char* area_read)
{
    long fd = linux_open_for_reading(name);
    if (fd < 0)
        return 0;
    long length = 0;
    long got = linux_read_at(fd, front, area_front_bytes, 0);
    unsigned long long places[area_places_room];
    int count = got > 0 ? area_places(front, static_cast<unsigned long>(got), places,
                                      area_places_room)
                        : 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char* area = area_read;
        long have;
        if (places[i] + area_bytes <= static_cast<unsigned long long>(got)) {
            area = front + places[i];
            have = static_cast<long>(area_bytes);
        } else {
            have = linux_read_at(fd, area_read, area_bytes, places[i]);
        }
        long found = stored_path_in(area, have > 0 ? static_cast<unsigned long>(have) : 0,
                                    fwdlet_area_start + area_size_word_bytes);
        if (found < 0)
            continue;
        for (long j = 0; j < found; ++j)
            path[j] = static_cast<char>(area[area_size_word_bytes + marker_size + j]);
        length = found; // 0: the maker
        break;
    }
    linux_close(fd);
    return length;
}

// The start of a forwarder, past the checks that send the maker and set-id starts on at
// once. Its buffers are on the stack, within what the kernel maps for it at the start:
// static storage would count against an address-space limit in every start, the maker's
// too.
[[gnu::noinline]] static void forward_early(const char* stored, long stored_size, char** argv,
                                            char** envp)
{
    char own_name[name_room];         // the running file's name
    char target[name_room];           // what this forwarder starts
    char step[name_room];             // the chain's current file
    char real[name_room];             // its name, links resolved
    char step_path[target_path_size]; // its stored path
    char joined[joined_room];         // a directory and a stored path, joined
    char walk[walk_room];             // what a full name's walk has to walk
    unsigned char front[area_front_bytes];         // a file's front
    unsigned char area_read[area_bytes];           // an area read from a file
    // The files the chain has met, this program's first: device and inode.
    unsigned long long met_device[walk_limit + 1];
    unsigned long long met_inode[walk_limit + 1];

    // The target's name as the normal path forms it: the running file's directory, with
    // its '/', then the stored path, made full.
    long own = linux_readlink("/proc/self/exe", own_name, name_room);
    if (own <= 0 || static_cast<unsigned long>(own) >= name_room ||
        in_no_directory(own_name, static_cast<unsigned long>(own)))
        return;
    long target_size = from_directory_of(own_name, static_cast<unsigned long>(own), stored,
                                         static_cast<unsigned long>(stored_size), target,
                                         joined, walk);
    if (target_size < 0)
        return;

    // The chain of forwarders from the target on, as run_forward walks it: a file met
    // twice, this program included, or the walk's bound reached is a loop, which the
    // normal path reports.
    linux_status status;
    if (linux_status_of("/proc/self/exe", true, status) != 0)
        return;
    met_device[0] = status.device;
    met_inode[0] = status.inode;
    int met = 1;
    long step_size = target_size;
    for (long i = 0; i <= target_size; ++i)
        step[i] = target[i];
    for (int steps = 1;; ++steps) {
        if (linux_status_of(step, true, status) != 0)
            break;
        for (int i = 0; i < met; ++i)
            if (met_device[i] == status.device && met_inode[i] == status.inode)
                return;
        if ((status.mode & linux_type_mask) != linux_type_regular)
            break;
        long path_size = forwarder_path(step, step_path, front, area_read);
        if (path_size == 0)
            break;
        if (steps >= walk_limit)
            return;
        met_device[met] = status.device;
        met_inode[met] = status.inode;
        ++met;
        long real_size = full_name(step, static_cast<unsigned long>(step_size), true, real, walk);
        if (real_size < 0)
            return;
        step_size = from_directory_of(real, static_cast<unsigned long>(real_size), step_path,
                                      static_cast<unsigned long>(path_size), step, joined, walk);
        if (step_size < 0)
            return;
    }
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
