// The editions of GB18030 on the one set of tables. GB18030-2000 is the
// tables themselves (encode_bmp_codes, decode_codes, decode_pairs); 2005 and
// 2022 are the same tables with the few rows of edition_tab.h (generated
// from one list by tools/gen_unicode_gbk_tab.py) put over them.
//
// A kernel converts as for 2000 and asks here only on the rare rows, with a
// check that costs one bit test:
//   encoding: edition_page(e, cp) says whether the 256 code points of cp's
//     page (cp >> 8) hold a row of e (5 pages for 2022: 1E, 9F, E7, E8, FE);
//     only then does edition_encode(e, cp) search the row;
//   decoding two-byte codes and pairs: edition_lead(e, lead) says whether e
//     changes a code with that lead byte (A6, A8 and FE for 2022), then
//     edition_two_byte / edition_pair search;
//   decoding four-byte codes of the BMP: edition_four_byte(e, index), which
//     first compares the index with the span of the edition's rows.
#ifndef ICV_CORE_EDITIONS_H
#define ICV_CORE_EDITIONS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "edition_tab.h"

namespace icv::core {

enum class edition : std::uint8_t { gb2000, gb2005, gb2022 };

constexpr std::span<const edition_tab::encode_row> encode_rows(edition e)
{
    switch (e) {
    case edition::gb2005: return edition_tab::encode_2005;
    case edition::gb2022: return edition_tab::encode_2022;
    case edition::gb2000: break;
    }
    return {};
}

constexpr std::span<const edition_tab::two_byte_row> two_byte_rows(edition e)
{
    switch (e) {
    case edition::gb2005: return edition_tab::two_byte_2005;
    case edition::gb2022: return edition_tab::two_byte_2022;
    case edition::gb2000: break;
    }
    return {};
}

constexpr std::span<const edition_tab::four_byte_row> four_byte_rows(edition e)
{
    switch (e) {
    case edition::gb2000: break;
    case edition::gb2005: return edition_tab::four_byte_2005;
    case edition::gb2022: return edition_tab::four_byte_2022;
    }
    return {};
}

namespace editions_detail {

inline constexpr std::array all_editions{edition::gb2000, edition::gb2005, edition::gb2022};

// One bit per value of a byte.
using byte_set = std::array<std::uint64_t, 4>;

constexpr bool has(const byte_set &set, unsigned byte)
{
    return (set[(byte >> 6) & 3] >> (byte & 63) & 1) != 0;
}

constexpr byte_set page_set(edition e)
{
    byte_set set{};
    for (const auto &row : encode_rows(e))
        set[row.unicode >> 14] |= std::uint64_t{1} << (row.unicode >> 8 & 63);
    return set;
}

constexpr byte_set lead_set(edition e)
{
    byte_set set{};
    for (const auto &row : two_byte_rows(e))
        set[row.code >> 14] |= std::uint64_t{1} << (row.code >> 8 & 63);
    return set;
}

// Indexed by edition; computed by the compiler from the rows.
inline constexpr std::array pages{page_set(edition::gb2000), page_set(edition::gb2005),
                                  page_set(edition::gb2022)};
inline constexpr std::array leads{lead_set(edition::gb2000), lead_set(edition::gb2005),
                                  lead_set(edition::gb2022)};

template <class Row, class Key>
constexpr const Row *find(std::span<const Row> rows, Key key, auto key_of)
{
    const auto it = std::lower_bound(rows.begin(), rows.end(), key,
                                     [&](const Row &row, Key k) { return key_of(row) < k; });
    return it != rows.end() && key_of(*it) == key ? &*it : nullptr;
}

// Whether the row of `key` exists and means `unicode`. By iterators, not by
// find()'s pointer: GCC 12 with -fsanitize=undefined does not take a
// pointer's comparison with null for a constant expression, which the
// static_assert below needs.
template <class Row, class Key>
constexpr bool maps_to(std::span<const Row> rows, Key key, char16_t unicode, auto key_of)
{
    const auto it = std::lower_bound(rows.begin(), rows.end(), key,
                                     [&](const Row &row, Key k) { return key_of(row) < k; });
    return it != rows.end() && key_of(*it) == key && it->unicode == unicode;
}

// The bytes of an encode row, most significant first, as a packed code.
constexpr std::uint32_t packed(const edition_tab::encode_row &row)
{
    std::uint32_t code = 0;
    for (unsigned k = 0; k < row.cls; ++k)
        code = code << 8 | (row.bytes >> (8 * k) & 0xFF);
    return code;
}

constexpr std::uint32_t four_byte_index(std::uint32_t code)
{
    return (((code >> 24) - 0x81) * 10 + ((code >> 16 & 0xFF) - 0x30)) * 1260 +
           ((code >> 8 & 0xFF) - 0x81) * 10 + ((code & 0xFF) - 0x30);
}

// Each half of an edition says what the other says: every row's new code
// means its code point in the decoding rows and nothing else is there, so an
// edition stays one-to-one. Also the rows are sorted, as the search needs.
constexpr bool consistent(edition e)
{
    const auto enc = encode_rows(e);
    const auto two = two_byte_rows(e);
    const auto four = four_byte_rows(e);
    if (enc.size() != two.size() + four.size())
        return false;
    if (!std::is_sorted(enc.begin(), enc.end(), [](auto &a, auto &b) { return a.unicode < b.unicode; }) ||
        !std::is_sorted(two.begin(), two.end(), [](auto &a, auto &b) { return a.code < b.code; }) ||
        !std::is_sorted(four.begin(), four.end(), [](auto &a, auto &b) { return a.index < b.index; }))
        return false;
    for (const auto &row : enc) {
        const std::uint32_t code = packed(row);
        if (row.cls == 2) {
            if (!maps_to(two, static_cast<std::uint16_t>(code), row.unicode, [](auto &r) { return r.code; }))
                return false;
        } else if (row.cls == 4) {
            if (!maps_to(four, four_byte_index(code), row.unicode, [](auto &r) { return r.index; }))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

static_assert(std::ranges::all_of(all_editions, consistent), "edition_tab.h: an edition is not one-to-one");
static_assert(encode_rows(edition::gb2000).empty() && two_byte_rows(edition::gb2000).empty() &&
              four_byte_rows(edition::gb2000).empty(), "2000 is the tables themselves");

}  // namespace editions_detail

// Whether e codes some code point of cp's 256-code-point page otherwise than
// 2000 does (false for the supplementary planes, which no edition changes).
constexpr bool edition_page(edition e, char32_t cp)
{
    return cp < 0x10000 && editions_detail::has(editions_detail::pages[static_cast<std::size_t>(e)], cp >> 8);
}

// The row of a BMP code point whose code in e is not its 2000 code, or null.
constexpr const edition_tab::encode_row *edition_encode(edition e, char32_t cp)
{
    if (!edition_page(e, cp))
        return nullptr;
    return editions_detail::find(encode_rows(e), static_cast<char16_t>(cp), [](auto &r) { return r.unicode; });
}

// Whether e changes the meaning of some two-byte code with this lead byte.
constexpr bool edition_lead(edition e, unsigned lead)
{
    return editions_detail::has(editions_detail::leads[static_cast<std::size_t>(e)], lead & 0xFF);
}

// The row of the two-byte code lead trail if it means another code point in
// e than in 2000, or null.
constexpr const edition_tab::two_byte_row *edition_two_byte(edition e, unsigned lead, unsigned trail)
{
    if (lead > 0xFF || trail > 0xFF || !edition_lead(e, lead))
        return nullptr;
    return editions_detail::find(two_byte_rows(e), static_cast<std::uint16_t>(lead << 8 | trail),
                                 [](auto &r) { return r.code; });
}

// The same, by the pair table's index b1 + 256 * b2.
constexpr const edition_tab::two_byte_row *edition_pair(edition e, std::uint32_t pair_index)
{
    return edition_two_byte(e, pair_index & 0xFF, pair_index >> 8);
}

// The row of the four-byte code of the BMP with this linear index (as
// decode_four_byte_tab is indexed) if it means another code point in e
// than in 2000, or null.
constexpr const edition_tab::four_byte_row *edition_four_byte(edition e, std::uint32_t index)
{
    const auto rows = four_byte_rows(e);
    if (rows.empty() || index - rows.front().index > rows.back().index - rows.front().index)
        return nullptr;
    return editions_detail::find(rows, index, [](auto &r) { return r.index; });
}

}  // namespace icv::core

#endif
