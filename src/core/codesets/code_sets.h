// The code sets of the GB side: GB18030 in its 2000, 2005 and 2022 editions,
// and GBK, which here is GB18030-2000 without its four-byte codes (the
// characters it has no two-byte code for are refused, and so are four-byte
// sequences in its input).
//
// Every kernel converts as GB18030-2000 does. A code set other than that
// runs the same kernels on the runs of characters it codes as 2000 does and
// handles the few others here, one at a time:
//   encoding: a scan with the form's reader finds the next code point on a
//     page of the edition's rows (editions.h), or, for GBK, the next one
//     whose 2000 code is four bytes long;
//   decoding: a scan of the GB18030 structure finds the next code whose
//     meaning the edition changes (a bit test on its lead byte, a range test
//     on a four-byte index) or, for GBK, the next four-byte sequence;
//   recoding from one code set into another: the same scan, copying every
//     code whose character keeps its code and rewriting the rest (the recode
//     rows of edition_tab.h), with no Unicode in between.
// Each scan reads no further ahead than the output can take, so a caller
// with a small output buffer does not pay for scanning the whole input on
// every call.
#ifndef ICV_CORE_CODE_SETS_H
#define ICV_CORE_CODE_SETS_H

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "code_space.h"
#include "cursor.h"
#include "decode.h"
#include "decode_kernels.h"
#include "editions.h"
#include "encode.h"
#include "unicode_forms.h"

namespace icv::core {

// The values are those of the modules' _icv_open_code_set and of the
// registry's code rows; 0 is what _icv_open converts.
enum class code_set : std::uint8_t { gb18030_2000 = 0, gb18030_2005 = 1, gb18030_2022 = 2, gbk = 3 };

inline constexpr unsigned code_set_count = 4;

constexpr bool is_code_set(unsigned value) { return value < code_set_count; }

constexpr edition edition_of(code_set s)
{
    switch (s) {
    case code_set::gb18030_2005: return edition::gb2005;
    case code_set::gb18030_2022: return edition::gb2022;
    case code_set::gb18030_2000:
    case code_set::gbk: break;
    }
    return edition::gb2000;
}

constexpr bool two_byte_only(code_set s) { return s == code_set::gbk; }

// What code point cp becomes in s; length 0: refused.
inline code encode(code_set s, char32_t cp)
{
    if (const auto *row = edition_encode(edition_of(s), cp))
        return {row->bytes, row->cls, false};
    const code k = encode(cp);
    if (two_byte_only(s) && k.length == 4)
        return {0, 0, false};
    return k;
}

// The same for a form that carries U+FFFE and U+FFFF as characters (UTF-8,
// UTF-16, glibc's INTERNAL): they get their four-byte codes, which GBK
// lacks.
inline code encode_scalar(code_set s, char32_t cp)
{
    const code k = encode(s, cp);
    if (k.length == 0 && !two_byte_only(s))
        return encode_scalar(cp);
    return k;
}

// Whether s may code cp otherwise than GB18030-2000 does: true for every code
// point it does, and for few others.
inline bool encodes_otherwise(code_set s, char32_t cp)
{
    if (two_byte_only(s)) {
        // A four-byte code, and U+FFFE and U+FFFF, which the table refuses but
        // the UTF-16 and UTF-8 kernels give their four-byte codes.
        if (cp >= first_supplementary)
            return true;
        const unsigned length = encode_bmp_class[cp] & class_length_mask;
        return length == 4 || length == 0;
    }
    return edition_page(edition_of(s), cp);
}

namespace code_sets_detail {

// How far a scan may read: no kernel consumes more than four input bytes for
// one output byte (UCS-4 units, four-byte codes), so nothing beyond that
// could be converted in this call anyway.
inline const unsigned char *scan_limit(const cursor &c)
{
    const auto room = static_cast<std::size_t>(c.out_end - c.out);
    const auto left = static_cast<std::size_t>(c.in_end - c.in);
    return c.in + std::min(left, 4 * room + 4);
}

// Whether the eight bytes at p are all ASCII, which no code set codes
// otherwise than 2000 does.
inline bool all_ascii(const unsigned char *p)
{
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

// Runs `convert` on the input up to `stop` and puts the end back.
inline int run_until(cursor &c, const unsigned char *stop, kernel_fn convert)
{
    const unsigned char *const end = c.in_end;
    c.in_end = stop;
    const int error = convert(c);
    c.in_end = end;
    return error;
}

}  // namespace code_sets_detail

using read_fn = unicode::read_result (*)(unicode::bytes);

// Whether the reader's form has ASCII as single bytes, which the scans
// skip eight at a time. A specialisation, not a comparison of the function
// pointers: GCC 12 with -fsanitize=undefined does not take that comparison
// for a constant expression.
template <read_fn Read>
inline constexpr bool reads_ascii_bytes = false;
template <>
inline constexpr bool reads_ascii_bytes<unicode::read_utf8> = true;

// Converts from the cursor as `convert` (a GB18030-2000 kernel of the
// input form) does, with s's codes; Read is the form's reader. The same
// contract as the kernels.
template <read_fn Read>
int encode_as(code_set s, cursor &c, kernel_fn convert)
{
    using code_sets_detail::run_until;
    if (s == code_set::gb18030_2000)
        return convert(c);
    const unsigned char *const end = c.in_end;
    for (;;) {
        const unsigned char *const limit = code_sets_detail::scan_limit(c);
        const unsigned char *p = c.in;
        unicode::read_result r{};
        bool other = false;
        while (p < limit) {
            if constexpr (reads_ascii_bytes<Read>) {
                if (limit - p >= 8 && code_sets_detail::all_ascii(p)) {
                    p += 8;
                    continue;
                }
            }
            r = Read({p, static_cast<std::size_t>(end - p)});
            if (r.status != unicode::read_status::ok)
                break;
            if (encodes_otherwise(s, r.code_point)) {
                other = true;
                break;
            }
            p += r.length;
        }
        if (!other) {
            // A run that ends at the scan's limit or in front of input the
            // kernel reports: give it as much of that input as it may read
            // to decide (a reader's illegal length can be shorter).
            const unsigned char *stop = p;
            if (p < limit)
                stop = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), longest_code);
            if (const int error = run_until(c, stop, convert); error != 0)
                return error;
            if (c.in == end)
                return 0;
            continue;
        }
        if (p != c.in) {
            if (const int error = run_until(c, p, convert); error != 0)
                return error;
        }
        const code k = encode(s, r.code_point);
        if (k.length == 0)
            return EILSEQ;
        if (static_cast<std::size_t>(c.out_end - c.out) < k.length)
            return E2BIG;
        store(c.out, k.bytes, k.length);
        c.out += k.length;
        c.in += r.length;
        c.replaced += k.replaced ? 1 : 0;
    }
}

