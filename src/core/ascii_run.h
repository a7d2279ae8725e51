// Copying a run of ASCII units (U+0000..U+007F) to output, one byte per
// unit, many units at a time, for each fixed-width input form.
//
// Each copier converts the leading ASCII units of `units` input units and
// returns how many it converted (0 if the first unit is not ASCII).  It is
// exact against the unit-by-unit loop as long as the caller passes no more
// units than there are output bytes: every ASCII unit needs one byte, so no
// unit of the run can meet a full buffer, and the copy stops in front of the
// first unit that needs a lookup.  Nothing past the returned count is written.
#ifndef GBK_CORE_ASCII_RUN_H
#define GBK_CORE_ASCII_RUN_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "forms.h"

namespace gbk_core {

template <class Form>
inline bool is_ascii_unit(const unsigned char *unit)
{
    return Form::read(unit) < 0x80;
}

// Portable. UCS-2BE: eight units per pair of 64-bit words, their low bytes
// gathered with shifts; the mask is laid out in memory order (high byte of
// a unit must be 0, low byte below 0x80), so it is right on either byte
// order, and so is the packing, which works on the bytes' positions.
template <class Form>
inline std::size_t copy_ascii_scalar(const unsigned char *in, unsigned char *out,
                                     std::size_t units)
{
    std::size_t done = 0;
    if constexpr (std::is_same_v<Form, ucs2be_form>) {
        constexpr auto non_ascii_bits = std::bit_cast<std::uint64_t>(
            std::array<unsigned char, 8>{0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80});
        for (; done + 8 <= units; done += 8) {
            std::array<std::uint64_t, 2> words{};
            std::memcpy(words.data(), in + 2 * done, sizeof words);
            if (((words[0] | words[1]) & non_ascii_bits) != 0)
                break;
            std::array<unsigned char, 8> bytes{};
            for (std::size_t k = 0; k < 8; ++k)
                bytes[k] = in[2 * (done + k) + 1];
            std::memcpy(out + done, bytes.data(), bytes.size());
        }
    }
    for (; done < units && is_ascii_unit<Form>(in + Form::unit_size * done); ++done)
        out[done] = static_cast<unsigned char>(Form::read(in + Form::unit_size * done));
    return done;
}

#if defined(__SSE2__)
// SSE2, part of the x86-64 baseline: sixteen units per step.
//
// UCS-2BE loaded as little-endian 16-bit lanes has a unit's high byte in
// the low half of its lane, so an ASCII unit is a lane with no bit of
// 0x80FF set, and its code is the lane shifted right by 8. UCS-4 (host
// order, so little-endian here) is ASCII when no bit above 0x7F is set,
// and two saturating packs take the lanes down to bytes.
template <class Form>
inline std::size_t copy_ascii_sse2(const unsigned char *in, unsigned char *out,
                                   std::size_t units)
{
    const __m128i zero = _mm_setzero_si128();
    std::size_t done = 0;
    const auto load = [in](std::size_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + offset));
    };
    if constexpr (std::is_same_v<Form, ucs2be_form>) {
        const __m128i non_ascii_bits = _mm_set1_epi16(static_cast<short>(0x80FF));
        for (; done + 16 <= units; done += 16) {
            const __m128i first = load(2 * done);
            const __m128i second = load(2 * done + 16);
            const __m128i bad = _mm_and_si128(_mm_or_si128(first, second), non_ascii_bits);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF)
                break;
            const __m128i bytes =
                _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), bytes);
        }
        // One step of eight units catches the shorter runs of mixed text.
        if (done + 8 <= units) {
            const __m128i eight = load(2 * done);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(eight, non_ascii_bits), zero)) ==
                0xFFFF) {
                const __m128i shifted = _mm_srli_epi16(eight, 8);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out + done),
                                 _mm_packus_epi16(shifted, shifted));
                done += 8;
            }
        }
    } else if constexpr (std::is_same_v<Form, ucs2le_form>) {
        // Little-endian units are lanes below 0x80 themselves.
        const __m128i non_ascii_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
        for (; done + 16 <= units; done += 16) {
            const __m128i first = load(2 * done);
            const __m128i second = load(2 * done + 16);
            const __m128i bad = _mm_and_si128(_mm_or_si128(first, second), non_ascii_bits);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), _mm_packus_epi16(first, second));
        }
    } else {
        static_assert(std::endian::native == std::endian::little);
        const __m128i non_ascii_bits = _mm_set1_epi32(~0x7F);
        for (; done + 16 <= units; done += 16) {
            const __m128i a = load(4 * done), b = load(4 * done + 16);
            const __m128i c = load(4 * done + 32), d = load(4 * done + 48);
            const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(any, non_ascii_bits), zero)) !=
                0xFFFF)
                break;
            const __m128i bytes =
                _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), bytes);
        }
    }
    return done + copy_ascii_scalar<Form>(in + Form::unit_size * done, out + done, units - done);
}
#endif

}  // namespace gbk_core

#endif
