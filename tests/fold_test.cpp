// CR LF folding, block by block, against a fold of the whole input at once.
#include "pager/pagerwrap.h"
#include "tests/plain_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Folds `in` cut into blocks at `cuts`, as the copy would read it.
std::string fold_in_blocks(const std::string& in, const std::vector<std::size_t>& cuts)
{
    std::string out;
    bool held_cr = false;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        std::vector<char> buffer(cut - start + 1);
        out.append(buffer.data(), fold_block(in.data() + start, cut - start, buffer.data(), held_cr));
        start = cut;
    }
    if (held_cr)
        out += '\r';
    return out;
}

TEST(FoldBlock, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a\nb"},   {"a\r\r\nb", "a\r\nb"}, {"a\rb", "a\rb"},
        {"end\r", "end\r"},   {"a\n\rb", "a\n\rb"},   {"\r\n\r\n", "\n\n"},
        {"", ""},             {"\r", "\r"},           {"\r\r", "\r\r"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(fold_in_blocks(in, {in.size()}), expected) << in;
        EXPECT_EQ(plain_fold(in), expected) << in;
    }
}

TEST(FoldBlock, EverySplitOfAPairIsFolded)
{
    const std::string in = "x\r\ny\r\r\nz\r";
    for (std::size_t cut = 0; cut <= in.size(); ++cut)
        EXPECT_EQ(fold_in_blocks(in, {cut, in.size()}), plain_fold(in)) << cut;
}

TEST(FoldBlock, RandomInputsInRandomBlocks)
{
    std::mt19937 random(12345);
    const char alphabet[] = {'\r', '\n', 'a', '\0'};
    for (int round = 0; round < 500; ++round) {
        std::string in(random() % 300, ' ');
        for (char& c : in)
            c = alphabet[random() % 4];
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < in.size();) {
            at = std::min(in.size(), at + random() % 20);
            cuts.push_back(at);
        }
        cuts.push_back(in.size());
        ASSERT_EQ(fold_in_blocks(in, cuts), plain_fold(in)) << round;
    }
}

} // namespace
