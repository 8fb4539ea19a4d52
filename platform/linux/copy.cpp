// DosCopy on Linux: an atomic replace of the target.
#include "platform/os2/copy.h"

#include "platform/linux/atomic_file.h"
#include "platform/linux/os2_error.h"
#include "platform/runtime/io.h"
#include "platform/runtime/stream_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

APIRET DosCopy(std::string_view source, std::string_view target, unsigned long option)
{
    if (option != DCPY_EXISTING)
        return ERROR_INVALID_PARAMETER;
    // Full names the platform gave: taken as they are.
    std::string from(source), to(target);
    // Only a regular file is opened for reading: a FIFO named as the source is refused
    // without letting its writer in, and no device's driver opens.
    int in = open_regular_file(from);
    if (in < 0)
        return os2_error(errno);
    struct stat status;
    if (fstat(in, &status) != 0) {
        int error = errno;
        close(in);
        return os2_error(error);
    }
    std::string temp_name;
    int dir_fd = -1;
    int out = open_beside(to, 0600, dir_fd, temp_name);
    if (out < 0) {
        int error = errno;
        close(in);
        return os2_create_error(error);
    }
    long long copied = -1;
    int error = 0;
    try {
        copied = copy_file_data(in, out);
        error = copied < 0 ? errno : 0;
    } catch (const std::bad_alloc&) {
        error = ENOMEM; // the temporary must not outlive a failed allocation
    }
    close(in);
    // A source that another process shrinks meanwhile would leave a short copy: it is in
    // use by another process, as OS/2 would say, and the target stays as it was.
    if (error == 0 && copied < status.st_size) {
        discard_beside(out, dir_fd, temp_name, to);
        return ERROR_SHARING_VIOLATION;
    }
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (error == 0 && (fchmod(out, status.st_mode & 0777) != 0 || futimens(out, times) != 0))
        error = errno;
    if (error != 0) {
        discard_beside(out, dir_fd, temp_name, to);
        return os2_error(error);
    }
    if (commit_beside(out, dir_fd, to, temp_name) != 0)
        return os2_error(errno);
    return NO_ERROR;
}
