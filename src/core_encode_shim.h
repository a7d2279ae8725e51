// Stand-in for the core's encode() and store() until the core lands: the
// same interface, on the exported table.
#ifndef GBK_CORE_ENCODE_SHIM_H
#define GBK_CORE_ENCODE_SHIM_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ucs2be_gbk.h"

namespace gbk_core {

// Turns one code point into its GB18030 bytes and writes them out. encode() chooses by range
// between ASCII, the table and arithmetic, and returns the first byte in the low 8 bits, the order
// store() takes.
inline constexpr char32_t first_supplementary = 0x10000;
inline constexpr char32_t last_code_point = 0x10FFFF;
inline constexpr std::uint32_t supplementary_base = 189000;

// Splits the index into digits of base 10, 126 and 10 below the lead byte: 189000 / 12600 is 15
// with nothing left, so U+10000 gives 90 30 81 30.
constexpr std::uint32_t four_byte_code(std::uint32_t linear)
{
    const std::uint32_t b1 = 0x81 + linear / 12600;
    const std::uint32_t b2 = 0x30 + linear / 1260 % 10;
    const std::uint32_t b3 = 0x81 + linear / 10 % 126;
    const std::uint32_t b4 = 0x30 + linear % 10;
    return b1 | b2 << 8 | b3 << 16 | b4 << 24;
}

struct code {
    std::uint32_t bytes;  // store order
    std::size_t length;
    bool replaced;
};

struct cursor {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    std::size_t replaced;
};

inline code encode(char32_t cp)
{
    if (cp < 0x80)
        return {cp, 1, false};
    if (cp < first_supplementary) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return {0x3F3F, 2, true};
        // Length 0 means refused; test for it before store(), whose default case writes four
        // bytes.
        if (cp >= 0xFFFE)
            return {0, 0, false};
        // The index leaves out the 0x800 surrogates, so U+E000 is at 0xD780, right after U+D7FF.
        const std::uint32_t packed = unicode_gbk_tab[cp - 0x80 - (cp >= 0xE000 ? 0x800 : 0)].gbk;
        // Only four-byte codes reach the high half.
        if ((packed >> 16) != 0)
            return {__builtin_bswap32(packed), 4, false};
        return {__builtin_bswap16(static_cast<std::uint16_t>(packed)), 2, false};
    }
    if (cp <= last_code_point)
        return {four_byte_code(supplementary_base + (cp - first_supplementary)), 4, false};
    return {0, 0, false};
}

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