// A reader for UCS-4 in host order (the gconv steps' INTERNAL): any value;
// what the kernel refuses, the kernel reports.
inline unicode::read_result read_ucs4(unicode::bytes in)
{
    if (in.size() < internal_unit_size)
        return unicode::incomplete(in.size());
    std::uint32_t u = 0;
    std::memcpy(&u, in.data(), sizeof u);
    return u <= last_code_point ? unicode::character(u, internal_unit_size) : unicode::illegal(internal_unit_size, u);
}

// One GB18030 sequence at `in` (of which `avail` bytes exist, at least one),
// as decode::read reads it, with the meaning its code has in s. GBK's
// refusal of four-byte codes is the caller's: the sequence is what
// GB18030's structure says, so that lengths stay the readers'.
inline decode::sequence read(code_set s, const unsigned char *in, std::size_t avail)
{
    decode::sequence q = decode::read(in, avail);
    if (q.what != decode::status::character)
        return q;
    const edition e = edition_of(s);
    if (q.length == 2) {
        if (const auto *row = edition_two_byte(e, in[0], in[1]))
            q.code_point = row->unicode;
    } else if (q.length == 4) {
        const std::uint32_t linear = four_byte_linear(in[0], in[1], in[2], in[3]);
        if (linear < bmp_four_byte_codes) {
            if (const auto *row = edition_four_byte(e, linear))
                q.code_point = row->unicode;
        }
    }
    return q;
}

