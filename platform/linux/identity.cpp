// Which file a handle or a name is, on Linux.
#include "platform/runtime/identity.h"

#include "platform/linux/host_paths.h"
#include "platform/linux/same_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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
           same_file(first, second);
}

bool same_open_file(int a, int b)
{
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && same_file(first, second);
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

// 1 when the directory open as `dir_fd` lists entries spelt exactly `a` and `b`, 0 when it
// lacks one of them, -1 when it can't be read.
static int lists_both(int dir_fd, const std::string& a, const std::string& b)
{
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    bool seen_a = false, seen_b = false;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        seen_a = seen_a || a == entry->d_name;
        seen_b = seen_b || b == entry->d_name;
        if (seen_a && seen_b)
            break;
    }
    int result = seen_a && seen_b ? 1 : errno != 0 ? -1 : 0;
    closedir(listing);
    return result;
}

bool may_be_one_entry(std::string_view a, std::string_view b)
{
    std::string base_a = last_component(a), base_b = last_component(b);
    // Opened only to be searched: listing it may be refused where looking up names is not.
    int dir_fd = open(directory_of(a).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        // No directory holds `a` (none there, or a link the mount or a loop keeps the kernel
        // from following): it has no entry.
        return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
    struct stat dir_a, dir_b, file_a, file_b;
    bool one_directory = fstat(dir_fd, &dir_a) == 0 &&
                         stat(directory_of(b).c_str(), &dir_b) == 0 &&
                         same_file(dir_a, dir_b);
    int result = 0;
    if (!one_directory)
        result = 0;
    else if (base_a == base_b)
        result = 1;
    else if (fstatat(dir_fd, base_a.c_str(), &file_a, AT_SYMLINK_NOFOLLOW) != 0 ||
             fstatat(dir_fd, base_b.c_str(), &file_b, AT_SYMLINK_NOFOLLOW) != 0 ||
             !same_file(file_a, file_b))
        result = 0; // one name has no entry, or they lead to two files
    else if (file_a.st_nlink == 1 && file_a.st_ino != 0 && file_a.st_ino != dir_a.st_ino)
        result = 1; // one link: both spellings reach it
    else
        // Several links, or numbers that tell nothing (0, or one for every file): two entries
        // only when both spellings are listed as they are.
        result = lists_both(dir_fd, base_a, base_b) != 1;
    close(dir_fd);
    return result != 0;
}
