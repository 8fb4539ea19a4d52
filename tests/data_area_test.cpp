// The image routines: whole-file load and save, and the marker search.
#include "forwarding/fwdlet.h"

#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Set by start-up in the program; the chain walk linked here only reads it.
std::string module_name;

namespace {

// The pointer borrows the text's own storage, so the string must outlive the call that uses it.
// The length travels separately, since the tests' bytes may hold NULs.
const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// `found` is the offset of the first match, or nullopt for none. Haystack and needle are strings
// with their own lengths, so a NUL in them counts as a byte like the rest.
struct search_case {
    const char* name;
    std::string haystack;
    std::string needle;
    std::optional<std::size_t> found;
};

TEST(FindBytes, Table)
{
    // In "ababc" the match begun at 0 fails at the third byte, and the search must take up again
    // inside what it had compared to find 2. The row with NULs gives its lengths, because a plain
    // literal would end at its first NUL.
    const search_case cases[] = {
        {"at start", "abcdef", "abc", 0},
        {"in the middle", "xxabcxx", "abc", 2},
        {"at the very end", "xxabc", "abc", 2},
        {"first of two", "abcabc", "abc", 0},
        {"after a false start", "ababc", "abc", 2},
        {"haystack ends inside a partial copy", "xxxab", "abc", std::nullopt},
        {"haystack shorter than needle", "ab", "abc", std::nullopt},
        {"empty needle matches at start", "abc", "", 0},
        {"empty haystack, empty needle", "", "", 0},
        {"not there", "defghi", "abc", std::nullopt},
        {"bytes with NULs", std::string("\0a\0b", 4), std::string("\0b", 2), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_bytes(bytes(c.haystack), c.haystack.size(), bytes(c.needle), c.needle.size()),
                  c.found)
            << c.name;
}

TEST(FindBytes, MissingHaystackOrNeedle)
{
    EXPECT_EQ(find_bytes(nullptr, 3, bytes("a"), 1), std::nullopt);
    // A size of 0 would match at the start, as the table's empty needle does; here the null
    // pointer makes the answer none.
    EXPECT_EQ(find_bytes(bytes("abc"), 3, nullptr, 0), std::nullopt);
}

TEST(GetLe32, LeastSignificantFirst)
{
    // Worked out: 0x24 + 0x01 * 256 = 36 + 256 = 292.
    const unsigned char shipped[] = {0x24, 0x01, 0x00, 0x00};
    // The last byte has its top bit set, so the value must come out unsigned and not as a negative
    // number.
    const unsigned char high[] = {0x78, 0x56, 0x34, 0xf2};
    EXPECT_EQ(get_le32(shipped), 292u);
    EXPECT_EQ(get_le32(high), 0xf2345678u);
}

TEST(ShippedArea, SizeWordMarkerAndEmptyPath)
{
    EXPECT_EQ(sizeof forwarding_area, area_bytes);
    // The size word counts the 25 bytes of the marker and the path's room behind it, but not its
    // own four bytes: 292 = 25 + 267.
    EXPECT_EQ(get_le32(forwarding_area), 292u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(forwarding_area + 4), marker_size),
              "fwdletFORWARDINGPATHNAME=");
    for (std::size_t i = 0; i < target_path_size; ++i)
        ASSERT_EQ(forwarding_area[4 + marker_size + i], 0) << i;
}

class ImageFiles : public ScratchDir {
protected:
    // Reads through a stream and not through the loaders under test, so a saved file is checked by
    // independent means. A file that can't be opened reads as an empty string.
    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Each way of loading a file: mapped, and read in chunks as where mapping is refused.
const struct {
    const char* name;
    // Both loaders share this signature: the bytes are returned and their count goes through the
    // pointer. The tests can thus hold the two to the same results.
    unsigned char* (*load)(std::string_view, std::size_t*);
} loaders[] = {{"mapped", load_file_image}, {"read", read_file_image}};

TEST_F(ImageFiles, RoundTripsSizesAroundTheChunk)
{
    // The three middle sizes are one below, at and one above 16 KiB, where a loop over chunks goes
    // wrong most easily; 100000 is six times 16384 and 1696 more, so it also ends in a partial
    // chunk.
    for (std::size_t size : {std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                             std::size_t{16385}, std::size_t{100000}}) {
        std::string data(size, '\0');
        // As 131 is odd, 256 bytes in a row take all 256 values. The larger files therefore hold
        // NUL, CR and LF, and a stop at a NUL or a conversion of line ends would show.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        std::string path = dir + "/f" + std::to_string(size);
        ASSERT_EQ(save_file_image(path, bytes(data), data.size()), 0);
        EXPECT_EQ(read(path), data) << size;
        for (const auto& loader : loaders) {
            std::size_t loaded_size = 0;
            unsigned char* loaded = loader.load(path, &loaded_size);
            ASSERT_NE(loaded, nullptr) << loader.name;
            ASSERT_EQ(loaded_size, size) << loader.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded), loaded_size), data)
                << loader.name << " " << size;
            // Every read goes into a page-aligned buffer.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(loaded) % sysconf(_SC_PAGESIZE), 0u)
                << loader.name;
        }
    }
}

