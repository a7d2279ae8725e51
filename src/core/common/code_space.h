// The code space of GB18030-2000 that both directions share: the linear
// numbering of the four-byte codes, the ranges of code points they cover,
// and the sizes that follow from it.
//
// A four-byte code b1 b2 b3 b4 has b1 and b3 in 0x81..0xFE, b2 and b4 in
// 0x30..0x39; its linear index counts 10 values of b4 by 126 of b3 by 10 of
// b2 by 126 of b1. The BMP's four-byte codes take indices 0 (81 30 81 30)
// to 39,419 (84 31 A4 39); U+10000 starts again at 90 30 81 30, index
// 189,000, and the planes above the BMP follow it one index per code point
// up to U+10FFFF at E3 32 9A 35.
#ifndef ICV_CORE_CODE_SPACE_H
#define ICV_CORE_CODE_SPACE_H

#include <cstddef>
#include <cstdint>

namespace icv::core {

inline constexpr char32_t first_supplementary = 0x10000;
inline constexpr char32_t last_code_point = 0x10FFFF;

// The longest code is four bytes, in either direction's input or output
// (a GB18030 code; UTF-8, UTF-16 or INTERNAL for one character).
inline constexpr std::size_t longest_code = 4;

// Bytes of one character of glibc's INTERNAL form, UCS-4 in host order.
inline constexpr std::size_t internal_unit_size = 4;

// Linear index of the four-byte code b1 b2 b3 b4.
constexpr std::uint32_t four_byte_linear(unsigned b1, unsigned b2, unsigned b3, unsigned b4)
{
    return ((b1 - 0x81) * 10 + (b2 - 0x30)) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
}

// The four-byte code with linear index `linear`, in store order (b1 in the
// low 8 bits).
constexpr std::uint32_t four_byte_code(std::uint32_t linear)
{
    const std::uint32_t b1 = 0x81 + linear / 12600;
    const std::uint32_t b2 = 0x30 + linear / 1260 % 10;
    const std::uint32_t b3 = 0x81 + linear / 10 % 126;
    const std::uint32_t b4 = 0x30 + linear % 10;
    return b1 | b2 << 8 | b3 << 16 | b4 << 24;
}

// Indices 0..bmp_four_byte_codes - 1 are the BMP's four-byte codes.
inline constexpr std::uint32_t bmp_four_byte_codes = four_byte_linear(0x84, 0x31, 0xA4, 0x39) + 1;
// The index of U+10000, and one past that of U+10FFFF.
inline constexpr std::uint32_t supplementary_base = four_byte_linear(0x90, 0x30, 0x81, 0x30);
inline constexpr std::uint32_t supplementary_end =
    supplementary_base + (last_code_point - first_supplementary) + 1;

static_assert(bmp_four_byte_codes == 39420);
static_assert(supplementary_base == 189000);
static_assert(supplementary_end == four_byte_linear(0xE3, 0x32, 0x9A, 0x35) + 1);
static_assert(four_byte_code(0) == 0x30813081U, "81 30 81 30 is linear index 0");
static_assert(four_byte_code(bmp_four_byte_codes - 1) == 0x39A43184U, "U+FFFF is 84 31 A4 39");
static_assert(four_byte_code(supplementary_base) == 0x30813090U, "U+10000 is 90 30 81 30");
static_assert(four_byte_code(supplementary_end - 1) == 0x359A32E3U, "U+10FFFF is E3 32 9A 35");

}  // namespace icv::core

#endif
