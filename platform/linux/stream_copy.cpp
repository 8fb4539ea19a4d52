// Copying a stream, on Linux: inside the kernel where it can, else through a buffer.
#include "platform/runtime/stream_copy.h"

#include "platform/linux/retry.h"
#include "platform/runtime/io.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/wait.h"

#include <cerrno>
#include <new>
#include <unistd.h>
#include <vector>

// Errno values with which the kernel declines to copy between these two handles itself,
// or a container's filter refuses the call (EPERM; a file that truly refuses writing
// fails the copy by hand with it again).
static bool kernel_declines(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EBADF ||
           error == EOPNOTSUPP || error == EPERM;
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
