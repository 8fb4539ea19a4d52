// The C runtime's names, drives and directories on Linux, which has one drive, C:.
#include "platform/paths.h"

#include "platform/full_name.h"
#include "platform/paths_host.h"
#include "platform/runtime.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <new>
#include <vector>

void slashify(std::string&)
{
}

void to_backslashes(std::string&)
{
}

std::optional<file_kind> path_kind(std::string_view name)
{
    std::string text(name);
    backslashes_to_slashes(text);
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
    backslashes_to_slashes(text);
    return chdir(text.c_str());
}

long host_full_name(std::string_view name, bool follow_last, unsigned long limit,
                    std::string& result)
{
    if (name.empty())
        return full_name_empty;
    std::optional<std::string> cwd;
    if (name[0] != '/' && name[0] != '\\') {
        cwd = current_directory();
        if (!cwd)
            return full_name_no_directory;
    }
    // Room grows as needed up to `limit`, so that a caller that holds a name to no length
    // pays only for the names it has.
    std::vector<char> work(name.size() + full_name_link_room);
    for (unsigned long room = std::min<unsigned long>(limit, 4096);; room = std::min(limit, room * 2)) {
        std::vector<char> out(room);
        long got = resolve_full_name(cwd ? cwd->c_str() : nullptr, name.data(), name.size(),
                                     follow_last, out.data(), out.size(), work.data(),
                                     work.size());
        if (got >= 0) {
            result.assign(out.data(), static_cast<std::size_t>(got));
            return 0;
        }
        if (got != full_name_too_long || room >= limit || room >= (1UL << 24))
            return got;
    }
}

std::optional<std::string> link_contents(std::string_view full)
{
    std::string name(full);
    std::vector<char> contents(4097);
    ssize_t got = readlink(name.c_str(), contents.data(), contents.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= contents.size())
        return std::nullopt;
    return std::string(contents.data(), static_cast<std::size_t>(got));
}

std::optional<std::string> real_name(std::string_view name)
{
    std::string result;
    try {
        if (host_full_name(name, true, ~0UL, result) != 0)
            return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return result;
}