TEST_F(ImageFiles, EmptyFileLoadsAsEmptyImage)
{
    std::string path = dir + "/empty";
    std::ofstream(path).close();
    for (const auto& loader : loaders) {
        // The 99 shows that the loader really writes the 0. An empty file must still give a
        // pointer that is not null, because null stands for a failed load.
        std::size_t size = 99;
        unsigned char* loaded = loader.load(path, &size);
        ASSERT_NE(loaded, nullptr) << loader.name;
        EXPECT_EQ(size, 0u) << loader.name;
        EXPECT_EQ(find_bytes(loaded, size, forwarding_area + 4, marker_size), std::nullopt);
    }
}

TEST_F(ImageFiles, WhatIsNoFileLoadsNothing)
{
    // A FIFO is refused, never waited on for a writer.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    for (const auto& loader : loaders)
        for (const char* name : {"/missing", "/fifo", ""}) {
            // The empty name leaves the scratch directory itself as the path, which is refused
            // like the others. On failure the caller's size must stay as it was, hence the 99
            // before and after.
            std::size_t size = 99;
            EXPECT_EQ(loader.load(dir + name, &size), nullptr) << loader.name << " " << name;
            EXPECT_EQ(size, 99u);
        }
}

TEST_F(ImageFiles, SaveIntoMissingDirectoryFails)
{
    EXPECT_EQ(save_file_image(dir + "/no/such", bytes("x"), 1), -1);
}

TEST_F(ImageFiles, SaveReplacesAndLeavesNoTemporary)
{
    std::string path = dir + "/dest";
    // The old contents are longer than the new three bytes, so writing over them without cutting
    // the file would leave a tail. The temporary stream closes at the end of this statement,
    // before the save begins.
    std::ofstream(path) << "old contents that are longer";
    ASSERT_EQ(save_file_image(path, bytes("new"), 3), 0);
    EXPECT_EQ(read(path), "new");
    // One entry means that the destination is all that is left in the directory.
    EXPECT_EQ(entries_in(dir), 1u);
}

} // namespace

namespace {

// Makes `bytes` the image, as start-up would after loading it.
void use_image(std::string& bytes)
{
    // The image points into the caller's string, which must neither go away nor change its size
    // until the last question about the image is answered.
    image = reinterpret_cast<unsigned char*>(bytes.data());
    image_size = bytes.size();
    // Drops the area found in an earlier image, which would point into another string. The tests
    // call locate_area next, before they ask for the path or its room.
    area = nullptr;
}

std::string marker()
{
    // Taken from the program's own area, past the four bytes of the size word, so the test images
    // carry the marker the code searches for.
    return std::string(reinterpret_cast<const char*>(forwarding_area + 4), marker_size);
}

// Builds the word low byte first whatever the host's byte order: 292 gives 0x24, 0x01, 0, 0. The
// braces make a string of four chars, so its NUL bytes are kept.
std::string size_word(std::uint32_t size)
{
    return {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
            static_cast<char>(size >> 24)};
}

TEST(DataAreaInImage, LocatedOnlyWithSizeWordInFrontAndAPathByteBehind)
{
    // A marker at 0 or 3 leaves too little room in front for the four-byte size word. A marker
    // that ends the image has no byte behind it to begin a path, while a single byte there is
    // enough.
    struct {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"no marker", std::string(400, 'x'), -1},
        {"marker at 0", marker() + std::string(300, '\0'), -1},
        {"marker at 3", "abc" + marker() + std::string(300, '\0'), -1},
        {"marker at 4", size_word(292) + marker() + std::string(267, '\0'), 0},
        {"marker last in the image", "elf." + size_word(292) + marker(), -1},
        {"one path byte after it", size_word(292) + marker() + std::string(1, '\0'), 0},
    };
    for (auto& c : cases) {
        use_image(c.bytes);
        EXPECT_EQ(locate_area(), c.result) << c.name;
    }
}

TEST(DataAreaInImage, PathRoomIsBoundedByTheImage)
{
    // The room is the smaller of the size word less the 25 marker bytes and the bytes the image
    // really has behind the marker: 30 gives 5, and 0xffffffff with 5 bytes left gives 5. A size
    // word of 0 must give 0 and not wrap round to a huge room.
    struct {
        std::uint32_t size_word;
        std::size_t bytes_after_marker;
        std::size_t room;
    } cases[] = {
        {292, 267, 267}, {292, 300, 267}, {0xffffffff, 267, 267}, {0xffffffff, 5, 5},
        {30, 267, 5},    {25, 267, 0},    {0, 267, 0},
    };
    for (const auto& c : cases) {
        std::string bytes = size_word(c.size_word) + marker() + std::string(c.bytes_after_marker, '\0');
        use_image(bytes);
        ASSERT_EQ(locate_area(), 0);
        EXPECT_EQ(path_room(), c.room) << c.size_word << " " << c.bytes_after_marker;
    }
}

