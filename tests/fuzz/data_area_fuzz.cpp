// The data area read from arbitrary image bytes: never outside the image, and a found
// area is the first copy of the marker, with the path that lies behind it.
#include "forwarding/fwdlet.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that any read past the image is caught.
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char* marker = forwarding_area + 4;
    auto first = std::search(bytes.begin(), bytes.end(), marker, marker + marker_size);
    std::optional<std::size_t> expected;
    if (first != bytes.end())
        expected = static_cast<std::size_t>(first - bytes.begin());
    CHECK(find_bytes(bytes.data(), size, marker, marker_size) == expected);

    // Where a file could hold an area, and an area read from anywhere: never outside.
    unsigned long long places[area_places_room];
    int count = area_places(bytes.data(), size, places, area_places_room);
    CHECK(count >= 0 && count <= area_places_room);
    long length = stored_path_in(bytes.data(), size, marker);
    CHECK(length < 0 || static_cast<std::size_t>(length) + area_size_word_bytes + marker_size < size);

    image = bytes.data();
    image_size = size;
    area = nullptr;
    if (locate_area() != 0) {
        CHECK(!expected || *expected < 4 || *expected + marker_size >= size);
        return 0;
    }
    CHECK(expected && area == image + *expected && *expected >= 4);

    const unsigned char* start = area + marker_size;
    std::size_t behind = size - *expected - marker_size;
    // The path ends within the room its size word gives it, inside the image.
    std::size_t path_bytes = std::min<std::size_t>(behind, path_room());
    const void* nul = std::memchr(start, 0, path_bytes);
    std::optional<std::string_view> path = stored_target_path();
    if (nul) {
        CHECK(path && path->data() == reinterpret_cast<const char*>(start) &&
              path->size() == static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - start));
    } else {
        CHECK(!path);
        const void* any_nul = std::memchr(start, 0, behind);
        CHECK(stored_target_bytes().size() ==
              (any_nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(any_nul) - start)
                       : behind));
    }

    // Storing the longest path the room allows stays inside the image.
    std::size_t room = path_room();
    CHECK(room <= behind &&
          room + marker_size <= std::max<std::size_t>(get_le32(area - 4), marker_size));
    if (room > 0) {
        std::memset(area + marker_size, 'p', room - 1);
        area[marker_size + room - 1] = 0;
        CHECK(stored_target_path() && stored_target_path()->size() == room - 1);
    }

    // Arbitrary needles against a plain search.
    if (size > 0) {
        std::size_t needle_size = std::min<std::size_t>(data[0] % 8, size - 1);
        const unsigned char* needle = bytes.data() + 1;
        const unsigned char* haystack = needle + needle_size;
        std::size_t haystack_size = size - 1 - needle_size;
        auto at = std::search(haystack, haystack + haystack_size, needle, needle + needle_size);
        std::optional<std::size_t> plain;
        if (at != haystack + haystack_size || needle_size == 0)
            plain = static_cast<std::size_t>(at - haystack);
        if (needle_size > haystack_size)
            plain.reset();
        CHECK(find_bytes(haystack, haystack_size, needle, needle_size) == plain);
    }
    return 0;
}
