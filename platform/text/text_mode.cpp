#include "platform/text/text_mode.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <array>
#include <cstdint>
#include <tmmintrin.h>
#define TEXT_MODE_SHUFFLE 1
#endif

std::size_t expand_line_ends(const char* in, std::size_t size, char* out)
{
    char* put = out;
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: each run is stored whole; a run with one LF is then cut just
    // past it, the LF gets its CR, and the next run starts behind that LF. Text with lines
    // of some length thus costs a few vector steps per line instead of a test per byte.
    // The store may reach 16 bytes past what is kept, hence the room.
    const __m128i lf = _mm_set1_epi8('\n');
    while (i + 16 <= size) {
        __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(run, lf)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(put), run);
        if (mask == 0) {
            put += 16;
            i += 16;
            continue;
        }
        if ((mask & (mask - 1)) == 0) {
            unsigned before = static_cast<unsigned>(__builtin_ctz(mask));
            put += before;
            *put++ = '\r';
            *put++ = '\n';
            i += before + 1;
            continue;
        }
        // Several LFs in the run (short lines): byte by byte without a branch, a CR put
        // in front of every byte and kept only in front of an LF.
        for (std::size_t end = i + 16; i < end; ++i) {
            std::size_t is_lf = in[i] == '\n';
            put[0] = '\r';
            put[is_lf] = in[i];
            put += 1 + is_lf;
        }
    }
#endif
    for (; i < size; ++i) {
        if (in[i] == '\n')
            *put++ = '\r';
        *put++ = in[i];
    }
    return static_cast<std::size_t>(put - out);
}

#ifdef TEXT_MODE_SHUFFLE
// For each set of the eight bytes of a run that get a CR before them (bit n for byte n):
// where each byte put comes from, 0-7 the run's bytes, 8 a CR.
static constexpr std::array<std::array<std::uint8_t, 16>, 256> cr_shuffles = [] {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned set = 0; set < 256; ++set) {
        unsigned put = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            if (set & (1U << byte))
                table[set][put++] = 8;
            table[set][put++] = static_cast<std::uint8_t>(byte);
        }
        while (put < 16)
            table[set][put++] = 8;
    }
    return table;
}();

// Puts the 16 bytes at `in` with a CR before each byte that `bare` marks, in two shuffles
// of eight (a processor with SSSE3); returns the bytes put, at most 32.
__attribute__((target("ssse3"))) static std::size_t put_with_crs(const char* in, unsigned bare,
                                                                 char* out)
{
    const __m128i cr = _mm_set1_epi8('\r');
    std::size_t put = 0;
    for (unsigned half = 0; half < 2; ++half) {
        unsigned set = (bare >> (8 * half)) & 0xff;
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * half));
        __m128i source = _mm_unpacklo_epi64(bytes, cr);
        __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_shuffles[set].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + put), _mm_shuffle_epi8(source, order));
        put += 8 + static_cast<std::size_t>(__builtin_popcount(set));
    }
    return put;
}

// True where the processor can shuffle bytes (SSSE3).
static const bool can_shuffle = [] {
    __builtin_cpu_init(); // this may run before the constructor that would do it
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

// The two rules together keep every CR and give each LF exactly one CR before it: a CR goes
// in only before an LF whose previous byte is no CR. A CR at a block's end is thus final at
// once; the next block needs only to know that it was there.
std::size_t fold_to_text_mode(const char* in, std::size_t size, char* out, std::size_t room,
                              std::size_t& taken, bool& after_cr)
{
    std::size_t i = 0, put = 0;
    unsigned carry = after_cr ? 1 : 0;
#ifdef __SSE2__
    // Sixteen bytes at a time, stored whole; the LFs that want a CR are those with no CR
    // just before them. One such LF: the run is cut past it; several: byte by byte without
    // a branch. A step puts at most 32 bytes.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (i + 16 <= size && put + 32 <= room) {
        __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(run, lf)));
        unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(run, cr)));
        unsigned bare = lfs & ~((crs << 1) | carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + put), run);
        if (bare == 0) {
            put += 16;
            i += 16;
            carry = (crs >> 15) & 1;
            continue;
        }
        if ((bare & (bare - 1)) == 0) {
            unsigned before = static_cast<unsigned>(__builtin_ctz(bare));
            put += before;
            out[put++] = '\r';
            out[put++] = '\n';
            i += before + 1;
            carry = 0;
            continue;
        }
#ifdef TEXT_MODE_SHUFFLE
        if (can_shuffle) {
            put += put_with_crs(in + i, bare, out + put);
            carry = (crs >> 15) & 1;
            i += 16;
            continue;
        }
#endif
        for (std::size_t end = i + 16; i < end; ++i) {
            char c = in[i];
            std::size_t add = (c == '\n') & (carry ^ 1);
            out[put] = '\r';
            out[put + add] = c;
            put += 1 + add;
            carry = c == '\r';
        }
    }
#endif
    for (; i < size; ++i) {
        char c = in[i];
        bool add = c == '\n' && carry == 0;
        if (put + 1 + add > room)
            break;
        if (add)
            out[put++] = '\r';
        out[put++] = c;
        carry = c == '\r';
    }
    taken = i;
    after_cr = carry != 0;
    return put;
}

std::size_t unchanged_by_fold_to_text_mode(const char* in, std::size_t size, bool after_cr)
{
    std::size_t i = 0;
    unsigned carry = after_cr ? 1 : 0;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(run, lf)));
        unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(run, cr)));
        unsigned bare = lfs & ~((crs << 1) | carry);
        if (bare != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(bare));
        carry = (crs >> 15) & 1;
    }
#endif
    for (; i < size; ++i) {
        if (in[i] == '\n' && carry == 0)
            return i;
        carry = in[i] == '\r';
    }
    return size;
}
