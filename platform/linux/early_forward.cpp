// The forwarder's start before the C library. A static C library spends most of a start
// setting itself up (probing the processor, for one), which a forwarder that only
// replaces itself with its target does not need. So the program's entry point comes here
// first: when the running image is a forwarder whose target this code can decide, it
// starts the target at once, exactly as the normal path would; the maker, set-id starts
// and anything it cannot decide (a failure to report, say) go on to the C library's entry
// and the normal start, which does all of it again with its full messages.
//
// This runs before the C library is set up: no library call, no thread-local data (so no
// stack protector), nothing the compiler may turn into a library call. CI checks the
// object's undefined symbols.
#include "platform/linux/full_name.h"
#include "platform/linux/calls.h"

// The forwarding data area's section, placed by the link's script: the size word, the
// 25 marker bytes, then the stored path of at most 267 bytes with its NUL.
extern "C" const unsigned char fwdlet_area_start[];

static constexpr unsigned long stored_path_at = 4 + 25;
static constexpr unsigned long stored_path_room = 267;
// The lengths the normal path holds names to: the module name (291 with its NUL, so
// below 291), a full name (260 with its NUL).
static constexpr unsigned long module_name_room = 291;
static constexpr unsigned long full_name_room = 260;
// auxv entry that tells a set-id start.
static constexpr unsigned long at_secure = 23;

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

    const char* stored = reinterpret_cast<const char*>(fwdlet_area_start) + stored_path_at;
    unsigned long stored_size = 0;
    while (stored_size < stored_path_room && stored[stored_size] != '\0')
        ++stored_size;
    if (stored_size == 0 || stored_size == stored_path_room)
        return; // the maker, or a path without its end

    // The target's name as the normal path forms it: the running file's directory, with
    // its '/', then the stored path, made full.
    char work[module_name_room + stored_path_room];
    long own = linux_readlink("/proc/self/exe", work, module_name_room);
    if (own <= 0 || static_cast<unsigned long>(own) >= module_name_room)
        return;
    unsigned long length = static_cast<unsigned long>(own);
    while (length > 0 && work[length - 1] != '/')
        --length;
    if (length == 0)
        return;
    for (unsigned long i = 0; i < stored_size; ++i)
        work[length++] = stored[i];

    char walk[module_name_room + stored_path_room + full_name_link_room];
    char target[full_name_room];
    // The room the normal path gives the walk, to the byte, so that both stop alike.
    if (resolve_full_name(nullptr, work, length, false, target, full_name_room, walk,
                          length + full_name_link_room) < 0)
        return;

    // A target that is this very file is the normal path's to refuse.
    linux_status target_status, own_status;
    if (linux_status_of(target, true, target_status) == 0 &&
        linux_status_of("/proc/self/exe", true, own_status) == 0 &&
        target_status.device == own_status.device && target_status.inode == own_status.inode)
        return;
    linux_execve(target, argv, envp);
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
