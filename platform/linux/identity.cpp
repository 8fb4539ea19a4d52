// Which file a handle or a name is, on Linux.
#include "platform/runtime/identity.h"

#include "platform/linux/host_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static file_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return file_kind::regular;
    if (S_ISDIR(mode))
        return file_kind::directory;
    if (S_ISCHR(mode))
        return file_kind::character_device;
    return file_kind::other;
}

std::optional<file_kind> handle_kind(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return std::nullopt;
    return kind_of(status.st_mode);
}

bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

bool same_file(std::string_view a, std::string_view b, bool follow_last)
{
    int flags = follow_last ? 0 : AT_SYMLINK_NOFOLLOW;
    struct stat first, second;
    return fstatat(AT_FDCWD, host_name(a).c_str(), &first, flags) == 0 &&
           fstatat(AT_FDCWD, host_name(b).c_str(), &second, flags) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool same_open_file(int a, int b)
{
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool reads_its_own_output(int in_fd, int out_fd)
{
    struct stat in;
    if (out_fd < 0 || !same_open_file(in_fd, out_fd) || fstat(in_fd, &in) != 0 ||
        !S_ISREG(in.st_mode))
        return false;
    off_t at = lseek(in_fd, 0, SEEK_CUR);
    return at < 0 || at < in.st_size;
}
