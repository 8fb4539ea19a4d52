// Runs a program with some system calls made to fail, as an older kernel or a container's
// filter would make them fail: seccomp_run [--by-execveat] RULE... -- PROGRAM [ARG...].
// With --by-execveat the program (a name with a '/') is started by execveat, so that a
// rule for execve fails only the programs it starts. A RULE is
// NAME=ERRNO (close_range=ENOSYS), NAME:FLAG=ERRNO to fail only calls with that flag bit
// in their third argument (close_range:4=EINVAL, CLOSE_RANGE_CLOEXEC before Linux 5.11),
// NAME:FLAG@N=ERRNO in their argument N (execveat:0x10000@4=EINVAL, AT_EXECVE_CHECK
// before Linux 6.14), or newer-than-5.4=ENOSYS for every call Linux 5.4 did not have; copy_file_range=ENOSYS
// as before Linux 4.5; mmap=EPERM for a file that can't be mapped, read:8192=EIO for a
// disk that fails reads of some sizes (the count is the third argument), ioctl=EPERM for
// a filter that refuses clones; openat:0x400000=EOPNOTSUPP for a filesystem without
// unnamed files (O_TMPFILE), fsync=KILL to kill a program as it syncs what it wrote. The
// filter passes to every program started under it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#if defined(__x86_64__)
static constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
static constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
static constexpr unsigned native_arch = AUDIT_ARCH_I386;
#else
#error "seccomp_run: unknown architecture"
#endif

// System calls added since Linux 5.1 have one number on every architecture; older ones
// have the number of the architecture built for.
static const struct {
    const char* name;
    unsigned number;
} calls[] = {
    {"pidfd_open", 434}, {"clone3", 435},     {"close_range", 436},
    {"openat2", 437},    {"pidfd_getfd", 438}, {"faccessat2", 439},
    {"copy_file_range", SYS_copy_file_range},
#ifdef SYS_mmap2
    {"mmap", SYS_mmap2},
#else
    {"mmap", SYS_mmap},
#endif
    {"read", SYS_read},
    {"ioctl", SYS_ioctl},
    {"setsid", SYS_setsid}, {"clone", SYS_clone}, {"execve", SYS_execve},
    {"openat", SYS_openat}, {"fsync", SYS_fsync}, {"linkat", SYS_linkat},
    {"unlinkat", SYS_unlinkat}, {"renameat2", SYS_renameat2},
#ifdef SYS_renameat
    {"renameat", SYS_renameat},
#endif
    {"execveat", SYS_execveat},
#ifdef SYS_fork
    {"fork", SYS_fork}, {"vfork", SYS_vfork},
#endif
};
// The first call Linux 5.4 did not have.
static constexpr unsigned first_after_5_4 = 436;

static const struct {
    const char* name;
    int value;
} errnos[] = {{"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EINVAL", EINVAL}, {"EACCES", EACCES},
               {"EAGAIN", EAGAIN}, {"ENOEXEC", ENOEXEC}, {"EIO", EIO},
               {"ENOENT", ENOENT}, {"EOPNOTSUPP", EOPNOTSUPP}};
// The action that kills the process instead of failing the call.
static constexpr int kill_process = 0;

static void usage()
{
    std::fputs("usage: seccomp_run [--by-execveat] NAME[:FLAG[@ARG]]=ERRNO|KILL... -- PROGRAM "
               "[ARG...]\n",
               stderr);
    std::exit(2);
}

int main(int argc, char* argv[])
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    int at = 1;
    bool by_execveat = at < argc && std::strcmp(argv[at], "--by-execveat") == 0;
    if (by_execveat)
        ++at;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        std::string rule = argv[at];
        std::size_t equals = rule.find('=');
        if (equals == std::string::npos)
            usage();
        std::string name = rule.substr(0, equals), error = rule.substr(equals + 1);
        unsigned long flag = 0, argument = 2;
        if (std::size_t colon = name.find(':'); colon != std::string::npos) {
            char* end = nullptr;
            flag = std::strtoul(name.c_str() + colon + 1, &end, 0);
            if (*end == '@')
                argument = std::strtoul(end + 1, nullptr, 10);
            if (argument > 5)
                usage();
            name.erase(colon);
        }
        int value = error == "KILL" ? kill_process : -1;
        for (const auto& known : errnos)
            if (error == known.name)
                value = known.value;
        bool range = name == "newer-than-5.4";
        unsigned number = range ? first_after_5_4 : 0;
        bool named = range; // read is call 0 on x86-64
        for (const auto& known : calls)
            if (name == known.name) {
                number = known.number;
                named = true;
            }
        if (value < 0 || !named)
            usage();
        sock_filter fail = BPF_STMT(BPF_RET | BPF_K,
                                    value == kill_process
                                        ? SECCOMP_RET_KILL_PROCESS
                                        : SECCOMP_RET_ERRNO | static_cast<unsigned>(value));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (flag == 0) {
            program.push_back(BPF_JUMP(BPF_JMP | (range ? BPF_JGE : BPF_JEQ) | BPF_K, number, 0, 1));
            program.push_back(fail);
        } else {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 3));
            unsigned place = static_cast<unsigned>(offsetof(seccomp_data, args) + argument * 8);
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, place));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, static_cast<unsigned>(flag), 0, 1));
            program.push_back(fail);
        }
    }
    if (at + 1 >= argc)
        usage();
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        // The reason also goes out as a label, which ctest lists among its skips.
        std::fprintf(stderr, "seccomp_run: can't install the filter (%s)\n", std::strerror(errno));
        std::printf("<CTestLabel>skipped: no seccomp filter can be installed here (%s)"
                    "</CTestLabel>\n", std::strerror(errno));
        return 125;
    }
    if (by_execveat)
        syscall(SYS_execveat, AT_FDCWD, argv[at + 1], argv + at + 1, environ, 0);
    else
        execvp(argv[at + 1], argv + at + 1);
    std::fprintf(stderr, "seccomp_run: can't run '%s' (%s)\n", argv[at + 1], std::strerror(errno));
    return 127;
}
