// Reading and writing handles and files, on Linux.
#include "platform/runtime/io.h"

#include "platform/linux/host_paths.h"
#include "platform/linux/retry.h"
#include "platform/linux/same_file.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/stream_copy.h"
#include "platform/runtime/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads, writes, sizes and maps files through plain descriptors. Failures come back as -1, false
// or null, and last_error gives the cause only while no later call has changed errno. read_some
// and write_all wait on a handle that is not ready, while read_file_part opens, reads and closes
// its file in one call.
int last_error()
{
    return errno;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

int stream_handle(std::FILE* stream)
{
    return fileno(stream);
}

void set_binary_mode(std::FILE*)
{
}

// True when `path`, which opened `fd`, reaches the standard handle `standard` that was
// closed at the start through the handle's own name (/dev/stdin, /dev/fd/N,
// /proc/self/fd/N, a link to one): the kernel is asked by opening the name again while
// that handle stands for a pipe for the moment. False where it can't be asked.
static bool reaches_handle(const std::string& path, int fd, int standard)
{
    struct stat opened, stand_in, marker, probed;
    if (fstat(fd, &opened) != 0 || fstat(standard, &stand_in) != 0 ||
        opened.st_dev != stand_in.st_dev || opened.st_ino != stand_in.st_ino)
        return false;
    int ends[2];
    int saved = fcntl(standard, F_DUPFD_CLOEXEC, 3);
    if (saved < 0)
        return false;
    bool reached = false;
    if (pipe2(ends, O_CLOEXEC) == 0) {
        if (fstat(ends[0], &marker) == 0 && dup2(ends[0], standard) == standard) {
            int probe = open(path.c_str(), O_PATH | O_CLOEXEC);
            reached = probe >= 0 && fstat(probe, &probed) == 0 &&
                      probed.st_dev == marker.st_dev && probed.st_ino == marker.st_ino;
            if (probe >= 0)
                close(probe);
            dup2(saved, standard);
        }
        close(ends[0]);
        close(ends[1]);
    }
    close(saved);
    return reached;
}

int open_for_reading(std::string_view name)
{
    std::string path = host_name(name);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A standard handle closed at the start reads nothing by its name either, though the
    // null device stands in its place: as the kernel says of a closed one.
    for (int standard = 0; fd >= 0 && standard <= 2; ++standard) {
        if (standard_handle_was_closed(standard) && reaches_handle(path, fd, standard)) {
            close(fd);
            fd = -1;
            errno = ENOENT;
        }
    }
    return fd;
}

void close_handle(int fd)
{
    close(fd);
}

long read_some(int fd, void* data, std::size_t size)
{
    for (;;) {
        ssize_t got = read(fd, data, size);
        if (got >= 0)
            return static_cast<long>(got);
        if (try_again(errno))
            continue;
        // A full wait or one cut short by a signal leads back to read; another error, or a wait
        // that fails otherwise, ends with -1. End of file is the 0 returned above.
        if (!would_block(errno) || (wait_for_handle(fd, false) < 0 && !try_again(errno)))
            return -1;
    }
}

long long read_to_end(int fd, void* data, std::size_t size, std::size_t step)
{
    std::size_t done = 0;
    while (done < size) {
        long got = read_some(fd, static_cast<char*>(data) + done, std::min(step, size - done));
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

bool write_all(int fd, const void* data, std::size_t size)
{
    // The copy's own write: one way of waiting on a full handle.
    return put_stream_data(fd, data, size) == 0;
}

bool write_line(std::FILE* stream, std::string_view text)
{
    int fd = fileno(stream);
    // Flushed first, so text already buffered in the stream comes out before this line, which
    // bypasses the buffer.
    return fd >= 0 && std::fflush(stream) == 0 && write_all(fd, text.data(), text.size());
}

long read_file_part(std::string_view name, unsigned long long offset, void* data,
                    std::size_t size)
{
    // Opening a device may do something (a tape, a watchdog): only a regular file is opened.
    int fd = open_regular_file(name);
    if (fd < 0)
        return -1;
    long done = -1;
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0)
        done = static_cast<long>(read_to_end(fd, data, size));
    close(fd);
    return done;
}

// Opens `path` for reading through the handle `handle` that only stands for it, where its
// status says it is a regular file: through the handle's /proc name, or without /proc by
// the name again, taken only where it is still that file (the instant between the two
// opens is the one a FIFO put there is met in). A handle, or -1 with errno.
static int open_through_handle(const std::string& path, int handle, bool follow)
{
    struct stat status;
    if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        errno = EACCES;
        return -1;
    }
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = open(handle_name(handle).c_str(), flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = open(path.c_str(), flags | (follow ? 0 : O_NOFOLLOW));
    struct stat again;
    if (fd >= 0 && (fstat(fd, &again) != 0 || !same_file(again, status))) {
        close(fd);
        fd = -1;
        errno = EACCES;
    }
    return fd;
}

int open_regular_file(std::string_view name, bool* own_name)
{
    // A handle that only stands for the file first, so that a FIFO's waiting writer is not
    // let in and no device's driver opens; only a regular file is then opened for reading.
    // Where the caller asks whether `name` is the file's own, a link last is looked at
    // before it is followed.
    std::string path(name);
    bool follow = own_name == nullptr;
    int handle = open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    struct stat status;
    if (!follow && handle >= 0 && fstat(handle, &status) == 0 && S_ISLNK(status.st_mode)) {
        close(handle);
        handle = open(path.c_str(), O_PATH | O_CLOEXEC);
        follow = true;
    }
    if (own_name)
        *own_name = !follow;
    if (handle < 0)
        return -1;
    int opened = open_through_handle(path, handle, follow);
    int error = errno;
    close(handle);
    errno = error;
    return opened;
}

long long handle_size(int fd)
{
    // Moves the handle's offset and leaves it at the start, wherever it was before; a pipe can't
    // seek and gives -1.
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return static_cast<long long>(end);
}

unsigned char* map_file_copy(int fd, std::size_t* size_out)
{
    struct stat status;
    void* mapped = MAP_FAILED;
    // An empty file gives null too, as mmap refuses a length of zero. The mapping is private:
    // writes to it don't reach the file.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        mapped = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    if (size_out)
        *size_out = static_cast<std::size_t>(status.st_size);
    return static_cast<unsigned char*>(mapped);
}
