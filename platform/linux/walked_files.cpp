// The files a walk of a chain passes, on Linux: opened as the walk (chain_loop.cpp) opens
// a step's file, and the checks of start_checks.h, which the start before the C library
// makes too.
#include "platform/runtime/walked_files.h"

#include "platform/linux/full_name.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/start_checks.h"

#include <string>
#include <vector>

extern char** environ;

int open_walked_file(std::string_view name, bool& own_name)
{
    // A handle that only stands for the file first: no FIFO's writer is let in, no
    // driver's open runs. Only a regular file is opened for reading, through that handle.
    std::string path(name);
    own_name = true;
    linux_status status;
    long handle = linux_open_path_at(linux_here, path.c_str(), false);
    if (handle >= 0 && linux_status_of_handle(handle, status) == 0 &&
        (status.mode & linux_type_mask) == linux_type_link) {
        own_name = false;
        linux_close(handle);
        handle = linux_open_path_at(linux_here, path.c_str(), true);
    }
    if (handle < 0)
        return -1;
    long fd = -1;
    if (linux_status_of_handle(handle, status) == 0 &&
        (status.mode & linux_type_mask) == linux_type_regular) {
        char through[32];
        linux_fd_name(handle, through);
        fd = linux_open_for_reading(through);
        if (fd == -2) { // no /proc: the name again, taken only where it is still that file;
            // the instant between the two opens is the one a FIFO put there would be opened in
            fd = linux_open_at(linux_here, path.c_str(), !own_name);
            linux_status again;
            if (fd >= 0 && (linux_status_of_handle(fd, again) != 0 ||
                            again.device != status.device || again.inode != status.inode)) {
                linux_close(fd);
                fd = -1;
            }
        }
    }
    linux_close(handle);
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

bool directory_on_device(std::string_view name, unsigned long long device)
{
    std::vector<char> scratch(name.size() + 2);
    return linux_directory_on_device(name.data(), name.size(), device, scratch.data());
}

char* const* walked_environment()
{
    return environ;
}
