// The C runtime's names, drives and directories on Linux, which has one drive, C:.
#include "platform/os2/paths.h"

#include "platform/linux/host_paths.h"
#include "platform/runtime/identity.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void slashify(std::string&)
{
}

void to_backslashes(std::string&)
{
}

std::optional<file_kind> path_kind(std::string_view name)
{
    int fd = open(host_name(name).c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<file_kind> kind = handle_kind(fd);
    close(fd);
    return kind;
}

char current_drive_letter()
{
    return 'C';
}

int change_drive(std::string_view drive_text)
{
    if (drive_text.size() >= 2 && (drive_text[0] == 'C' || drive_text[0] == 'c') &&
        drive_text[1] == ':')
        return 0;
    errno = ENODEV;
    return -1;
}

std::optional<std::string> current_directory()
{
    return working_directory();
}

bool names_a_directory(std::string_view name)
{
    std::size_t cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (!last.empty() && last != "." && last != "..")
        return false;
    if (cut == std::string_view::npos || name[cut] == '/')
        return true;
    // The '\\' before it separates, unless it belongs to an existing name (a file tail\\).
    std::string host = host_name(name);
    std::string_view tail = name.substr(cut);
    return host.size() < tail.size() || host.compare(host.size() - tail.size(), tail.size(), tail) != 0;
}

int change_directory(std::string_view name)
{
    return chdir(host_name(name).c_str());
}

std::optional<std::string> real_name(std::string_view name)
{
    std::string result;
    if (host_full_name(name, true, ~0UL, result) != NO_ERROR)
        return std::nullopt;
    return result;
}
