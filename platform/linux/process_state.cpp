// The process's handles and children on Linux.
#include "platform/runtime/process_state.h"

#include "platform/linux/null_device.h"
#include "platform/runtime/io.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Bit n set when standard handle n was closed at the start.
static unsigned closed_at_start = 0;

void take_standard_handles()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed_at_start |= 1U << fd;
        // The lowest free number is this one: the handles below it are taken.
        int null = open_null_handle(fd == 0 ? O_WRONLY : O_RDONLY);
        // Without the null device, a handle that can be neither read nor written.
        if (null < 0)
            null = open("/", O_PATH);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool standard_handle_was_closed(int fd)
{
    return fd >= 0 && fd <= 2 && (closed_at_start & (1U << fd)) != 0;
}

int move_above_standard_handles(int fd)
{
    if (fd > 2 || fd < 0)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// Marks the open handles above 2 that /proc/self/fd lists; -1 where /proc can't tell.
static int mark_listed_handles()
{
    int dir = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/fd",
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0)
        return -1;
    alignas(8) char entries[4096];
    for (;;) {
        long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got < 0) {
            int error = errno;
            close(dir);
            errno = error;
            return -1;
        }
        if (got == 0)
            break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            unsigned short length;
            __builtin_memcpy(&length, entries + at + 16, sizeof length);
            const char* name = entries + at + 19;
            int fd = 0;
            bool number = *name != '\0';
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9')
                    number = false;
                else
                    fd = fd * 10 + (*c - '0');
            }
            if (number && fd > 2 && fd != dir)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            at += length;
        }
    }
    close(dir);
    return 0;
}

int close_on_exec_above_standard_handles()
{
    // Before Linux 5.9 there is no close_range, before 5.11 no CLOEXEC flag for it, and a
    // container's filter may refuse it: whatever the reason, the handles are marked anyway.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return 0;
    if (mark_listed_handles() == 0)
        return 0;
    // Without /proc, every number the limit allows.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    rlim_t last = limit.rlim_cur == RLIM_INFINITY ? (1U << 20) : limit.rlim_cur;
    for (rlim_t fd = 3; fd < last; ++fd)
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return 0;
}

// The field `index` of the kernel's record of the process `pid` (0: this process), counted
// from the state after the command name as 0: the parent is 1, the terminal 4; nothing
// where the record can't be read.
static std::optional<long long> process_record_field(long pid, int index)
{
    std::string name = pid == 0 ? "/proc/self/stat" : "/proc/" + std::to_string(pid) + "/stat";
    // The record is one short line; the command name in it is at most 64 bytes.
    char record[1024];
    long size = read_file_part(name, 0, record, sizeof record);
    if (size <= 0)
        return std::nullopt;
    // The command name may hold ')' and blanks: the fields start after the last ')'.
    std::string_view text(record, static_cast<std::size_t>(size));
    std::size_t end = text.rfind(')');
    if (end == std::string_view::npos || text.size() - end < 3)
        return std::nullopt;
    // " STATE PPID PGRP SESSION TTY_NR ...": a blank before each field.
    text.remove_prefix(end + 1);
    for (int field = 0; field < index; ++field) {
        std::size_t next = text.find(' ', 1);
        if (next == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(next);
    }
    text = text.substr(1, text.find_first_of(" \n", 1) - 1);
    bool negative = !text.empty() && text[0] == '-';
    text.remove_prefix(negative ? 1 : 0);
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::optional<bool> has_controlling_terminal()
{
    std::optional<long long> terminal = process_record_field(0, 4);
    if (!terminal)
        return std::nullopt;
    return *terminal != 0;
}

std::optional<long> parent_process(long pid)
{
    std::optional<long long> parent = process_record_field(pid, 1);
    if (!parent)
        return std::nullopt;
    return static_cast<long>(*parent);
}

// The child whose stops this process follows, or 0.
static volatile std::sig_atomic_t followed_child = 0;
// The caller's dispositions of SIGCHLD and SIGTSTP while a child is followed.
static struct sigaction callers_child_signal, callers_stop_key;
// True while the two handlers below are in place.
static bool following = false;

// The stop key while a child is followed: the child stops first, this process then.
static void on_stop_key(int)
{
}

// A child changed state: when the followed one has stopped, this process stops by the same
// signal (or SIGSTOP where that one would not stop it), and continues the child once it is
// continued itself. Async-signal-safe calls only.
static void on_child_signal(int)
{
    int saved = errno;
    pid_t pid = static_cast<pid_t>(followed_child);
    siginfo_t info;
    info.si_pid = 0;
    if (pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 &&
        info.si_pid == pid) {
        int sig = info.si_status;
        struct sigaction plain {}, old;
        plain.sa_handler = SIG_DFL;
        if (sig != SIGSTOP && sigaction(sig, &plain, &old) == 0) {
            if (old.sa_handler == SIG_IGN)
                raise(SIGSTOP);
            else
                raise(sig);
            sigaction(sig, &old, nullptr);
        } else {
            raise(SIGSTOP);
        }
        kill(pid, SIGCONT);
    }
    errno = saved;
}

void stop_after_child(long pid)
{
    if (pid < 0) {
        followed_child = 0;
        if (following) {
            sigaction(SIGCHLD, &callers_child_signal, nullptr);
            sigaction(SIGTSTP, &callers_stop_key, nullptr);
            following = false;
        }
        return;
    }
    if (!following) {
        // Restarting: a read, write or wait that the child's signal cuts short goes on.
        struct sigaction handler {};
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        handler.sa_handler = on_child_signal;
        sigaction(SIGCHLD, &handler, &callers_child_signal);
        sigaction(SIGTSTP, nullptr, &callers_stop_key);
        if (callers_stop_key.sa_handler != SIG_IGN) {
            handler.sa_handler = on_stop_key;
            sigaction(SIGTSTP, &handler, nullptr);
        }
        following = true;
    }
    followed_child = static_cast<std::sig_atomic_t>(pid);
    if (pid == 0)
        return;
    // A stop before the handler knew the child is passed on now.
    sigset_t child_only, old;
    sigemptyset(&child_only);
    sigaddset(&child_only, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_only, &old);
    on_child_signal(SIGCHLD);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool child_has_ended(long pid)
{
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid != 0;
}

int wait_for_child(long pid, int& status)
{
    for (;;) {
        if (waitpid(static_cast<pid_t>(pid), &status, 0) >= 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Milliseconds from `start` to now on the monotonic clock.
static long elapsed_ms(const struct timespec& start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

bool wait_for_child_within(long pid, long limit_ms, int& status)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // A process handle is readable once the child has ended (Linux 5.3 on); without one, or
    // where a filter refuses it, the child is looked at every few milliseconds.
    int handle = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    for (;;) {
        pid_t got = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (got == static_cast<pid_t>(pid) || (got < 0 && errno != EINTR)) {
            if (handle >= 0)
                close(handle);
            return got == static_cast<pid_t>(pid);
        }
        long left = limit_ms - elapsed_ms(start);
        if (left <= 0)
            break;
        if (handle >= 0) {
            struct pollfd ended = {handle, POLLIN, 0};
            poll(&ended, 1, static_cast<int>(left));
        } else {
            struct timespec step = {0, (left < 5 ? left : 5) * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
    }
    if (handle >= 0)
        close(handle);
    return false;
}

int exit_status_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ending_signal_of(int status)
{
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}
