#include "platform/text/text_mode.h"

#ifdef __SSE2__
#include <emmintrin.h>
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
