// The null device, on Linux.
#include "platform/runtime/null_device.h"
#include "platform/linux/null_device.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int open_null_handle(int flags)
{
    // Not blocking while it is looked at: a FIFO in its place would wait for a peer.
    int fd = open("/dev/null", flags | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat status;
    int status_flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) ||
        status.st_rdev != makedev(1, 3) || status_flags < 0 ||
        fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

std::FILE* open_null_device()
{
    int fd = open_null_handle(O_WRONLY | O_CLOEXEC);
    std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream && fd >= 0)
        close(fd);
    return stream;
}
