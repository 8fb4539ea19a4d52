// The files a walk of a chain passes, on Linux: the checks are start_checks.h's, which
// the start before the C library makes too.
#include "platform/runtime/walked_files.h"

#include "platform/linux/full_name.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/start_checks.h"

#include <string>
#include <vector>

int open_walked_file(std::string_view name, bool& own_name)
{
    std::string path(name);
    own_name = true;
    long fd = linux_open_unfollowed(path.c_str());
    if (fd == -40) { // ELOOP: the last component is a symbolic link
        own_name = false;
        fd = linux_open_for_reading(path.c_str());
    }
    return fd < 0 ? -1 : static_cast<int>(fd);
}

void close_walked_file(int fd)
{
    linux_close(fd);
}

bool walked_file_status(int fd, unsigned long long& device, unsigned long long& inode,
                        unsigned& mode)
{
    linux_status status;
    if (linux_status_of_handle(fd, status) != 0)
        return false;
    device = status.device;
    inode = status.inode;
    mode = status.mode;
    return true;
}

bool is_regular_mode(unsigned mode)
{
    return (mode & linux_type_mask) == linux_type_regular;
}

long read_walked_file(int fd, void* data, std::size_t size, unsigned long long offset)
{
    long got = linux_read_at(fd, data, size, offset);
    return got < 0 ? -1 : got;
}

std::optional<std::string> walked_file_name(int fd, std::string_view name)
{
    std::vector<char> out(host_full_name_room);
    long got = linux_readlink(handle_name(fd).c_str(), out.data(), out.size());
    if (got > 0 && static_cast<unsigned long>(got) < out.size())
        return std::string(out.data(), static_cast<std::size_t>(got));
    // Without /proc: the name with every symbolic link resolved, the last one too.
    std::vector<char> walk(name.size() + full_name_link_room);
    got = resolve_full_name(nullptr, name.data(), name.size(), true, out.data(), out.size(),
                            walk.data(), walk.size());
    if (got <= 0)
        return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(got));
}

bool starts_unchanged(int fd, unsigned mode)
{
    char names[attribute_names_room];
    return linux_starts_unchanged(fd, mode, names);
}

bool directory_on_device(std::string_view name, unsigned long long device)
{
    std::vector<char> scratch(name.size() + 2);
    return linux_directory_on_device(name.data(), name.size(), device, scratch.data());
}

bool start_is_watched()
{
    return linux_start_is_watched();
}
