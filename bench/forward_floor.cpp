// The floor a forwarder's start is measured against: a program without the C library that
// does only what every forwarder must. It reads its own name; opens its directory, a walk
// of that name that the check of the name needs anyway; takes its target's path from that
// handle, with one status query for each component but the last; and execs the target by
// its full name. It stores no data area, checks nothing and walks no chain. Its target is
// ../bin/true beside its own directory, as the benchmark lays the tree out: the same
// program in a deep tree is the floor of a deep forwarder's start.
#include "platform/linux/calls.h"
#include "platform/linux/full_name.h"

static constexpr char parent[] = "../bin";
static constexpr char target_name[] = "/bin/true";

extern "C" [[gnu::used]] void floor_main(long* stack)
{
    long argc = stack[0];
    char** argv = reinterpret_cast<char**>(stack + 1);
    char** envp = argv + argc + 1;
    static char name[host_full_name_room + sizeof target_name];
    long length = linux_readlink("/proc/self/exe", name, host_full_name_room);
    linux_status status;
    if (length > 0) {
        // The directory, "dir/."; then the full name: the directory's parent and bin/true.
        while (length > 0 && name[length - 1] != '/')
            --length;
        name[length] = '.';
        name[length + 1] = '\0';
        long directory = linux_open_directory(name);
        if (directory >= 0 && linux_status_at(directory, parent, false, status) == 0) {
            --length;
            while (length > 0 && name[length - 1] != '/')
                --length;
            if (length > 0)
                --length;
            for (unsigned long i = 0; i < sizeof target_name; ++i)
                name[length + i] = target_name[i];
            linux_execve(name, argv, envp);
        }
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
