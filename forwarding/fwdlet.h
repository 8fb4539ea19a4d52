// fwdlet: one executable that makes program links and, as a forwarder, starts their targets.
#pragma once

#include "forwarding/area_layout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// --- the forwarding data area and the executable image ---

// Size word (292, little-endian), the marker, the target path, laid out as area_layout.h
// says; initialised writable data, so the executable file carries it verbatim.
extern unsigned char forwarding_area[area_bytes];

// The whole content of the running executable file, and its size.
extern unsigned char* image;
extern std::size_t image_size;
// The marker's position in `image`.
extern unsigned char* area;

// The whole file `path` in memory that lives until exit, or null; its size to `size_out`.
unsigned char* load_file_image(std::string_view path, std::size_t* size_out);

// What load_file_image does where the file can't be mapped: the file read in chunks.
unsigned char* read_file_image(std::string_view path, std::size_t* size_out);

// Replaces the file `path` by `size` bytes of `data`; 0, or -1 on failure.
int save_file_image(std::string_view path, const unsigned char* data, std::size_t size);

// Replaces the file `path` by `image`, which is the file it was last loaded from but for
// its area, as save_file_image does: where the filesystem shares extents, as a clone of
// that file with the area's page written over it. 0, or -1 on failure.
int save_forwarder_image(std::string_view path);

// Position of the first occurrence of `needle` in `haystack`, or nothing.
std::optional<std::size_t> find_bytes(const unsigned char* haystack, std::size_t haystack_size,
                                      const unsigned char* needle, std::size_t needle_size);

// Finds the marker in `image` and sets `area`; -1 when it is missing, or has
// no room for the size word in front of it or a path byte behind it.
int locate_area();

// Bytes the stored path may take with its NUL: what the size word allows, within the image.
std::size_t path_room();

// The target path stored in the image, or nothing when no NUL ends it within its room.
std::optional<std::string_view> stored_target_path();

// The bytes stored after the marker, up to a NUL or the end of the image.
std::string_view stored_target_bytes();

// --- start-up ---

// Fully qualified name of the running executable, '/' separators.
extern std::string module_name;
extern int help_flag;          // -h, -H or -? given
extern int symbolic_flag;      // -s given: always write a forwarder
extern const char* source_arg; // first name: the program to link to
extern const char* dest_arg;   // second name: the link to make

// Scans the maker's arguments; 0 when two names or help were given, else -1.
int parse_link_args(int count, char* args[]);

// --- forwarding ---

// Full name, '/' separators, of `stored_path` taken from the directory of `module_name`.
std::optional<std::string> resolve_target(std::string_view module_name,
                                          std::string_view stored_path);

// Starts the stored target with `argv`; the status the forwarder exits with.
int run_forward(char* argv[]);

// --- the chain walk (chain_walk.h's rule) ---

// Walks the chain from `first` (a full name); `self` names a file the walk counts as met
// (the running forwarder's; empty for none). chain_runs, with the chain's end in `end`
// (empty where it ends before one) and in `direct` (when given) whether the end may be
// started directly with `argv` and this process's environment; or chain_loops. The maker
// walks with `passed`, which takes each step's name and its real name.
int walk_chain(const std::string& first, std::string_view self, char* const* argv,
               std::string* end, bool* direct,
               std::vector<std::pair<std::string, std::string>>* passed);

// The path stored in the forwarder file `name` (a full name), read where a forwarder holds
// its area; nothing when it is no forwarder or can't be read.
std::optional<std::string> stored_path_of(std::string_view name);

// --- relative paths ---

// The full name of `name` as DosQueryPathInfo gives it, '/' separators, within CCHMAXPATH;
// nothing when it can't be formed. A failed allocation throws std::bad_alloc.
std::optional<std::string> full_name_of(std::string_view name);

// Path from the directory of `from` to `to`, '/' separators; `same_dir` (when given) is 1
// when the result holds no '/'. Writes its message and gives nothing for a bad name.
std::optional<std::string> relative_path(std::string_view from, std::string_view to,
                                         int* same_dir);

// --- link creation ---

// Makes `dest` stand for `source`: a forwarder or a copy. 0, -1 after a message, or the
// error number of a failed copy.
int make_link(const char* source, const char* dest, int symbolic);
