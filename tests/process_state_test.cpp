// The process's state as a caller may leave it.
#include "platform/runtime/process_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs `body` in a child process and returns its exit status (or 128 + a signal).
int in_child(int (*body)(unsigned), unsigned closed)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(body(closed));
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With the standard handles in `closed` (bit n for handle n) closed, takes them and checks
// each: a closed input can't be read, a closed output can't be written, the others are as
// they were, and a handle opened next is numbered above 2. 0, or the number of the check
// that failed.
int closed_handles_are_taken(unsigned closed)
{
    int keep = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        dup2(keep, fd);
    close(keep);
    for (int fd = 0; fd <= 2; ++fd)
        if (closed & (1U << fd))
            close(fd);
    take_standard_handles();
    char byte = 'x';
    for (int fd = 0; fd <= 2; ++fd) {
        bool was_closed = (closed & (1U << fd)) != 0;
        if (standard_handle_was_closed(fd) != was_closed)
            return 10 + fd;
        if (fcntl(fd, F_GETFD) == -1)
            return 20 + fd;
        if (was_closed) {
            ssize_t got = fd == 0 ? read(fd, &byte, 1) : write(fd, &byte, 1);
            if (got != -1 || errno != EBADF)
                return 30 + fd;
        }
    }
    int next = open("/dev/null", O_RDONLY);
    return next > 2 ? 0 : 40;
}

TEST(ProcessState, ClosedStandardHandlesAreTakenAndStillFailAsClosed)
{
    for (unsigned closed : {0U, 1U, 2U, 4U, 3U, 7U})
        EXPECT_EQ(in_child(closed_handles_are_taken, closed), 0) << "closed set " << closed;
}

// Opens handles above 2 without close-on-exec (a high one too, as a caller may pass),
// marks them, and checks each. 0, or the failing handle's number.
int handles_above_standard_are_marked(unsigned)
{
    std::vector<int> open_ones;
    for (int i = 0; i < 3; ++i)
        open_ones.push_back(open("/dev/null", O_RDONLY));
    open_ones.push_back(dup2(open_ones[0], 200));
    if (close_on_exec_above_standard_handles() != 0)
        return 1;
    for (int fd : open_ones)
        if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            return fd;
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) & FD_CLOEXEC)
            return 250 + fd;
    return 0;
}

// Run once as it is and, by CTest, under a filter that makes close_range fail each way an
// older kernel or a container does.
TEST(ProcessState, HandlesAboveStandardAreMarkedCloseOnExec)
{
    EXPECT_EQ(in_child(handles_above_standard_are_marked, 0), 0);
}

TEST(ProcessState, HandleMovedAboveStandard)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(move_above_standard_handles(fd), fd) << "a handle above 2 stays";
    close(fd);
    // Handle 0 moved: a fresh close-on-exec copy, the original closed.
    pid_t child = fork();
    if (child == 0) {
        int moved = move_above_standard_handles(0);
        bool ok = moved > 2 && (fcntl(moved, F_GETFD) & FD_CLOEXEC) && fcntl(0, F_GETFD) == -1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessState, WaitsForChildAcrossSignals)
{
    pid_t child = fork();
    if (child == 0) {
        usleep(100000);
        _exit(7);
    }
    struct sigaction note {};
    note.sa_handler = [](int) {};
    sigaction(SIGALRM, &note, nullptr);
    ualarm(20000, 0);
    int status = 0;
    ASSERT_EQ(wait_for_child(child, status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    signal(SIGALRM, SIG_DFL);
}

} // namespace
