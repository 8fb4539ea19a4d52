// The C runtime's calls on handles and files, on Linux.
#include "platform/runtime/files.h"

#include "platform/runtime/signals.h"
#include "platform/linux/host_paths.h"

#include "platform/linux/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int last_error()
{
    return errno;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

static file_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return file_kind::regular;
    if (S_ISDIR(mode))
        return file_kind::directory;
    if (S_ISCHR(mode))
        return file_kind::character_device;
    return file_kind::other;
}

std::optional<file_kind> handle_kind(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return std::nullopt;
    return kind_of(status.st_mode);
}

bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

int stream_handle(std::FILE* stream)
{
    return fileno(stream);
}

void set_binary_mode(std::FILE*)
{
}

int open_for_reading(std::string_view name)
{
    return open(host_name(name).c_str(), O_RDONLY | O_CLOEXEC);
}

void close_handle(int fd)
{
    close(fd);
}

// A handle in non-blocking mode (the caller's choice, which stays) is waited on here until
// it can be read (POLLIN) or written (POLLOUT). -1 with errno set when the wait fails or a
// signal cuts it short.
static int wait_until(int fd, short events)
{
    struct pollfd poller = {fd, events, 0};
    return poll(&poller, 1, -1) < 0 ? -1 : 0;
}

static bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

long read_some(int fd, void* data, std::size_t size)
{
    for (;;) {
        ssize_t got = read(fd, data, size);
        if (got >= 0 || !would_block(errno))
            return static_cast<long>(got);
        if (wait_until(fd, POLLIN) != 0)
            return -1;
    }
}

bool input_ready(int fd)
{
    struct pollfd poller = {fd, POLLIN, 0};
    return poll(&poller, 1, 0) != 0;
}

int wait_for_input(int fd, int watched, int timeout_ms)
{
    struct pollfd pollers[2] = {{fd, POLLIN, 0}, {watched, 0, 0}};
    int got = poll(pollers, watched >= 0 ? 2 : 1, timeout_ms);
    if (got < 0)
        return -1;
    // A write end reports POLLERR once its reader has gone, a socket or a terminal POLLHUP.
    if (watched >= 0 && (pollers[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return 0;
    if (got == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    return 1;
}

// Errno values with which the kernel declines to copy between these two handles itself,
// or a container's filter refuses the call (EPERM; a file that truly refuses writing
// fails the copy by hand with it again).
static bool kernel_declines(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EBADF ||
           error == EOPNOTSUPP || error == EPERM;
}

// A read or write that a signal cut short is tried again, unless a stop signal asked the
// program to end.
static bool try_again(int error)
{
    return error == EINTR && stop_signal_caught() == 0;
}

bool write_all(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = write(fd, next, size);
        if (put < 0 && try_again(errno))
            continue;
        if (put < 0 && would_block(errno)) {
            if (wait_until(fd, POLLOUT) == 0 || try_again(errno))
                continue;
            return false;
        }
        if (put <= 0)
            return false;
        next += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool write_line(std::FILE* stream, std::string_view text)
{
    int fd = fileno(stream);
    return fd >= 0 && std::fflush(stream) == 0 && write_all(fd, text.data(), text.size());
}

long long copy_file_data(int in_fd, int out_fd)
{
    long long total = 0;
    for (;;) {
        ssize_t put = copy_file_range(in_fd, nullptr, out_fd, nullptr, 1 << 30, 0);
        if (put > 0) {
            total += put;
            if (stop_signal_caught() != 0) {
                errno = EINTR;
                return -1;
            }
            continue;
        }
        if (put == 0 && total > 0)
            return total;
        if (put < 0 && try_again(errno))
            continue;
        // Declined before any byte went, or nothing to copy (a pseudo-file that only read
        // shows): copy by hand. A failure after some bytes is a real one.
        if (put < 0 && (total > 0 || !kernel_declines(errno)))
            return -1;
        break;
    }
    std::vector<char> block;
    try {
        block.resize(128 * 1024);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    for (;;) {
        // Before a read that would wait: a reader of the output that has gone ends the copy
        // now, not one read later.
        if (!input_ready(in_fd)) {
            int ready = wait_for_input(in_fd, out_fd, -1);
            if (ready == 0) {
                errno = EPIPE;
                return -1;
            }
            if (ready < 0) {
                if (try_again(errno))
                    continue;
                return -1;
            }
        }
        long got = read_some(in_fd, block.data(), block.size());
        if (got == 0)
            return total;
        if (got < 0) {
            if (try_again(errno))
                continue;
            return -1;
        }
        if (!write_all(out_fd, block.data(), static_cast<std::size_t>(got)))
            return -1;
        total += got;
    }
}

bool same_file(std::string_view a, std::string_view b, bool follow_last)
{
    int flags = follow_last ? 0 : AT_SYMLINK_NOFOLLOW;
    struct stat first, second;
    return fstatat(AT_FDCWD, host_name(a).c_str(), &first, flags) == 0 &&
           fstatat(AT_FDCWD, host_name(b).c_str(), &second, flags) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool same_open_file(int a, int b)
{
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool reads_its_own_output(int in_fd, int out_fd)
{
    struct stat in;
    if (out_fd < 0 || !same_open_file(in_fd, out_fd) || fstat(in_fd, &in) != 0 ||
        !S_ISREG(in.st_mode))
        return false;
    off_t at = lseek(in_fd, 0, SEEK_CUR);
    return at < 0 || at < in.st_size;
}

long read_file_part(std::string_view name, unsigned long long offset, void* data,
                    std::size_t size)
{
    std::string file(name);
    struct stat status;
    // Opening a device may do something (a tape, a watchdog): only a regular file is opened.
    if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    long done = 0;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        done = -1;
    while (done >= 0 && static_cast<std::size_t>(done) < size) {
        ssize_t got = pread(fd, static_cast<char*>(data) + done, size - static_cast<std::size_t>(done),
                            static_cast<off_t>(offset + static_cast<unsigned long long>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            done = -1;
        if (got <= 0)
            break;
        done += got;
    }
    close(fd);
    return done;
}

unsigned char* map_file_copy(std::string_view name, std::size_t* size_out)
{
    // Not blocking, so that a FIFO is refused instead of waited on.
    int fd = open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat status;
    void* mapped = MAP_FAILED;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        mapped = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return nullptr;
    if (size_out)
        *size_out = static_cast<std::size_t>(status.st_size);
    return static_cast<unsigned char*>(mapped);
}

void release_file_copy(unsigned char* data, std::size_t size)
{
    munmap(data, size);
}

int replace_file(std::string_view name, const unsigned char* data, std::size_t size)
{
    std::string target(name);
    std::string temp_name;
    int fd = open_beside(target, 0777, temp_name);
    if (fd < 0)
        return -1;
    if (!write_all(fd, data, size)) {
        discard_beside(fd, temp_name);
        return -1;
    }
    return commit_beside(fd, target, temp_name);
}

std::FILE* open_null_device()
{
    // Never created: where /dev/null is missing, a file of that name would gather the
    // messages that were to vanish.
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream && fd >= 0)
        close(fd);
    return stream;
}
