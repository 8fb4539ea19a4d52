// The one kind of buffer every read and copy goes through: page-aligned, since some
// processors copy several times slower into a buffer a few bytes past a page, and of one
// size. Served by the host layer alone.
#pragma once

#include <cstddef>
#include <vector>

// The size of a buffer a stream is read or copied through.
inline constexpr std::size_t io_buffer_size = 128 * 1024;

// The host's page size, asked once.
std::size_t page_size();

// Page-aligned room for `size` bytes inside `storage`, which the caller owns and keeps as
// long as it uses the room (it is resized to hold it); null when there is no memory.
unsigned char* page_aligned_room(std::vector<unsigned char>& storage,
                                 std::size_t size = io_buffer_size);
