#include "platform/linux/atomic_file.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/replace.h"
#include "platform/runtime/signals.h"
#include "platform/runtime/stream_copy.h"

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
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL))
        return fd;
    // Before Linux 5.6, or where a filter refuses openat2 (EINVAL too, as for a flag it
    // does not know): the same walk by hand, one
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

// The full name of the temporary that the last failed replacement could not remove.
static std::string left_behind;

std::string_view file_left_behind()
{
    return left_behind;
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

// Removes the temporary `name` beside `target` after a failure; one that stays (a
// sandbox that forbids removal) is kept for the caller's message. errno is kept.
static void remove_temporary(int dir_fd, const std::string& name, std::string_view target)
{
    int error = errno;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        std::string directory = directory_of(target);
        left_behind = directory == "/" ? "/" + name : directory + "/" + name;
    }
    errno = error;
}

// Refuses what an existing `base` in `dir_fd` is not replaced as: only a file, or a
// symbolic link to one or to nothing, is; a device, a FIFO, a socket or a directory under
// that name, or behind a link of that name (/dev/stdout and its like), stays as it is.
// 0, or -1 with errno (EISDIR, EACCES); `exists` says whether the name is there.
static int refuse_existing(int dir_fd, const std::string& base, bool& exists)
{
    struct stat existing;
    exists = fstatat(dir_fd, base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    bool kind_known = exists;
    if (exists && S_ISLNK(existing.st_mode))
        kind_known = fstatat(dir_fd, base.c_str(), &existing, 0) == 0;
    if (kind_known && !S_ISREG(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EACCES;
        return -1;
    }
    return 0;
}

// Opens a new file under a fresh temporary name in `dir_fd`, with permission bits `mode`,
// into `name`: a handle, or -1 with errno.
static int open_named_temporary(int dir_fd, unsigned mode, std::string& name)
{
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                         static_cast<unsigned long>(std::time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%06lx", (seed + attempt * 7919UL) & 0xffffff);
        int fd = openat(dir_fd, suffix, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = suffix; // short, whatever the length of the target's name
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

int open_beside(std::string_view target, unsigned mode, int& dir_fd, std::string& temp_name)
{
    // A size limit shows as a failed write, not a kill.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_xfsz);

    temp_name.clear();
    left_behind.clear();
    dir_fd = open_directory(directory_of(target));
    if (dir_fd < 0)
        return give_up(dir_fd, errno);

    // An ending signal that came before the copy has begun ends it before it begins.
    if (ending_signal_caught() != 0)
        return give_up(dir_fd, EINTR);

    bool exists = false;
    if (refuse_existing(dir_fd, last_component(target), exists) != 0)
        return give_up(dir_fd, errno);

    // An unnamed file vanishes by itself if the process dies before the commit. Readable,
    // so that where no link can be made to it, it can still be copied to a named one.
    int fd = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0)
        return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return give_up(dir_fd, errno);
    // No unnamed files there: take a fresh name beside the target.
    hold_ending_signals();
    fd = open_named_temporary(dir_fd, mode, temp_name);
    return fd >= 0 ? fd : give_up(dir_fd, errno);
}

// Gives the unnamed file `fd` the name `name` in `dir_fd`: by its handle, or where that is
// refused (it takes a privilege before Linux 6.10), by its /proc name. 0, or -1 with errno
// (EEXIST where the name is there).
static int link_unnamed(int fd, int dir_fd, const char* name)
{
    if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
        return -1;
    return linkat(AT_FDCWD, handle_name(fd).c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
}

// How the unnamed file stands after place_unnamed.
enum { placed = 0, place_failed = -1, placed_as_temporary = 1, no_link = 2 };

// Puts the unnamed file `fd` in place of `base` in `dir_fd`: a new name by a link, which
// is atomic and leaves nothing to remove; where the name exists, or has been made
// meanwhile (its refusals checked again), a link to a temporary name, `name`, to be
// renamed over it. no_link where no link can be made to it.
static int place_unnamed(int fd, int dir_fd, const std::string& base, std::string& name)
{
    bool exists = false;
    if (refuse_existing(dir_fd, base, exists) != 0)
        return place_failed;
    if (!exists) {
        if (link_unnamed(fd, dir_fd, base.c_str()) == 0)
            return placed;
        if (errno != EEXIST)
            return no_link;
        if (refuse_existing(dir_fd, base, exists) != 0)
            return place_failed;
    }
    hold_ending_signals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (link_unnamed(fd, dir_fd, name.c_str()) == 0)
            return placed_as_temporary;
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    name.clear();
    errno = error;
    return error == EEXIST ? place_failed : no_link;
}

// Where no link can be made to the unnamed file `fd`: its contents, permission bits and
// times go to a named temporary beside it, `name`, which takes its place as `fd`. 0, or
// -1 with errno.
static int rewrite_named(int& fd, int dir_fd, std::string& name)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    hold_ending_signals();
    int named = open_named_temporary(dir_fd, status.st_mode & 07777, name);
    if (named < 0)
        return -1;
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    bool done = copy_file_data(fd, named) == status.st_size &&
                fchmod(named, status.st_mode & 07777) == 0 && futimens(named, times) == 0 &&
                fsync(named) == 0;
    int error = done ? 0 : errno != 0 ? errno : EIO;
    close(fd);
    fd = named;
    errno = error;
    return done ? 0 : -1;
}

int commit_beside(int fd, int& dir_fd, std::string_view target, const std::string& temp_name)
{
    std::string base = last_component(target);
    std::string name = temp_name;
    int state = fsync(fd) == 0 ? placed_as_temporary : place_failed;
    if (state == placed_as_temporary && name.empty()) {
        state = place_unnamed(fd, dir_fd, base, name);
        if (state == no_link)
            state = rewrite_named(fd, dir_fd, name) == 0 ? placed_as_temporary : place_failed;
    }
    int error = errno;
    // Once the file has its name, its data is durable: a failing close changes nothing.
    if (close(fd) != 0 && state == placed_as_temporary) {
        state = place_failed;
        error = errno;
    }
    if (state == placed_as_temporary &&
        renameat(dir_fd, name.c_str(), dir_fd, base.c_str()) != 0) {
        state = place_failed;
        error = errno;
    }
    if (state == place_failed) {
        if (!name.empty())
            remove_temporary(dir_fd, name, target);
        return give_up(dir_fd, error);
    }
    close(dir_fd);
    dir_fd = -1;
    restore_signals();
    return 0;
}

void discard_beside(int fd, int& dir_fd, const std::string& temp_name, std::string_view target)
{
    int error = errno;
    close(fd);
    if (!temp_name.empty())
        remove_temporary(dir_fd, temp_name, target);
    give_up(dir_fd, error);
}
