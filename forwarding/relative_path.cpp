// The path from a link's directory to its target, so a tree can move as a whole.
#include "forwarding/fwdlet.h"

#include "platform/os2/path_info.h"
#include "platform/os2/paths.h"
#include "platform/runtime/report.h"

#include <new>

std::optional<std::string> full_name_of(std::string_view name)
{
    std::string full;
    APIRET rc = DosQueryPathInfo(name, FIL_QUERYFULLNAME, full, CCHMAXPATH);
    // A failed allocation is the program's one memory failure, not a bad name.
    if (rc == ERROR_NOT_ENOUGH_MEMORY)
        throw std::bad_alloc();
    if (rc != NO_ERROR)
        return std::nullopt;
    slashify(full);
    return full;
}

std::optional<std::string> relative_path(std::string_view from, std::string_view to,
                                         int* same_dir)
{
    std::optional<std::string> from_name = full_name_of(from);
    std::optional<std::string> to_name = from_name ? full_name_of(to) : std::nullopt;
    if (!to_name) {
        report("incorrect pathname.");
        return std::nullopt;
    }
    const std::string& from_full = *from_name;
    const std::string& to_full = *to_name;

    // The common directory ends just after the last '/' of the equal leading run.
    std::size_t common = 0;
    for (std::size_t i = 0; i < from_full.size() && i < to_full.size() &&
                            from_full[i] == to_full[i];
         ++i)
        if (from_full[i] == '/')
            common = i + 1;

    // One level per run of separators below it; a doubled '/' climbs once.
    std::string result;
    for (std::size_t i = common; i < from_full.size(); ++i)
        if (from_full[i] == '/' && (i == common || from_full[i - 1] != '/'))
            result += "../";
    result.append(to_full, common);

    if (same_dir)
        *same_dir = result.find('/') == std::string::npos ? 1 : 0;
    return result;
}
