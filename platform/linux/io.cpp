// Reading and writing handles and files, on Linux.
#include "platform/runtime/io.h"

#include "platform/linux/host_paths.h"
#include "platform/linux/retry.h"
#include "platform/runtime/stream_copy.h"
#include "platform/runtime/wait.h"

#include <algorithm>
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
    long done = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0)
        done = static_cast<long>(read_to_end(fd, data, size));
    close(fd);
    return done;
}

int open_regular_file(std::string_view name)
{
    // Not blocking, so that a FIFO is refused instead of waited on.
    int fd = open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        errno = EACCES;
        return -1;
    }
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
