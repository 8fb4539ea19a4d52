// The stream copy's folding on arbitrary input split into arbitrary reads equals a plain
// fold of the whole input; and what the console pipe carries equals that fold with each LF
// then sent as CR LF.
#include "pager/pagerwrap.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#define CHECK(condition) ((condition) ? (void)0 : std::abort())

static std::string plain_fold(const std::string& in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n'))
            out += in[i];
    return out;
}

static std::string text_mode(const std::string& in)
{
    std::string out;
    for (char c : in) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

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
    bool held_cr = false, after_cr = false;
    std::size_t at = 0;
    for (std::size_t r = 0; at < in.size(); ++r) {
        std::size_t n = std::min(in.size() - at, reads.empty() ? in.size() : reads[r % reads.size()] + 1);
        std::vector<char> block(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n));
        std::vector<char> out(n + 1);
        folded.append(out.data(), fold_block(block.data(), n, out.data(), held_cr));
        std::vector<char> expanded(2 * n);
        std::size_t put = n;
        const char* sent = fold_and_expand(block.data(), put, expanded.data(), after_cr);
        carried.append(sent, put);
        at += n;
    }
    if (held_cr)
        folded += '\r';
    std::string expected = plain_fold(in);
    CHECK(folded == expected);
    CHECK(carried == text_mode(expected));
    return 0;
}
