// Full names and the current directory on Linux, for the host layer's own services.
#include "platform/linux/host_paths.h"

#include "platform/linux/full_name.h"
#include "platform/linux/os2_error.h"

#include <cerrno>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

APIRET host_full_name(std::string_view name, bool follow_last, unsigned long limit,
                      std::string& result)
try {
    if (name.empty())
        return ERROR_INVALID_NAME;
    // A leading '\' may belong to a name in the current directory; without one it starts
    // from the root.
    std::optional<std::string> cwd;
    if (name[0] != '/') {
        cwd = working_directory();
        if (!cwd && name[0] != '\\')
            return ERROR_PATH_NOT_FOUND;
    }
    // The walk fills its work area from its end and touches only what the name and its
    // links take: left uncleared, the rest costs no memory (cleared, some 40 pages a call).
    std::size_t work_room = name.size() + full_name_link_room;
    std::unique_ptr<char[]> work = std::make_unique_for_overwrite<char[]>(work_room);
    // Room grows as needed up to `limit`, so that a caller that holds a name to no length
    // pays only for the names it has.
    for (unsigned long room = std::min<unsigned long>(limit, 4096);; room = std::min(limit, room * 2)) {
        std::vector<char> out(room);
        long got = resolve_full_name(cwd ? cwd->c_str() : nullptr, name.data(), name.size(),
                                     follow_last, out.data(), out.size(), work.get(),
                                     work_room);
        if (got >= 0) {
            result.assign(out.data(), static_cast<std::size_t>(got));
            return NO_ERROR;
        }
        // A result that does not fit is tried again in more room, up to the limit.
        if (got != full_name_too_long || room >= limit || room >= (1UL << 24))
            return os2_full_name_error(got);
    }
} catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

std::optional<std::string> working_directory()
{
    std::vector<char> name(4096);
    while (getcwd(name.data(), name.size()) == nullptr) {
        if (errno != ERANGE)
            return std::nullopt;
        name.resize(name.size() * 2);
    }
    return std::string(name.data());
}

std::string host_name(std::string_view name)
{
    std::string result;
    if (name.find('\\') == std::string_view::npos ||
        host_full_name(name, false, ~0UL, result) != NO_ERROR)
        result.assign(name);
    return result;
}

std::string handle_name(int fd)
{
    char name[32];
    linux_fd_name(fd, name);
    return name;
}

std::string directory_of(std::string_view name)
{
    std::size_t cut = name.rfind('/');
    if (cut == std::string_view::npos)
        return ".";
    return cut == 0 ? "/" : std::string(name.substr(0, cut));
}

std::string last_component(std::string_view name)
{
    std::size_t cut = name.rfind('/');
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}
