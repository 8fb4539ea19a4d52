// The one program start on Linux, and how a program is found.
#include "platform/linux/spawn.h"

#include "platform/linux/host_paths.h"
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

// True for a regular file that this process may execute.
static bool is_program(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program(std::string_view given, bool or_denied)
{
    std::string name = host_name(given);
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
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (or_denied && denied.empty())
                denied = candidate;
        }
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

// The null device opened for the standard handles, above them; -1 with errno set when it
// can't be opened or is no device (a file in its place would get the program's output).
static int open_null_device()
{
    int null = move_above_standard_handles(open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (null < 0)
        return -1;
    struct stat status;
    if (fstat(null, &status) != 0 || !S_ISCHR(status.st_mode)) {
        close(null);
        errno = ENOENT;
        return -1;
    }
    return null;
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

    int null = -1;
    if ((flags & start_null_handles) && (null = open_null_device()) < 0)
        return errno;
    // The report pipe stays clear of handles 0 to 2: a caller that closed one of them must
    // still hear of a failed start.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close_all({null});
        return errno;
    }
    for (int& end : report)
        end = move_above_standard_handles(end);
    if (report[0] < 0 || report[1] < 0) {
        close_all({report[0], report[1], null});
        return errno;
    }

    // No handler of this process runs in the child before the child has reset it.
    sigprocmask(SIG_BLOCK, &all, &callers_mask);
    if (detached)
        sigemptyset(&child_mask);
    else
        child_mask = callers_mask;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&reset, sig) == 1)
                sigaction(sig, &plain, nullptr);
        if (detached) {
            // A session of its own, so that the caller's Ctrl-C or hang-up does not reach
            // the program; the middle process then ends (after the wait, if one is asked),
            // and the program is nobody's child to wait for.
            if (setsid() < 0)
                fail_start(report[1], errno);
            pid_t program = fork();
            if (program < 0)
                fail_start(report[1], errno);
            if (program > 0) {
                int status;
                if (wait_ms > 0 && wait_for_child_within(program, wait_ms, status))
                    send_report(report[1], report_ended, status);
                _exit(0);
            }
        }
        if (sigprocmask(SIG_SETMASK, &child_mask, nullptr) != 0)
            fail_start(report[1], errno);
        for (int fd = 0; null >= 0 && fd <= 2; ++fd)
            if (dup2(null, fd) < 0)
                fail_start(report[1], errno);
        if (null < 0 && input > 0 && dup2(input, 0) < 0)
            fail_start(report[1], errno);
        // No handle of this process but 0-2 reaches the program, whatever the kernel. The
        // report pipe and the null handle close at the exec too.
        if (close_on_exec_above_standard_handles() != 0)
            fail_start(report[1], errno);
        execve(path, argv, environ);
        int error = errno;
        if (error == ENOEXEC && (flags & start_script_fallback) && looks_like_text(path)) {
            execve(as_script[0], as_script.data(), environ);
            error = errno;
        }
        fail_start(report[1], error);
    }
    int fork_error = errno;
    sigprocmask(SIG_SETMASK, &callers_mask, nullptr);
    close_all({report[1], null});
    if (pid < 0) {
        close(report[0]);
        return fork_error;
    }

    // The first failure reported, else the end of a detached program within the wait; the
    // pipe's end comes with the exec (and the middle process's end).
    int error = 0, record[2];
    for (ssize_t got; (got = read(report[0], record, sizeof record)) != 0;) {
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
