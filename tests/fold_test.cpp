// The one-pass fold of CR LF into LF and text mode, block by block and in pieces of any
// room, against the plain rules: fold the whole input, then send each LF as CR LF.
#include "platform/text/text_mode.h"
#include "tests/plain_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// `in` cut into blocks at `cuts` (as reads give it), each block put out in pieces of at most
// `room` bytes; also checks that a block called unchanged is put out as it is.
std::string in_blocks(const std::string& in, const std::vector<std::size_t>& cuts,
                      std::size_t room = 1 << 20)
{
    std::string out;
    bool after_cr = false;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        std::size_t size = cut - start;
        const char* block = in.data() + start;
        bool unchanged = unchanged_by_fold_to_text_mode(block, size, after_cr) == size;
        std::string put;
        for (std::size_t at = 0; at < size;) {
            std::vector<char> piece(room);
            std::size_t taken;
            std::size_t n = fold_to_text_mode(block + at, size - at, piece.data(), room, taken,
                                              after_cr);
            EXPECT_GT(taken, 0U);
            EXPECT_LE(n, room);
            put.append(piece.data(), n);
            at += taken;
        }
        if (unchanged) {
            EXPECT_EQ(put, std::string(block, size));
        }
        out += put;
        start = cut;
    }
    return out;
}

std::string expected(const std::string& in)
{
    return text_mode(plain_fold(in));
}

// Random text of fewer than `longest` bytes, with one line end in about `spread` bytes
// (else a letter, a NUL or a 0xff), cut as reads would cut it: blocks of less than `step`
// bytes, now and then with a CR at a block's edge, before or after the cut.
std::pair<std::string, std::vector<std::size_t>> random_blocks(std::mt19937& random,
                                                               std::size_t spread,
                                                               std::size_t longest,
                                                               std::size_t step)
{
    const char alphabet[] = {'\r', '\n', 'a', '\0', '\xff'};
    std::string in(random() % longest, ' ');
    for (char& c : in)
        c = random() % spread == 0 ? alphabet[random() % 2] : alphabet[2 + random() % 3];
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < in.size();) {
        at = std::min(in.size(), at + random() % step);
        if (at > 0 && at < in.size() && random() % 3 == 0)
            in[at - random() % 2] = '\r';
        cuts.push_back(at);
    }
    cuts.push_back(in.size());
    return {in, cuts};
}

TEST(FoldToTextMode, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a\r\nb"},     {"a\r\r\nb", "a\r\r\nb"}, {"a\rb", "a\rb"},
        {"end\r", "end\r"},       {"a\n\rb", "a\r\n\rb"},   {"\r\n\r\n", "\r\n\r\n"},
        {"", ""},                 {"\r", "\r"},             {"\n\n", "\r\n\r\n"},
        {"x\ny\n", "x\r\ny\r\n"}, {"\r\r", "\r\r"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(in_blocks(in, {in.size()}), out) << in;
        EXPECT_EQ(expected(in), out) << in;
    }
}

TEST(FoldToTextMode, EverySplitAndEveryRoom)
{
    const std::string in = "x\r\ny\r\r\nz\r\n\n\r" + std::string(40, 'q') + "\n\r\n" +
                           std::string(17, '\n') + "\r";
    for (std::size_t cut = 0; cut <= in.size(); ++cut)
        for (std::size_t room : {2, 3, 17, 31, 32, 33, 64, 1000})
            ASSERT_EQ(in_blocks(in, {cut, in.size()}, room), expected(in))
                << "cut " << cut << " room " << room;
}

TEST(FoldToTextMode, RandomBlocksOfEveryAlignmentWithACrAtTheirEdges)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        // Dense line ends, sparse ones, and long runs without any.
        std::size_t spread = 1 + random() % 80;
        auto [in, cuts] = random_blocks(random, spread, 700, 70);
        // Every alignment of the input and of the output.
        std::size_t offset = random() % 16;
        std::string shifted = std::string(offset, 'o') + in;
        std::string out;
        bool after_cr = false;
        std::size_t start = 0;
        std::size_t room = 2 + random() % 100;
        for (std::size_t cut : cuts) {
            for (std::size_t at = start; at < cut;) {
                std::vector<char> piece(room + 15);
                std::size_t taken;
                std::size_t n = fold_to_text_mode(shifted.data() + offset + at, cut - at,
                                                  piece.data() + room % 16, room, taken, after_cr);
                out.append(piece.data() + room % 16, n);
                at += taken;
            }
            start = cut;
        }
        ASSERT_EQ(out, expected(in)) << round;
    }
}

TEST(FoldToTextMode, UnchangedIsTheFirstLfWithoutACrBefore)
{
    const std::tuple<std::string, bool, std::size_t> cases[] = {
        {"", false, 0},
        {"abc", false, 3},
        {"a\r\nb\r\n", false, 6},
        {"\n", false, 0},
        {"\n", true, 1},
        {std::string(20, 'x') + "\r\n" + std::string(20, 'y') + "\n", false, 42},
        {std::string(15, 'x') + "\r" + "\n" + "z\n", false, 18},
        {std::string(16, 'x') + "\n", false, 16},
        {"\r" + std::string(15, 'x') + "\r\n\n", false, 18},
    };
    for (const auto& [in, after_cr, clean] : cases)
        EXPECT_EQ(unchanged_by_fold_to_text_mode(in.data(), in.size(), after_cr), clean)
            << in.size();
}

const char* const path_names[] = {"plain", "sse2", "ssse3", "avx2"};

// Every path through the fold puts the same bytes: each processor path (plain C++, SSE2,
// SSSE3's shuffles, AVX2's 64-byte steps) on long blocks of every density of line ends, cut
// where a read would cut them, into rooms large and small, against the plain rules.
class EveryPath : public ::testing::TestWithParam<text_mode_path> {
protected:
    void SetUp() override
    {
        if (limit_text_mode_path(GetParam()) != GetParam())
            GTEST_SKIP() << "the fold has no " << path_names[static_cast<int>(GetParam())]
                         << " path in this build or on this processor";
    }
    void TearDown() override { limit_text_mode_path(text_mode_path::avx2); }
};

TEST_P(EveryPath, PutsTheSameBytesAsThePlainRules)
{
    std::mt19937 random(2718);
    for (int round = 0; round < 1500; ++round) {
        std::size_t spread = 1 + random() % (round % 3 == 0 ? 4 : 150);
        auto [in, cuts] = random_blocks(random, spread, 5000, 2000);
        std::size_t room = random() % 2 ? 1 << 14 : 2 + random() % 300;
        ASSERT_EQ(in_blocks(in, cuts, room), expected(in)) << round;
        bool after_cr = random() % 2;
        std::size_t plain = 0;
        for (bool before = after_cr; plain < in.size(); before = in[plain++] == '\r')
            if (in[plain] == '\n' && !before)
                break;
        ASSERT_EQ(unchanged_by_fold_to_text_mode(in.data(), in.size(), after_cr), plain) << round;
    }
}

std::string path_name(const ::testing::TestParamInfo<text_mode_path>& info)
{
    return path_names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(FoldToTextMode, EveryPath,
                         ::testing::Values(text_mode_path::plain, text_mode_path::sse2,
                                           text_mode_path::ssse3, text_mode_path::avx2),
                         path_name);

} // namespace
