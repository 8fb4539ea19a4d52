// Replacing a file whole, on Linux.
#include "platform/runtime/replace.h"

#include "platform/linux/atomic_file.h"
#include "platform/runtime/io.h"
#include "platform/runtime/io_buffer.h"

#include <algorithm>
#include <cerrno>
#include <linux/fs.h>
#include <linux/magic.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

int replace_file(std::string_view name, const unsigned char* data, std::size_t size)
{
    return replace_file_like(name, data, size, -1, 0, 0);
}

// Writes all `size` bytes of `data` at `offset` of `fd`; false when a write fails.
static bool write_all_at(int fd, const unsigned char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t put = pwrite(fd, data, size, offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += put;
    }
    return true;
}

// Makes the new file `fd` a clone of `like` and writes over it the pages of `data` that
// hold the changed bytes; false, with nothing to show for it but a file to rewrite, when
// any step fails.
static bool clone_with_changes(int fd, const unsigned char* data, std::size_t size, int like,
                               std::size_t changed_at, std::size_t changed_size)
{
    struct stat original;
    if (like < 0 || fstat(like, &original) != 0 || !S_ISREG(original.st_mode) ||
        static_cast<unsigned long long>(original.st_size) != size || changed_at > size ||
        changed_size > size - changed_at)
        return false;
    if (ioctl(fd, FICLONE, like) != 0)
        return false;
    // xfs gives a write into shared extents room for its copy-on-write hint, 128 KiB by
    // default: one block is what the changed page needs.
    struct statfs where;
    if (fstatfs(fd, &where) == 0 && where.f_type == XFS_SUPER_MAGIC) {
        struct fsxattr attributes;
        if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0) {
            attributes.fsx_xflags |= FS_XFLAG_COWEXTSIZE;
            attributes.fsx_cowextsize = static_cast<unsigned>(where.f_bsize);
            ioctl(fd, FS_IOC_FSSETXATTR, &attributes);
        }
    }
    // Whole pages, so that no block is read to be rewritten.
    std::size_t page = page_size();
    std::size_t from = changed_at / page * page;
    std::size_t to = changed_at + changed_size;
    if (to % page != 0)
        to = std::min(size, to + (page - to % page));
    return write_all_at(fd, data + from, to - from, static_cast<off_t>(from));
}

int replace_file_like(std::string_view name, const unsigned char* data, std::size_t size,
                      int like, std::size_t changed_at, std::size_t changed_size)
{
    std::string target(name);
    std::string temp_name;
    int dir_fd = -1;
    int fd = open_beside(target, 0777, dir_fd, temp_name);
    if (fd < 0)
        return -1;
    if (!clone_with_changes(fd, data, size, like, changed_at, changed_size) &&
        (ftruncate(fd, 0) != 0 || !write_all(fd, data, size))) {
        discard_beside(fd, dir_fd, temp_name, target);
        return -1;
    }
    return commit_beside(fd, dir_fd, target, temp_name);
}
