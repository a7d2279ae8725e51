// The codec's calls into the core for one edition of GB18030. The 2000
// edition is the core's kernels themselves. 2005 and 2022 (the core's code
// sets, code_sets.h) move a few BMP code points to other codes; the codec
// runs the same kernels for them:
//   encoding: the runs between the code points the edition moves go to the
//     2000 kernel, a block of units with none the edition moves passed
//     over in one vector test; each moved code point is written here;
//   decoding: the 2000 kernel writes one unit a code, as every edition does,
//     and a pass over what it wrote rewrites the few units whose codes the
//     edition reads otherwise (the edition is a permutation of the 2000
//     meanings).
// Everything else of the codec (the fast paths, the error protocol, the
// streams) is the same for every edition, since an edition only permutes
// meanings among valid codes and encodable BMP code points: what is
// ill-formed or refused in one edition is so in every one.
#ifndef ICV_PYTHON_EDITIONS_H
#define ICV_PYTHON_EDITIONS_H

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "code_sets.h"
#include "decode.h"
#include "decode_kernels.h"
#include "encode.h"
#include "kernels.h"
#include "unicode_forms.h"

namespace icv::python {

using icv::core::code_set;

inline constexpr bool little_endian = std::endian::native == std::endian::little;

inline constexpr core::decode::form host_ucs2 =
    little_endian ? core::decode::form::ucs2le : core::decode::form::ucs2be;

inline constexpr core::unicode::byte_order host_order =
    little_endian ? core::unicode::byte_order::little : core::unicode::byte_order::big;

// A str of the 1-byte kind is encoded as 2000 encodes it in every edition:
// no edition moves a code point below U+0100.
static_assert(!core::edition_page(core::edition::gb2005, 0) && !core::edition_page(core::edition::gb2022, 0));

// One sequence at the start of [in, in + avail), with its meaning in s.
using core::read;

namespace editions_detail {

// The code points an edition moves, as a few ranges (one for each page
// that holds some, from the least to the greatest of them there) that a
// block of units is compared with all at once; unused places repeat the
// first range. The ranges are tighter than the pages: 2022 moves
// U+9FB4..U+9FBB, past the common ideographs of page 9F.
inline constexpr std::size_t most_ranges = 8;

struct range_list {
    std::array<std::uint32_t, most_ranges> low{};
    std::array<std::uint32_t, most_ranges> span{};  // high - low
};

constexpr range_list moved_ranges(core::edition e)
{
    range_list list{};
    std::size_t n = 0;
    const auto rows = core::encode_rows(e);
    for (std::size_t i = 0; i < rows.size();) {
        const std::uint32_t page = rows[i].unicode >> 8;
        std::size_t j = i;
        while (j + 1 < rows.size() && static_cast<std::uint32_t>(rows[j + 1].unicode >> 8) == page)
            ++j;
        if (n == most_ranges)
            throw "more pages than range_list holds";
        list.low[n] = rows[i].unicode;
        list.span[n] = static_cast<std::uint32_t>(rows[j].unicode - rows[i].unicode);
        ++n;
        i = j + 1;
    }
    // An edition that moves nothing: a range of the last unit alone (U+FFFF
    // in two bytes), which the test unit by unit then passes over.
    for (std::size_t i = n; i < most_ranges; ++i) {
        list.low[i] = n == 0 ? 0xFFFFFFFF : list.low[0];
        list.span[i] = n == 0 ? 0 : list.span[0];
    }
    return list;
}

inline constexpr std::array range_lists{moved_ranges(core::edition::gb2000), moved_ranges(core::edition::gb2005),
                                        moved_ranges(core::edition::gb2022)};

template <std::size_t Width>
inline std::uint32_t unit_at(const unsigned char *p)
{
    if constexpr (Width == 2) {
        std::uint16_t u = 0;
        std::memcpy(&u, p, sizeof u);
        return u;
    } else {
        std::uint32_t u = 0;
        std::memcpy(&u, p, sizeof u);
        return u;
    }
}

// Whether one of the Block units at p lies in one of the ranges: the units
// copied out and compared in their own width, which the compiler turns
// into vector compares.
template <std::size_t Width, std::size_t Block>
inline bool any_in(const range_list &ranges, const unsigned char *p)
{
    using unit = std::conditional_t<Width == 2, std::uint16_t, std::uint32_t>;
    std::array<unit, most_ranges> low{};
    std::array<unit, most_ranges> span{};
    for (std::size_t k = 0; k < most_ranges; ++k) {
        low[k] = static_cast<unit>(ranges.low[k]);
        span[k] = static_cast<unit>(ranges.span[k]);
    }
    std::array<unit, Block> units{};
    std::memcpy(units.data(), p, sizeof units);
    unit hit = 0;
    for (const unit u : units) {
        for (std::size_t k = 0; k < most_ranges; ++k)
            hit |= static_cast<unit>(static_cast<unit>(u - low[k]) <= span[k]);
    }
    return hit != 0;
}

// Host-order units of Width bytes into GB18030 of code set s, an edition
// other than 2000: the runs between the code points the edition moves go to
// the 2000 kernel `convert`, which is called as seldom as those allow; a
// block of units with none in the edition's ranges is passed over in one test.
template <std::size_t Width>
int encode_moved(code_set s, core::cursor &c, core::kernel_fn convert)
{
    constexpr std::size_t block = 32;
    const core::edition e = core::edition_of(s);
    const auto &ranges = range_lists[static_cast<std::size_t>(e)];
    const unsigned char *const end = c.in_end;
    const auto units_left = [&](const unsigned char *p) { return static_cast<std::size_t>(end - p) / Width; };
    const unsigned char *p = c.in;
    for (;;) {
        const core::edition_tab::encode_row *row = nullptr;
        while (units_left(p) != 0) {
            if (units_left(p) >= block && !any_in<Width, block>(ranges, p)) {
                p += Width * block;
                continue;
            }
            row = core::edition_encode(e, unit_at<Width>(p));
            if (row != nullptr)
                break;
            p += Width;
        }
        if (p != c.in) {
            c.in_end = p;
            const int error = convert(c);
            c.in_end = end;
            if (error != 0)
                return error;
        }
        if (row == nullptr)
            return 0;
        if (static_cast<std::size_t>(c.out_end - c.out) < row->cls)
            return E2BIG;
        core::store(c.out, row->bytes, row->cls);
        c.out += row->cls;
        c.in += Width;
        p = c.in;
    }
}

// The code point that the 2000 code of u means in e: u itself unless e
// moves it. Every edition gives the codes it moves the meanings of other
// codes it moves, so on what they decode to, an edition is a permutation of
// the 2000 edition's meanings.
inline char32_t moved_meaning(core::edition e, char32_t u)
{
    const core::code k = core::encode(u);
    if (k.length == 2) {
        if (const auto *row = core::edition_two_byte(e, k.bytes & 0xFF, k.bytes >> 8 & 0xFF))
            return row->unicode;
    } else if (k.length == 4) {
        const std::uint32_t linear = core::decode::four_byte_linear(k.bytes & 0xFF, k.bytes >> 8 & 0xFF,
                                                                    k.bytes >> 16 & 0xFF, k.bytes >> 24);
        if (linear < core::bmp_four_byte_codes) {
            if (const auto *row = core::edition_four_byte(e, linear))
                return row->unicode;
        }
    }
    return u;
}

// Rewrites the host-order units of Width bytes in [from, to), which a 2000
// decoder wrote, as e reads their codes: one unit a code in both, so the
// 2000 kernels decode an edition's text at their own speed and a pass over
// what they wrote, a block at a time, finds the few units to rewrite.
template <std::size_t Width>
void rewrite_moved(core::edition e, unsigned char *from, const unsigned char *to)
{
    constexpr std::size_t block = 32;
    const auto &ranges = range_lists[static_cast<std::size_t>(e)];
    for (unsigned char *p = from; p < to;) {
        if (static_cast<std::size_t>(to - p) >= Width * block && !any_in<Width, block>(ranges, p)) {
            p += Width * block;
            continue;
        }
        const std::uint32_t u = unit_at<Width>(p);
        if (core::edition_page(e, u)) {
            const auto moved = static_cast<std::conditional_t<Width == 2, std::uint16_t, std::uint32_t>>(
                moved_meaning(e, u));
            std::memcpy(p, &moved, Width);
        }
        p += Width;
    }
}

// Runs a 2000 decoding kernel into units of Width bytes, then rewrites what
// it wrote as s reads it.
template <std::size_t Width>
int decode_moved(code_set s, core::cursor &c, core::kernel_fn convert)
{
    unsigned char *const start = c.out;
    const int error = convert(c);
    rewrite_moved<Width>(core::edition_of(s), start, c.out);
    return error;
}

}  // namespace editions_detail

// GB18030 of code set s into host-order UCS-2 (a supplementary character
// written as U+FFFD and counted in c.replaced).
inline int decode_ucs2(code_set s, core::cursor &c)
{
    constexpr core::kernel_fn convert = [](core::cursor &k) { return core::decode::decode<host_ucs2>(k); };
    return s == code_set::gb18030_2000 ? convert(c) : editions_detail::decode_moved<2>(s, c, convert);
}

// GB18030 of code set s into host-order UCS-4.
inline int decode_ucs4(code_set s, core::cursor &c)
{
    constexpr core::kernel_fn convert = [](core::cursor &k) {
        return core::decode::decode<core::decode::form::internal>(k);
    };
    return s == code_set::gb18030_2000 ? convert(c) : editions_detail::decode_moved<4>(s, c, convert);
}

// Host-order units of 2 or 4 bytes (`width`) into GB18030 of code set s (a
// surrogate written as 3F 3F and counted in c.replaced; U+FFFE and U+FFFF
// refused). Only the GB18030 editions: GBK is no codec here.
inline int encode_units(code_set s, std::size_t width, core::cursor &c)
{
    const core::kernel_fn ucs2 = little_endian ? core::convert_ucs2le : core::convert_ucs2be;
    if (width == 4)
        return s == code_set::gb18030_2000 ? core::convert_ucs4(c)
                                           : editions_detail::encode_moved<4>(s, c, core::convert_ucs4);
    return s == code_set::gb18030_2000 ? ucs2(c) : editions_detail::encode_moved<2>(s, c, ucs2);
}

}  // namespace icv::python

#endif
