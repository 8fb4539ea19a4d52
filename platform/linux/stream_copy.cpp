// The copy of a stream, on Linux: inside the kernel where it can, else through one
// page-aligned buffer, watching the reader while the input is idle or the output full.
#include "platform/runtime/stream_copy.h"

#include "platform/linux/retry.h"
#include "platform/runtime/io.h"
#include "platform/runtime/io_buffer.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/wait.h"
#include "platform/text/text_mode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Errno values of a copy inside the kernel that come from the output's side.
static bool writing_failed(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EPIPE ||
           error == EROFS;
}

// Copies inside the kernel, counting into `total`: 1 when the copy is done, 0 when the rest
// is to be copied by hand, or a failure.
static long long copy_in_kernel(int in_fd, int out_fd, long long& total)
{
    for (;;) {
        ssize_t put = copy_file_range(in_fd, nullptr, out_fd, nullptr, 1 << 30, 0);
        if (put > 0) {
            total += put;
            if (ending_signal_caught() != 0) {
                errno = EINTR;
                return copy_ended_by_signal;
            }
            continue;
        }
        if (put == 0 && total > 0)
            return 1;
        if (put < 0 && try_again(errno))
            continue;
        // Declined or failed before any byte went, or nothing to copy (a pseudo-file that
        // only read shows): copy by hand, which also tells which side fails. A failure
        // after some bytes is a real one.
        if (put < 0 && total > 0)
            return errno == EINTR ? copy_ended_by_signal
                   : writing_failed(errno) ? copy_write_failed
                                           : copy_read_failed;
        return 0;
    }
}

// True when the reader the copy watches has gone: the wait said so (0), or, without a
// process handle, its time ran out and the child `reader` has ended.
static bool reader_gone(int ready, int process, long reader)
{
    if (ready == 0 || (ready < 0 && errno == ETIMEDOUT && process < 0 && reader >= 0 &&
                       child_has_ended(reader))) {
        errno = EPIPE;
        return true;
    }
    return false;
}

// Writes `size` bytes whole, waiting while `fd` is full and watching the process handle
// `process` of the child `reader` (each -1: none).
static long long write_whole(int fd, const unsigned char* data, std::size_t size, int process,
                             long reader)
{
    int limit = process < 0 && reader >= 0 ? unseen_reader_ms : -1;
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put > 0) {
            data += put;
            size -= static_cast<std::size_t>(put);
            // A signal cuts a write to a full pipe short: an ending one ends it.
            if (size > 0 && ending_signal_caught() != 0) {
                errno = EINTR;
                return copy_ended_by_signal;
            }
            continue;
        }
        if (put < 0 && !would_block(errno)) {
            if (try_again(errno))
                continue;
            return errno == EINTR ? copy_ended_by_signal : copy_write_failed;
        }
        if (put == 0) {
            errno = EIO;
            return copy_write_failed;
        }
        // Full: a wait that an ending signal cuts short, or begun after one, ends the write.
        if (ending_signal_caught() != 0) {
            errno = EINTR;
            return copy_ended_by_signal;
        }
        int ready = wait_for_handle(fd, true, -1, process, limit);
        if (reader_gone(ready, process, reader))
            return copy_write_failed;
        if (ready < 0 && errno != EINTR && errno != ETIMEDOUT)
            return copy_write_failed;
    }
    return 0;
}

// Bytes at the start of `data` that `change` passes as they are (`after_cr` as in
// fold_to_text_mode).
static std::size_t unchanged_part(const unsigned char* data, std::size_t size, line_ends change,
                                  bool after_cr)
{
    const char* text = reinterpret_cast<const char*>(data);
    if (change == line_ends::text_mode) {
        const void* lf = std::memchr(text, '\n', size);
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : size;
    }
    if (change == line_ends::folded_text_mode)
        return unchanged_by_fold_to_text_mode(text, size, after_cr);
    return size;
}

// Writes `size` bytes (at most io_buffer_size when they change) changed as `change` says,
// through `room` (expanded_room(io_buffer_size) bytes) when they do.
static long long put_changed(int fd, const unsigned char* data, std::size_t size,
                             unsigned char* room, line_ends change, bool& after_cr,
                             int process, long reader)
{
    if (size == 0)
        return 0;
    if (unchanged_part(data, size, change, after_cr) == size) {
        after_cr = data[size - 1] == '\r';
        return write_whole(fd, data, size, process, reader);
    }
    const char* in = reinterpret_cast<const char*>(data);
    char* out = reinterpret_cast<char*>(room);
    std::size_t put;
    if (change == line_ends::text_mode) {
        put = expand_line_ends(in, size, out);
    } else {
        std::size_t taken;
        put = fold_to_text_mode(in, size, out, expanded_room(size), taken, after_cr);
    }
    return write_whole(fd, room, put, process, reader);
}

