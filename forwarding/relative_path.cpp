// The path from a link's directory to its target, so a tree can move as a whole.
#include "forwarding/fwdlet.h"

#include "platform/os2/os2.h"
#include "platform/os2/paths.h"

#include <cstdio>

std::optional<std::string> relative_path(std::string_view from, std::string_view to,
                                         int* same_dir)
{
    std::string from_full, to_full;
    if (DosQueryPathInfo(from, FIL_QUERYFULLNAME, from_full, 260) != NO_ERROR ||
        DosQueryPathInfo(to, FIL_QUERYFULLNAME, to_full, 260) != NO_ERROR) {
        std::fputs("fwdlet: incorrect pathname.\n", stderr);
        return std::nullopt;
    }
    slashify(from_full);
    slashify(to_full);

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
