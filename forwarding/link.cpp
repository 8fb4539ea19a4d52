// Making a link: a forwarder (a copy of this executable that stores the target's relative
// path) or, across directories, a plain copy of the target.
#include "forwarding/fwdlet.h"

#include "platform/os2/copy.h"
#include "platform/os2/paths.h"
#include "platform/runtime/identity.h"
#include "platform/runtime/replace.h"
#include "platform/runtime/report.h"
#include "platform/runtime/signals.h"
#include "forwarding/chain_walk.h"

#include <cstring>

// True when the file the walk has come to, `real` (links resolved), is the directory
// entry `dest_full` names, which writing the link replaces: the same name in the same
// directory (by identity, so that a bind mount cannot hide it), whether or not it exists
// yet, or the same entry under another spelling, as on a filesystem that folds names. A
// second hard link under another name is another entry, which the link leaves as it is.
static bool is_the_link(const std::string& real, const std::string& dest_full)
{
    return real == dest_full || may_be_one_entry(real, dest_full);
}

// Says so where a failed write left a temporary file it could not remove.
static void report_left_behind()
{
    std::string_view left = file_left_behind();
    if (!left.empty())
        report("can't remove '", left, "'.");
}

// True when `source_full`, followed through symbolic links, forwarders and interpreters as
// a start would follow them, comes to the link `dest_full`, or is a loop: a link there
// would start itself. Counted as the forwarder will count it, from the link on.
static bool leads_back(const std::string& source_full, const std::string& dest_full)
{
    std::vector<std::pair<std::string, std::string>> passed;
    if (walk_chain(source_full, {}, nullptr, nullptr, nullptr, &passed) ==
        chain_loops)
        return true;
    for (const auto& [name, real] : passed)
        if (name == dest_full || (!real.empty() && is_the_link(real, dest_full)))
            return true;
    return false;
}

int make_link(const char* source, const char* dest, int symbolic)
{
    std::optional<std::string> source_name = full_name_of(source);
    std::optional<std::string> dest_name = source_name ? full_name_of(dest) : std::nullopt;
    if (!dest_name) {
        report("incorrect pathname.");
        return -1;
    }
    std::string source_full = *source_name;
    std::string dest_full = *dest_name;

    if (names_a_directory(dest)) {
        report("can't write '", dest, "'.");
        return -1;
    }

    // A forwarder over its own target would start itself without end, and a copy onto
    // itself has nothing to copy: the program would be lost either way. The source may
    // reach the link under another name, through symbolic links or forwarders.
    if (leads_back(source_full, dest_full)) {
        report("can't link '", dest, "' to itself.");
        return -1;
    }

    int same_dir = 0;
    std::optional<std::string> relative = relative_path(dest_full, source_full, &same_dir);
    if (!relative)
        return -1;

    if (!symbolic && !same_dir) {
        // A copy of a forwarder takes the stored path from its own directory: there it must
        // not lead back to itself either.
        std::optional<std::string> real = real_name(source_full);
        std::optional<std::string> stored = real ? stored_path_of(*real) : std::nullopt;
        std::optional<std::string> from_copy =
            stored ? resolve_target(dest_full, *stored) : std::nullopt;
        if (from_copy && leads_back(*from_copy, dest_full)) {
            report("can't link '", dest, "' to itself.");
            return -1;
        }
        to_backslashes(source_full);
        to_backslashes(dest_full);
        APIRET rc = DosCopy(source_full, dest_full, DCPY_EXISTING);
        if (rc != NO_ERROR) {
            end_by_caught_signal(); // an ending signal ended the copy: the program ends by it
            report("DosCopy error (rc=" + std::to_string(rc) + ").");
            report_left_behind();
            return static_cast<int>(rc);
        }
        return 0;
    }

    if (relative->size() >= path_room()) {
        report("forwarding_pathname too long.");
        return -1;
    }
    std::memcpy(area + marker_size, relative->c_str(), relative->size() + 1);
    if (save_forwarder_image(dest_full) == -1) {
        end_by_caught_signal();
        report("can't write '", dest, "'.");
        report_left_behind();
        return -1;
    }
    return 0;
}