// Room for a block read and, when `change` changes it, its changed form after it.
static unsigned char* copy_room(std::vector<unsigned char>& storage, line_ends change)
{
    std::size_t size = io_buffer_size;
    if (change != line_ends::unchanged)
        size += expanded_room(io_buffer_size);
    unsigned char* room = page_aligned_room(storage, size);
    if (!room)
        errno = ENOMEM;
    return room;
}

// True when a read from `fd` never waits for a writer: a regular file or a disk.
static bool never_waits(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

// True when `fd` is an output whose reader can go away: a pipe, a socket, a terminal.
static bool reader_can_go(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
           (S_ISCHR(status.st_mode) && isatty(fd));
}

// Starts watching the child `reader` that reads `fd`: its process handle (or -1), and
// `fd` made non-blocking, its flags before kept in `flags`.
static int watch_reader(int fd, long reader, int& flags)
{
    flags = -1;
    if (reader < 0)
        return -1;
    flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return open_process_handle(reader);
}

// Ends what watch_reader began, errno as it was.
static void unwatch_reader(int fd, int process, int flags)
{
    int saved = errno;
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        fcntl(fd, F_SETFL, flags);
    if (process >= 0)
        close(process);
    errno = saved;
}

long long put_stream_data(int out_fd, const void* data, std::size_t size, line_ends change,
                          long reader)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    int flags;
    int process = watch_reader(out_fd, reader, flags);
    long long result = 0;
    if (change == line_ends::unchanged || unchanged_part(bytes, size, change, false) == size) {
        result = write_whole(out_fd, bytes, size, process, reader);
    } else {
        std::vector<unsigned char> storage;
        unsigned char* room = page_aligned_room(storage, expanded_room(io_buffer_size));
        bool after_cr = false;
        if (!room) {
            errno = ENOMEM;
            result = copy_write_failed;
        }
        for (std::size_t at = 0; room && result == 0 && at < size; at += io_buffer_size) {
            std::size_t step = std::min(io_buffer_size, size - at);
            result = put_changed(out_fd, bytes + at, step, room, change, after_cr, process,
                                 reader);
        }
    }
    unwatch_reader(out_fd, process, flags);
    return result;
}

long long copy_file_data(int in_fd, int out_fd, line_ends change, long reader)
{
    long long total = 0;
    if (change == line_ends::unchanged && reader < 0) {
        long long kernel = copy_in_kernel(in_fd, out_fd, total);
        if (kernel != 0)
            return kernel > 0 ? total : kernel;
    }
    std::vector<unsigned char> storage;
    unsigned char* block = copy_room(storage, change);
    if (!block)
        return copy_read_failed;
    // Only an input that can be idle is waited on first, and only when there is a reader
    // to watch meanwhile; a file is read as cat reads it.
    bool wait_first = !never_waits(in_fd) && (reader >= 0 || reader_can_go(out_fd));
    int watched_end = reader_can_go(out_fd) ? out_fd : -1;
    int flags;
    int process = watch_reader(out_fd, reader, flags);
    int limit = process < 0 && reader >= 0 ? unseen_reader_ms : -1;
    bool after_cr = false;
    long long result;
    for (;;) {
        if (ending_signal_caught() != 0) {
            errno = EINTR;
            result = copy_ended_by_signal;
            break;
        }
        if (wait_first) {
            int ready = wait_for_handle(in_fd, false, watched_end, process, limit);
            if (reader_gone(ready, process, reader)) {
                result = copy_write_failed;
                break;
            }
            if (ready < 0 && errno != EINTR && errno != ETIMEDOUT) {
                result = copy_read_failed;
                break;
            }
            if (ready < 0)
                continue;
        }
        long got = read_some(in_fd, block, io_buffer_size);
        if (got <= 0) {
            result = got == 0 ? total : errno == EINTR ? copy_ended_by_signal : copy_read_failed;
            break;
        }
        result = put_changed(out_fd, block, static_cast<std::size_t>(got), block + io_buffer_size,
                             change, after_cr, process, reader);
        if (result < 0)
            break;
        total += got;
    }
    unwatch_reader(out_fd, process, flags);
    return result;
}
