// The forwarding data area inside the executable, and the whole-file image it is found in.
#include "forwarding/fwdlet.h"

#include "platform/runtime/files.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

// The marker is spelled out byte by byte so that no string literal puts a second copy of
// it into the file ahead of this one: the first copy found is taken as the area.
[[gnu::used, gnu::section(".fwdlet_area")]] unsigned char forwarding_area[4 + marker_size + target_path_size] = {
    0x24, 0x01, 0x00, 0x00, // 292: marker and path
    'f', 'w', 'd', 'l', 'e', 't', 'F', 'O', 'R', 'W', 'A', 'R', 'D',
    'I', 'N', 'G', 'P', 'A', 'T', 'H', 'N', 'A', 'M', 'E', '=',
};

unsigned char* image = nullptr;
std::size_t image_size = 0;
unsigned char* area = nullptr;
std::uint32_t area_size = 0;

// Images read into memory; they live until the process ends.
static std::deque<std::vector<unsigned char>> images_read;

// Reads `path` in chunks into the heap, for files that cannot be mapped.
static unsigned char* read_file_image(std::string_view path, std::size_t* size_out)
{
    std::string name(path);
    std::FILE* in = std::fopen(name.c_str(), "rb");
    if (!in)
        return nullptr;
    long size = -1;
    if (std::fseek(in, 0, SEEK_END) == 0)
        size = std::ftell(in);
    if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        return nullptr;
    }
    std::vector<unsigned char>& buffer = images_read.emplace_back();
    buffer.reserve(static_cast<std::size_t>(size) + 1); // never a null buffer, even when empty
    buffer.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t want = std::min<std::size_t>(16384, buffer.size() - done);
        std::size_t got = std::fread(buffer.data() + done, 1, want, in);
        if (got == 0)
            break;
        done += got;
    }
    if (size_out)
        *size_out = done;
    std::fclose(in);
    return buffer.data();
}

unsigned char* load_file_image(std::string_view path, std::size_t* size_out)
{
    // A private mapping costs a fraction of reading the file into fresh memory, and every
    // forwarder start pays for it.
    if (unsigned char* mapped = map_file_copy(path, size_out))
        return mapped;
    try {
        return read_file_image(path, size_out);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int save_file_image(std::string_view path, const unsigned char* data, std::size_t size)
{
    return replace_file(path, data, size) == 0 ? 0 : -1;
}

std::optional<std::size_t> find_bytes(const unsigned char* haystack, std::size_t haystack_size,
                                      const unsigned char* needle, std::size_t needle_size)
{
    if (!haystack || !needle || haystack_size < needle_size)
        return std::nullopt;
    if (needle_size == 0)
        return 0;
    // The first byte found by memchr, then the rest compared.
    const unsigned char* from = haystack;
    const unsigned char* last_start = haystack + (haystack_size - needle_size);
    while (from <= last_start) {
        const auto* at = static_cast<const unsigned char*>(
            std::memchr(from, needle[0], static_cast<std::size_t>(last_start - from) + 1));
        if (!at)
            return std::nullopt;
        if (std::memcmp(at + 1, needle + 1, needle_size - 1) == 0)
            return static_cast<std::size_t>(at - haystack);
        from = at + 1;
    }
    return std::nullopt;
}

std::uint32_t get_le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int locate_area()
{
    std::optional<std::size_t> found = find_bytes(image, image_size, forwarding_area + 4,
                                                  marker_size);
    if (!found || *found < 4 || image_size - *found <= marker_size)
        return -1;
    area = image + *found;
    area_size = get_le32(area - 4);
    return 0;
}

std::size_t path_room()
{
    std::size_t room = std::min<std::size_t>(area_size, static_cast<std::size_t>(image + image_size - area));
    return room > marker_size ? room - marker_size : 0;
}

std::string_view stored_target_bytes()
{
    const unsigned char* start = area + marker_size;
    const unsigned char* end = image + image_size;
    const void* nul = std::memchr(start, 0, static_cast<std::size_t>(end - start));
    if (nul)
        end = static_cast<const unsigned char*>(nul);
    return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start)};
}

std::optional<std::string_view> stored_target_path()
{
    std::string_view path = stored_target_bytes();
    if (reinterpret_cast<const unsigned char*>(path.data() + path.size()) == image + image_size)
        return std::nullopt;
    return path;
}
