// The text mode of the OS/2 C runtime's streams: each LF written goes out as CR LF.
#pragma once

#include <cstddef>

// Bytes `expand_line_ends` may put for `size` bytes of input.
constexpr std::size_t expanded_room(std::size_t size)
{
    return 2 * size + 16;
}

// Copies `size` bytes from `in` to `out` (room for expanded_room(size) bytes) with each LF
// as CR LF; returns the bytes put.
std::size_t expand_line_ends(const char* in, std::size_t size, char* out);
