// The byte shuffles that pack four 32-bit lanes of output codes into their
// bytes, for the vector kernels that write a group of four lanes at a time
// (AVX2 and AVX-512BW): each lane holds a code in store order, of one byte
// (ASCII), two (a two-byte code or the replacement) or four.
#ifndef ICV_CORE_GROUP_SHUFFLES_H
#define ICV_CORE_GROUP_SHUFFLES_H

#include <array>
#include <cstdint>

namespace icv::core {

// Shuffle of one group of four lanes, indexed by which of them are ASCII
// (low four bits) and which are four-byte codes (high four bits); the other
// lanes are two-byte codes or replacements. `length` is the bytes it packs.
struct group_shuffle {
    alignas(16) std::array<std::uint8_t, 16> mask;
    std::uint8_t length;
};

constexpr std::array<group_shuffle, 256> make_group_shuffles()
{
    std::array<group_shuffle, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        group_shuffle &g = table[index];
        g.mask.fill(0x80);  // zero
        unsigned pos = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const bool ascii = (index >> lane & 1) != 0;
            const bool four = (index >> (lane + 4) & 1) != 0;
            const unsigned length = ascii ? 1 : four ? 4 : 2;
            for (unsigned b = 0; b < length; ++b)
                g.mask[pos++] = static_cast<std::uint8_t>(4 * lane + b);
        }
        g.length = static_cast<std::uint8_t>(pos);
    }
    return table;
}

inline constexpr std::array<group_shuffle, 256> group_shuffles = make_group_shuffles();

static_assert(group_shuffles[0x00].length == 8 && group_shuffles[0x0F].length == 4 &&
              group_shuffles[0xF0].length == 16);

// Shuffles that pack eight 16-bit lanes of codes of one or two bytes (no
// four-byte code among them) into their bytes, indexed by which lanes are
// ASCII (one byte, the lane's low byte): `left` puts the bytes at the front
// of the register, `right` at its end; both fill the rest with zeros. The
// length is 16 less the ASCII lanes.
struct half_shuffles {
    alignas(16) std::array<std::array<std::uint8_t, 16>, 256> left;
    alignas(16) std::array<std::array<std::uint8_t, 16>, 256> right;
};

constexpr half_shuffles make_half_shuffles()
{
    half_shuffles table{};
    for (unsigned ascii = 0; ascii < 256; ++ascii) {
        std::array<std::uint8_t, 16> bytes{};
        unsigned length = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            bytes[length++] = static_cast<std::uint8_t>(2 * lane);
            if ((ascii >> lane & 1) == 0)
                bytes[length++] = static_cast<std::uint8_t>(2 * lane + 1);
        }
        table.left[ascii].fill(0x80);
        table.right[ascii].fill(0x80);
        for (unsigned b = 0; b < length; ++b) {
            table.left[ascii][b] = bytes[b];
            table.right[ascii][16 - length + b] = bytes[b];
        }
    }
    return table;
}

inline constexpr half_shuffles half_shuffle = make_half_shuffles();

static_assert(half_shuffle.left[0x01][0] == 0 && half_shuffle.left[0x01][1] == 2 &&
              half_shuffle.left[0x01][15] == 0x80 && half_shuffle.right[0x01][0] == 0x80 &&
              half_shuffle.right[0x01][1] == 0 && half_shuffle.right[0xFF][8] == 0);

// Loaded at `from` (0 to 16), the shuffle that moves a register's bytes
// down by `from` places and zeros the places they leave.
inline constexpr auto slide = [] {
    std::array<std::uint8_t, 32> table{};
    for (unsigned i = 0; i < 32; ++i)
        table[i] = static_cast<std::uint8_t>(i < 16 ? i : 0x80);
    return table;
}();

}  // namespace icv::core

#endif
