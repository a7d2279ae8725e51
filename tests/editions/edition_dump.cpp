// Writes what the core's tables say an edition of GB18030 is, for
// check_edition.py to hold against an outside converter:
//   edition_dump EDITION encode   one line per code point U+0000..U+10FFFF
//                                 outside the surrogates: "CP CODE" in hex,
//                                 CODE "-" where the tables refuse it;
//   edition_dump EDITION decode   one line per valid code (one byte 00..7F,
//                                 every two-byte code, every four-byte code
//                                 of the BMP and of the supplementary
//                                 planes): "CODE CP" in hex.
// EDITION is 2000, 2005 or 2022. The BMP comes from encode_bmp_codes (what the
// encoders read), decode_codes and decode_pairs (what the decoders read),
// with the edition's rows of editions.h over them; a two-byte code on which
// the pair table and the two-byte table disagree stops the dump with a
// message. The supplementary planes are GB18030's arithmetic, the same in
// every edition.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "encode_bmp_codes.h"
#include "editions.h"
#include "decode_codes.h"

namespace {

using icv::core::edition;

constexpr std::uint32_t supplementary_base = 189000;  // 90 30 81 30
constexpr char32_t code_points = 0x110000;

std::optional<edition> parse_edition(std::string_view name)
{
    if (name == "2000")
        return edition::gb2000;
    if (name == "2005")
        return edition::gb2005;
    if (name == "2022")
        return edition::gb2022;
    return std::nullopt;
}

constexpr std::uint32_t four_byte_code(std::uint32_t linear)
{
    return (0x81 + linear / 12600) << 24 | (0x30 + linear / 1260 % 10) << 16 | (0x81 + linear / 10 % 126) << 8 |
           (0x30 + linear % 10);
}

// Bytes in store order (first byte lowest) to a packed code, first byte
// most significant.
constexpr std::uint32_t packed(std::uint32_t bytes, unsigned length)
{
    std::uint32_t code = 0;
    for (unsigned k = 0; k < length; ++k)
        code = code << 8 | (bytes >> (8 * k) & 0xFF);
    return code;
}

void encode(edition e)
{
    for (char32_t cp = 0; cp < code_points; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const auto u = static_cast<unsigned>(cp);
        if (cp >= 0x10000) {
            std::printf("%04X %08X\n", u, four_byte_code(supplementary_base + (u - 0x10000)));
            continue;
        }
        std::uint32_t bytes = icv::core::encode_bmp_bytes[cp];
        std::uint8_t cls = icv::core::encode_bmp_class[cp];
        if (const auto *row = icv::core::edition_encode(e, cp)) {
            bytes = row->bytes;
            cls = row->cls;
        }
        const unsigned length = cls & icv::core::class_length_mask;
        if (cls == icv::core::class_illegal || cls == icv::core::class_replacement)
            std::printf("%04X -\n", u);
        else
            std::printf("%04X %0*X\n", u, static_cast<int>(2 * length), packed(bytes, length));
    }
}

bool decode(edition e)
{
    for (unsigned b = 0; b < 0x80; ++b)
        std::printf("%02X %04X\n", b, b);
    std::size_t slot = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            unsigned cp = decode_two_byte_tab[slot++];
            if (const auto *row = icv::core::edition_two_byte(e, lead, trail))
                cp = row->unicode;
            const std::uint32_t pair_index = lead | trail << 8;
            unsigned pair = decode_pair_tab[pair_index];
            if (const auto *row = icv::core::edition_pair(e, pair_index))
                pair = row->unicode;
            if (pair != cp) {
                std::fprintf(stderr, "edition_dump: %02X %02X is U+%04X in the two-byte table, U+%04X in pairs\n",
                             lead, trail, cp, pair);
                return false;
            }
            std::printf("%04X %04X\n", lead << 8 | trail, cp);
        }
    }
    for (std::uint32_t index = 0; index < ICV_FOUR_BYTE_BMP_CODES; ++index) {
        unsigned cp = decode_four_byte_tab[index];
        if (const auto *row = icv::core::edition_four_byte(e, index))
            cp = row->unicode;
        std::printf("%08X %04X\n", four_byte_code(index), cp);
    }
    for (std::uint32_t k = 0; k < code_points - 0x10000; ++k)
        std::printf("%08X %04X\n", four_byte_code(supplementary_base + k), 0x10000 + k);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const auto e = argc == 3 ? parse_edition(argv[1]) : std::nullopt;
    const std::string_view direction = argc == 3 ? argv[2] : "";
    if (!e || (direction != "encode" && direction != "decode")) {
        std::fputs("usage: edition_dump 2000|2005|2022 encode|decode\n", stderr);
        return 2;
    }
    if (direction == "encode")
        encode(*e);
    else if (!decode(*e))
        return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
