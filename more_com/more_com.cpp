// more.com on Linux: the system pager that pagerwrap feeds. On a terminal it shows its
// standard input through the host's pager ($PAGER, else more, else less), started with no
// shell left in between, and waits for it; otherwise it copies its input unchanged.
#include "platform/linux/spawn.h"
#include "platform/runtime/files.h"
#include "platform/runtime/process_state.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Set in the environment of the pager this program starts. Found in its own, it means a
// PAGER led back here (through pagerwrap, a link, a wrapper): that PAGER is not started
// again, or the chain would never end.
static const char pager_mark[] = "MORE_COM_PAGER_IN_USE";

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

// Copies standard input to standard output; 0, or 1 after saying why it failed.
static int copy_out(std::vector<char>& block, long first)
{
    if (relay(1, block, first))
        return 0;
    std::fprintf(stderr, "more.com: can't write output (%s)\n", std::strerror(errno));
    return 1;
}

// The words of `command`, or nothing when it needs a shell to be understood.
static std::optional<std::vector<std::string>> plain_words(const std::string& command)
{
    if (command.find_first_of("|&;<>()$`\\\"'*?[]#~=%{}\n") != std::string::npos)
        return std::nullopt;
    std::vector<std::string> words;
    for (std::size_t at = command.find_first_not_of(" \t"); at != std::string::npos;) {
        std::size_t end = command.find_first_of(" \t", at);
        words.push_back(command.substr(at, end - at));
        at = end == std::string::npos ? end : command.find_first_not_of(" \t", end);
    }
    return words;
}

// Starts the pager `command` reading `input`: by its words when it has no shell syntax,
// else through /bin/sh, which execs it. 0 with the process in `pager`, or an errno value.
static int start_pager(const std::string& command, int input, pid_t& pager)
{
    std::optional<std::vector<std::string>> words = plain_words(command);
    if (!words)
        return spawn_shell("exec " + command, input, pager);
    if (words->empty())
        return ENOENT;
    std::vector<char*> argv;
    for (std::string& word : *words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return spawn_with_input(argv.data(), input, pager);
}

int main()
{
    // A caller that ignores SIGCHLD would make the wait for the pager fail.
    signal(SIGCHLD, SIG_DFL);
    std::vector<char> block(64 * 1024);
    if (!isatty(1))
        return copy_out(block, read_input(block.data(), block.size()));

    // Nothing to show: don't leave a pager waiting on the terminal.
    long first = read_input(block.data(), block.size());
    if (first <= 0)
        return 0;

    std::vector<std::string> pagers;
    const char* user_pager = std::getenv("PAGER");
    bool led_back = std::getenv(pager_mark) != nullptr;
    bool user_first = user_pager && !led_back &&
                      std::strspn(user_pager, " \t") < std::strlen(user_pager);
    if (user_first)
        pagers.push_back(user_pager);
    pagers.push_back("more");
    pagers.push_back("less");
    setenv(pager_mark, "1", 1);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return copy_out(block, first);
    pid_t pager = -1;
    for (std::size_t i = 0; i < pagers.size() && pager < 0; ++i) {
        int error = start_pager(pagers[i], ends[0], pager);
        if (error == 0)
            break;
        pager = -1;
        if (i == 0 && user_first)
            std::fprintf(stderr, "more.com: can't start PAGER '%s' (%s)\n", user_pager,
                         std::strerror(error));
    }
    close(ends[0]);
    if (pager < 0) {
        close(ends[1]);
        return copy_out(block, first);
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
    wait_for_child(pager, status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
