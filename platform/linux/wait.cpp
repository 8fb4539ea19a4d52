// Waiting on handles, on Linux.
#include "platform/runtime/wait.h"

#include <cerrno>
#include <poll.h>

// A handle in non-blocking mode (the caller's choice, which stays) is waited on here.
int wait_for_handle(int fd, bool output)
{
    struct pollfd poller = {fd, static_cast<short>(output ? POLLOUT : POLLIN), 0};
    return poll(&poller, 1, -1) < 0 ? -1 : 0;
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
