// Replacing a file whole, on Linux.
#include "platform/runtime/replace.h"

#include "platform/linux/atomic_file.h"
#include "platform/runtime/io.h"

#include <string>

int replace_file(std::string_view name, const unsigned char* data, std::size_t size)
{
    std::string target(name);
    std::string temp_name;
    int fd = open_beside(target, 0777, temp_name);
    if (fd < 0)
        return -1;
    if (!write_all(fd, data, size)) {
        discard_beside(fd, temp_name);
        return -1;
    }
    return commit_beside(fd, target, temp_name);
}
