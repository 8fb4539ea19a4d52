// A forwarder at run time: its stored path, taken from its own directory, names the target.
#include "forwarding/fwdlet.h"

#include "platform/runtime/identity.h"
#include "platform/runtime/report.h"
#include "platform/os2/paths.h"
#include "platform/runtime/programs.h"
#include "platform/text/walk.h"

#include <cstdlib>
#include <vector>

std::optional<std::string> resolve_target(std::string_view module_name,
                                          std::string_view stored_path)
{
    std::string work(module_name);
    std::size_t cut = work.rfind('/');
    if (cut != std::string::npos)
        work.erase(cut + 1);
    else if (!work.empty())
        work += '/';
    work += stored_path;
    return full_name_of(work);
}

// True when the chain of forwarders from `target` on leads back: it meets a file twice, this
// program included, or goes on past the walk's bound. Forwarders made behind the maker's
// back (one renamed over another's target) would otherwise start each other without end.
// The start before the C library (early_forward.cpp) walks it alike.
static bool chain_leads_back(const std::string& target)
{
    std::vector<std::string> met;
    std::string at = target;
    for (int steps = 1;; ++steps) {
        if (runs_from(at))
            return true;
        for (const std::string& earlier : met)
            if (same_file(earlier, at))
                return true;
        std::optional<std::string> stored = forwarder_path_of(at);
        if (!stored)
            return false;
        if (steps >= walk_limit)
            return true;
        met.push_back(at);
        // That forwarder takes its directory from its own name, links resolved.
        std::optional<std::string> real = real_name(at);
        std::optional<std::string> next = real ? resolve_target(*real, *stored) : std::nullopt;
        if (!next)
            return false; // it will say so itself
        at = *next;
    }
}

int run_forward(char* argv[])
{
    std::optional<std::string_view> stored = stored_target_path();
    std::optional<std::string> target;
    if (stored)
        target = resolve_target(module_name, *stored);
    if (!target) {
        std::string_view shown = stored_target_bytes();
        report("incorrect forwarding_pathname '",
               shown.substr(0, std::min<std::size_t>(shown.size(), target_path_size)), "'.");
        std::exit(127);
    }
    if (chain_leads_back(*target)) {
        report("'", *target, "' forwards to itself.");
        std::exit(127);
    }
    // The target runs as today, through each forwarder of a chain in turn: each start is
    // exactly the caller's (arguments, environment, process state).
    int status = run_in_place(target->c_str(), argv);
    if (status == -1)
        report("can't exec/spawn '", *target, "'.");
    return status;
}
