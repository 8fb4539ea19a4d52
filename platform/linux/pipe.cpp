// The runtime's popen and pclose on Linux: the command's program is found first (on PATH,
// then beside the running program), then run through /bin/sh with its path quoted; text
// mode turns each LF written into CR LF, and copy_folded folds CR LF on the way in the same
// pass, both through the one copy (stream_copy.h).
#include "platform/runtime/pipe.h"

#include "platform/runtime/io.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/stream_copy.h"

#include "platform/linux/calls.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/start.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The process behind each open pipe stream, and what this process had written when it
// started.
static std::map<std::FILE*, std::pair<long, long long>> pipe_children;
// The pipe handle beneath each text-mode stream.
static std::map<std::FILE*, int> text_pipes;
// The program the shell behind each open pipe stream was to start.
static std::map<std::FILE*, std::string> pipe_programs;

// Where `command` is found, or nothing: as find_program finds it, else beside the running
// program (a name without a separator only), else a file on PATH that the kernel would
// not start, whose start then says why, as a shell's would. The running program's
// directory is the system's own name, taken as it is: a '\' in it is no separator.
static std::optional<std::string> find_command(const std::string& command)
{
    std::optional<std::string> found = find_program(command, false);
    if (found || command.empty() || command.find_first_of("/\\") != std::string::npos)
        return found;
    std::string own = own_executable();
    if (!own.empty())
        found = find_host_program(own.substr(0, own.rfind('/') + 1) + command, false);
    return found ? found : find_program(command, true);
}

// The bytes this process has written so far, as the kernel counts them; -1 where it can't
// tell.
static long long bytes_written_so_far()
{
    char text[512];
    long got = read_file_part("/proc/self/io", 0, text, sizeof text - 1);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char* field = std::strstr(text, "wchar:");
    return field ? std::strtoll(field + 6, nullptr, 10) : -1;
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

std::FILE* open_pipe(const char* command, const char* mode, const char* pipe_mark)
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
    if (!make_pipe(ends[0], ends[1]))
        return nullptr;

    // A pager that quits early must make writes fail, not kill the writer.
    ignore_broken_pipes();
    // A mark tied to the pipe this process reads goes along to the command's pipe.
    if (const char* mark = pipe_mark ? std::getenv(pipe_mark) : nullptr) {
        std::string own = pipe_identity(0);
        if (!own.empty() && std::strncmp(mark, own.c_str(), own.size()) == 0 &&
            mark[own.size()] == ':')
            setenv(pipe_mark, (pipe_identity(ends[0]) + (mark + own.size())).c_str(), 1);
    }

    stop_after_child(0);
    // exec: the command itself is the child, with the signals and handles a plain pipe
    // gives it; a command the shell can't run is learned when it ends.
    long child = 0;
    std::optional<int> ended;
    std::string script = "exec " + shell_quoted(*program);
    char shell[] = "/bin/sh", dash_c[] = "-c";
    char* argv[] = {shell, dash_c, script.data(), nullptr};
    int error = start_program(shell, argv, 0, ends[0], 0, child, ended);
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
    pipe_children[stream] = {child, bytes_written_so_far()};
    pipe_programs[stream] = *program;
    if (text)
        text_pipes[stream] = ends[1];
    // Ctrl-Z stops this process after the pager has stopped, as in a shell's pipeline.
    stop_after_child(child);
    return stream;
}

// Why the kernel refuses to start `program` as the shell would have started it: the exec
// check of that very name, with the arguments the shell gave and this environment (what
// the shell adds of its own, its PWD, is not known here), so that the name counts toward
// the room for them as it did; 0 where it would start it, or can't tell (a kernel without
// the check).
static int start_refused(const std::string& program)
{
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    long result = linux_exec_check(linux_here, argv, environ, program.c_str());
    return result == -EINVAL || result == -ENOSYS ? 0 : static_cast<int>(-result);
}

// The pipe handle beneath a stream from open_pipe.
static int pipe_handle(std::FILE* pipe)
{
    auto text = text_pipes.find(pipe);
    return text != text_pipes.end() ? text->second : fileno(pipe);
}

int close_pipe(std::FILE* pipe)
{
    auto found = pipe_children.find(pipe);
    if (found == pipe_children.end())
        return -1;
    auto [child, written_before] = found->second;
    // A last flush into a pager that has already quit fails; that is no failure to close.
    std::fflush(pipe);
    // What the pager left unread is told once it has ended, through a read end opened now
    // (writes are over: holding it changes no write's failure); where /proc can't give one,
    // as it stands at the close, when a pager still starting may not have read yet.
    int handle = pipe_handle(pipe);
    std::string own_end = handle_name(handle);
    int read_end = open(own_end.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    long unread = pipe_unread(handle);
    long long written = bytes_written_so_far();
    std::fclose(pipe);
    text_pipes.erase(pipe);
    int status;
    int result = wait_for_child(child, status);
    if (read_end >= 0) {
        unread = pipe_unread(read_end);
        close(read_end);
    }
    pipe_children.erase(found);
    std::string program = pipe_programs[pipe];
    pipe_programs.erase(pipe);
    if (pipe_children.empty())
        stop_after_child(-1);
    // The shell's own statuses for a command it could not run, while the pipe still held
    // all that went in (what this process wrote since the start, as the kernel counts it;
    // where it can't tell, any byte left unread).
    int code = result == 0 ? exit_status_of(status) : -1;
    bool none_read = unread >= 0 && (written_before >= 0 && written >= 0
                                         ? unread == written - written_before
                                         : unread > 0);
    if ((code == 126 || code == 127) && none_read) {
        int refused = start_refused(program);
        errno = refused != 0 ? refused : code == 127 ? ENOENT : ENOEXEC;
        return command_could_not_run;
    }
    return result;
}

bool make_pipe(int& read_end, int& write_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end = move_above_standard_handles(ends[0]);
    write_end = move_above_standard_handles(ends[1]);
    if (read_end >= 0 && write_end >= 0)
        return true;
    int error = errno;
    for (int end : {read_end, write_end})
        if (end >= 0)
            close(end);
    errno = error;
    return false;
}

long pipe_unread(int fd)
{
    int unread = 0;
    return ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

long pipe_capacity(int fd)
{
    return fcntl(fd, F_GETPIPE_SZ);
}

std::string pipe_identity(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return {};
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}
