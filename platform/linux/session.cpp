// DosStartSession on Linux: a program detached in a session of its own.
#include "platform/os2/session.h"

#include "platform/linux/os2_error.h"
#include "platform/linux/spawn.h"
#include "platform/runtime/process_state.h"
#include "platform/runtime/programs.h"
#include "platform/text/command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// How long a start of a child session waits for its program to end: a program that fails
// at once is seen failing, one that runs on is left running.
static constexpr long child_session_wait_ms = 1000;

// What the start's report pipe carries: two ints, the kind and its value.
enum start_report : int {
    start_failed = 1, // the errno value of a failed fork or exec
    start_ended = 2,  // the wait status of a child session's program that ended soon
};

// Writes the report `kind` with `value` to `fd`. Async-signal-safe.
static void send_report(int fd, int kind, int value)
{
    int record[2] = {kind, value};
    (void)!write(fd, record, sizeof record);
}

// True when the child `pid` ends within `limit_ms`, its wait status then in `status`.
// Async-signal-safe.
static bool ends_within(pid_t pid, long limit_ms, int& status)
{
    struct timespec start, now, step = {0, 5 * 1000 * 1000};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >=
            limit_ms)
            return false;
        nanosleep(&step, nullptr);
    }
}

// The start's outcome from the first report on `fd`, read to its end: NO_ERROR, the OS/2
// error of a failed start, or the status of a program that ended at once (its exit status,
// or 128 and the signal that ended it).
static APIRET start_outcome(int fd)
{
    int first[2] = {0, 0}, record[2];
    for (ssize_t got; (got = read(fd, record, sizeof record)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        if (got == static_cast<ssize_t>(sizeof record) && first[0] == 0) {
            first[0] = record[0];
            first[1] = record[1];
        }
    }
    if (first[0] == start_failed)
        return os2_error(first[1]);
    if (first[0] == start_ended) {
        if (WIFSIGNALED(first[1]))
            return 128 + static_cast<APIRET>(WTERMSIG(first[1]));
        return static_cast<APIRET>(WEXITSTATUS(first[1]));
    }
    return NO_ERROR;
}

APIRET DosStartSession(const STARTDATA* data, unsigned long* session_id,
                       unsigned long* process_id)
try {
    if (!data || !data->PgmName)
        return ERROR_INVALID_PARAMETER;
    std::optional<std::string> program = find_program(data->PgmName, true);
    if (!program)
        return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> words = split_command_line(data->PgmInputs ? data->PgmInputs : "");
    std::vector<char*> argv;
    std::string name = data->PgmName;
    argv.push_back(name.data());
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    bool wait_briefly = data->Related == SSF_RELATED_CHILD;

    // The session's null handles are opened here, so that a start that cannot have them
    // fails with that error before anything runs. Like the report pipe, they stay clear of
    // handles 0 to 2: a caller that closed one of them must still hear of a failed start.
    int null = move_above_standard_handles(open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (null < 0)
        return os2_error(errno);
    // A file that stands in its place is no null device: the session's output would land
    // in it.
    struct stat null_status;
    if (fstat(null, &null_status) != 0 || !S_ISCHR(null_status.st_mode)) {
        close(null);
        return ERROR_FILE_NOT_FOUND;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int error = errno;
        close(null);
        return os2_error(error);
    }
    for (int& end : report)
        end = move_above_standard_handles(end);
    if (report[0] < 0 || report[1] < 0) {
        int error = errno;
        for (int end : report)
            if (end >= 0)
                close(end);
        close(null);
        return os2_error(error);
    }
    std::fflush(nullptr);
    pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        close(null);
        return os2_error(error);
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on. The middle process ends at once (or,
        // for a child session, when its program has ended or the short wait is over), so
        // the session is nobody's child to wait for.
        close(report[0]);
        setsid();
        // A caller that ignores SIGCHLD would have the session reaped unseen.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &plain, nullptr);
        pid_t session = fork();
        if (session != 0) {
            int status;
            if (session < 0)
                send_report(report[1], start_failed, errno);
            else if (wait_briefly && ends_within(session, child_session_wait_ms, status))
                send_report(report[1], start_ended, status);
            _exit(0);
        }
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing of the caller's but the environment goes along: no handle it holds open
        // (a pipe it reads, a lock) stays open in the browser. The report pipe and the
        // null handle still close at the exec.
        close_on_exec_above_standard_handles();
        for (int fd = 0; fd <= 2; ++fd)
            if (dup2(null, fd) < 0) {
                send_report(report[1], start_failed, errno);
                _exit(127);
            }
        execve(program->c_str(), argv.data(), environ);
        send_report(report[1], start_failed, errno);
        _exit(127);
    }
    close(report[1]);
    close(null);
    int status;
    wait_for_child(middle, status);
    APIRET rc = start_outcome(report[0]);
    close(report[0]);
    if (rc != NO_ERROR)
        return rc;
    if (session_id)
        *session_id = 1;
    if (process_id)
        *process_id = 0;
    return NO_ERROR;
} catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
}
