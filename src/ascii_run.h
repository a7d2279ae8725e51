// Copying a run of ASCII units (U+0000..U+007F) of UCS-2BE input to output,
// one byte per unit, many units at a time.
//
// Each copier converts the leading ASCII units of `units` input units and
// returns how many it converted (0 if the first unit is not ASCII).  It is
// exact against the unit-by-unit loop as long as the caller passes no more
// units than there are output bytes: every ASCII unit needs one byte, so no
// unit of the run can meet a full buffer, and the copy stops in front of the
// first unit that needs a lookup.  Nothing past the returned count is written.
#ifndef UCS2BE_GBK_ASCII_RUN_H
#define UCS2BE_GBK_ASCII_RUN_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gbk_fast {

inline bool is_ascii_unit(const unsigned char *unit) { return unit[0] == 0 && unit[1] < 0x80; }

// Portable: four units per 64-bit word. The mask is laid out in memory order
// (high byte of a unit must be 0, low byte below 0x80), so it is right on
// either byte order.
inline std::size_t copy_ascii_scalar(const unsigned char *in, unsigned char *out,
                                     std::size_t units)
{
    constexpr auto non_ascii_bits = std::bit_cast<std::uint64_t>(
        std::array<unsigned char, 8>{0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80});
    std::size_t done = 0;
    for (; done + 4 <= units; done += 4) {
        std::uint64_t word = 0;
        std::memcpy(&word, in + 2 * done, sizeof word);
        if ((word & non_ascii_bits) != 0)
            break;
        for (std::size_t k = 0; k < 4; ++k)
            out[done + k] = in[2 * (done + k) + 1];
    }
    for (; done < units && is_ascii_unit(in + 2 * done); ++done)
        out[done] = in[2 * done + 1];
    return done;
}

#if defined(__SSE2__)
// SSE2, part of the x86-64 baseline: sixteen units (32 input bytes) per
// step. Loaded as little-endian 16-bit lanes, a unit's high byte is the low
// half of its lane, so an ASCII unit is a lane with no bit of 0x80FF set,
// and its code is the lane shifted right by 8.
inline std::size_t copy_ascii_sse2(const unsigned char *in, unsigned char *out,
                                   std::size_t units)
{
    const __m128i non_ascii_bits = _mm_set1_epi16(static_cast<short>(0x80FF));
    const __m128i zero = _mm_setzero_si128();
    std::size_t done = 0;
    for (; done + 16 <= units; done += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * done));
        const __m128i second =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * done + 16));
        const __m128i bad = _mm_and_si128(_mm_or_si128(first, second), non_ascii_bits);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF)
            break;
        const __m128i bytes = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), bytes);
    }
    // One step of eight units catches the shorter runs of mixed text.
    if (done + 8 <= units) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * done));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(eight, non_ascii_bits), zero)) ==
            0xFFFF) {
            const __m128i shifted = _mm_srli_epi16(eight, 8);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + done),
                             _mm_packus_epi16(shifted, shifted));
            done += 8;
        }
    }
    return done + copy_ascii_scalar(in + 2 * done, out + done, units - done);
}
#endif

// The copier of this build: SSE2 where the target has it, else the scalar one.
inline std::size_t copy_ascii(const unsigned char *in, unsigned char *out, std::size_t units)
{
#if defined(__SSE2__)
    return copy_ascii_sse2(in, out, units);
#else
    return copy_ascii_scalar(in, out, units);
#endif
}

}  // namespace gbk_fast

#endif
