// The few Linux system calls that name resolution, the chain walk and the early forwarder
// start need, made without the C library on x86-64 and aarch64: the early start runs
// before the C library is set up.
// Results are as the kernel gives them: a value, or -errno. Internal linkage throughout:
// each file that includes this gets its own copy, built with that file's options.
#pragma once

// What these calls need of a file's status.
struct linux_status {
    unsigned long long device;
    unsigned long long inode;
    unsigned mode;
    long long size;
};

static constexpr unsigned linux_type_mask = 0170000;
static constexpr unsigned linux_type_link = 0120000;
static constexpr unsigned linux_type_regular = 0100000;
static constexpr unsigned linux_type_directory = 0040000;
// Names taken from the current directory (AT_FDCWD).
static constexpr long linux_here = -100;

#if defined(__x86_64__) || defined(__aarch64__)

#if defined(__x86_64__)
// System call numbers, and what the architecture's open flags and struct stat differ in.
static constexpr long linux_nr_close = 3, linux_nr_fstat = 5, linux_nr_pread64 = 17,
                      linux_nr_execve = 59, linux_nr_fstatfs = 138, linux_nr_flistxattr = 196,
                      linux_nr_openat = 257, linux_nr_newfstatat = 262,
                      linux_nr_readlinkat = 267, linux_nr_execveat = 322,
                      linux_nr_openat2 = 437;
static constexpr long linux_open_directory_flag = 0200000, linux_open_no_follow = 0400000;
static constexpr int linux_stat_mode_word = 3; // dev, ino, nlink, then the mode

static inline long linux_call(long number, long a, long b, long c, long d = 0, long e = 0)
{
    long result;
    register long fourth asm("r10") = d;
    register long fifth asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(fourth), "r"(fifth)
                 : "rcx", "r11", "memory");
    return result;
}
#else
// The generic table's numbers, which aarch64 has.
static constexpr long linux_nr_close = 57, linux_nr_fstat = 80, linux_nr_pread64 = 67,
                      linux_nr_execve = 221, linux_nr_fstatfs = 44, linux_nr_flistxattr = 13,
                      linux_nr_openat = 56, linux_nr_newfstatat = 79, linux_nr_readlinkat = 78,
                      linux_nr_execveat = 281, linux_nr_openat2 = 437;
static constexpr long linux_open_directory_flag = 040000, linux_open_no_follow = 0100000;
static constexpr int linux_stat_mode_word = 2; // dev, ino, then the mode and nlink

static inline long linux_call(long number, long a, long b, long c, long d = 0, long e = 0)
{
    register long call asm("x8") = number;
    register long first asm("x0") = a;
    register long second asm("x1") = b;
    register long third asm("x2") = c;
    register long fourth asm("x3") = d;
    register long fifth asm("x4") = e;
    asm volatile("svc #0"
                 : "+r"(first)
                 : "r"(call), "r"(second), "r"(third), "r"(fourth), "r"(fifth)
                 : "memory");
    return first;
}
#endif

// What the calls take of struct stat: the size is its seventh word on both.
static inline void linux_take_status(const unsigned long long* raw, linux_status& status)
{
    status.device = raw[0];
    status.inode = raw[1];
    status.mode = static_cast<unsigned>(raw[linux_stat_mode_word] & 0xffffffffu);
    status.size = static_cast<long long>(raw[6]);
}

// The contents of the symbolic link `path` into `buffer`, not terminated; its length.
static inline long linux_readlink(const char* path, char* buffer, unsigned long size)
{
    return linux_call(linux_nr_readlinkat, linux_here, reinterpret_cast<long>(path),
                      reinterpret_cast<long>(buffer), static_cast<long>(size));
}

// The contents of the symbolic link `path`, taken from the directory handle `at`.
static inline long linux_readlink_at(long at, const char* path, char* buffer, unsigned long size)
{
    return linux_call(linux_nr_readlinkat, at, reinterpret_cast<long>(path),
                      reinterpret_cast<long>(buffer), static_cast<long>(size));
}

// The status of `path` taken from the directory handle `at` (linux_here: the current
// directory), of a symbolic link itself unless `follow`; 0 or -errno.
static inline long linux_status_at(long at, const char* path, bool follow, linux_status& status)
{
    unsigned long long raw[18];
    long result = linux_call(linux_nr_newfstatat, at, reinterpret_cast<long>(path),
                             reinterpret_cast<long>(raw), follow ? 0 : 0x100);
    if (result == 0)
        linux_take_status(raw, status);
    return result;
}

// The status of `path`, of a symbolic link itself unless `follow`; 0 or -errno.
static inline long linux_status_of(const char* path, bool follow, linux_status& status)
{
    return linux_status_at(linux_here, path, follow, status);
}

