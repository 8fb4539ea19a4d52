// The files a walk of a chain passes, on Linux: opened as the walk (chain_loop.cpp) opens
// a step's file, and the checks of start_checks.h, which the start before the C library
// makes too.
#include "platform/runtime/walked_files.h"

#include "platform/linux/full_name.h"
#include "platform/linux/host_paths.h"
#include "platform/linux/start_checks.h"
#include "platform/runtime/io.h"

#include <string>
#include <vector>

extern char** environ;

int open_walked_file(std::string_view name, bool& own_name)
{
    return open_regular_file(name, &own_name);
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