TEST(DataAreaInImage, StoredPathEndsAtItsNulOrIsNothing)
{
    // The 11 is six path bytes, the NUL and "junk"; without it the literal would end at the NUL
    // and the test would lose what lies behind.
    std::string with_nul = size_word(292) + marker() + std::string("../a/b\0junk", 11);
    use_image(with_nul);
    ASSERT_EQ(locate_area(), 0);
    EXPECT_EQ(stored_target_path(), "../a/b");

    // The size word promises 267 path bytes but the image ends after three, none of them a NUL.
    // That is no path, though the raw bytes can still be had.
    std::string without_nul = size_word(292) + marker() + "abc";
    use_image(without_nul);
    ASSERT_EQ(locate_area(), 0);
    EXPECT_EQ(stored_target_path(), std::nullopt);
    EXPECT_EQ(stored_target_bytes(), "abc");
}

} // namespace

namespace {

// An ELF header of the given class and byte order whose program headers follow it, one per
// entry of `segments`: type, flags, file offset and size in the file.
struct segment {
    unsigned type, flags;
    unsigned long long offset, file_size;
};

// Writes the low `width` bytes of the value at `at`, growing the string with NULs where it is too
// short. In big order the low byte goes last: 56 in two bytes is 00 38.
void put(std::string& bytes, std::size_t at, unsigned long long value, int width, bool big)
{
    if (bytes.size() < at + static_cast<std::size_t>(width))
        bytes.resize(at + static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(big ? width - 1 - i : i)] =
            static_cast<char>(value >> (8 * i));
}

std::string elf_front(bool wide, bool big, const std::vector<segment>& segments)
{
    std::string bytes(wide ? 64 : 52, '\0');
    bytes[0] = 0x7f, bytes[1] = 'E', bytes[2] = 'L', bytes[3] = 'F';
    bytes[4] = wide ? 2 : 1;
    bytes[5] = big ? 2 : 1;
    std::size_t entry = wide ? 56 : 32;
    // The table's offset is the string's size at this point, that of the header alone, so this
    // must come before the resize that adds the table.
    put(bytes, wide ? 0x20 : 0x1c, bytes.size(), wide ? 8 : 4, big);
    put(bytes, wide ? 0x36 : 0x2a, entry, 2, big);
    put(bytes, wide ? 0x38 : 0x2c, segments.size(), 2, big);
    std::size_t table = bytes.size();
    bytes.resize(table + segments.size() * entry, '\0');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::size_t at = table + i * entry;
        put(bytes, at, segments[i].type, 4, big);
        // The flags stand second in a 64-bit entry but near the end of a 32-bit one, so their
        // place is not just a matter of wider fields. Fields not set here stay 0.
        put(bytes, at + (wide ? 4 : 24), segments[i].flags, 4, big);
        put(bytes, at + (wide ? 8 : 4), segments[i].offset, wide ? 8 : 4, big);
        put(bytes, at + (wide ? 32 : 16), segments[i].file_size, wide ? 8 : 4, big);
    }
    return bytes;
}

std::vector<unsigned long long> places_in(const std::string& front)
{
    unsigned long long offsets[area_places_room];
    // The count serves as the end of the range copied below, so entries the call did not fill are
    // not read.
    int count = area_places(reinterpret_cast<const unsigned char*>(front.data()), front.size(),
                            offsets, area_places_room);
    return {offsets, offsets + count};
}

TEST(AreaPlaces, WritableLoadableSegmentsOfEachKindOfElf)
{
    const std::vector<segment> segments = {
        {1, 4, 0, 0x568},         // read-only code: no
        {1, 6, 0x1000, 0x128},    // the area's own segment
        {1, 5, 0x2000, 0x9000},   // code: no
        {2, 6, 0x3000, 0x200},    // writable but not loadable (dynamic): no
        {1, 6, 0x4000, 0x20},     // too small for an area: no
        {1, 6, 0xb7728, 0x6c48},  // the data segment
    };
    // The places come in the order of the program headers, as file offsets, and must be the same
    // for both classes and both byte orders.
    const std::vector<unsigned long long> expected = {0x1000, 0xb7728};
    for (bool wide : {true, false})
        for (bool big : {false, true})
            EXPECT_EQ(places_in(elf_front(wide, big, segments)), expected) << wide << big;
}

