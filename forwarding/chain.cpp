// The walk of a chain of forwarders by chain_walk.h's rule, for a forwarder (forward.cpp)
// and the maker (link.cpp): the one loop of chain_loop.cpp, in heap rooms that hold every
// symbolic link a walk may take.
#include "forwarding/fwdlet.h"

#include "forwarding/chain_loop.h"
#include "forwarding/chain_walk.h"
#include "platform/os2/paths.h"
#include "platform/runtime/walked_files.h"

#include <vector>

// A walk's rooms: read, own front, names (the step's, after the end, own, directory,
// attribute names), the full name's walk, the maker's record.
static void give_rooms(chain_walk& walk, std::vector<unsigned char>& bytes,
                       std::vector<long>& held, std::vector<unsigned long long>& met,
                       std::vector<char>& names, bool maker)
{
    bytes.resize(walk_read_room + walk_front_bytes);
    held.resize(walk_held_room);
    met.resize(2 * (walk_limit + 1));
    std::size_t passed = maker ? (walk_limit + 1) * walk_name_room : 0;
    names.resize(4 * walk_name_room + 2 + walk_attribute_names_room + walk_full_room + passed);
    walk.marker = forwarding_area + area_size_word_bytes;
    walk.read = bytes.data();
    walk.held = held.data();
    walk.met_device = met.data();
    walk.met_inode = met.data() + walk_limit + 1;
    walk.met = 0;
    char* at = names.data();
    for (char** room : {&walk.step_names, &walk.names_after_end, &walk.own, &walk.directory}) {
        *room = at;
        at += walk_name_room;
    }
    walk.attribute_names = at + 2; // behind the directory's room, two bytes longer
    walk.walk = walk.attribute_names + walk_attribute_names_room;
    walk.walk_size = walk_full_room;
    walk.rooms_bound = false;
    walk.passed = maker ? walk.walk + walk_full_room : nullptr;
    walk.own_front = nullptr;
    walk.argv = nullptr;
    walk.envp = nullptr;
}

std::optional<std::string> stored_path_of(std::string_view name)
{
    std::vector<unsigned char> read(walk_read_room);
    std::vector<char> out(target_path_size + 1);
    long size = stored_path_in_file(std::string(name).c_str(),
                                    forwarding_area + area_size_word_bytes, read.data(),
                                    out.data());
    if (size <= 0)
        return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(size));
}

int walk_chain(const std::string& first, std::string_view self, char* const* argv,
               std::string* end, bool* direct,
               std::vector<std::pair<std::string, std::string>>* passed)
{
    chain_walk walk;
    std::vector<unsigned char> bytes;
    std::vector<long> held;
    std::vector<unsigned long long> met;
    std::vector<char> names;
    give_rooms(walk, bytes, held, met, names, passed != nullptr);
    if (!self.empty()) {
        unsigned char* own_front = bytes.data() + walk_read_room;
        long got = walk_own_front(std::string(self).c_str(), walk.met_device[0],
                                  walk.met_inode[0], walk.self_mode, walk.self_size, own_front);
        walk.met = got >= 0 ? 1 : 0;
        if (got >= 0 && direct) {
            walk.own_front = own_front;
            walk.own_front_size = static_cast<unsigned long>(got);
            walk.argv = argv;
            walk.envp = walked_environment();
        }
    }
    int verdict =
        walk_chain_steps(walk, -1, nullptr, first.c_str(), static_cast<long>(first.size()));
    release_walk(walk);
    for (int i = 0; passed && i < walk.passed_count; ++i) {
        std::string name(walk.passed + static_cast<std::size_t>(i) * walk_name_room);
        passed->emplace_back(name, real_name(name).value_or(std::string()));
    }
    if (verdict == chain_loops)
        return chain_loops;
    // A first name past every room (-1) runs into its own failure.
    if (end)
        *end = verdict == chain_runs && walk.end_size > 0
                   ? std::string(walk.end, static_cast<std::size_t>(walk.end_size))
                   : std::string();
    if (direct)
        *direct = verdict == chain_runs && walk.direct;
    return chain_runs;
}
