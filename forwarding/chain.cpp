// The walk of a chain of forwarders by chain_walk.h's rule, for a forwarder (forward.cpp)
// and the maker (link.cpp). The start before the C library walks by a freestanding copy of
// this loop (early_start.cpp); a test holds the two to the same answers.
#include "forwarding/fwdlet.h"

#include "forwarding/chain_walk.h"
#include "platform/os2/paths.h"
#include "platform/runtime/io_buffer.h"
#include "platform/runtime/walked_files.h"

#include <vector>

// The program's own ELF header, placed by the linker.
extern "C" const unsigned char __ehdr_start[];

// Buffers a step reads through, page-aligned.
static unsigned char* front_room()
{
    static std::vector<unsigned char> storage;
    static unsigned char* room = page_aligned_room(storage, walk_front_bytes + area_bytes);
    if (!room)
        throw std::bad_alloc();
    return room;
}

// What the open file `fd` holds at its front (`got` bytes read into `front`): its stored
// path when it is a forwarder (nothing for the maker's empty one or no area).
static std::optional<std::string> stored_path_at(int fd, const unsigned char* front,
                                                 unsigned long got)
{
    unsigned char* area_read = front_room() + walk_front_bytes;
    unsigned long long places[area_places_room];
    int count = area_places(front, got, places, area_places_room);
    for (int i = 0; i < count; ++i) {
        const unsigned char* area = front + places[i];
        long have = static_cast<long>(area_bytes);
        if (places[i] + area_bytes > got) {
            area = area_read;
            have = read_walked_file(fd, area_read, area_bytes, places[i]);
        }
        long found = stored_path_in(area, have > 0 ? static_cast<unsigned long>(have) : 0,
                                    forwarding_area + area_size_word_bytes);
        if (found < 0)
            continue;
        if (found == 0)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(area + area_size_word_bytes + marker_size),
                           static_cast<std::size_t>(found));
    }
    return std::nullopt;
}

// Opens `name` and reads its front into front_room(): the handle (-1 when it can't be
// opened or is no regular file that can be read) and the bytes read.
static int open_step(std::string_view name, bool& own_name, unsigned long long& device,
                     unsigned long long& inode, unsigned& mode, unsigned long& got)
{
    int fd = open_walked_file(name, own_name);
    if (fd < 0)
        return -1;
    long read = -1;
    if (walked_file_status(fd, device, inode, mode) && is_regular_mode(mode))
        read = read_walked_file(fd, front_room(), walk_front_bytes, 0);
    if (read < 0) {
        close_walked_file(fd);
        return -1;
    }
    got = static_cast<unsigned long>(read);
    return fd;
}

std::optional<std::string> stored_path_of(std::string_view name)
{
    bool own_name = false;
    unsigned long long device = 0, inode = 0;
    unsigned mode = 0;
    unsigned long got = 0;
    int fd = open_step(name, own_name, device, inode, mode, got);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> stored = stored_path_at(fd, front_room(), got);
    close_walked_file(fd);
    return stored;
}

int walk_chain(int mode, const std::string& first, std::string_view self, std::string* end,
               bool* direct, std::vector<std::pair<std::string, std::string>>* passed)
{
    std::vector<unsigned long long> met_device, met_inode;
    unsigned long long device = 0, inode = 0;
    unsigned file_mode = 0;
    bool own_name = false;
    unsigned long got = 0;
    // A set-id forwarder starts its target with its own privileges, as each one after it.
    bool may_start_end = direct != nullptr;
    if (!self.empty()) {
        int fd = open_walked_file(self, own_name);
        if (fd >= 0 && walked_file_status(fd, device, inode, file_mode)) {
            met_device.push_back(device);
            met_inode.push_back(inode);
            may_start_end = may_start_end && (file_mode & 06000) == 0;
        } else {
            may_start_end = false;
        }
        if (fd >= 0)
            close_walked_file(fd);
    }
    std::string name = first;
    std::optional<std::string> chain_end;
    for (int steps = 1;; ++steps) {
        int fd = open_step(name, own_name, device, inode, file_mode, got);
        if (mode == walk_for_maker)
            passed->emplace_back(name, real_name(name).value_or(std::string()));
        if (fd < 0)
            break;
        const unsigned char* front = front_room();
        if (std::optional<std::string> stored = stored_path_at(fd, front, got)) {
            if (met_before(met_device.data(), met_inode.data(), static_cast<int>(met_device.size()),
                           device, inode) ||
                steps >= walk_limit) {
                close_walked_file(fd);
                return chain_loops;
            }
            met_device.push_back(device);
            met_inode.push_back(inode);
            std::optional<std::string> own = own_name ? name : walked_file_name(fd, name);
            if (!chain_end && may_start_end)
                may_start_end = own && same_machine(front, got, __ehdr_start) &&
                                starts_unchanged(fd, file_mode) && directory_on_device(*own, device);
            close_walked_file(fd);
            std::optional<std::string> next = own ? resolve_target(*own, *stored) : std::nullopt;
            if (!next)
                break; // that forwarder will say so itself
            name = *next;
            continue;
        }
        if (!chain_end)
            chain_end = name;
        unsigned long length = 0;
        long start = script_interpreter(front, got, length);
        close_walked_file(fd);
        if (start < 0 || steps >= walk_limit)
            break;
        name.assign(reinterpret_cast<const char*>(front) + start, length);
    }
    if (end)
        *end = chain_end.value_or(std::string());
    if (direct)
        *direct = may_start_end && chain_end && *chain_end != first && !start_is_watched();
    return chain_runs;
}
