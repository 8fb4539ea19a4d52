// The forwarding data area inside the executable, and the whole-file image it is found in.
#include "forwarding/fwdlet.h"

#include "platform/runtime/io.h"
#include "platform/runtime/io_buffer.h"
#include "platform/runtime/replace.h"
#include "platform/runtime/signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

// The marker is spelled out byte by byte so that no string literal puts a second copy of
// it into the file ahead of this one: the first copy found is taken as the area.
[[gnu::used, gnu::section(".fwdlet_area")]] unsigned char forwarding_area[area_bytes] = {
    shipped_area_size & 0xff, shipped_area_size >> 8 & 0xff, shipped_area_size >> 16 & 0xff,
    shipped_area_size >> 24 & 0xff,
    'f', 'w', 'd', 'l', 'e', 't', 'F', 'O', 'R', 'W', 'A', 'R', 'D',
    'I', 'N', 'G', 'P', 'A', 'T', 'H', 'N', 'A', 'M', 'E', '=',
};
static_assert(sizeof "fwdletFORWARDINGPATHNAME=" - 1 == marker_size);

unsigned char* image = nullptr;
std::size_t image_size = 0;
unsigned char* area = nullptr;

// Images read into memory; they live until the process ends.
static std::deque<std::vector<unsigned char>> images_read;

// The file the image was last loaded from, kept open: a forwarder made from that image is
// a clone of it where the filesystem shares extents.
static int image_handle = -1;

// Opens `path` for loading; -1 when it can't be.
static int open_image(std::string_view path)
{
    int fd = open_regular_file(path);
    if (fd < 0 && last_error() == ENOMEM)
        throw std::bad_alloc(); // the program's one memory failure, not a file it can't load
    return fd;
}

// `fd` becomes the handle the image was loaded from, or is closed when nothing was loaded.
static unsigned char* keep_handle(int fd, unsigned char* loaded)
{
    if (!loaded) {
        close_handle(fd);
        return nullptr;
    }
    if (image_handle >= 0)
        close_handle(image_handle);
    image_handle = fd;
    return loaded;
}

// Reads the file open as `fd` from its start, in chunks, into page-aligned memory that lives
// until exit. Its end is where a read gives nothing; a read that fails fails the load, so
// that no image cut short is taken for the program.
static unsigned char* read_image(int fd, std::size_t* size_out)
{
    long long size = handle_size(fd);
    if (size < 0)
        return nullptr;
    std::size_t room = static_cast<std::size_t>(size);
    unsigned char* buffer = page_aligned_room(images_read.emplace_back(), room);
    if (!buffer)
        throw std::bad_alloc();
    long long done = read_to_end(fd, buffer, room, 16384);
    if (done < 0)
        return nullptr;
    if (size_out)
        *size_out = static_cast<std::size_t>(done);
    return buffer;
}

unsigned char* read_file_image(std::string_view path, std::size_t* size_out)
{
    int fd = open_image(path);
    return fd < 0 ? nullptr : keep_handle(fd, read_image(fd, size_out));
}

unsigned char* load_file_image(std::string_view path, std::size_t* size_out)
{
    // A private mapping costs a fraction of reading the file into fresh memory. Only the
    // program's own image is loaded, and the kernel lets no one write a running program's
    // file, so it cannot shrink under the mapping.
    int fd = open_image(path);
    if (fd < 0)
        return nullptr;
    unsigned char* loaded = map_file_copy(fd, size_out);
    return keep_handle(fd, loaded ? loaded : read_image(fd, size_out));
}

int save_file_image(std::string_view path, const unsigned char* data, std::size_t size)
{
    return replace_file(path, data, size) == 0 ? 0 : -1;
}

int save_forwarder_image(std::string_view path)
{
    // Only the area differs from the file the image was loaded from.
    std::size_t area_at = static_cast<std::size_t>(area - image) - area_size_word_bytes;
    return replace_file_like(path, image, image_size, image_handle, area_at, area_bytes) == 0
               ? 0
               : -1;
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

int locate_area()
{
    std::optional<std::size_t> found = find_bytes(image, image_size, forwarding_area + area_size_word_bytes,
                                                  marker_size);
    if (!found || *found < area_size_word_bytes || image_size - *found <= marker_size)
        return -1;
    area = image + *found;
    return 0;
}

// Bytes of the image from the marker on.
static std::size_t after_marker()
{
    return static_cast<std::size_t>(image + image_size - area);
}

std::size_t path_room()
{
    return path_room_at(area, after_marker());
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
    long length = stored_path_length_at(area, after_marker());
    if (length < 0)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(area + marker_size),
                            static_cast<std::size_t>(length));
}
