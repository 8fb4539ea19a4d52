// Reading and writing handles and files, on Linux.
#include "platform/runtime/io.h"

#include "platform/linux/host_paths.h"
#include "platform/linux/retry.h"
#include "platform/runtime/stream_copy.h"
#include "platform/runtime/wait.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

int open_for_reading(std::string_view name)
{
    return open(host_name(name).c_str(), O_RDONLY | O_CLOEXEC);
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
        if (!would_block(errno) || (wait_for_handle(fd, false) < 0 && !try_again(errno)))
            return -1;
    }
}

bool write_all(int fd, const void* data, std::size_t size)
{
    // The copy's own write: one way of waiting on a full handle.
    return put_stream_data(fd, data, size) == 0;
}

bool write_line(std::FILE* stream, std::string_view text)
{
    int fd = fileno(stream);
    return fd >= 0 && std::fflush(stream) == 0 && write_all(fd, text.data(), text.size());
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

int open_regular_file(std::string_view name)
{
    // A handle that only stands for the file first, so that a FIFO's waiting writer is not
    // let in and no device's driver opens; only a regular file is opened for reading,
    // through that same handle's name.
    std::string path(name);
    int handle = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0)
        return -1;
    struct stat status;
    int fd = -1;
    int error = EACCES;
    if (fstat(handle, &status) == 0 && S_ISREG(status.st_mode)) {
        fd = open(("/proc/self/fd/" + std::to_string(handle)).c_str(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        error = errno;
        if (fd < 0 && error == ENOENT) {
            // No /proc: the name again, not blocking, taken only where it is still that
            // file. The instant between the two opens is the one a FIFO put there is met in.
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            error = errno;
            struct stat again;
            if (fd >= 0 && (fstat(fd, &again) != 0 || again.st_dev != status.st_dev ||
                            again.st_ino != status.st_ino)) {
                close(fd);
                fd = -1;
                error = EACCES;
            }
        }
    }
    close(handle);
    if (fd < 0)
        errno = error;
    return fd;
}

long long handle_size(int fd)
{
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return static_cast<long long>(end);
}

unsigned char* map_file_copy(int fd, std::size_t* size_out)
{
    struct stat status;
    void* mapped = MAP_FAILED;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        mapped = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    if (size_out)
        *size_out = static_cast<std::size_t>(status.st_size);
    return static_cast<unsigned char*>(mapped);
}
