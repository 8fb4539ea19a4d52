// Signal dispositions on Linux: the ending signals caught and raised again or relayed, and
// the signals this process moved off their defaults, which a program it starts gets back.
#include "platform/runtime/signals.h"

#include "platform/runtime/io.h"
#include "platform/runtime/process_state.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The ending signal that arrived, or 0.
static volatile std::sig_atomic_t ending_caught = 0;
// With relayed signals: the child that gets them, and the one caught but not yet passed on.
static volatile std::sig_atomic_t relay_target = 0;
static volatile std::sig_atomic_t relay_pending = 0;
// Signals that were at their default when this process took them over.
static sigset_t taken_from_default;
static bool taken_ready = false;

static void note_ending(int sig)
{
    ending_caught = sig;
}

// Writes the decimal digits of `value` at `out`; the position after them.
static char* put_number(char* out, unsigned long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// How many generations below the child a relayed signal reaches.
static constexpr int relay_depth = 4;

// Writes to `name` (64 bytes) the /proc file that lists the children of `pid`.
static void children_list_name(pid_t pid, char* name)
{
    char* at = name;
    for (const char* part = "/proc/"; *part; ++part)
        *at++ = *part;
    at = put_number(at, static_cast<unsigned long>(pid));
    for (const char* part = "/task/"; *part; ++part)
        *at++ = *part;
    at = put_number(at, static_cast<unsigned long>(pid));
    for (const char* part = "/children"; *part; ++part)
        *at++ = *part;
    *at = '\0';
}

// Sends `sig` to `pid` and then to its children, as /proc lists them, and theirs, read
// before the signal: a shell between this process and the pager (a PAGER with shell
// syntax) would die of it and leave the pager running. A list too long for the room here
// is taken as far as it goes. Async-signal-safe calls only.
static void signal_tree(pid_t pid, int sig, int depth)
{
    char name[64];
    children_list_name(pid, name);
    char list[256];
    ssize_t got = -1;
    if (depth < relay_depth) {
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            got = read(fd, list, sizeof list);
            close(fd);
        }
    }
    // This process itself is only the root of the tree it signals.
    if (depth >= 0)
        kill(pid, sig);
    unsigned long child = 0;
    bool digits = false;
    for (ssize_t i = 0; i < got; ++i) {
        if (list[i] >= '0' && list[i] <= '9') {
            child = child * 10 + static_cast<unsigned long>(list[i] - '0');
            digits = true;
        } else {
            if (digits && child > 0)
                signal_tree(static_cast<pid_t>(child), sig, depth + 1);
            child = 0;
            digits = false;
        }
    }
}

// A relayed ending signal: the terminal's keys are the child's; the rest is noted and, when
// a process sent it here alone, passed on. Async-signal-safe calls only.
static void relay_ending(int sig, siginfo_t* info, void*)
{
    bool from_terminal = info && info->si_code == SI_KERNEL;
    if (from_terminal && (sig == SIGINT || sig == SIGQUIT))
        return;
    ending_caught = sig;
    if (from_terminal)
        return;
    int saved = errno;
    pid_t child = static_cast<pid_t>(relay_target);
    if (child > 0)
        signal_tree(child, sig, 0);
    else
        relay_pending = sig;
    errno = saved;
}

// Sets `sig` to `handler` (or, with `relay`, to relay_ending), noting it when it was at
// its default. False when the caller of this program ignored it and `unless_ignored` keeps
// it so.
static bool take_signal(int sig, void (*handler)(int), bool unless_ignored, bool relay = false)
{
    if (!taken_ready) {
        sigemptyset(&taken_from_default);
        taken_ready = true;
    }
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0)
        return false;
    if (unless_ignored && old.sa_handler == SIG_IGN)
        return false;
    struct sigaction wanted {};
    sigemptyset(&wanted.sa_mask);
    // No restart: a wait for input or for a pipe ends at once.
    if (relay) {
        wanted.sa_sigaction = relay_ending;
        wanted.sa_flags = SA_SIGINFO;
    } else {
        wanted.sa_handler = handler;
        wanted.sa_flags = 0;
    }
    if (old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO))
        sigaddset(&taken_from_default, sig);
    return sigaction(sig, &wanted, nullptr) == 0;
}

void catch_ending_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        take_signal(sig, note_ending, true);
}

