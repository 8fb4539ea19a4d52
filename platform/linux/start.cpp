// The one program start on Linux, and how a program is found.
#include "platform/linux/start.h"

#include "platform/linux/calls.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/null_device.h"
#include "platform/runtime/pipe.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// True for a regular file that the kernel would let this process start: its own check on
// a handle of the file (AT_EXECVE_CHECK: modes, ACLs, noexec, Landlock, the security
// modules), or access() where the kernel has none or a filter refuses it. A start the
// kernel refuses only as a whole (arguments too long) is no answer about the file.
static bool is_program(const std::string& path)
{
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    long refused = -EACCES;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        refused = linux_exec_check(fd, argv, environ);
        if (refused == -EINVAL || refused == -ENOSYS || refused == -EPERM)
            refused = access(path.c_str(), X_OK) == 0 ? 0 : -errno;
    }
    close(fd);
    return refused == 0 || refused == -E2BIG;
}

// True for a regular file, whether or not it may be started.
static bool is_regular(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> find_program(std::string_view name, bool or_denied)
{
    return find_host_program(host_name(name), or_denied);
}

std::optional<std::string> find_host_program(std::string_view given, bool or_denied)
{
    std::string name(given);
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (or_denied || is_program(name))
            return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string denied;
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_program(candidate))
            return candidate;
        if (or_denied && denied.empty() && is_regular(candidate))
            denied = candidate;
        start = end + 1;
    }
    if (denied.empty())
        return std::nullopt;
    return denied;
}

// What the start's report pipe carries: two ints, the kind and its value.
enum start_report : int {
    report_failed = 1, // the errno value of the step of the set-up that failed
    report_ended = 2,  // the wait status of a detached program that ended within the wait
};

// Writes the report `kind` with `value` to `fd`. Async-signal-safe.
static void send_report(int fd, int kind, int value)
{
    int record[2] = {kind, value};
    (void)!write(fd, record, sizeof record);
}

// Reports the failed step `error` on `fd` and ends the child. Async-signal-safe.
[[noreturn]] static void fail_start(int fd, int error)
{
    send_report(fd, report_failed, error);
    _exit(127);
}

// Closes each of `fds` that is open, keeping errno.
static void close_all(std::initializer_list<int> fds)
{
    int error = errno;
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    errno = error;
}

// The signals the child sets back to their defaults: those this process catches (their
// handlers must not run in the child, and the exec would reset them anyway), and either
// every ignored one (`all`) or only those this process itself took from the default.
static void signals_to_reset(bool all, sigset_t& reset)
{
    sigset_t ignored, taken;
    signals_off_default(ignored, reset);
    signals_taken_from_default(taken);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&ignored, sig) == 1 && (all || sigismember(&taken, sig) == 1))
            sigaddset(&reset, sig);
}

