// Encoding of one code point, U+0000..U+10FFFF, to its GB18030-2000 bytes:
// the BMP through the derived table, the planes above it through the linear
// numbering of four-byte codes.
#ifndef ICV_CORE_ENCODE_H
#define ICV_CORE_ENCODE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encode_bmp_codes.h"
#include "code_space.h"

namespace icv::core {

// What one code point becomes. length 0: refused (U+FFFE, U+FFFF, or
// beyond U+10FFFF), nothing to write. The derived table refuses the two
// noncharacters for UCS-2 and UCS-4 input; encode_scalar() codes them.
struct code {
    std::uint32_t bytes;  // store order
    std::size_t length;
    bool replaced;  // the replacement 3F 3F, for a surrogate
};

inline code encode(char32_t cp)
{
    if (cp < first_supplementary) {
        const std::uint8_t cls = encode_bmp_class[cp];
        return {encode_bmp_bytes[cp], std::size_t{cls} & class_length_mask, cls == class_replacement};
    }
    if (cp <= last_code_point)
        return {four_byte_code(supplementary_base + (cp - first_supplementary)), 4, false};
    return {0, 0, false};
}

// U+FFFE and U+FFFF as UTF-8 and UTF-16 input and glibc's characters carry
// them: scalar values like any other, with the last two four-byte codes of
// the BMP (84 31 A4 38 and 84 31 A4 39). Everything else as encode(). The
// test costs nothing on the way of a coded character: it follows the
// refusal only.
inline code encode_scalar(char32_t cp)
{
    code e = encode(cp);
    if (e.length == 0 && (cp == 0xFFFE || cp == 0xFFFF))
        e = {four_byte_code(bmp_four_byte_codes - (first_supplementary - cp)), 4, false};
    return e;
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

}  // namespace icv::core

#endif
