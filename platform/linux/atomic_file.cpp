#include "platform/linux/atomic_file.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// One file is replaced at a time; between open_beside and commit or discard: the handler
// of SIGXFSZ before open_beside, and the signal mask before the ending signals
// were held.
static struct sigaction saved_xfsz;
static sigset_t saved_mask;
static bool signals_held = false;

// Opens the directory `dir`, a full name with its links already resolved, refusing any
// symbolic link in it: one that appears there now was swapped in after the name was
// resolved, and would move the file elsewhere.
static int open_directory(const std::string& dir)
{
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return fd;
    // Before Linux 5.6, or where a filter refuses openat2: the same walk by hand, one
    // component at a time from the one before, each opened without following a link.
    fd = open(dir.compare(0, 1, "/") == 0 ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t at = 0; fd >= 0 && at < dir.size();) {
        std::size_t end = dir.find('/', at);
        if (end == std::string::npos)
            end = dir.size();
        std::string component = dir.substr(at, end - at);
        at = end + 1;
        if (component.empty())
            continue;
        int next = openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        // With O_PATH a link opens as itself and then is no directory: a link, as openat2
        // would say.
        struct stat status;
        if (next < 0 && error == ENOTDIR &&
            fstatat(fd, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            error = ELOOP;
        close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

// While a temporary has a name, a signal that ends the program would leave it behind: those
// still at their default wait until the file is in place or dropped. One the program
// catches is not held: it ends a long copy at once (the copy and the writes stop on it),
// the temporary is removed, and the program then ends by it.
static void hold_ending_signals()
{
    if (signals_held)
        return;
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            sigaddset(&held, sig);
    }
    sigprocmask(SIG_BLOCK, &held, &saved_mask);
    signals_held = true;
}

static void restore_signals()
{
    sigaction(SIGXFSZ, &saved_xfsz, nullptr);
    if (signals_held)
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    signals_held = false;
}

// Ends the replacement that failed with `error`: nothing of it stays, the directory handle
// `dir_fd` is closed, errno is `error`.
static int give_up(int& dir_fd, int error)
{
    if (dir_fd >= 0)
        close(dir_fd);
    dir_fd = -1;
    restore_signals();
    errno = error;
    return -1;
}

int open_beside(std::string_view target, unsigned mode, int& dir_fd, std::string& temp_name)
{
    // A size limit shows as a failed write, not a kill.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_xfsz);

    temp_name.clear();
    std::string target_base = last_component(target);
    dir_fd = open_directory(directory_of(target));
    if (dir_fd < 0)
        return give_up(dir_fd, errno);

    // An ending signal that came before the copy has begun ends it before it begins.
    if (ending_signal_caught() != 0)
        return give_up(dir_fd, EINTR);

    // Only a file, or a symbolic link to one or to nothing, is replaced; a device, a FIFO,
    // a socket or a directory under that name, or behind a link of that name (/dev/stdout
    // and its like), stays as it is.
    struct stat existing;
    bool exists = fstatat(dir_fd, target_base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(existing.st_mode))
        exists = fstatat(dir_fd, target_base.c_str(), &existing, 0) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return give_up(dir_fd, S_ISDIR(existing.st_mode) ? EISDIR : EACCES);

    // An unnamed file vanishes by itself if the process dies before the commit; giving it
    // a name later goes through /proc.
    if (access("/proc/self/fd", F_OK) == 0) {
        int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return give_up(dir_fd, errno);
    }
    // No unnamed files there: take a fresh name beside the target.
    hold_ending_signals();
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                         static_cast<unsigned long>(std::time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%06lx", (seed + attempt * 7919UL) & 0xffffff);
        int fd = openat(dir_fd, suffix, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp_name = suffix; // short, whatever the length of the target's name
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return give_up(dir_fd, errno);
}

int commit_beside(int fd, int& dir_fd, std::string_view target, const std::string& temp_name)
{
    std::string target_base = last_component(target);
    std::string name = temp_name;
    int result = fsync(fd);
    if (result == 0 && name.empty()) {
        // Give the unnamed file a temporary name, then rename that over the target: a
        // link cannot replace an existing name.
        hold_ending_signals();
        std::string self = handle_name(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            result = linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW);
            if (result == 0 || errno != EEXIST)
                break;
        }
        if (result != 0)
            name.clear();
    }
    if (close(fd) != 0 && result == 0)
        result = -1;
    if (result == 0)
        result = renameat(dir_fd, name.c_str(), dir_fd, target_base.c_str());
    int error = errno;
    if (result != 0 && !name.empty())
        unlinkat(dir_fd, name.c_str(), 0);
    if (result != 0)
        return give_up(dir_fd, error);
    close(dir_fd);
    dir_fd = -1;
    restore_signals();
    return 0;
}

void discard_beside(int fd, int& dir_fd, const std::string& temp_name)
{
    int error = errno;
    close(fd);
    if (!temp_name.empty())
        unlinkat(dir_fd, temp_name.c_str(), 0);
    give_up(dir_fd, error);
}