// True when the file at `path` reads as text that a shell could take as a script: it does
// not start with the ELF magic, and its first line, up to 80 bytes, holds no NUL byte (a
// program for another machine is no script). Async-signal-safe.
static bool looks_like_text(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[80];
    ssize_t size = 0, got = 0;
    while (size < static_cast<ssize_t>(sizeof head) &&
           ((got = read(fd, head + size, sizeof head - static_cast<std::size_t>(size))) > 0 ||
            (got < 0 && errno == EINTR)))
        size += got > 0 ? got : 0;
    close(fd);
    // What can't be read can't be run as a script either.
    if (got < 0)
        return false;
    if (size >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return false;
    for (ssize_t i = 0; i < size && head[i] != '\n'; ++i)
        if (head[i] == '\0')
            return false;
    return true;
}

// The null handle (with `start_null_handles` in `flags`) and the report pipe, all clear of
// handles 0 to 2: the child sets its standard handles from the null handle, and a caller
// that closed one of them must still hear of a failed start. 0, or the errno value.
static int open_start_handles(unsigned flags, int& null, int report[2])
{
    null = -1;
    if ((flags & start_null_handles) &&
        (null = move_above_standard_handles(open_null_handle(O_RDWR | O_CLOEXEC))) < 0)
        return errno;
    if (!make_pipe(report[0], report[1])) {
        close_all({null});
        return errno;
    }
    return 0;
}

// The child's first step for a detached start: a session of its own, so that the
// caller's Ctrl-C or hang-up does not reach the program; the middle process then ends
// (after the wait, if one is asked), and the program is nobody's child to wait for.
// Async-signal-safe.
static void detach(int report, long wait_ms)
{
    if (setsid() < 0)
        fail_start(report, errno);
    pid_t program = fork();
    if (program < 0)
        fail_start(report, errno);
    if (program > 0) {
        int status;
        if (wait_ms > 0 && wait_for_child_within(program, wait_ms, status))
            send_report(report, report_ended, status);
        _exit(0);
    }
}

// The child's steps from the fork to the exec, each failure reported on `report`: the
// signals in `reset` back to their defaults, the session (`detached`), the signal mask
// `mask`, the standard handles from `null` or input from `input`, no other handle kept.
// Async-signal-safe.
[[noreturn]] static void run_child(const char* path, char* const argv[], char* const as_script[],
                                   unsigned flags, int input, long wait_ms, int null,
                                   int report, const sigset_t& reset, const sigset_t& mask)
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&reset, sig) == 1)
            sigaction(sig, &plain, nullptr);
    if (flags & start_detached)
        detach(report, wait_ms);
    if (sigprocmask(SIG_SETMASK, &mask, nullptr) != 0)
        fail_start(report, errno);
    for (int fd = 0; null >= 0 && fd <= 2; ++fd)
        if (dup2(null, fd) < 0)
            fail_start(report, errno);
    if (null < 0 && input > 0 && dup2(input, 0) < 0)
        fail_start(report, errno);
    // No handle of this process but 0-2 reaches the program, whatever the kernel. The
    // report pipe and the null handle close at the exec too.
    if (close_on_exec_above_standard_handles() != 0)
        fail_start(report, errno);
    execve(path, argv, environ);
    int error = errno;
    if (error == ENOEXEC && (flags & start_script_fallback) && looks_like_text(path)) {
        execve(as_script[0], as_script, environ);
        error = errno;
    }
    fail_start(report, error);
}

// Reads the start's reports from `fd` until the pipe's end, which comes with the exec
// (and the middle process's end): the first failure reported (0 for none), and the end of
// a detached program within the wait to `ended`.
static int read_start_report(int fd, std::optional<int>& ended)
{
    int error = 0, record[2];
    for (ssize_t got; (got = read(fd, record, sizeof record)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        if (got != static_cast<ssize_t>(sizeof record))
            continue;
        if (record[0] == report_failed && error == 0)
            error = record[1];
        else if (record[0] == report_ended)
            ended = record[1];
    }
    return error;
}

int start_program(const char* path, char* const argv[], unsigned flags, int input,
                  long wait_ms, long& child, std::optional<int>& ended)
try {
    bool detached = (flags & start_detached) != 0;
    ended.reset();
    // Everything the child needs is made before the fork: from then on it makes only
    // async-signal-safe calls.
    std::vector<char*> as_script = {const_cast<char*>("/bin/sh"), const_cast<char*>(path)};
    for (char* const* arg = argv + 1; *arg; ++arg)
        as_script.push_back(*arg);
    as_script.push_back(nullptr);
    sigset_t reset, all, callers_mask, child_mask;
    signals_to_reset(detached, reset);
    sigfillset(&all);
    int null, report[2];
    if (int error = open_start_handles(flags, null, report))
        return error;

    // No handler of this process runs in the child before the child has reset it.
    sigprocmask(SIG_BLOCK, &all, &callers_mask);
    if (detached)
        sigemptyset(&child_mask);
    else
        child_mask = callers_mask;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        run_child(path, argv, as_script.data(), flags, input, wait_ms, null, report[1], reset,
                  child_mask);
    }
    int fork_error = errno;
    sigprocmask(SIG_SETMASK, &callers_mask, nullptr);
    close_all({report[1], null});
    if (pid < 0) {
        close(report[0]);
        return fork_error;
    }
    int error = read_start_report(report[0], ended);
    close(report[0]);
    if (detached || error != 0) {
        int status;
        wait_for_child(pid, status);
    }
    if (error != 0) {
        ended.reset();
        return error;
    }
    child = detached ? 0 : pid;
    return 0;
} catch (const std::bad_alloc&) {
    return ENOMEM;
}
