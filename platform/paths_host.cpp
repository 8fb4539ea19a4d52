// The C runtime's names, drives and directories on Linux, which has one drive, C:.
#include "platform/paths.h"
#include "platform/runtime.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

std::optional<file_kind> path_kind(std::string_view name)
{
    std::string text(name);
    slashify(text);
    int fd = open(text.c_str(), O_PATH | O_CLOEXEC);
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
    std::vector<char> name(4096);
    while (getcwd(name.data(), name.size()) == nullptr) {
        if (errno != ERANGE)
            return std::nullopt;
        name.resize(name.size() * 2);
    }
    return std::string(name.data());
}

std::optional<std::string> name_from_current_directory(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    if (name[0] == '/' || name[0] == '\\')
        return std::string(name);
    std::optional<std::string> cwd = current_directory();
    if (!cwd)
        return std::nullopt;
    return *cwd + (cwd->back() == '/' ? "" : "/") + std::string(name);
}

int change_directory(std::string_view name)
{
    std::string text(name);
    slashify(text);
    return chdir(text.c_str());
}
