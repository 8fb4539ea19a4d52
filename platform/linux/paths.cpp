// The C runtime's names, drives and directories on Linux, which has one drive, C:.
#include "platform/os2/paths.h"

#include "platform/linux/host_paths.h"
#include "platform/linux/os2_error.h"
#include "platform/linux/same_file.h"
#include "platform/runtime/identity.h"
#include "platform/text/walk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

// The process filesystem's magic number in statfs.
static constexpr long process_filesystem = 0x9fa0;

void slashify(std::string&)
{
}

void to_backslashes(std::string&)
{
}

std::optional<file_kind> path_kind(std::string_view name)
{
    return full_name_kind(host_name(name));
}

std::optional<file_kind> full_name_kind(std::string_view full)
{
    int fd = open(std::string(full).c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<file_kind> kind = handle_kind(fd);
    close(fd);
    return kind;
}

// The contents of the symbolic link `name`, or nothing when it is none or can't be read.
static std::optional<std::string> link_target(const std::string& name)
{
    std::vector<char> contents(4097);
    ssize_t got = readlink(name.c_str(), contents.data(), contents.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= contents.size())
        return std::nullopt;
    return std::string(contents.data(), static_cast<std::size_t>(got));
}

// True when `name` reaches its file through an entry of the process filesystem, whose names
// mean another thing, or nothing, to each process (/proc/self, a process's handles): its
// symbolic links are followed one by one, each entry's directory asked for its filesystem,
// which the kernel finds through every link on the way there.
static bool through_process_entries(std::string name)
{
    for (int step = 0; step <= walk_limit; ++step) {
        struct statfs filesystem;
        if (statfs(directory_of(name).c_str(), &filesystem) != 0 ||
            filesystem.f_type == process_filesystem)
            return true;
        struct stat status;
        if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return false;
        std::optional<std::string> target = link_target(name);
        if (!target)
            return true;
        name = (*target)[0] == '/' ? *target : directory_of(name) + "/" + *target;
    }
    return true;
}

// The open file `fd`'s own full name, as the kernel keeps it, where it still leads to that
// very file through no process's entries; else the empty text.
static std::string own_full_name(int fd)
{
    struct stat opened, named;
    std::optional<std::string> own = link_target(handle_name(fd));
    if (!own || (*own)[0] != '/' || fstat(fd, &opened) != 0 ||
        stat(own->c_str(), &named) != 0 || !same_file(opened, named) ||
        through_process_entries(*own))
        return "";
    return *own;
}

std::optional<file_kind> path_kind_for_others(std::string_view name, std::string& shared,
                                              APIRET& failure)
{
    std::string host(name);
    int fd = open(host.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        failure = os2_open_error(errno);
        return std::nullopt;
    }
    std::optional<file_kind> kind = handle_kind(fd);
    if (!kind) {
        failure = os2_error(errno);
    } else {
        failure = NO_ERROR;
        shared = through_process_entries(host) ? own_full_name(fd) : std::string(name);
    }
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
    return names_a_directory(name, host_name(name));
}

bool names_a_directory(std::string_view name, std::string_view full)
{
    std::size_t cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (!last.empty() && last != "." && last != "..")
        return false;
    if (cut == std::string_view::npos || name[cut] == '/')
        return true;
    // The '\\' before it separates, unless it belongs to an existing name (a file tail\\):
    // then the full name, which keeps the last component as named, ends in it.
    std::string_view tail = name.substr(cut);
    return full.size() < tail.size() || full.substr(full.size() - tail.size()) != tail;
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
