// A forwarder at run time: its stored path, taken from its own directory, names the target.
#include "forwarding/fwdlet.h"

#include "platform/os2/os2.h"
#include "platform/os2/paths.h"
#include "platform/runtime/programs.h"

#include <cstdio>
#include <cstdlib>
#include <new>

std::optional<std::string> resolve_target(std::string_view module_name,
                                          std::string_view stored_path)
try {
    std::string work(module_name);
    std::size_t cut = work.rfind('/');
    if (cut != std::string::npos)
        work.erase(cut + 1);
    else if (!work.empty())
        work += '/';
    work += stored_path;

    std::string full;
    if (DosQueryPathInfo(work, FIL_QUERYFULLNAME, full, 260) != NO_ERROR)
        return std::nullopt;
    slashify(full);
    return full;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

int run_forward(char* argv[])
{
    std::optional<std::string_view> stored = stored_target_path();
    std::optional<std::string> target;
    if (stored)
        target = resolve_target(module_name, *stored);
    if (!target) {
        std::string_view shown = stored_target_bytes();
        std::fprintf(stderr, "fwdlet: incorrect forwarding_pathname '%.*s'.\n",
                     static_cast<int>(std::min<std::size_t>(shown.size(), target_path_size)),
                     shown.data());
        std::exit(127);
    }
    // A target that is this very file (a link made behind the maker's back) would start
    // itself again without end.
    if (runs_from(*target)) {
        std::fprintf(stderr, "fwdlet: '%s' forwards to itself.\n", target->c_str());
        std::exit(127);
    }
    int status = run_in_place(target->c_str(), argv);
    if (status == -1)
        std::fprintf(stderr, "fwdlet: can't exec/spawn '%s'.\n", target->c_str());
    return status;
}
