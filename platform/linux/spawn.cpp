#include "platform/linux/spawn.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/signals.h"
#include "platform/text/names.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

int spawn_with_input(char* const argv[], int input, pid_t& child)
try {
    std::optional<std::string> program = find_program(argv[0], true);
    if (!program)
        return ENOENT;
    // Everything the child needs is made before the fork: from then on it makes only
    // async-signal-safe calls. A file without #! runs as a shell script, as execvp does it.
    std::vector<char*> as_script = {const_cast<char*>("/bin/sh"), program->data()};
    for (char* const* arg = argv + 1; *arg; ++arg)
        as_script.push_back(*arg);
    as_script.push_back(nullptr);
    sigset_t defaults, none;
    signals_taken_from_default(defaults);
    sigemptyset(&none);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (pid == 0) {
        // What this process took over goes back to the default (caught ones do so at the
        // exec by themselves); what its caller ignored stays ignored; nothing blocked.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&defaults, sig) == 1)
                sigaction(sig, &plain, nullptr);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        if (input != 0 && dup2(input, 0) != 0)
            error = errno;
        // No handle of this process but 0-2 reaches the program, whatever the kernel.
        if (error == 0 && close_on_exec_above_standard_handles() != 0)
            error = errno;
        if (error == 0) {
            execve(program->c_str(), argv, environ);
            error = errno;
            if (error == ENOEXEC) {
                execve(as_script[0], as_script.data(), environ);
                error = errno;
            }
        }
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status;
        wait_for_child(pid, status);
        return error;
    }
    child = pid;
    return 0;
} catch (const std::bad_alloc&) {
    return ENOMEM;
}

int spawn_shell(std::string script, int input, pid_t& child)
{
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, script.data(), nullptr};
    return spawn_with_input(argv, input, child);
}

// The mark's variable; its value is "DEVICE:INODE:DEPTH" of the pipe it is tied to.
static const char pager_mark[] = "MORE_COM_PAGER_IN_USE";

// The mark's pipe and depth, or nothing when there is no mark of that form.
static bool read_pager_mark(unsigned long long& device, unsigned long long& inode, int& depth)
{
    const char* mark = std::getenv(pager_mark);
    if (!mark)
        return false;
    char* end;
    device = std::strtoull(mark, &end, 10);
    if (end == mark || *end != ':')
        return false;
    const char* next = end + 1;
    inode = std::strtoull(next, &end, 10);
    if (end == next || *end != ':')
        return false;
    next = end + 1;
    long level = std::strtol(next, &end, 10);
    if (end == next || *end != '\0' || level < 0 || level > 1000)
        return false;
    depth = static_cast<int>(level);
    return true;
}

int pager_mark_depth()
{
    unsigned long long device, inode;
    int depth;
    return read_pager_mark(device, inode, depth) ? depth : 0;
}

bool fed_by_marked_pipe()
{
    unsigned long long device, inode;
    int depth;
    struct stat input;
    return read_pager_mark(device, inode, depth) && fstat(0, &input) == 0 &&
           S_ISFIFO(input.st_mode) && input.st_dev == device && input.st_ino == inode;
}

bool mark_pager_pipe(int fd, int depth)
{
    struct stat pipe;
    if (fstat(fd, &pipe) != 0)
        return false;
    std::string mark = std::to_string(static_cast<unsigned long long>(pipe.st_dev)) + ":" +
                       std::to_string(static_cast<unsigned long long>(pipe.st_ino)) + ":" +
                       std::to_string(depth);
    return setenv(pager_mark, mark.c_str(), 1) == 0;
}
