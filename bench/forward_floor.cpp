// The floor a forwarder's start is measured against: a program without the C library that
// only reads its own name, walks the path to its target with one status query per
// component, and execs it. It stores no data area and walks no chain: the least any
// forwarder must do. Its target is ../bin/true beside its own directory, as the benchmark
// lays the tree out.
#include "platform/linux/calls.h"
#include "platform/linux/full_name.h"

static constexpr char target_path[] = "../bin/true";

extern "C" [[gnu::used]] void floor_main(long* stack)
{
    long argc = stack[0];
    char** argv = reinterpret_cast<char**>(stack + 1);
    char** envp = argv + argc + 1;
    static char own[host_full_name_room + sizeof target_path];
    static char target[host_full_name_room];
    static char walk[host_full_name_room + sizeof target_path + 4 * 4097];
    long length = linux_readlink("/proc/self/exe", own, host_full_name_room);
    if (length > 0) {
        while (length > 0 && own[length - 1] != '/')
            --length;
        for (unsigned long i = 0; i + 1 < sizeof target_path; ++i)
            own[length++] = target_path[i];
        if (resolve_full_name(nullptr, own, static_cast<unsigned long>(length), false, target,
                              sizeof target, walk, sizeof walk) > 0)
            linux_execve(target, argv, envp);
    }
    linux_call(60, 127, 0, 0); // exit
}

asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    mov %rsp, %rdi
    and $-16, %rsp
    call floor_main
    hlt
    .size _start, .-_start
)");