TEST(AreaPlaces, FilesThatHoldNone)
{
    std::string good = elf_front(true, false, {{1, 6, 0x1000, 0x128}});
    std::string not_elf = good;
    not_elf[1] = 'X';
    std::string other_class = good;
    other_class[4] = 3;
    std::string small_entries = good;
    // A 64-bit entry takes 56 bytes; at 20 its fields would run over into the next one.
    put(small_entries, 0x36, 20, 2, false);
    std::string table_beyond = good;
    put(table_beyond, 0x20, 100000, 8, false);
    // The front is 64 + 56 = 120 bytes, so this leaves the single entry one byte short.
    std::string cut_short = good.substr(0, good.size() - 1);
    for (const std::string* front : {&not_elf, &other_class, &small_entries, &table_beyond,
                                     &cut_short})
        EXPECT_TRUE(places_in(*front).empty());
    EXPECT_TRUE(places_in("#!/bin/sh\n").empty());
    EXPECT_TRUE(places_in("").empty());
    // The unaltered front does give a place, so the refusals above come from the one change made
    // to each copy.
    EXPECT_EQ(places_in(good).size(), 1u);
}

TEST(StoredPathIn, AreasReadFromFiles)
{
    auto area_with = [](std::uint32_t size, const std::string& path) {
        return size_word(size) + marker() + path;
    };
    // The result is the path's length, with 0 for an area that stores none and -1 where no path
    // can be read. A size word of 30 leaves room for five bytes: "abcd" and its NUL fit, but the
    // NUL behind "abcde" is the sixth byte and doesn't count.
    struct {
        const char* name;
        std::string bytes;
        long length;
    } cases[] = {
        {"a forwarder", area_with(292, std::string("../a/tool\0", 10) + std::string(257, '\0')), 9},
        {"the maker", area_with(292, std::string(267, '\0')), 0},
        {"the path fills its room", area_with(30, "abcd" + std::string(1, '\0')), 4},
        {"no end within the room", area_with(30, "abcde" + std::string(1, '\0')), -1},
        {"cut short by the file's end", area_with(292, "abc"), -1},
        {"another marker", size_word(292) + std::string(marker_size, 'm') + std::string(267, '\0'), -1},
        {"too short for a marker", size_word(292) + marker().substr(0, 10), -1},
    };
    const unsigned char* own_marker = forwarding_area + area_size_word_bytes;
    for (const auto& c : cases)
        EXPECT_EQ(stored_path_in(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                 c.bytes.size(), own_marker),
                  c.length)
            << c.name;
}

class ForwarderFiles : public ImageFiles {
protected:
    // A file with an ELF front whose writable segment begins at `offset`, holding an area
    // with `path`, `size` bytes long in all.
    std::string make(const std::string& name, unsigned long long offset, const std::string& path,
                     std::size_t size)
    {
        // `offset` must be at least 120, the size of this header and its one entry; a smaller one
        // would make the resize below cut them off.
        std::string bytes = elf_front(true, false, {{1, 6, offset, area_bytes}});
        std::string area = size_word(292) + marker() + path;
        area.resize(area_bytes, '\0');
        bytes.resize(offset, 'x');
        bytes += area;
        // This also shortens: a size of `offset` + 31 keeps the size word, the marker and two
        // bytes of the path, 4 + 25 + 2.
        bytes.resize(size, 'y');
        std::string file = dir + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

TEST_F(ForwarderFiles, PathsAreReadWhereAForwarderHoldsThem)
{
    EXPECT_EQ(stored_path_of(make("front", 4096, "../apps/tool", 20000)), "../apps/tool");
    EXPECT_EQ(stored_path_of(make("beyond", 40960, "tool", 50000)), "tool");
    // An empty path is reported as none here, unlike the length of 0 that stored_path_in gives for
    // it.
    EXPECT_EQ(stored_path_of(make("maker", 4096, "", 20000)), std::nullopt);
    // cut short in its area: the path has no end there
    EXPECT_EQ(stored_path_of(make("cut", 40960, "tool", 40960 + 31)), std::nullopt);
    // a marker anywhere else is no area
    std::string elsewhere = elf_front(true, false, {{1, 6, 4096, area_bytes}});
    // This area begins at byte 120, right behind the headers, while the segment points to 4096,
    // past the end of the file. A search of the whole file would find it; following the segment
    // must not.
    elsewhere += size_word(292) + marker() + "tool" + std::string(300, '\0');
    std::ofstream(dir + "/elsewhere", std::ios::binary) << elsewhere;
    EXPECT_EQ(stored_path_of(dir + "/elsewhere"), std::nullopt);
    EXPECT_EQ(stored_path_of(dir), std::nullopt);
    EXPECT_EQ(stored_path_of(dir + "/missing"), std::nullopt);
}

} // namespace
