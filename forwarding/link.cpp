// Making a link: a forwarder (a copy of this executable that stores the target's relative
// path) or, across directories, a plain copy of the target.
#include "forwarding/fwdlet.h"

#include "platform/os2/os2.h"
#include "platform/os2/paths.h"
#include "platform/runtime/files.h"

#include <cstdio>
#include <cstring>
#include <new>

// Steps the walk from a source to what it finally starts may take: links and forwarders.
static constexpr int walk_steps = 40;

// The path stored in the forwarder `file`, or nothing when it is none (or can't be read).
static std::optional<std::string> forwarder_path_of(const std::string& file)
{
    std::size_t size = 0;
    unsigned char* data = map_file_copy(file, &size);
    if (!data)
        return std::nullopt;
    std::optional<std::string> stored;
    std::optional<std::size_t> found = find_bytes(data, size, forwarding_area + 4, marker_size);
    if (found && *found >= 4 && size - *found > marker_size) {
        const char* path = reinterpret_cast<const char*>(data + *found + marker_size);
        std::size_t room = std::min<std::size_t>(get_le32(data + *found - 4), size - *found);
        room = room > marker_size ? room - marker_size : 0;
        std::size_t length = strnlen(path, room);
        if (length > 0 && length < room)
            stored.emplace(path, length);
    }
    release_file_copy(data, size);
    return stored;
}

// True when `source_full`, followed through symbolic links and forwarders as a start
// would follow them, comes to the file `dest_full` names: a link there would start itself.
static bool leads_back(const std::string& source_full, const std::string& dest_full)
{
    std::string at = source_full;
    for (int step = 0; step < walk_steps; ++step) {
        if (at == dest_full)
            return true;
        if (std::optional<std::string> contents = link_contents(at)) {
            std::string next = contents->front() == '/' ? *contents
                                                        : at.substr(0, at.rfind('/') + 1) + *contents;
            if (DosQueryPathInfo(next, FIL_QUERYFULLNAME, at, 4096) != NO_ERROR)
                return false;
            slashify(at);
            continue;
        }
        std::optional<std::string> stored = forwarder_path_of(at);
        std::optional<std::string> real = stored ? real_name(at) : std::nullopt;
        std::optional<std::string> target = real ? resolve_target(*real, *stored) : std::nullopt;
        if (!target)
            return false;
        at = *target;
    }
    return false;
}

int make_link(const char* source, const char* dest, int symbolic)
try {
    std::string source_full, dest_full;
    if (DosQueryPathInfo(source, FIL_QUERYFULLNAME, source_full, 260) != NO_ERROR ||
        DosQueryPathInfo(dest, FIL_QUERYFULLNAME, dest_full, 260) != NO_ERROR) {
        std::fputs("fwdlet: incorrect pathname.\n", stderr);
        return -1;
    }
    slashify(source_full);
    slashify(dest_full);

    // A name ending in a separator names a directory: no file can be made there.
    std::string_view dest_text(dest);
    if (dest_text.empty() || dest_text.back() == '/' || dest_text.back() == '\\') {
        std::fprintf(stderr, "fwdlet: can't write '%s'.\n", dest);
        return -1;
    }

    // A forwarder over its own target would start itself without end, and a copy onto
    // itself has nothing to copy: the program would be lost either way. The source may
    // reach the link under another name, through symbolic links or forwarders.
    if (leads_back(source_full, dest_full)) {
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
} catch (const std::bad_alloc&) {
    std::fputs("fwdlet: incorrect pathname.\n", stderr);
    return -1;
}
