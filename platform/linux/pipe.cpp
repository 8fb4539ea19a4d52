// The runtime's popen and pclose on Linux: the command's program is found first (on PATH,
// and more.com beside the running program too), then run through /bin/sh with its path
// quoted; text mode turns each LF written into CR LF.
#include "platform/runtime/pipe.h"

#include "platform/runtime/files.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/runtime/signals.h"

#include "platform/linux/spawn.h"
#include "platform/text/text_mode.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process behind each open pipe stream.
static std::map<std::FILE*, pid_t> pipe_children;
// The caller's SIGCHLD disposition while a pipe's command is to be waited for.
static struct sigaction callers_child_signal;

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

// Writes `size` bytes to the pipe in the cookie with each LF as CR LF.
static ssize_t write_text(void* cookie, const char* data, std::size_t size)
{
    static std::vector<char> expanded;
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    if (expanded.size() < expanded_room(size))
        expanded.resize(expanded_room(size));
    std::size_t put = expand_line_ends(data, size, expanded.data());
    // A caught stop signal while the pager holds up the pipe ends the write.
    return write_all(fd, expanded.data(), put) ? static_cast<ssize_t>(size) : -1;
}

static int close_text(void* cookie)
{
    return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

// SIGCHLD at its default while there is a command to wait for: ignored, the kernel would
// reap it and the wait would fail.
static void child_signal_to_default()
{
    if (!pipe_children.empty())
        return;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &plain, &callers_child_signal);
}

static void child_signal_to_callers()
{
    if (pipe_children.empty())
        sigaction(SIGCHLD, &callers_child_signal, nullptr);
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
    child_signal_to_default();

    // exec: the pager itself is the child, and the shell reports nothing of its end.
    std::fflush(nullptr);
    pid_t child;
    int error = spawn_shell("exec " + shell_quoted(*program), ends[0], child);
    close(ends[0]);
    if (error != 0) {
        close(ends[1]);
        child_signal_to_callers();
        errno = error;
        return nullptr;
    }

    std::FILE* stream;
    if (text) {
        cookie_io_functions_t functions = {nullptr, write_text, nullptr, close_text};
        stream = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(ends[1])), "w",
                             functions);
    } else {
        stream = fdopen(ends[1], "w");
    }
    if (!stream) {
        error = errno;
        close(ends[1]);
        int status;
        wait_for_child(child, status);
        child_signal_to_callers();
        errno = error;
        return nullptr;
    }
    pipe_children[stream] = child;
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
    int status;
    int result = wait_for_child(child, status);
    pipe_children.erase(found);
    child_signal_to_callers();
    return result;
}
