// Encoding of one code point, U+0000..U+10FFFF, to its GB18030-2000 bytes:
// the BMP through the derived table, the planes above it through the linear
// numbering of four-byte codes.
#ifndef GBK_CORE_ENCODE_H
#define GBK_CORE_ENCODE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmp_codes.h"

namespace gbk_core {

inline constexpr char32_t first_supplementary = 0x10000;
inline constexpr char32_t last_code_point = 0x10FFFF;
// Linear index of 90 30 81 30, the code of U+10000; the planes above the
// BMP follow it one index per code point.
inline constexpr std::uint32_t supplementary_base = 189000;

// The four-byte code with linear index `linear`, in store order.
constexpr std::uint32_t four_byte_code(std::uint32_t linear)
{
    const std::uint32_t b1 = 0x81 + linear / 12600;
    const std::uint32_t b2 = 0x30 + linear / 1260 % 10;
    const std::uint32_t b3 = 0x81 + linear / 10 % 126;
    const std::uint32_t b4 = 0x30 + linear % 10;
    return b1 | b2 << 8 | b3 << 16 | b4 << 24;
}

static_assert(four_byte_code(0) == 0x30813081U, "81 30 81 30 is linear index 0");
static_assert(four_byte_code(39419) == 0x39A43184U, "U+FFFF is 84 31 A4 39");
static_assert(four_byte_code(supplementary_base) == 0x30813090U, "U+10000 is 90 30 81 30");
static_assert(four_byte_code(supplementary_base + (last_code_point - first_supplementary)) ==
                  0x359A32E3U,
              "U+10FFFF is E3 32 9A 35");

// What one code point becomes. length 0: refused (U+FFFE, U+FFFF, or
// beyond U+10FFFF), nothing to write.
struct code {
    std::uint32_t bytes;  // store order
    std::size_t length;
    bool replaced;  // the replacement 3F 3F, for a surrogate
};

inline code encode(char32_t cp)
{
    if (cp < first_supplementary) {
        const std::uint8_t cls = bmp_code_class[cp];
        return {bmp_code_bytes[cp], std::size_t{cls} & class_length_mask, cls == class_replacement};
    }
    if (cp <= last_code_point)
        return {four_byte_code(supplementary_base + (cp - first_supplementary)), 4, false};
    return {0, 0, false};
}

// Stores the code's bytes, exactly `length` of them, in one store of that
// width.
inline void store(unsigned char *out, std::uint32_t bytes, std::size_t length)
{
    if constexpr (std::endian::native == std::endian::big)
        bytes = __builtin_bswap32(bytes);
    switch (length) {
    case 1: *out = static_cast<unsigned char>(bytes); break;
    case 2: std::memcpy(out, &bytes, 2); break;
    default: std::memcpy(out, &bytes, 4); break;
    }
}

}  // namespace gbk_core

#endif
