// Making a link: a forwarder (a copy of this executable that stores the target's relative
// path) or, across directories, a plain copy of the target.
#include "forwarding/fwdlet.h"

#include "platform/os2.h"
#include "platform/paths.h"
#include "platform/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

int make_link(const char* source, const char* dest, int symbolic)
{
    std::string source_full, dest_full;
    if (DosQueryPathInfo(source, FIL_QUERYFULLNAME, source_full, 260) != NO_ERROR ||
        DosQueryPathInfo(dest, FIL_QUERYFULLNAME, dest_full, 260) != NO_ERROR) {
        std::fputs("fwdlet: incorrect pathname.\n", stderr);
        return -1;
    }
    slashify(source_full);
    slashify(dest_full);

    // A forwarder over its own target would start itself without end, and a copy onto
    // itself has nothing to copy: the program would be lost either way.
    if (source_full == dest_full) {
        std::fprintf(stderr, "fwdlet: can't link '%s' to itself.\n", dest);
        return -1;
    }

    int same_dir = 0;
    std::optional<std::string> relative = relative_path(dest_full, source_full, &same_dir);
    if (!relative)
        return -1;

    if (!symbolic && !same_dir) {
        to_backslashes(source_full);
        to_backslashes(dest_full);
        APIRET rc = DosCopy(source_full, dest_full, DCPY_EXISTING);
        if (rc != NO_ERROR) {
            std::fprintf(stderr, "fwdlet: DosCopy error (rc=%d).\n", static_cast<int>(rc));
            return static_cast<int>(rc);
        }
        return 0;
    }

    if (relative->size() >= path_room()) {
        std::fputs("fwdlet: forwarding_pathname too long.\n", stderr);
        return -1;
    }
    std::memcpy(area + marker_size, relative->c_str(), relative->size() + 1);
    if (save_file_image(dest_full, image, image_size) == -1) {
        std::fprintf(stderr, "fwdlet: can't write '%s'.\n", dest);
        return -1;
    }
    return 0;
}
