#include "platform/atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// The handler of SIGXFSZ before open_beside, put back by commit or discard.
static struct sigaction saved_xfsz;

static std::string directory_of(std::string_view target)
{
    std::size_t cut = target.rfind('/');
    if (cut == std::string_view::npos)
        return ".";
    if (cut == 0)
        return "/";
    return std::string(target.substr(0, cut));
}

static void restore_size_signal()
{
    sigaction(SIGXFSZ, &saved_xfsz, nullptr);
}

int open_beside(std::string_view target, unsigned mode, std::string& temp_name)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_xfsz);

    std::string dir = directory_of(target);
    temp_name.clear();
    // An unnamed file vanishes by itself if the process dies before the commit.
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0)
        return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        int error = errno;
        restore_size_signal();
        errno = error;
        return -1;
    }
    // The filesystem has no unnamed files: take a fresh name beside the target.
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761UL ^
                         static_cast<unsigned long>(std::time(nullptr));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%06lx", (seed + attempt * 7919UL) & 0xffffff);
        temp_name = dir + "/" + suffix; // short, whatever the length of the target's name
        fd = open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    temp_name.clear();
    restore_size_signal();
    errno = error;
    return -1;
}

int commit_beside(int fd, std::string_view target, const std::string& temp_name)
{
    std::string target_text(target);
    std::string name = temp_name;
    int result = fsync(fd);
    if (result == 0 && name.empty()) {
        // Give the unnamed file a temporary name, then rename that over the target: a
        // link cannot replace an existing name.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        std::string base = directory_of(target) + "/.tmp";
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = base + std::to_string(getpid()) + "-" + std::to_string(attempt);
            result = linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (result == 0 || errno != EEXIST)
                break;
        }
        if (result != 0)
            name.clear();
    }
    if (close(fd) != 0 && result == 0)
        result = -1;
    if (result == 0)
        result = rename(name.c_str(), target_text.c_str());
    int error = errno;
    if (result != 0 && !name.empty())
        unlink(name.c_str());
    restore_size_signal();
    errno = error;
    return result;
}

void discard_beside(int fd, const std::string& temp_name)
{
    int error = errno;
    close(fd);
    if (!temp_name.empty())
        unlink(temp_name.c_str());
    restore_size_signal();
    errno = error;
}
