// The table the conversion kernels read: for every BMP code point, the
// bytes it becomes and how many. Generated from the same rows as
// unicode_gbk_tab (tools/gen_unicode_gbk_tab.py --bmp-codes); a test holds
// the two tables to each other on every code point.
#ifndef ICV_CORE_BMP_CODES_H
#define ICV_CORE_BMP_CODES_H

#include <cstddef>
#include <cstdint>

namespace icv::core {

inline constexpr std::size_t bmp_size = 0x10000;

// A class is the code's byte count (1 for ASCII, 2, 4), with
// class_replacement for the surrogates (written as 3F 3F and counted as a
// replacement) and class_illegal for U+FFFE and U+FFFF (refused).
inline constexpr std::uint8_t class_illegal = 0;
inline constexpr std::uint8_t class_replacement = 0x82;
inline constexpr std::uint8_t class_length_mask = 0x07;

// The code's bytes in the order they are stored: the first in the low 8
// bits, unused bytes zero. A word stored little-endian writes them in order.
extern const std::uint32_t encode_bmp_bytes[bmp_size];
extern const std::uint8_t encode_bmp_class[bmp_size];

}  // namespace icv::core

#endif
