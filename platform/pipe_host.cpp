// The runtime's popen and pclose on Linux: the command's program is found first (on PATH,
// and more.com beside the running program too), then run through /bin/sh with its path
// quoted; text mode turns each LF written into CR LF.
#include "platform/runtime.h"

#include "platform/process_host.h"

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
// The pipe beneath each text-mode stream.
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

// Writes `size` bytes to the pipe in the cookie with each LF as CR LF.
static ssize_t write_text(void* cookie, const char* data, std::size_t size)
{
    static std::vector<char> expanded;
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    expanded.resize(size * 2);
    char* put = expanded.data();
    for (std::size_t i = 0; i < size;) {
        const char* lf = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
        std::size_t run = lf ? static_cast<std::size_t>(lf - data) - i : size - i;
        std::memcpy(put, data + i, run);
        put += run;
        i += run;
        if (lf) {
            *put++ = '\r';
            *put++ = '\n';
            ++i;
        }
    }
    // A signal while the pager holds up the pipe ends the write, like a plain stream's.
    const char* next = expanded.data();
    while (next < put) {
        ssize_t done = write(fd, next, static_cast<std::size_t>(put - next));
        if (done <= 0)
            return -1;
        next += done;
    }
    return static_cast<ssize_t>(size);
}

static int close_text(void* cookie)
{
    return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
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

    // exec: the pager itself is the child, and the shell reports nothing of its end.
    std::fflush(nullptr);
    pid_t child;
    int error = spawn_shell("exec " + shell_quoted(*program), ends[0], child);
    close(ends[0]);
    if (error != 0) {
        close(ends[1]);
        errno = error;
        return nullptr;
    }

    // A pager that quits early must make writes fail, not kill the writer.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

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
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = error;
        return nullptr;
    }
    pipe_children[stream] = child;
    if (text)
        text_pipes[stream] = ends[1];
    return stream;
}

bool is_text_mode(std::FILE* stream)
{
    return text_pipes.count(stream) != 0;
}

bool write_untranslated(std::FILE* stream, const void* data, std::size_t size)
{
    auto found = text_pipes.find(stream);
    int fd = found != text_pipes.end() ? found->second : fileno(stream);
    if (std::fflush(stream) != 0 || fd < 0)
        return false;
    // Like the stream's own writes, a signal ends it.
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = write(fd, next, size);
        if (done <= 0)
            return false;
        next += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

int close_pipe(std::FILE* pipe)
{
    auto found = pipe_children.find(pipe);
    if (found == pipe_children.end())
        return -1;
    pid_t child = found->second;
    pipe_children.erase(found);
    text_pipes.erase(pipe);
    // A last flush into a pager that has already quit fails; that is no failure to close.
    std::fclose(pipe);
    int status;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}