namespace code_sets_detail {

// What the structural scan of GB18030 input found at p.
enum class found : std::uint8_t {
    nothing,    // the limit: every code before it means in s what it means in 2000
    ill_formed, // what a reader reports at p (illegal or cut): the kernel says which
    other,      // a code whose meaning s changes, of `length` bytes
    refused,    // a four-byte code in GBK input
};

struct scan_result {
    found what;
    const unsigned char *at;
    std::uint8_t length;
    char32_t code_point;  // for other
};

inline scan_result scan_gb(code_set s, const unsigned char *p, const unsigned char *limit,
                           const unsigned char *end)
{
    using namespace decode;
    const edition e = edition_of(s);
    while (p < limit) {
        if (limit - p >= 8 && all_ascii(p)) {
            p += 8;
            continue;
        }
        const unsigned b1 = *p;
        if (b1 < 0x80) {
            ++p;
            continue;
        }
        if (!is_lead(b1) || end - p < 2)
            return {found::ill_formed, p, 0, 0};
        const unsigned b2 = p[1];
        if (is_two_byte_trail(b2)) {
            if (edition_lead(e, b1)) {
                if (const auto *row = edition_two_byte(e, b1, b2))
                    return {found::other, p, 2, row->unicode};
            }
            p += 2;
            continue;
        }
        if (!is_digit(b2) || end - p < 4 || !is_lead(p[2]) || !is_digit(p[3]))
            return {found::ill_formed, p, 0, 0};
        const std::uint32_t linear = four_byte_linear(b1, b2, p[2], p[3]);
        // GBK refuses a four-byte code where GB18030 reads one, so that what
        // is cut, what is ill-formed and how long it is stay GB18030's, which
        // callers that skip bad input rely on.
        if (two_byte_only(s)) {
            if (linear >= bmp_four_byte_codes && linear - supplementary_base >= supplementary_end - supplementary_base)
                return {found::ill_formed, p, 0, 0};
            return {found::refused, p, 4, 0};
        }
        if (linear < bmp_four_byte_codes) {
            if (const auto *row = edition_four_byte(e, linear))
                return {found::other, p, 4, row->unicode};
        }
        p += 4;
    }
    return {found::nothing, p, 0, 0};
}

}  // namespace code_sets_detail

// Decodes from the cursor into form F as s reads; the contract of the
// decoding kernels.
template <decode::form F>
int decode_as(code_set s, cursor &c)
{
    using namespace code_sets_detail;
    constexpr kernel_fn convert = [](cursor &k) { return decode::decode<F>(k); };
    if (s == code_set::gb18030_2000)
        return convert(c);
    const unsigned char *const end = c.in_end;
    for (;;) {
        const scan_result r = scan_gb(s, c.in, scan_limit(c), end);
        if (r.what == found::nothing || r.what == found::ill_formed) {
            // Past the limit, or the kernel reports what is at r.at; a reader
            // decides on at most four bytes.
            const unsigned char *stop = r.what == found::nothing
                                            ? r.at
                                            : r.at + std::min<std::size_t>(static_cast<std::size_t>(end - r.at), 4);
            if (const int error = run_until(c, stop, convert); error != 0)
                return error;
            if (c.in == end)
                return 0;
            continue;
        }
        if (r.at != c.in) {
            if (const int error = run_until(c, r.at, convert); error != 0)
                return error;
        }
        if (r.what == found::refused)
            return EILSEQ;
        const decode::encoded out = decode::encode<F>(r.code_point);
        if (static_cast<std::size_t>(c.out_end - c.out) < out.length)
            return E2BIG;
        std::memcpy(c.out, out.bytes.data(), out.length);
        c.out += out.length;
        c.in += r.length;
        c.replaced += out.replaced ? 1 : 0;
    }
}

namespace code_sets_detail {

constexpr std::span<const edition_tab::recode_row> recode_rows(edition from, edition to)
{
    using enum edition;
    if (from == gb2000 && to == gb2005) return edition_tab::recode_2000_2005;
    if (from == gb2000 && to == gb2022) return edition_tab::recode_2000_2022;
    if (from == gb2005 && to == gb2000) return edition_tab::recode_2005_2000;
    if (from == gb2005 && to == gb2022) return edition_tab::recode_2005_2022;
    if (from == gb2022 && to == gb2000) return edition_tab::recode_2022_2000;
    if (from == gb2022 && to == gb2005) return edition_tab::recode_2022_2005;
    return {};
}

// The codes of one pair of editions that a recoding rewrites, with the
// quick tests in front of the search: the lead bytes of its two-byte codes
// and the span of its four-byte codes' indexes.
struct recode_pair {
    std::span<const edition_tab::recode_row> rows;
    editions_detail::byte_set leads;
    std::uint32_t four_low;
    std::uint32_t four_high;
    std::array<std::uint8_t, 8> lead_list;  // the bytes of `leads`
    std::size_t lead_count;

