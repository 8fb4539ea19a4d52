#include "platform/text/text_mode.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <array>
#include <cstdint>
#include <immintrin.h>
#include "platform/runtime/processor.h"
#define TEXT_MODE_SHUFFLE 1
#endif

// The path the text mode takes: the widest the processor has, unless a test narrowed it.
#ifdef TEXT_MODE_SHUFFLE
static text_mode_path widest_path();
static text_mode_path chosen_path = widest_path();
#elif defined(__SSE2__)
static text_mode_path chosen_path = text_mode_path::sse2;
#else
static text_mode_path chosen_path = text_mode_path::plain;
#endif

text_mode_path limit_text_mode_path(text_mode_path path)
{
    static const text_mode_path widest = chosen_path;
    chosen_path = path < widest ? path : widest;
    return chosen_path;
}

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
    while (chosen_path >= text_mode_path::sse2 && i + 16 <= size) {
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

// The widest path this processor has, as the host tells it.
static text_mode_path widest_path()
{
    if (processor_has(processor_feature::avx2_bmi_popcnt))
        return text_mode_path::avx2;
    return processor_has(processor_feature::ssse3) ? text_mode_path::ssse3 : text_mode_path::sse2;
}

// For each set of the eight bytes of a run that get a CR before them, with a processor that
// has AVX2 (and so the POPCNT and TZCNT instructions): as put_with_crs does it, eight at a
// time, storing 16 bytes, of which 8 + the count of the set are kept.
__attribute__((target("avx2,bmi,popcnt"))) static inline void
put_eight_with_crs(const char* in, unsigned set, char* out)
{
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    __m128i source = _mm_unpacklo_epi64(bytes, _mm_set1_epi8('\r'));
    __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_shuffles[set].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(source, order));
}

// The bits of the bytes of `run` that are `byte`.
__attribute__((target("avx2"))) static inline std::uint32_t mask(__m256i run, __m256i byte)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(run, byte)));
}

// fold_to_text_mode's main loop with AVX2, 64 bytes a step, from `i` and `put` on, as long
// as 128 bytes are left to read and 192 to put. A step with at most one LF that wants a CR
// (text with lines of some length, or none at all) costs no branch that depends on the
// text: the run is stored whole, and then again from that LF on, one byte further, the CR
// put in the gap (with no such LF the second store lands past the run, and the next step
// overwrites it). Shorter lines go eight bytes at a time through a shuffle.
__attribute__((target("avx2,bmi,popcnt"))) static void
fold_wide(const char* in, std::size_t size, char* out, std::size_t room, std::size_t& from,
          std::size_t& put_from, unsigned& carry)
{
    // In locals: a store of a char could otherwise be the caller's counters.
    std::size_t i = from, put = put_from;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    std::uint64_t before = carry;
    while (i + 128 <= size && put + 192 <= room) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        std::uint64_t lfs = mask(low, lf) | static_cast<std::uint64_t>(mask(high, lf)) << 32;
        std::uint64_t crs = mask(low, cr) | static_cast<std::uint64_t>(mask(high, cr)) << 32;
        std::uint64_t bare = lfs & ~((crs << 1) | before);
        before = crs >> 63;
        if ((bare & (bare - 1)) == 0) {
            std::size_t at = _tzcnt_u64(bare);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + put), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + put + 32), high);
            __m256i rest_low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + at));
            __m256i rest_high =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + at + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + put + at + 1), rest_low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + put + at + 33), rest_high);
            out[put + at] = '\r';
            put += 64 + (bare != 0);
        } else {
            // Where each eighth goes is counted from the mask alone, not from the eighth
            // before: the eight shuffles do not wait for one another.
            for (unsigned eighth = 0; eighth < 8; ++eighth) {
                std::uint64_t earlier = bare & ((std::uint64_t{1} << (8 * eighth)) - 1);
                put_eight_with_crs(in + i + 8 * eighth,
                                   static_cast<unsigned>(bare >> (8 * eighth)) & 0xff,
                                   out + put + 8 * eighth + _mm_popcnt_u64(earlier));
            }
            put += 64 + static_cast<std::size_t>(_mm_popcnt_u64(bare));
        }
        i += 64;
    }
    from = i;
    put_from = put;
    carry = static_cast<unsigned>(before);
}

// Where unchanged_by_fold_to_text_mode's search goes on, with AVX2: from `i` (at least 1)
// in steps of 128 bytes, each LF compared with the byte before it, to the first step with
// an LF that follows no CR, or to where less than 128 bytes are left.
__attribute__((target("avx2"))) static std::size_t unchanged_wide(const char* in,
                                                                  std::size_t size,
                                                                  std::size_t i)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    for (; i + 128 <= size; i += 128) {
        __m256i bare = _mm256_setzero_si256();
        for (std::size_t at = i; at < i + 128; at += 32) {
            __m256i run = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
            __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at - 1));
            bare = _mm256_or_si256(bare, _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr),
                                                             _mm256_cmpeq_epi8(run, lf)));
        }
        if (!_mm256_testz_si256(bare, bare))
            return i;
    }
    return i;
}
#endif

// The two rules together keep every CR and give each LF exactly one CR before it: a CR goes
// in only before an LF whose previous byte is no CR. A CR at a block's end is thus final at
// once; the next block needs only to know that it was there.
std::size_t fold_to_text_mode(const char* in, std::size_t size, char* out, std::size_t room,
                              std::size_t& taken, bool& after_cr)
{
    std::size_t i = 0, put = 0;
    unsigned carry = after_cr ? 1 : 0;
#ifdef TEXT_MODE_SHUFFLE
    if (chosen_path >= text_mode_path::avx2)
        fold_wide(in, size, out, room, i, put, carry);
#endif
#ifdef __SSE2__
    // Sixteen bytes at a time, stored whole; the LFs that want a CR are those with no CR
    // just before them. One such LF: the run is cut past it; several: byte by byte without
    // a branch. A step puts at most 32 bytes.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (chosen_path >= text_mode_path::sse2 && i + 16 <= size && put + 32 <= room) {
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
        if (chosen_path >= text_mode_path::ssse3) {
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
#ifdef TEXT_MODE_SHUFFLE
    if (chosen_path >= text_mode_path::avx2 && size >= 129) {
        if (in[0] == '\n' && !after_cr)
            return 0;
        i = unchanged_wide(in, size, 1);
        carry = in[i - 1] == '\r';
    }
#endif
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; chosen_path >= text_mode_path::sse2 && i + 16 <= size; i += 16) {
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
