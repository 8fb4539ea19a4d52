// more.com on Linux: the system pager that pagerwrap feeds. On a terminal it shows its
// standard input through the host's pager ($PAGER, else more, else less); otherwise it
// copies its input unchanged.
#include "platform/process_host.h"
#include "platform/runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Reads what standard input has, at most `size` bytes; 0 at its end.
static long read_input(char* data, std::size_t size)
{
    for (;;) {
        ssize_t got = read(0, data, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

// Copies standard input to `out` after `first` bytes already read; false when writing fails.
static bool relay(int out, std::vector<char>& block, long first)
{
    for (long got = first; got > 0; got = read_input(block.data(), block.size()))
        if (!write_all(out, block.data(), static_cast<std::size_t>(got)))
            return false;
    return true;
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
        if (find_program(name, false))
            return name;
    return "";
}

int main()
{
    std::vector<char> block(64 * 1024);
    if (!isatty(1))
        return relay(1, block, read_input(block.data(), block.size())) ? 0 : 1;

    // Nothing to show: don't leave a pager waiting on the terminal.
    long first = read_input(block.data(), block.size());
    if (first <= 0)
        return 0;
    std::string command = host_pager();
    if (command.empty())
        return relay(1, block, first) ? 0 : 1;

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return relay(1, block, first) ? 0 : 1;
    pid_t pager;
    int error = spawn_shell(command, ends[0], pager);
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
