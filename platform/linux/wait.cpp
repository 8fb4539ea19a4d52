// Waiting on handles, on Linux.
#include "platform/runtime/wait.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

int wait_for_handle(int fd, bool output, int watched_end, int watched_process, int timeout_ms)
{
    // An output watched while it is itself waited on reports its reader's end as ready: the
    // write then fails with EPIPE.
    if (output && watched_end == fd)
        watched_end = -1;
    struct pollfd pollers[3] = {{fd, static_cast<short>(output ? POLLOUT : POLLIN), 0}};
    nfds_t count = 1;
    if (watched_end >= 0)
        pollers[count++] = {watched_end, 0, 0};
    if (watched_process >= 0)
        pollers[count++] = {watched_process, POLLIN, 0};
    int got = poll(pollers, count, timeout_ms);
    if (got < 0)
        return -1;
    // A write end reports POLLERR once its reader has gone, a socket or a terminal POLLHUP;
    // a process handle is readable once its process has ended.
    for (nfds_t i = 1; i < count; ++i) {
        if (pollers[i].revents != 0)
            return 0;
    }
    if (got == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    return 1;
}

int open_process_handle(long pid)
{
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd >= 0) {
        // Never inherited: pidfd_open marks it close-on-exec itself.
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}
