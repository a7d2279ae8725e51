// Copying a run of ASCII units (U+0000..U+007F) to output, one byte per
// unit, many units at a time, for each fixed-width input form.
//
// Each copier converts the leading ASCII units of `units` input units and
// returns how many it converted (0 if the first unit is not ASCII).  It is
// exact against the unit-by-unit loop as long as the caller passes no more
// units than there are output bytes: every ASCII unit needs one byte, so no
// unit of the run can meet a full buffer, and the copy stops in front of the
// first unit that needs a lookup.  Nothing past the returned count is written.
#ifndef ICV_CORE_ASCII_RUN_H
#define ICV_CORE_ASCII_RUN_H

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

namespace icv::core {

template <class Form>
inline bool is_ascii_unit(const unsigned char *unit)
{
    return Form::read(unit) < 0x80;
}

// The rest of a run one unit at a time, from unit `done` on; returns the
// run's length. Every copier ends with it.
template <class Form>
inline std::size_t copy_ascii_units(const unsigned char *in, unsigned char *out,
                                    std::size_t units, std::size_t done)
{
    for (; done < units && is_ascii_unit<Form>(in + Form::unit_size * done); ++done)
        out[done] = static_cast<unsigned char>(Form::read(in + Form::unit_size * done));
    return done;
}

// Portable, in the compiler's generic vectors (GCC and Clang), which become
// the target's vector instructions where it has them (SSE2 on x86-64, NEON
// on AArch64) and word operations where it has none. UCS-2BE: sixteen units
// a step, then eight, as 16-bit lanes in host order, tested together and
// narrowed one lane to a byte.
namespace generic {
using u16x8 = std::uint16_t __attribute__((vector_size(16)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));
using u8x8 = std::uint8_t __attribute__((vector_size(8)));
using u8x16 = std::uint8_t __attribute__((vector_size(16)));

constexpr bool little = std::endian::native == std::endian::little;
// A unit's high byte must be 0 and its low byte below 0x80.
constexpr std::uint16_t non_ascii_bits = little ? 0x80FF : 0xFF80;

template <class Vector>
inline Vector load(const unsigned char *p)
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool all_ascii(u16x8 lanes)
{
    const auto bad = std::bit_cast<u64x2>(lanes & non_ascii_bits);
    return (bad[0] | bad[1]) == 0;
}

// A lane's unit code: the low byte of the big-endian unit.
inline u16x8 low_bytes(u16x8 lanes)
{
    if constexpr (little)
        return lanes >> 8;
    else
        return lanes;
}
}  // namespace generic

template <class Form>
inline std::size_t copy_ascii_scalar(const unsigned char *in, unsigned char *out,
                                     std::size_t units)
{
    std::size_t done = 0;
    if constexpr (std::is_same_v<Form, ucs2be_form>) {
        using namespace generic;
        for (; done + 16 <= units; done += 16) {
            const auto first = load<u16x8>(in + 2 * done);
            const auto second = load<u16x8>(in + 2 * done + 16);
            if (!all_ascii(first | second))
                break;
            // (The sixteen lanes stay in this function: a 32-byte vector
            // passed or returned by value has another ABI with AVX.)
            u16x16 lanes;
            std::memcpy(&lanes, in + 2 * done, sizeof lanes);
            if constexpr (little)
                lanes >>= 8;
            const auto bytes = __builtin_convertvector(lanes, u8x16);
            std::memcpy(out + done, &bytes, sizeof bytes);
        }
        if (done + 8 <= units) {
            const auto eight = load<u16x8>(in + 2 * done);
            if (all_ascii(eight)) {
                const auto bytes = __builtin_convertvector(low_bytes(eight), u8x8);
                std::memcpy(out + done, &bytes, sizeof bytes);
                done += 8;
            }
        }
    }
    return copy_ascii_units<Form>(in, out, units, done);
}

#if defined(__SSE2__)
// Copies n < 32 bytes with two stores at most of the widest width that n
// fills, the second ending at the last byte (they overlap in the middle):
// the end of a short run, exactly, without a loop over its bytes.
inline void copy_short(unsigned char *out, const unsigned char *in, std::size_t n)
{
    const auto copy = [&](auto word) {
        constexpr std::size_t w = sizeof word;
        std::memcpy(&word, in, w);
        std::memcpy(out, &word, w);
        std::memcpy(&word, in + n - w, w);
        std::memcpy(out + n - w, &word, w);
    };
    if (n >= 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), head);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16), tail);
    } else if (n >= 8) {
        copy(std::uint64_t{});
    } else if (n >= 4) {
        copy(std::uint32_t{});
    } else if (n >= 2) {
        copy(std::uint16_t{});
    } else if (n == 1) {
        *out = *in;
    }
}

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
    // What is left is shorter than a step, or ends the run within one.
    return copy_ascii_units<Form>(in, out, units, done);
}
#endif

}  // namespace icv::core

#endif
