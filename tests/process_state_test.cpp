// The process's state as a caller may leave it, and the one answer to "is it the same file?"
// and "how far may a walk go?".
#include "platform/os2/path_info.h"
#include "platform/runtime/identity.h"
#include "platform/runtime/process_state.h"
#include "platform/text/walk.h"

#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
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

using SameFile = ScratchDir;

TEST_F(SameFile, ByIdentityNeverBySpelling)
{
    std::filesystem::create_directories(dir + "/d/sub");
    std::ofstream(dir + "/d/tool") << "x";
    std::ofstream(dir + "/d/other") << "x";
    ASSERT_EQ(link((dir + "/d/tool").c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(symlink("d/tool", (dir + "/last").c_str()), 0);
    ASSERT_EQ(symlink("d", (dir + "/middle").c_str()), 0);
    ASSERT_EQ(symlink("d/gone", (dir + "/dangling").c_str()), 0);
    std::string tool = dir + "/d/tool";
    struct {
        std::string a, b;
        bool follow_last, same;
    } cases[] = {
        {tool, tool, true, true},
        {tool, dir + "/d/sub/../tool", true, true},
        {tool, dir + "\\d\\tool", true, true},        // '\' from a user is a separator
        {tool, dir + "/hard", true, true},            // a hard link
        {tool, dir + "/middle/tool", true, true},     // a link in the directory part
        {tool, dir + "/middle/tool", false, true},
        {tool, dir + "/last", true, true},            // a link as the last part
        {tool, dir + "/last", false, false},          // ... which is a file of its own
        {tool, dir + "/d/other", true, false},        // equal contents, another file
        {tool, dir + "/d/missing", true, false},
        {dir + "/dangling", dir + "/dangling", true, false},
        {dir + "/dangling", dir + "/dangling", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_file(c.a, c.b, c.follow_last), c.same)
            << c.a << " / " << c.b << (c.follow_last ? "" : " (last part as named)");
}

TEST_F(SameFile, OpenHandles)
{
    std::ofstream(dir + "/f") << "x";
    int a = open((dir + "/f").c_str(), O_RDONLY);
    int b = open((dir + "/f").c_str(), O_WRONLY);
    int c = open("/dev/null", O_RDONLY);
    EXPECT_TRUE(same_open_file(a, b));
    EXPECT_FALSE(same_open_file(a, c));
    EXPECT_FALSE(same_open_file(a, 999));
    close(a);
    close(b);
    close(c);
}

// A chain of symbolic links as long as a walk may take resolves; one more is a loop.
TEST_F(SameFile, WalkBoundIsALoop)
{
    std::filesystem::create_directory(dir + "/tree");
    std::string previous = "tree";
    for (int i = 1; i <= walk_limit + 1; ++i) {
        std::string name = "t" + std::to_string(i);
        ASSERT_EQ(symlink(previous.c_str(), (dir + "/" + name).c_str()), 0);
        previous = name;
    }
    std::string full;
    EXPECT_EQ(DosQueryPathInfo(dir + "/t" + std::to_string(walk_limit) + "/x",
                               FIL_QUERYFULLNAME, full, 4096),
              NO_ERROR);
    EXPECT_EQ(full, dir + "/tree/x");
    EXPECT_NE(DosQueryPathInfo(dir + "/t" + std::to_string(walk_limit + 1) + "/x",
                               FIL_QUERYFULLNAME, full, 4096),
              NO_ERROR);
}

} // namespace
