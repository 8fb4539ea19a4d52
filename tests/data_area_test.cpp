// The image routines: whole-file load and save, and the marker search.
#include "forwarding/fwdlet.h"

#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct search_case {
    const char* name;
    std::string haystack;
    std::string needle;
    std::optional<std::size_t> found;
};

TEST(FindBytes, Table)
{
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
    EXPECT_EQ(find_bytes(bytes("abc"), 3, nullptr, 0), std::nullopt);
}

TEST(GetLe32, LeastSignificantFirst)
{
    const unsigned char shipped[] = {0x24, 0x01, 0x00, 0x00};
    const unsigned char high[] = {0x78, 0x56, 0x34, 0xf2};
    EXPECT_EQ(get_le32(shipped), 292u);
    EXPECT_EQ(get_le32(high), 0xf2345678u);
}

TEST(ShippedArea, SizeWordMarkerAndEmptyPath)
{
    EXPECT_EQ(get_le32(forwarding_area), 292u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(forwarding_area + 4), marker_size),
              "fwdletFORWARDINGPATHNAME=");
    for (std::size_t i = 0; i < target_path_size; ++i)
        ASSERT_EQ(forwarding_area[4 + marker_size + i], 0) << i;
}

class ImageFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char name[] = "/tmp/imageXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(ImageFiles, RoundTripsSizesAroundTheChunk)
{
    for (std::size_t size : {std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                             std::size_t{16385}, std::size_t{100000}}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        std::string path = dir + "/f" + std::to_string(size);
        ASSERT_EQ(save_file_image(path, bytes(data), data.size()), 0);
        EXPECT_EQ(read(path), data) << size;
        std::size_t loaded_size = 0;
        unsigned char* loaded = load_file_image(path, &loaded_size);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded_size, size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded), loaded_size), data);
    }
}

TEST_F(ImageFiles, EmptyFileLoadsAsEmptyImage)
{
    std::string path = dir + "/empty";
    std::ofstream(path).close();
    std::size_t size = 99;
    unsigned char* loaded = load_file_image(path, &size);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(find_bytes(loaded, size, forwarding_area + 4, marker_size), std::nullopt);
}

TEST_F(ImageFiles, MissingFileLoadsNothing)
{
    EXPECT_EQ(load_file_image(dir + "/missing", nullptr), nullptr);
}

TEST_F(ImageFiles, SaveIntoMissingDirectoryFails)
{
    EXPECT_EQ(save_file_image(dir + "/no/such", bytes("x"), 1), -1);
}

TEST_F(ImageFiles, SaveReplacesAndLeavesNoTemporary)
{
    std::string path = dir + "/dest";
    std::ofstream(path) << "old contents that are longer";
    ASSERT_EQ(save_file_image(path, bytes("new"), 3), 0);
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(entries_in(dir), 1u);
}

} // namespace

namespace {

// Makes `bytes` the image, as start-up would after loading it.
void use_image(std::string& bytes)
{
    image = reinterpret_cast<unsigned char*>(bytes.data());
    image_size = bytes.size();
    area = nullptr;
    area_size = 0;
}

std::string marker()
{
    return std::string(reinterpret_cast<const char*>(forwarding_area + 4), marker_size);
}

std::string size_word(std::uint32_t size)
{
    return {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
            static_cast<char>(size >> 24)};
}

TEST(DataAreaInImage, LocatedOnlyWithSizeWordInFrontAndAPathByteBehind)
{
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
    std::string with_nul = size_word(292) + marker() + std::string("../a/b\0junk", 11);
    use_image(with_nul);
    ASSERT_EQ(locate_area(), 0);
    EXPECT_EQ(stored_target_path(), "../a/b");

    std::string without_nul = size_word(292) + marker() + "abc";
    use_image(without_nul);
    ASSERT_EQ(locate_area(), 0);
    EXPECT_EQ(stored_target_path(), std::nullopt);
    EXPECT_EQ(stored_target_bytes(), "abc");
}

} // namespace