    constexpr std::span<const std::uint8_t> lead_bytes() const { return {lead_list.data(), lead_count}; }
};

constexpr recode_pair make_recode_pair(edition from, edition to)
{
    recode_pair pair{recode_rows(from, to), {}, 0xFFFFFFFF, 0, {}, 0};
    for (const auto &row : pair.rows) {
        if (row.from >> 16 == 0) {
            const auto lead = static_cast<std::uint8_t>(row.from >> 8);
            if (!editions_detail::has(pair.leads, lead))
                pair.lead_list[pair.lead_count++] = lead;
            pair.leads[row.from >> 14 & 3] |= std::uint64_t{1} << (row.from >> 8 & 63);
        } else {
            const std::uint32_t index = editions_detail::four_byte_index(row.from);
            pair.four_low = std::min(pair.four_low, index);
            pair.four_high = std::max(pair.four_high, index);
        }
    }
    return pair;
}

inline constexpr std::array<recode_pair, 9> recode_pairs = [] {
    std::array<recode_pair, 9> pairs{};
    for (const edition from : editions_detail::all_editions)
        for (const edition to : editions_detail::all_editions)
            pairs[static_cast<std::size_t>(from) * 3 + static_cast<std::size_t>(to)] = make_recode_pair(from, to);
    return pairs;
}();

constexpr bool recode_rows_sorted()
{
    for (const auto &pair : recode_pairs)
        if (!std::is_sorted(pair.rows.begin(), pair.rows.end(), [](auto &a, auto &b) { return a.from < b.from; }))
            return false;
    return true;
}
static_assert(recode_rows_sorted(), "edition_tab.h: recode rows out of order");

// The code that `packed` (a code of the source edition) becomes, or itself.
inline std::uint32_t recoded(const recode_pair &pair, std::uint32_t packed)
{
    const auto it = std::lower_bound(pair.rows.begin(), pair.rows.end(), packed,
                                     [](const edition_tab::recode_row &row, std::uint32_t key) { return row.from < key; });
    return it != pair.rows.end() && it->from == packed ? it->to : packed;
}

// Whether the eight bytes at p all lie in 81..FE: then they are four whole
// two-byte codes, whatever they hold (every such byte is a lead byte and a
// trail byte, and no four-byte code has one in its second place). Exact:
// (v - 0x01..) & ~v & 0x80.. is nonzero exactly when some byte of v is 0,
// so 80 and FF are found as the zero bytes of word ^ 0x80.. and ~word.
inline bool two_byte_codes(const unsigned char *p)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    return (word & highs) == highs && !has_zero(word ^ highs) && !has_zero(~word);
}

#if defined(__SSE2__)
// How many of the 16 bytes at p (a character boundary) are whole codes that a
// recoding with these lead bytes copies as they are, or 0 for "look closer".
// A byte of 81..FE that follows any other byte leads a code, and runs of them
// pair up, lead and trail; so the byte after a run of odd length is the
// trail of the run's last byte, and the byte after an even run starts a
// character. The window must hold no byte 80 or FF and no lead byte of
// `leads`, and every trail after an odd run must be 40..7E: a digit there begins a four-byte code,
// anything else an ill-formed sequence. A run that the window cuts at an odd
// length ends in a lead byte, left out.
inline std::size_t copyable_window(const unsigned char *p, std::span<const std::uint8_t> leads)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
    const std::uint32_t high = mask(v);
    if (high == 0)
        return 16;
    std::uint32_t flagged = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x80)))) |
                            mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFF))));
    // The runs, by the carries of adding each run's start: adding it clears
    // the run and sets the bit after it. A run that starts at an even place
    // and ends before an odd one has odd length, and so on (bit 16: the
    // window ends one).
    constexpr std::uint32_t even = 0x55555555;
    constexpr std::uint32_t odd = 0xAAAAAAAA;
    const std::uint32_t starts = high & ~(high << 1);
    const std::uint32_t even_carried = high + (starts & even);
    const std::uint32_t odd_carried = high + (starts & odd);
    const std::uint32_t after_odd_runs = (even_carried & ~high & odd) | (odd_carried & ~high & even);
    // Lead bytes sit at a run's start and every second place after it.
    const std::uint32_t lead_places = (high & ~even_carried & even) | (high & ~odd_carried & odd);
    std::uint32_t moved = 0;
    for (const std::uint8_t lead : leads)
        moved |= mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(lead))));
    flagged |= moved & lead_places;
    // A trail byte must be 40..7E where it is not 81..FE.
    const __m128i below_40 = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x3F)), v);
    const std::uint32_t bad_trail = mask(below_40) | mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    flagged |= after_odd_runs & bad_trail & 0xFFFF;
    if (flagged != 0)
        return 0;
    return (after_odd_runs & 0x10000) != 0 ? 15 : 16;
}
#endif

}  // namespace code_sets_detail