// Opens `path`, taken from the directory handle `at`, for reading, close-on-exec, without
// waiting on a FIFO or taking a terminal as the controlling one; where `follow` is false,
// fails with -ELOOP when its last component is a symbolic link (then the name opened is
// the file's own). A handle or -errno.
static inline long linux_open_at(long at, const char* path, bool follow)
{
    // O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, O_NOFOLLOW unless follow
    return linux_call(linux_nr_openat, at, reinterpret_cast<long>(path),
                      02000000 | 04000 | 0400 | (follow ? 0 : linux_open_no_follow));
}

// A handle of `path`, taken from `at`, that only stands for the file (O_PATH): no driver's
// open runs and no FIFO's writer is let in. Close-on-exec; of a symbolic link itself
// unless `follow`. A handle or -errno.
static inline long linux_open_path_at(long at, const char* path, bool follow)
{
    return linux_call(linux_nr_openat, at, reinterpret_cast<long>(path),
                      010000000 | 02000000 | (follow ? 0 : linux_open_no_follow));
}

// Opens `path` for reading as linux_open_at does, following a symbolic link.
static inline long linux_open_for_reading(const char* path)
{
    return linux_open_at(linux_here, path, true);
}

// Opens `path`, taken from `at`, for reading as linux_open_at does without following a
// link last, where the kernel finds a regular file there (openat2 with OPENAT2_REGULAR,
// Linux 7.2): nothing else is opened, no driver's open runs, no FIFO's writer is let in.
// A handle, -EFTYPE for any other file (a link last included), -EINVAL where the kernel
// lacks the flag, or another -errno.
static inline long linux_open_regular_at(long at, const char* path)
{
    struct {
        unsigned long long flags, mode, resolve;
    } how = {(1ULL << 32) | 02000000 | 04000 | 0400 | linux_open_no_follow, 0, 0};
    return linux_call(linux_nr_openat2, at, reinterpret_cast<long>(path),
                      reinterpret_cast<long>(&how), sizeof how);
}

// A handle of the directory `path` that only stands for it, for names to be taken from
// (O_PATH), close-on-exec; -errno.
static inline long linux_open_directory(const char* path)
{
    // O_PATH | O_DIRECTORY | O_CLOEXEC
    return linux_call(linux_nr_openat, linux_here, reinterpret_cast<long>(path),
                      010000000 | linux_open_directory_flag | 02000000);
}

// Reads up to `size` bytes at `offset` of `fd` into `buffer`; the count or -errno.
static inline long linux_read_at(long fd, void* buffer, unsigned long size, unsigned long offset)
{
    return linux_call(linux_nr_pread64, fd, reinterpret_cast<long>(buffer),
                      static_cast<long>(size), static_cast<long>(offset));
}

// Closes `fd`.
static inline void linux_close(long fd)
{
    linux_call(linux_nr_close, fd, 0, 0);
}

// Replaces this process by `path`; returns only on failure, with -errno.
static inline long linux_execve(const char* path, char* const argv[], char* const envp[])
{
    return linux_call(linux_nr_execve, reinterpret_cast<long>(path),
                      reinterpret_cast<long>(argv), reinterpret_cast<long>(envp));
}


// Opens `path` as linux_open_for_reading does, but fails with -ELOOP where its last
// component is a symbolic link: then the name opened is the file's own.
static inline long linux_open_unfollowed(const char* path)
{
    return linux_open_at(linux_here, path, false);
}

// The status of the open file `fd`; 0 or -errno.
static inline long linux_status_of_handle(long fd, linux_status& status)
{
    unsigned long long raw[18];
    long result = linux_call(linux_nr_fstat, fd, reinterpret_cast<long>(raw), 0);
    if (result == 0)
        linux_take_status(raw, status);
    return result;
}

// The mount flags (ST_*) of the filesystem that holds `fd`, as fstatfs gives them; -errno.
static inline long linux_mount_flags(long fd)
{
    // struct statfs as both kernels lay it out: f_flags is its eleventh word.
    unsigned long long raw[15];
    long result = linux_call(linux_nr_fstatfs, fd, reinterpret_cast<long>(raw), 0);
    return result < 0 ? result : static_cast<long>(raw[10]);
}

// The names of the extended attributes of `fd`, NUL after each, into `list`; the bytes
// they take or -errno (-ERANGE when they don't fit).
static inline long linux_attribute_names(long fd, char* list, unsigned long size)
{
    return linux_call(linux_nr_flistxattr, fd, reinterpret_cast<long>(list),
                      static_cast<long>(size));
}

