// The few Linux system calls that name resolution and the early forwarder start need,
// made without the C library: the early start runs before the C library is set up.
// Results are as the kernel gives them: a value, or -errno. Internal linkage throughout:
// each file that includes this gets its own copy, built with that file's options.
#pragma once

// What these calls need of a file's status.
struct linux_status {
    unsigned long long device;
    unsigned long long inode;
    unsigned mode;
};

static constexpr unsigned linux_type_mask = 0170000;
static constexpr unsigned linux_type_link = 0120000;
static constexpr unsigned linux_type_regular = 0100000;
// Names taken from the current directory (AT_FDCWD).
static constexpr long linux_here = -100;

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

#if defined(__x86_64__)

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

// The contents of the symbolic link `path` into `buffer`, not terminated; its length.
static inline long linux_readlink(const char* path, char* buffer, unsigned long size)
{
    return linux_call(267, -100, reinterpret_cast<long>(path), reinterpret_cast<long>(buffer),
                      static_cast<long>(size)); // readlinkat(AT_FDCWD, ...)
}

// The contents of the symbolic link `path`, taken from the directory handle `at`.
static inline long linux_readlink_at(long at, const char* path, char* buffer, unsigned long size)
{
    return linux_call(267, at, reinterpret_cast<long>(path), reinterpret_cast<long>(buffer),
                      static_cast<long>(size)); // readlinkat
}

// A handle that only stands for `path`, taken from the directory handle `at` (O_PATH),
// close-on-exec: of where its symbolic links lead, as the mount allows, where `follow`,
// else of a link itself; -errno.
static inline long linux_open_path_at(long at, const char* path, bool follow)
{
    // openat(at, path, O_PATH | O_CLOEXEC, O_NOFOLLOW unless follow)
    return linux_call(257, at, reinterpret_cast<long>(path),
                      010000000 | 02000000 | (follow ? 0 : 0400000));
}

// The status of `path` taken from the directory handle `at` (linux_here: the current
// directory), of a symbolic link itself unless `follow`; 0 or -errno.
static inline long linux_status_at(long at, const char* path, bool follow, linux_status& status)
{
    // struct stat as the x86-64 kernel lays it out: dev, ino, nlink, then the mode.
    unsigned long long raw[18];
    long result = linux_call(262, at, reinterpret_cast<long>(path), reinterpret_cast<long>(raw),
                             follow ? 0 : 0x100); // newfstatat
    if (result == 0) {
        status.device = raw[0];
        status.inode = raw[1];
        status.mode = static_cast<unsigned>(raw[3] & 0xffffffffu);
    }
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
    // openat(at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, O_NOFOLLOW unless follow)
    return linux_call(257, at, reinterpret_cast<long>(path),
                      02000000 | 04000 | 0400 | (follow ? 0 : 0400000));
}

// Opens `path` for reading as linux_open_at does, following a symbolic link.
static inline long linux_open_for_reading(const char* path)
{
    return linux_open_at(linux_here, path, true);
}

// A handle of the directory `path` that only stands for it, for names to be taken from
// (O_PATH), close-on-exec; -errno.
static inline long linux_open_directory(const char* path)
{
    // openat(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC)
    return linux_call(257, linux_here, reinterpret_cast<long>(path),
                      010000000 | 0200000 | 02000000);
}

// Reads up to `size` bytes at `offset` of `fd` into `buffer`; the count or -errno.
static inline long linux_read_at(long fd, void* buffer, unsigned long size, unsigned long offset)
{
    return linux_call(17, fd, reinterpret_cast<long>(buffer), static_cast<long>(size),
                      static_cast<long>(offset)); // pread64
}

// Closes `fd`.
static inline void linux_close(long fd)
{
    linux_call(3, fd, 0, 0);
}

// Replaces this process by `path`; returns only on failure, with -errno.
static inline long linux_execve(const char* path, char* const argv[], char* const envp[])
{
    return linux_call(59, reinterpret_cast<long>(path), reinterpret_cast<long>(argv),
                      reinterpret_cast<long>(envp));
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
    long result = linux_call(5, fd, reinterpret_cast<long>(raw), 0); // fstat: no name to take
    if (result == 0) {
        status.device = raw[0];
        status.inode = raw[1];
        status.mode = static_cast<unsigned>(raw[3] & 0xffffffffu);
    }
    return result;
}

