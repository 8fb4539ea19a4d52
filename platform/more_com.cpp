// more.com on Linux: the system pager that pagerwrap feeds. On a terminal it shows its
// standard input through the host's pager ($PAGER, else more, else less); otherwise it
// copies its input unchanged.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

static bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

static long read_some(int fd, char* data, std::size_t size)
{
    for (;;) {
        ssize_t got = read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

// Copies standard input to `out` after `first` bytes already read; false when writing fails.
static bool relay(int out, std::vector<char>& block, long first)
{
    for (long got = first; got > 0; got = read_some(0, block.data(), block.size()))
        if (!write_all(out, block.data(), static_cast<std::size_t>(got)))
            return false;
    return true;
}

static bool on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The host pager's shell command: $PAGER unless it would start pagerwrap or this program
// again, else more, else less; empty when there is none.
static std::string host_pager()
{
    if (const char* pager = std::getenv("PAGER"); pager && *pager) {
        std::string command = pager;
        std::string first = command.substr(0, command.find_first_of(" \t"));
        std::string base = first.substr(first.rfind('/') + 1);
        if (base != "pagerwrap" && base != "more.com")
            return command;
    }
    for (const char* name : {"more", "less"})
        if (on_path(name))
            return name;
    return "";
}

int main()
{
    std::vector<char> block(64 * 1024);
    if (!isatty(1))
        return relay(1, block, read_some(0, block.data(), block.size())) ? 0 : 1;

    // Nothing to show: don't leave a pager waiting on the terminal.
    long first = read_some(0, block.data(), block.size());
    if (first <= 0)
        return 0;
    std::string command = host_pager();
    if (command.empty())
        return relay(1, block, first) ? 0 : 1;

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return relay(1, block, first) ? 0 : 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, command.data(), nullptr};
    pid_t pager;
    int error = posix_spawn(&pager, "/bin/sh", &actions, &attributes, argv, environ);
    close(ends[0]);
    if (error != 0) {
        close(ends[1]);
        return relay(1, block, first) ? 0 : 1;
    }

    // The keys are the pager's: this relay neither dies by them nor stops feeding it, and a
    // pager that quits makes the writes fail.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT})
        sigaction(sig, &ignore, nullptr);
    relay(ends[1], block, first);
    close(ends[1]);
    int status = 0;
    while (waitpid(pager, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
