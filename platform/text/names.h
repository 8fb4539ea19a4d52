// Names and kinds of files: helpers that are the same on every platform.
#pragma once

#include <string>
#include <string_view>

// What a handle or a name refers to, as far as the programs care.
enum class file_kind { regular, directory, character_device, other };

// The file-name part of `path`: what follows its last '/', '\' or ':'.
std::string_view file_name_part(std::string_view path);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// 'a' to 'z' as 'A' to 'Z', every other value as it is.
int ascii_upper(int c);

// `text` as a message may show it: every control a terminal would obey (C0, DEL, and C1
// in its UTF-8 form or as a byte of its own, outside a UTF-8 sequence) written as \xHH
// escapes; every other byte as it is.
std::string visible(std::string_view text);

// As much of visible(`text`) as `room` bytes hold, whole pieces only, into `out`, without
// allocating (for a message about memory running out); the bytes written.
std::size_t visible_into(std::string_view text, char* out, std::size_t room);
