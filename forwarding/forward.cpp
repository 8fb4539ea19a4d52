// A forwarder at run time: its stored path, taken from its own directory, names the target.
#include "forwarding/fwdlet.h"

#include "forwarding/chain_walk.h"
#include "platform/runtime/report.h"
#include "platform/os2/paths.h"
#include "platform/runtime/programs.h"

#include <cstdlib>

// What the start before the C library found, where it is built in (early_start.cpp).
extern "C" [[gnu::weak]] int fwdlet_early_walk;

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
    // The chain from the target on, walked once: where the start before the C library has
    // walked it, by what it found. Forwarders made behind the maker's back (one renamed
    // over another's target) would otherwise start each other without end.
    int early = &fwdlet_early_walk ? fwdlet_early_walk : early_walk_none;
    std::string end;
    bool direct = false;
    int found = early == early_walk_loops ? chain_loops
                : early == early_walk_start_failed
                    ? chain_runs
                    : walk_chain(*target, own_image_file(), argv, &end,
                                 &direct, nullptr);
    if (found == chain_loops) {
        report("'", *target, "' forwards to itself.");
        std::exit(127);
    }
    // The chain's end started at once where nothing in between would change what runs or
    // how; else, or where that start fails, the target, through each forwarder in turn.
    // Either start is exactly the caller's (arguments, environment, process state).
    if (direct)
        run_in_place(end.c_str(), argv);
    int status = run_in_place(target->c_str(), argv);
    if (status == -1)
        report("can't exec/spawn '", *target, "'.");
    return status;
}
