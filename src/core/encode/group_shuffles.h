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

}  // namespace icv::core

#endif
