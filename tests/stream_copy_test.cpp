// The one copy loop against the host: its line-end changes across reads, its reader gone
// while it is blocked on a full pipe and while its input is idle, an ending signal, and the
// page-aligned buffer it goes through. Each copy that could hang runs in a child process
// with a time limit.
#include "platform/runtime/io_buffer.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/stream_copy.h"

#include "tests/plain_rules.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What a copy run in a child ended with, as its exit code.
enum copy_outcome { copied = 0, read_failed = 1, write_failed_pipe = 2, write_failed = 3,
                    stopped = 4, other = 5, killed = 100 };

int outcome_of(long long result, int error)
{
    if (result >= 0)
        return copied;
    if (result == copy_read_failed)
        return read_failed;
    if (result == copy_write_failed)
        return error == EPIPE ? write_failed_pipe : write_failed;
    return result == copy_ended_by_signal && error == EINTR ? stopped : other;
}

// Waits for `child` at most `seconds`; its exit code, or `killed` after killing it.
int wait_at_most(pid_t child, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return killed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : killed;
}

// A child that does nothing for `ms` milliseconds and ends: a pager that never reads.
pid_t short_lived_child(int ms)
{
    pid_t child = fork();
    if (child == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        _exit(0);
    }
    return child;
}

class StreamCopy : public ScratchDir {
protected:
    std::string file(const std::string& name, const std::string& data)
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << data;
        return dir + "/" + name;
    }
    // Copies the file `name` through `change` into a pipe and returns what came out.
    std::string through(const std::string& name, line_ends change)
    {
        int in = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        std::string out_name = dir + "/out";
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(copy_file_data(in, out, change), 0);
        close(in);
        close(out);
        std::ifstream got(out_name, std::ios::binary);
        return {std::istreambuf_iterator<char>(got), {}};
    }
};

// Each change on texts whose CR LF pairs and bare LFs fall on a read's edge: the state of
// the last byte goes from one read to the next.
TEST_F(StreamCopy, LineEndsChangedAcrossReads)
{
    std::string edge(io_buffer_size - 1, 'x');
    const std::string texts[] = {
        "",
        "no line end",
        "a\r\nb\nc\r\r\n\r",
        edge + "\r\n" + "tail\n",
        edge + "\n\r\n",
        edge + "x\n",
        edge + "\r" + "\r\n",
        std::string(3 * io_buffer_size, '\n'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        std::string name = file("in", text);
        EXPECT_EQ(through(name, line_ends::unchanged), text);
        EXPECT_EQ(through(name, line_ends::text_mode), text_mode(text));
        EXPECT_EQ(through(name, line_ends::folded_text_mode), text_mode(plain_fold(text)));
    }
}

TEST_F(StreamCopy, WriteOfAChangedTextIsTheCopysChange)
{
    std::mt19937 random(7);
    std::string text(2 * io_buffer_size + 77, ' ');
    for (char& c : text)
        c = "ab\r\n"[random() % 4];
    for (line_ends change : {line_ends::unchanged, line_ends::text_mode,
                             line_ends::folded_text_mode}) {
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_EQ(put_stream_data(out, text.data(), text.size(), change), 0);
        close(out);
        std::ifstream got(dir + "/out", std::ios::binary);
        std::string written{std::istreambuf_iterator<char>(got), {}};
        EXPECT_EQ(written, change == line_ends::unchanged   ? text
                           : change == line_ends::text_mode ? text_mode(text)
                                                            : text_mode(plain_fold(text)));
    }
}

// The reader of a pipe has gone while a helper it left (here the test itself) still holds
// the pipe: the copy ends with EPIPE, whether it waits for room to write or for input.
// Without a process handle from the kernel (run again under seccomp_run) it looks for the
// child's end between timed waits.
TEST_F(StreamCopy, ReaderGoneWhileBlockedOrIdle)
{
    std::string big = file("big", std::string(4 << 20, 'x'));
    struct {
        const char* what;
        bool idle;         // the input stays open with nothing in it, else it is a big file
        bool watch_child;  // the reader is a child that ends, else the read end is closed
        int expected;
    } cases[] = {
        {"full pipe, child ended", false, true, write_failed_pipe},
        {"idle input, child ended", true, true, write_failed_pipe},
        {"idle input, read end closed", true, false, write_failed_pipe},
        {"full pipe, read end closed", false, false, write_failed_pipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::fflush(nullptr);
        pid_t copier = fork();
        if (copier == 0) {
            signal(SIGPIPE, SIG_IGN);
            int to_reader[2], input[2];
            if (pipe2(to_reader, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0)
                _exit(other);
            int in = c.idle ? input[0] : open(big.c_str(), O_RDONLY | O_CLOEXEC);
            long reader = -1;
            if (c.watch_child) {
                reader = short_lived_child(200);
            } else {
                // The read end is held by a child alone, which ends while the copy runs.
                if (short_lived_child(200) < 0)
                    _exit(other);
                close(to_reader[0]);
            }
            long long result = copy_file_data(in, to_reader[1], line_ends::unchanged, reader);
            _exit(outcome_of(result, errno));
        }
        EXPECT_EQ(wait_at_most(copier, 10), c.expected);
    }
}

// An ending signal caught while the copy waits (input idle, or output full with nobody
// reading) ends it with EINTR, at once.
TEST(StreamCopyStop, EndingSignalEndsAWaitingCopy)
{
    for (bool idle : {true, false}) {
        SCOPED_TRACE(idle ? "idle input" : "full output");
        std::fflush(nullptr);
        pid_t copier = fork();
        if (copier == 0) {
            catch_ending_signals();
            int to_reader[2], input[2];
            if (pipe2(to_reader, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0)
                _exit(other);
            int in = idle ? input[0] : open("/dev/zero", O_RDONLY | O_CLOEXEC);
            long long result = copy_file_data(in, to_reader[1]);
            _exit(outcome_of(result, errno));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(copier, SIGINT);
        EXPECT_EQ(wait_at_most(copier, 10), stopped);
    }
}

TEST(IoBuffer, RoomIsPageAlignedAndOwnedByTheCaller)
{
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t size : {std::size_t{1}, page - 1, page, io_buffer_size, 3 * page + 5}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> storage;
        unsigned char* room = page_aligned_room(storage, size);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % page, 0u);
        // All of it inside the caller's storage.
        EXPECT_GE(room, storage.data());
        EXPECT_LE(room + size, storage.data() + storage.size());
    }
    EXPECT_EQ(io_buffer_size % page, 0u);
    std::vector<unsigned char> storage;
    EXPECT_EQ(page_aligned_room(storage, SIZE_MAX - 1), nullptr);
}

} // namespace
