// The text mode of the OS/2 C runtime's streams: each LF written goes out as CR LF. Also the
// fold of CR LF into LF followed by that text mode, done in one pass.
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

// The fold of CR LF into LF and then the text mode, in one pass: copies `in` to `out` with a
// CR put before each LF that follows no CR. `after_cr` says whether the byte before `in` was
// a CR, and is left saying it of the last byte taken. Puts at most `room` bytes (at least 2,
// so that a byte is always taken); `taken` gets the bytes of `in` taken. Returns the bytes
// put.
std::size_t fold_to_text_mode(const char* in, std::size_t size, char* out, std::size_t room,
                              std::size_t& taken, bool& after_cr);

// Bytes at the start of `in` that fold_to_text_mode passes unchanged (`after_cr` as there):
// `size` when the whole block needs no CR put in.
std::size_t unchanged_by_fold_to_text_mode(const char* in, std::size_t size, bool after_cr);

// The ways through the fold on this processor, widest last: plain C++, 16 bytes a step
// (SSE2), with byte shuffles (SSSE3), 64 bytes a step (AVX2). Each puts the same bytes.
enum class text_mode_path { plain, sse2, ssse3, avx2 };

// Lets the fold take at most `path` (the widest the processor has where that is less), so
// that a test can hold each path to the same answers; returns the path now taken.
text_mode_path limit_text_mode_path(text_mode_path path);
