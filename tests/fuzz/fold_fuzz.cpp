// The stream copy's folding on arbitrary input split into arbitrary reads equals a plain
// fold of the whole input; and what the text-mode pipe carries, block by block, equals
// that fold with each LF then sent as CR LF.
#include "pager/pagerwrap.h"
#include "platform/text/text_mode.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first bytes choose the read sizes, the rest is the input.
    std::size_t header = size > 0 ? std::min<std::size_t>(data[0] % 16, size - 1) : 0;
    std::vector<std::size_t> reads;
    for (std::size_t i = 1; i <= header; ++i)
        reads.push_back(data[i]);
    std::string in(reinterpret_cast<const char*>(data) + header + (size > 0 ? 1 : 0),
                   size - header - (size > 0 ? 1 : 0));

    std::string folded, carried;
    bool held_cr = false;
    std::size_t at = 0;
    for (std::size_t r = 0; at < in.size(); ++r) {
        std::size_t n = std::min(in.size() - at, reads.empty() ? in.size() : reads[r % reads.size()] + 1);
        std::vector<char> block(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
        std::vector<char> out(n + 1);
        std::size_t kept = fold_block(block.data(), n, out.data(), held_cr);
        folded.append(out.data(), kept);
        std::vector<char> expanded(expanded_room(kept));
        carried.append(expanded.data(), expand_line_ends(out.data(), kept, expanded.data()));
        at += n;
    }
    if (held_cr) {
        folded += '\r';
        carried += '\r';
    }
    std::string expected = plain_fold(in);
    CHECK(folded == expected);
    CHECK(carried == text_mode(expected));
    return 0;
}
