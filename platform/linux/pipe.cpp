// The runtime's popen and pclose on Linux: the command's program is found first (on PATH,
// and more.com beside the running program too), then run through /bin/sh with its path
// quoted; text mode turns each LF written into CR LF, and copy_folded folds CR LF on the way
// in the same pass, both through the one copy (stream_copy.h).
#include "platform/runtime/pipe.h"

#include "platform/runtime/io.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/stream_copy.h"

#include "platform/linux/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <new>
#include <unistd.h>

// The process behind each open pipe stream.
static std::map<std::FILE*, pid_t> pipe_children;
// The pipe handle beneath each text-mode stream.
static std::map<std::FILE*, int> text_pipes;

// Where `command` is found, or nothing: as find_program finds it, and more.com beside the
// running program too.
static std::optional<std::string> find_command(const std::string& command)
{
    std::optional<std::string> found = find_program(command, false);
    if (!found && command == "more.com") {
        std::string own = own_executable();
        if (!own.empty())
            found = find_program(own.substr(0, own.rfind('/') + 1) + command, false);
    }
    return found;
}

// `text` as one word for /bin/sh.
static std::string shell_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The stdio side of a text-mode pipe: each LF as CR LF, written as a copy writes.
static ssize_t write_text(void* cookie, const char* data, std::size_t size)
{
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    return put_stream_data(fd, data, size, line_ends::text_mode) == 0
               ? static_cast<ssize_t>(size)
               : -1;
}

static int close_text(void* cookie)
{
    return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

int copy_folded(int in, std::FILE* pipe)
{
    auto found = text_pipes.find(pipe);
    if (found == text_pipes.end()) {
        errno = EBADF;
        return -1;
    }
    // What the stream itself holds goes first.
    if (std::fflush(pipe) != 0)
        return -1;
    // A roomier pipe (where the limits allow it) lets the copy and the pager take turns
    // less often: on one processor each turn is a switch between them.
    fcntl(found->second, F_SETPIPE_SZ, 1 << 20);
    return copy_file_data(in, found->second, line_ends::folded_text_mode) < 0 ? -1 : 0;
}

std::FILE* open_pipe(const char* command, const char* mode)
{
    bool text = std::strcmp(mode, "wt") == 0;
    if (!text && std::strcmp(mode, "wb") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::optional<std::string> program = find_command(command);
    if (!program) {
        errno = ENOENT;
        return nullptr;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;

    // A pager that quits early must make writes fail, not kill the writer.
    ignore_broken_pipes();
    // A command fed by the pipe this process reads as the pager's (a PAGER that led back
    // here) takes the mark along to its own pipe, so that the pager it starts sees the loop.
    if (fed_by_marked_pipe())
        mark_pager_pipe(ends[0], pager_mark_depth());

    stop_after_child(0);
    // exec: the pager itself is the child, and the shell reports nothing of its end.
    pid_t child;
    int error = spawn_shell("exec " + shell_quoted(*program), ends[0], child);
    close(ends[0]);
    std::FILE* stream = nullptr;
    if (error == 0) {
        if (text) {
            cookie_io_functions_t functions = {nullptr, write_text, nullptr, close_text};
            stream = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(ends[1])),
                                 "w", functions);
        } else {
            stream = fdopen(ends[1], "w");
        }
        if (!stream) {
            error = errno;
            close(ends[1]);
            int status;
            wait_for_child(child, status);
        }
    } else {
        close(ends[1]);
    }
    if (!stream) {
        if (pipe_children.empty())
            stop_after_child(-1);
        errno = error;
        return nullptr;
    }
    pipe_children[stream] = child;
    if (text)
        text_pipes[stream] = ends[1];
    // Ctrl-Z stops this process after the pager has stopped, as in a shell's pipeline.
    stop_after_child(child);
    return stream;
}

int close_pipe(std::FILE* pipe)
{
    auto found = pipe_children.find(pipe);
    if (found == pipe_children.end())
        return -1;
    pid_t child = found->second;
    // A last flush into a pager that has already quit fails; that is no failure to close.
    std::fclose(pipe);
    text_pipes.erase(pipe);
    int status;
    int result = wait_for_child(child, status);
    pipe_children.erase(found);
    if (pipe_children.empty())
        stop_after_child(-1);
    return result;
}