// 0 where the kernel would let this process start the open file `fd` with these
// arguments and environment (execveat with AT_EXECVE_CHECK, Linux 6.14: the open-for-exec
// checks and the security modules' credential hook, not the file's format), else -errno;
// -EINVAL where the kernel lacks the flag. With a `name`, the file of that name taken from
// the directory `fd` (linux_here: the current one), as an exec of that name would start
// it: the name counts toward the room for arguments and environment as it would then.
static inline long linux_exec_check(long fd, char* const argv[], char* const envp[],
                                    const char* name = "")
{
    // execveat(fd, name, argv, envp, AT_EXECVE_CHECK), with AT_EMPTY_PATH for no name
    long flags = name[0] == '\0' ? 0x1000 | 0x10000 : 0x10000;
    return linux_call(linux_nr_execveat, fd, reinterpret_cast<long>(name),
                      reinterpret_cast<long>(argv), reinterpret_cast<long>(envp), flags);
}

#else

// Elsewhere the C library makes the calls; there is no early start there.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

static inline long linux_readlink(const char* path, char* buffer, unsigned long size)
{
    long result = readlink(path, buffer, size);
    return result < 0 ? -errno : result;
}

static inline long linux_status_at(long at, const char* path, bool follow, linux_status& status)
{
    // Set on every path: the compiler cannot know that a failure leaves errno non-zero.
    status = linux_status{};
    struct stat raw;
    if (fstatat(static_cast<int>(at), path, &raw, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return errno ? -errno : -EIO;
    status.device = raw.st_dev;
    status.inode = raw.st_ino;
    status.mode = raw.st_mode;
    status.size = raw.st_size;
    return 0;
}

static inline long linux_status_of(const char* path, bool follow, linux_status& status)
{
    return linux_status_at(linux_here, path, follow, status);
}

static inline long linux_open_at(long at, const char* path, bool follow)
{
    int fd = openat(static_cast<int>(at), path,
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    return fd < 0 ? -errno : fd;
}

static inline long linux_open_path_at(long at, const char* path, bool follow)
{
    int fd = openat(static_cast<int>(at), path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    return fd < 0 ? -errno : fd;
}

static inline long linux_readlink_at(long at, const char* path, char* buffer, unsigned long size)
{
    long result = readlinkat(static_cast<int>(at), path, buffer, size);
    return result < 0 ? -errno : result;
}

static inline long linux_open_for_reading(const char* path)
{
    return linux_open_at(linux_here, path, true);
}

static inline long linux_open_regular_at(long at, const char* path)
{
    struct {
        unsigned long long flags, mode, resolve;
    } how = {(1ULL << 32) | O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0, 0};
    long fd = syscall(437, static_cast<int>(at), path, &how, sizeof how); // openat2
    return fd < 0 ? -errno : fd;
}

static inline long linux_open_directory(const char* path)
{
    int fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

static inline long linux_read_at(long fd, void* buffer, unsigned long size, unsigned long offset)
{
    long result = pread(static_cast<int>(fd), buffer, size, static_cast<off_t>(offset));
    return result < 0 ? -errno : result;
}

static inline void linux_close(long fd)
{
    close(static_cast<int>(fd));
}

static inline long linux_execve(const char* path, char* const argv[], char* const envp[])
{
    execve(path, argv, envp);
    return -errno;
}


static inline long linux_open_unfollowed(const char* path)
{
    return linux_open_at(linux_here, path, false);
}

static inline long linux_status_of_handle(long fd, linux_status& status)
{
    status = linux_status{};
    struct stat raw;
    if (fstat(static_cast<int>(fd), &raw) != 0)
        return errno ? -errno : -EIO;
    status.device = raw.st_dev;
    status.inode = raw.st_ino;
    status.mode = raw.st_mode;
    status.size = raw.st_size;
    return 0;
}

static inline long linux_mount_flags(long fd)
{
    struct statfs raw;
    if (fstatfs(static_cast<int>(fd), &raw) != 0)
        return errno ? -errno : -EIO;
    return static_cast<long>(raw.f_flags);
}

static inline long linux_attribute_names(long fd, char* list, unsigned long size)
{
    long result = flistxattr(static_cast<int>(fd), list, size);
    return result < 0 ? -errno : result;
}

static inline long linux_exec_check(long fd, char* const argv[], char* const envp[],
                                    const char* name = "")
{
    // execveat(fd, name, argv, envp, AT_EXECVE_CHECK), with AT_EMPTY_PATH for no name
    int flags = name[0] == '\0' ? 0x1000 | 0x10000 : 0x10000;
    long result = syscall(SYS_execveat, static_cast<int>(fd), name, argv, envp, flags);
    return result < 0 ? -errno : 0;
}

#endif

// Writes "/proc/self/fd/" and the number `fd` to `name` (32 bytes), with its NUL: the one
// maker of a handle's name in /proc, with or without the C library.
static inline void linux_fd_name(long fd, char* name)
{
    static const char front[] = "/proc/self/fd/";
    unsigned long at = 0;
    for (; front[at] != '\0'; ++at)
        name[at] = front[at];
    char digits[20];
    int count = 0;
    unsigned long value = static_cast<unsigned long>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 20);
    while (count > 0)
        name[at++] = digits[--count];
    name[at] = '\0';
}
