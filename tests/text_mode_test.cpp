// The text-mode expansion, each LF sent as CR LF, against the plain rule on blocks of every
// alignment and density of line ends.
#include "platform/text/text_mode.h"
#include "tests/plain_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string expanded(const std::string& in)
{
    std::vector<char> out(expanded_room(in.size()));
    return std::string(out.data(), expand_line_ends(in.data(), in.size(), out.data()));
}

TEST(ExpandLineEnds, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"a\nb", "a\r\nb"},
        {"\r\n", "\r\r\n"},
        {std::string(15, 'x') + "\n", std::string(15, 'x') + "\r\n"},
        {std::string(16, 'x') + "\n", std::string(16, 'x') + "\r\n"},
        {"\n\n\n", "\r\n\r\n\r\n"},
        {"0123456789abcde\n\n0123456789abcdef\n", "0123456789abcde\r\n\r\n0123456789abcdef\r\n"},
        {std::string(40, 'y'), std::string(40, 'y')},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(expanded(in), out) << in.size();
}

TEST(ExpandLineEnds, RandomBlocksAgainstThePlainRule)
{
    std::mt19937 random(2026);
    for (int round = 0; round < 20000; ++round) {
        // Line lengths from 1 to 100 bytes, every byte value in them.
        std::size_t line = 1 + random() % 100;
        std::string in(random() % 600, ' ');
        for (char& c : in)
            c = random() % line == 0 ? '\n' : static_cast<char>(random());
        std::size_t offset = random() % 16; // every alignment of the input
        std::string shifted = std::string(offset, 'o') + in;
        std::vector<char> out(expanded_room(in.size()));
        std::size_t put = expand_line_ends(shifted.data() + offset, in.size(), out.data());
        ASSERT_EQ(std::string(out.data(), put), text_mode(in)) << round;
    }
}

} // namespace
