// The text-mode pipe's one-pass fold and expansion on arbitrary input split into arbitrary
// reads, put out in pieces of arbitrary room, equals the plain rules on the whole input:
// fold each CR LF into LF, then send each LF as CR LF. A block called unchanged is.
#include "platform/text/text_mode.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first bytes choose the room of the pieces and the read sizes, the rest is the
    // input.
    if (size < 2)
        return 0;
    std::size_t room = data[0] < 128 ? 2 + data[0] % 64 : 1 << 16;
    std::size_t header = std::min<std::size_t>(data[1] % 16, size - 2);
    std::vector<std::size_t> reads;
    for (std::size_t i = 2; i < 2 + header; ++i)
        reads.push_back(data[i]);
    std::string in(reinterpret_cast<const char*>(data) + 2 + header, size - 2 - header);

    std::string carried;
    bool after_cr = false;
    std::size_t at = 0;
    for (std::size_t r = 0; at < in.size(); ++r) {
        std::size_t n = std::min(in.size() - at, reads.empty() ? in.size() : reads[r % reads.size()] + 1);
        // Each read in a buffer of its own, so that a read past its end is caught, at an
        // offset that gives it every alignment.
        std::size_t offset = (r + data[0] / 64) % 16;
        std::vector<char> buffer(offset + n);
        std::copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n),
                  buffer.begin() + static_cast<long>(offset));
        const char* block = buffer.data() + offset;
        bool unchanged = unchanged_by_fold_to_text_mode(block, n, after_cr) == n;
        std::string put;
        for (std::size_t used = 0; used < n;) {
            std::vector<char> piece(room);
            std::size_t taken;
            std::size_t got = fold_to_text_mode(block + used, n - used, piece.data(), room,
                                                taken, after_cr);
            CHECK(taken > 0 && got <= room);
            put.append(piece.data(), got);
            used += taken;
        }
        CHECK(!unchanged || put == std::string(block, n));
        carried += put;
        at += n;
    }
    CHECK(carried == text_mode(plain_fold(in)));
    return 0;
}