// The mount flags (ST_*) of the filesystem that holds `fd`, as fstatfs gives them; -errno.
static inline long linux_mount_flags(long fd)
{
    // struct statfs as the x86-64 kernel lays it out: f_flags is its eleventh word.
    unsigned long long raw[15];
    long result = linux_call(138, fd, reinterpret_cast<long>(raw), 0); // fstatfs
    return result < 0 ? result : static_cast<long>(raw[10]);
}

// The names of the extended attributes of `fd`, NUL after each, into `list`; the bytes
// they take or -errno (-ERANGE when they don't fit).
static inline long linux_attribute_names(long fd, char* list, unsigned long size)
{
    return linux_call(196, fd, reinterpret_cast<long>(list), static_cast<long>(size)); // flistxattr
}

// 0 when the caller may execute the open file `fd` (the kernel's check with the effective
// ids, the mount's noexec included), else -errno.
static inline long linux_may_execute(long fd)
{
    static const char empty[] = "";
    // faccessat2(fd, "", X_OK, AT_EACCESS | AT_EMPTY_PATH)
    long result = linux_call(439, fd, reinterpret_cast<long>(empty), 1, 0x200 | 0x1000);
    if (result != -38 && result != -1) // ENOSYS, EPERM: before Linux 5.8, or a filter
        return result;
    // faccessat checks with the real ids: the same check only where they are the effective
    // ones (getuid, geteuid, getgid, getegid).
    if (linux_call(102, 0, 0, 0) != linux_call(107, 0, 0, 0) ||
        linux_call(104, 0, 0, 0) != linux_call(108, 0, 0, 0))
        return result;
    char name[32];
    linux_fd_name(fd, name);
    return linux_call(269, -100, reinterpret_cast<long>(name), 1); // faccessat(AT_FDCWD, X_OK)
}

// 0 where the kernel would let this process start the open file `fd` with these
// arguments and environment (execveat with AT_EXECVE_CHECK, Linux 6.14: the open-for-exec
// checks and the security modules' credential hook, not the file's format), else -errno;
// -EINVAL where the kernel lacks the flag.
static inline long linux_exec_check(long fd, char* const argv[], char* const envp[])
{
    static const char empty[] = "";
    // execveat(fd, "", argv, envp, AT_EMPTY_PATH | AT_EXECVE_CHECK)
    return linux_call(322, fd, reinterpret_cast<long>(empty), reinterpret_cast<long>(argv),
                      reinterpret_cast<long>(envp), 0x1000 | 0x10000);
}

#else

// Elsewhere the C library makes the calls; there is no early start there.
#include <cerrno>
#include <cstdio>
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

static inline long linux_readlink_at(long at, const char* path, char* buffer, unsigned long size)
{
    long result = readlinkat(static_cast<int>(at), path, buffer, size);
    return result < 0 ? -errno : result;
}

static inline long linux_open_path_at(long at, const char* path, bool follow)
{
    int fd = openat(static_cast<int>(at), path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    return fd < 0 ? -errno : fd;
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

static inline long linux_open_for_reading(const char* path)
{
    return linux_open_at(linux_here, path, true);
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

static inline long linux_may_execute(long fd)
{
    long result = syscall(439, static_cast<int>(fd), "", 1, 0x200 | 0x1000); // faccessat2
    if (result == 0 || (errno != ENOSYS && errno != EPERM))
        return result < 0 ? -errno : 0;
    // Before Linux 5.8, or under a filter: faccessat checks with the real ids, the same
    // check only where they are the effective ones.
    int error = errno;
    if (getuid() != geteuid() || getgid() != getegid())
        return -error;
    char name[32];
    linux_fd_name(fd, name);
    return faccessat(AT_FDCWD, name, X_OK, 0) == 0 ? 0 : -errno;
}

static inline long linux_exec_check(long fd, char* const argv[], char* const envp[])
{
    // execveat(fd, "", argv, envp, AT_EMPTY_PATH | AT_EXECVE_CHECK)
    long result = syscall(SYS_execveat, static_cast<int>(fd), "", argv, envp, 0x1000 | 0x10000);
    return result < 0 ? -errno : 0;
}

#endif
