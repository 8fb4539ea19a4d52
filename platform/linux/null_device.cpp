// The null device, on Linux.
#include "platform/runtime/null_device.h"

#include <fcntl.h>
#include <unistd.h>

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
