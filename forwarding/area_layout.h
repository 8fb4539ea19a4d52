// The forwarding data area: its layout and where a file holds it. One definition for the
// maker, the forwarder, the link's walk and the start before the C library
// (early_start.cpp), which runs before the C library is set up: so no
// includes, no library calls and no loop the compiler would make into one; internal
// linkage, so that each user builds the code with its own options.
#pragma once

// The area: a size word, the marker, then the target path with its NUL.
inline constexpr unsigned long area_size_word_bytes = 4;
inline constexpr unsigned long marker_size = 25;
inline constexpr unsigned long target_path_size = 267;
// The whole area, and the size word the shipped program carries: marker and path.
inline constexpr unsigned long area_bytes = area_size_word_bytes + marker_size + target_path_size;
inline constexpr unsigned long shipped_area_size = marker_size + target_path_size;

// Writable loadable segments an executable may have that a reader looks at.
inline constexpr int area_places_room = 16;

static_assert(sizeof(unsigned) == 4, "the size word is read as an unsigned");

// The unsigned 32-bit value of the 4 bytes at `p`, least significant first.
static inline unsigned get_le32(const unsigned char* p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 |
           static_cast<unsigned>(p[2]) << 16 | static_cast<unsigned>(p[3]) << 24;
}

// Bytes the stored path may take with its NUL, in an area whose marker is at `marker`
// with `after_marker` bytes of the image from the marker on: what the size word in front
// of the marker allows, within the image.
static inline unsigned long path_room_at(const unsigned char* marker, unsigned long after_marker)
{
    unsigned long room = get_le32(marker - area_size_word_bytes);
    if (room > after_marker)
        room = after_marker;
    return room > marker_size ? room - marker_size : 0;
}

// Length of the path stored behind `marker` (as path_room_at takes it), or -1 when no NUL
// ends it within its room.
static inline long stored_path_length_at(const unsigned char* marker, unsigned long after_marker)
{
    unsigned long room = path_room_at(marker, after_marker);
    const unsigned char* path = marker + marker_size;
    for (unsigned long i = 0; i < room; ++i)
        if (path[i] == 0)
            return static_cast<long>(i);
    return -1;
}

// Length of the path in an area read from a file: `size` bytes at `area`, the size word
// first, checked against the program's own `marker` bytes. -1 when they hold no area or
// the path has no end; 0 for the maker's empty path.
static inline long stored_path_in(const unsigned char* area, unsigned long size,
                           const unsigned char* marker)
{
    if (size <= area_size_word_bytes + marker_size)
        return -1;
    for (unsigned long i = 0; i < marker_size; ++i)
        if (area[area_size_word_bytes + i] != marker[i])
            return -1;
    return stored_path_length_at(area + area_size_word_bytes, size - area_size_word_bytes);
}

// A field of `width` bytes (2, 4 or 8) at `p`, in the file's byte order.
static inline unsigned long long elf_field(const unsigned char* p, int width, bool big_endian)
{
    unsigned long long value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<unsigned long long>(p[big_endian ? width - 1 - i : i]) << (8 * i);
    return value;
}

// Where a file can hold a forwarding data area: a forwarder is a copy of fwdlet, whose link
// script gives the area a writable loadable segment of its own, so the area begins one.
// From the first `size` bytes of a file, the file offsets of its writable loadable segments
// large enough for an area go to `offsets` (at most `room`); returns their count, 0 for a
// file that is no ELF executable (a script, say), which holds no area.
static inline int area_places(const unsigned char* front, unsigned long size,
                       unsigned long long* offsets, int room)
{
    // The ELF header: 52 bytes (64 in the 64-bit class), the program header table's
    // offset, entry size and count at the offsets of each class; an entry holds the
    // segment's type, flags, file offset and size in the file.
    if (size < 52 || front[0] != 0x7f || front[1] != 'E' || front[2] != 'L' || front[3] != 'F')
        return 0;
    bool wide = front[4] == 2;
    bool big = front[5] == 2;
    if ((front[4] != 1 && !wide) || (front[5] != 1 && !big) || (wide && size < 64))
        return 0;
    unsigned long long table = elf_field(front + (wide ? 0x20 : 0x1c), wide ? 8 : 4, big);
    unsigned long long entry_size = elf_field(front + (wide ? 0x36 : 0x2a), 2, big);
    unsigned long long entries = elf_field(front + (wide ? 0x38 : 0x2c), 2, big);
    unsigned long long entry_needs = wide ? 56 : 32;
    if (entry_size < entry_needs)
        return 0;
    int count = 0;
    for (unsigned long long i = 0; i < entries && count < room; ++i) {
        unsigned long long at = table + i * entry_size;
        if (at > size || size - at < entry_needs)
            break; // the rest of the table lies beyond what was read
        const unsigned char* entry = front + at;
        unsigned long long type = elf_field(entry, 4, big);
        unsigned long long flags = elf_field(entry + (wide ? 4 : 24), 4, big);
        unsigned long long offset = elf_field(entry + (wide ? 8 : 4), wide ? 8 : 4, big);
        unsigned long long file_size = elf_field(entry + (wide ? 32 : 16), wide ? 8 : 4, big);
        if (type == 1 && (flags & 2) != 0 && file_size >= area_bytes) // PT_LOAD, PF_W
            offsets[count++] = offset;
    }
    return count;
}