// Re-encodes GB text of code set `from` as code set `to`: every code whose
// character has the same code in both is copied, the others are rewritten.
// Errors as the decoders report them: EILSEQ for input that is ill-formed in
// `from` and for a character that `to` cannot hold (a four-byte code into
// GBK), EINVAL for a code cut by the end of the input, E2BIG when the next
// code does not fit; the cursor stops in front of that code.
inline int recode(code_set from, code_set to, cursor &c)
{
    using namespace code_sets_detail;
    const recode_pair &pair =
        recode_pairs[static_cast<std::size_t>(edition_of(from)) * 3 + static_cast<std::size_t>(edition_of(to))];
    const bool from_gbk = two_byte_only(from);
    const bool to_gbk = two_byte_only(to);
    const unsigned char *const end = c.in_end;
    while (c.in != end) {
        const auto room = static_cast<std::size_t>(c.out_end - c.out);
        const unsigned char *const limit = c.in + std::min(room, static_cast<std::size_t>(end - c.in));
        const unsigned char *p = c.in;
        std::uint32_t code = 0;  // a code to rewrite at p, of `length` bytes
        std::size_t length = 0;
        bool stopped = false;    // at something other than the limit
        while (p < limit) {
#if defined(__SSE2__)
            if (limit - p >= 16) {
                if (const std::size_t n = copyable_window(p, pair.lead_bytes()); n != 0) {
                    p += n;
                    continue;
                }
            }
#endif
            if (limit - p >= 8 && all_ascii(p)) {
                p += 8;
                continue;
            }
            // Four two-byte codes, none with a lead byte of the pair's rows:
            // copied as they are.
            if (limit - p >= 8 && two_byte_codes(p) && !editions_detail::has(pair.leads, p[0]) &&
                !editions_detail::has(pair.leads, p[2]) && !editions_detail::has(pair.leads, p[4]) &&
                !editions_detail::has(pair.leads, p[6])) {
                p += 8;
                continue;
            }
            const unsigned b1 = *p;
            if (b1 < 0x80) {
                ++p;
                continue;
            }
            stopped = true;
            if (!decode::is_lead(b1) || end - p < 2)
                break;
            const unsigned b2 = p[1];
            if (decode::is_two_byte_trail(b2)) {
                if (limit - p < 2) {
                    stopped = false;
                    break;
                }
                if (editions_detail::has(pair.leads, b1)) {
                    const std::uint32_t packed = b1 << 8 | b2;
                    if (const std::uint32_t to_code = recoded(pair, packed); to_code != packed) {
                        code = to_code;
                        length = 2;
                        break;
                    }
                }
                p += 2;
                stopped = false;
                continue;
            }
            if (from_gbk || !decode::is_digit(b2) || end - p < 4 || !decode::is_lead(p[2]) ||
                !decode::is_digit(p[3]))
                break;
            const std::uint32_t linear = four_byte_linear(b1, b2, p[2], p[3]);
            const bool bmp = linear < bmp_four_byte_codes;
            if (!bmp && linear - supplementary_base >= supplementary_end - supplementary_base)
                break;
            const std::uint32_t packed = b1 << 24 | b2 << 16 | std::uint32_t{p[2]} << 8 | p[3];
            const std::uint32_t to_code =
                bmp && linear - pair.four_low <= pair.four_high - pair.four_low ? recoded(pair, packed) : packed;
            if (to_code != packed || to_gbk) {
                code = to_code;
                length = 4;
                break;
            }
            if (limit - p < 4) {
                stopped = false;
                break;
            }
            p += 4;
            stopped = false;
        }
        const auto run = static_cast<std::size_t>(p - c.in);
        if (run != 0)  // the output may be a null pointer with no room
            std::memcpy(c.out, c.in, run);
        c.in = p;
        c.out += run;
        if (!stopped) {
            if (c.in == end)
                return 0;
            return E2BIG;  // the output is full, or the next code does not fit
        }
        if (length == 0) {
            const decode::sequence seq = decode::read(p, static_cast<std::size_t>(end - p));
            if (seq.what == decode::status::incomplete)
                return EINVAL;
            return EILSEQ;
        }
        const std::size_t to_length = code >> 16 != 0 ? 4 : 2;
        if (to_gbk && to_length == 4)
            return EILSEQ;
        if (static_cast<std::size_t>(c.out_end - c.out) < to_length)
            return E2BIG;
        for (std::size_t k = 0; k < to_length; ++k)
            c.out[k] = static_cast<unsigned char>(code >> (8 * (to_length - 1 - k)));
        c.out += to_length;
        c.in += length;
    }
    return 0;
}

}  // namespace icv::core

#endif