void relay_ending_signals()
{
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        take_signal(sig, nullptr, true, true);
    // What a shell in between leaves running when a relayed signal ends it comes back here,
    // to be waited for.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void relay_ending_signals_to(long pid)
{
    sigset_t ending, old;
    sigemptyset(&ending);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &old);
    relay_target = static_cast<std::sig_atomic_t>(pid);
    if (pid > 0 && relay_pending != 0) {
        signal_tree(static_cast<pid_t>(pid), relay_pending, 0);
        relay_pending = 0;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void pass_on_to_children()
{
    int sig = ending_caught;
    if (sig != 0)
        signal_tree(getpid(), sig, -1);
    int status;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

int ending_signal_caught()
{
    return ending_caught;
}

void end_by_caught_signal()
{
    int sig = ending_caught;
    if (sig == 0)
        return;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(sig, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    // Still here: the kernel drops a signal at its default that a namespace's first process
    // (PID 1) sends itself. The status a shell gives a death by the signal says it instead.
    std::exit(128 + sig);
}

void ignore_broken_pipes()
{
    take_signal(SIGPIPE, SIG_IGN, false);
}

void raise_broken_pipe()
{
    raise(SIGPIPE);
}

void ignore_file_size_limit()
{
    take_signal(SIGXFSZ, SIG_IGN, false);
}

void signals_taken_from_default(sigset_t& set)
{
    if (taken_ready)
        set = taken_from_default;
    else
        sigemptyset(&set);
}

// Adds to `set` the signals of the hexadecimal mask after `field` in `status` (bit n-1 for
// signal n, as /proc/PID/status shows them). False when the field is not there.
static bool add_mask(const std::string& status, const char* field, sigset_t& set)
{
    std::size_t at = status.find(field);
    if (at == std::string::npos)
        return false;
    at += std::char_traits<char>::length(field);
    while (at < status.size() && (status[at] == ' ' || status[at] == '\t'))
        ++at;
    std::size_t end = at;
    while (end < status.size() && std::isxdigit(static_cast<unsigned char>(status[end])))
        ++end;
    if (end == at)
        return false;
    // The last digit holds signals 1-4, the one before it 5-8, and so on.
    int sig = 1;
    for (std::size_t digit = end; digit-- > at; sig += 4) {
        char c = status[digit];
        int value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        for (int bit = 0; bit < 4; ++bit)
            if ((value & (1 << bit)) && sig + bit < NSIG)
                sigaddset(&set, sig + bit);
    }
    return true;
}

void signals_off_default(sigset_t& ignored, sigset_t& caught)
{
    sigemptyset(&ignored);
    sigemptyset(&caught);
    // One read of the kernel's own account instead of a query for each of the 64 signals.
    // Past its room the masks are not there, and each signal is asked instead.
    std::string status(8192, '\0');
    long got = read_file_part("/proc/self/status", 0, status.data(), status.size());
    status.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (add_mask(status, "\nSigIgn:", ignored) && add_mask(status, "\nSigCgt:", caught))
        return;
    sigemptyset(&ignored);
    sigemptyset(&caught);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0)
            continue;
        if (current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO))
            sigaddset(&ignored, sig);
        else if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO))
            sigaddset(&caught, sig);
    }
}

// The children of this process that /proc lists (its own and those it adopted); nothing
// where /proc can't tell.
static std::optional<std::vector<long>> own_children()
{
    char name[64];
    children_list_name(getpid(), name);
    std::string list(16384, '\0');
    long got = read_file_part(name, 0, list.data(), list.size());
    if (got < 0)
        return std::nullopt;
    list.resize(static_cast<std::size_t>(got));
    std::vector<long> children;
    long child = 0;
    for (char c : list + " ") {
        if (c >= '0' && c <= '9') {
            child = child * 10 + (c - '0');
        } else if (child > 0) {
            children.push_back(child);
            child = 0;
        }
    }
    return children;
}

// True when /proc says that the process `pid` does not ignore SIGINT (a zombie ignores
// nothing); false where it ignores it or /proc can't tell.
static bool heeds_interrupt(long pid)
{
    std::string status(8192, '\0');
    std::string name = "/proc/" + std::to_string(pid) + "/status";
    long got = read_file_part(name, 0, status.data(), status.size());
    status.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    sigset_t ignored;
    sigemptyset(&ignored);
    return add_mask(status, "\nSigIgn:", ignored) && sigismember(&ignored, SIGINT) == 0;
}

void wait_for_left_foreground()
{
    // While nothing is waited for, a signal sent here alone is held, to go to the next
    // process waited for, as it would have gone to the pager.
    relay_ending_signals_to(0);
    while (ending_caught == 0) {
        std::optional<std::vector<long>> children = own_children();
        if (!children)
            return;
        auto heeding = std::find_if(children->begin(), children->end(), heeds_interrupt);
        if (heeding == children->end())
            return;
        relay_ending_signals_to(*heeding);
        // Ctrl-Z stops the job once that process has stopped, as with the pager itself.
        stop_after_child(*heeding);
        int status;
        pid_t ended;
        while ((ended = waitpid(static_cast<pid_t>(*heeding), &status, 0)) < 0 &&
               errno == EINTR && ending_caught == 0) {
        }
        bool gone = ended < 0 && errno != EINTR;
        stop_after_child(0);
        relay_ending_signals_to(0);
        // A child that can't be waited for (SIGCHLD ignored) is not waited for again.
        if (gone)
            return;
    }
}
