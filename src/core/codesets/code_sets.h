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
// Both scans skip the codes that need no closer look by one walker of
// 48-byte windows (skip_unchanged, unchanged_codes), which reads the
// structure of ASCII, two- and four-byte codes from bit masks, and look at
// one code at a time only where a window stops.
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
#include <utility>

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

// Whether a four-byte code with this first byte is valid whatever its other
// bytes: 81..83 lie wholly in the BMP's codes, 90..E2 wholly in the
// supplementary planes' (84 and E3 hold both valid and invalid codes; a
// window leaves them to a closer look).
inline constexpr std::uint8_t bmp_whole_leads[2] = {0x81, 0x83};
inline constexpr std::uint8_t supplementary_whole_leads[2] = {0x90, 0xE2};

constexpr bool whole_four_byte_lead(unsigned b1)
{
    return (b1 >= bmp_whole_leads[0] && b1 <= bmp_whole_leads[1]) ||
           (b1 >= supplementary_whole_leads[0] && b1 <= supplementary_whole_leads[1]);
}
static_assert(four_byte_linear(bmp_whole_leads[1], 0x39, 0xFE, 0x39) < bmp_four_byte_codes &&
                  four_byte_linear(bmp_whole_leads[1] + 1, 0x31, 0xA5, 0x30) >= bmp_four_byte_codes,
              "81..83 hold only BMP codes, 84 some beyond");
static_assert(four_byte_linear(supplementary_whole_leads[0], 0x30, 0x81, 0x30) == supplementary_base &&
                  four_byte_linear(supplementary_whole_leads[1], 0x39, 0xFE, 0x39) < supplementary_end &&
                  four_byte_linear(supplementary_whole_leads[1] + 1, 0x39, 0xFE, 0x39) >= supplementary_end,
              "90..E2 hold only supplementary codes, E3 some beyond U+10FFFF");

// A lead byte of moved two-byte codes, and the span of their trail bytes.
struct moved_lead {
    std::uint8_t lead;
    std::uint8_t trail_low;
    std::uint8_t trail_high;
};

// The codes of one pair of editions that a recoding rewrites, with the
// quick tests in front of the search: the lead bytes of its two-byte codes,
// the span of its four-byte codes' indexes and the first three bytes of its
// four-byte codes (those whose first byte passes whole_four_byte_lead; the
// others never pass a window anyway).
struct recode_pair {
    std::span<const edition_tab::recode_row> rows;
    editions_detail::byte_set leads;
    std::uint32_t four_low;
    std::uint32_t four_high;
    std::array<moved_lead, 8> lead_list;  // the bytes of `leads`, with their moved codes' trail bytes
    std::size_t lead_count;
    std::array<std::uint32_t, 8> prefix_list;  // b1 << 16 | b2 << 8 | b3
    std::size_t prefix_count;

    constexpr std::span<const moved_lead> moved_leads() const { return {lead_list.data(), lead_count}; }
    constexpr std::span<const std::uint32_t> four_byte_prefixes() const { return {prefix_list.data(), prefix_count}; }
};

constexpr recode_pair make_recode_pair(edition from, edition to)
{
    recode_pair pair{recode_rows(from, to), {}, 0xFFFFFFFF, 0, {}, 0, {}, 0};
    for (const auto &row : pair.rows) {
        if (row.from >> 16 == 0) {
            const auto lead = static_cast<std::uint8_t>(row.from >> 8);
            const auto trail = static_cast<std::uint8_t>(row.from);
            if (!editions_detail::has(pair.leads, lead))
                pair.lead_list.at(pair.lead_count++) = {lead, trail, trail};
            pair.leads[row.from >> 14 & 3] |= std::uint64_t{1} << (row.from >> 8 & 63);
            for (auto &known : pair.lead_list) {
                if (known.lead == lead) {
                    known.trail_low = std::min(known.trail_low, trail);
                    known.trail_high = std::max(known.trail_high, trail);
                    break;
                }
            }
        } else {
            const std::uint32_t index = editions_detail::four_byte_index(row.from);
            pair.four_low = std::min(pair.four_low, index);
            pair.four_high = std::max(pair.four_high, index);
            const std::uint32_t prefix = row.from >> 8;
            const auto known = pair.four_byte_prefixes();
            if (whole_four_byte_lead(row.from >> 24) && std::find(known.begin(), known.end(), prefix) == known.end())
                pair.prefix_list.at(pair.prefix_count++) = prefix;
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
// The bytes of a window of Width bytes (16, 32 or 48) as SSE2 registers, and
// tests of them as bit masks, bit i for byte i.
template <std::size_t Width>
class byte_window {
public:
    explicit byte_window(const unsigned char *p)
    {
        for (std::size_t i = 0; i < count; ++i)
            parts[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    }

    // The bytes for which test(v) sets the byte of the register.
    template <class Test>
    std::uint64_t mask(Test test) const
    {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < count; ++i)
            m |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(test(parts[i])))} << (16 * i);
        return m;
    }

    std::uint64_t high() const { return mask([](__m128i v) { return v; }); }
    std::uint64_t equal(std::uint8_t b) const
    {
        return mask([b](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))); });
    }
    // The bytes of lo..hi.
    std::uint64_t within(std::uint8_t lo, std::uint8_t hi) const
    {
        return mask([lo, hi](__m128i v) { return in_range(v, lo, hi); });
    }
    // The bytes of lo1..hi1 or lo2..hi2.
    std::uint64_t within(std::uint8_t lo1, std::uint8_t hi1, std::uint8_t lo2, std::uint8_t hi2) const
    {
        return mask([=](__m128i v) { return _mm_or_si128(in_range(v, lo1, hi1), in_range(v, lo2, hi2)); });
    }

private:
    static __m128i in_range(__m128i v, std::uint8_t lo, std::uint8_t hi)
    {
        const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
        return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(hi - lo))), x);
    }

    static constexpr std::size_t count = Width / 16;
    __m128i parts[count];  // not std::array, which drops the type's alignment attribute
};

// Whether the ascii_block bytes at p are all ASCII.
inline constexpr std::ptrdiff_t ascii_block = 64;

inline bool all_ascii_block(const unsigned char *p)
{
    const auto *v = reinterpret_cast<const __m128i *>(p);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    return _mm_movemask_epi8(any) == 0;
}

// Copies the ASCII blocks from p to out, each as it is checked, while whole
// blocks are left before `limit`: one pass over the bytes, as memcpy makes.
// Returns the bytes copied.
inline std::size_t copy_ascii_blocks(const unsigned char *p, const unsigned char *limit, unsigned char *out)
{
    std::size_t n = 0;
    while (limit - (p + n) >= ascii_block) {
        const auto *v = reinterpret_cast<const __m128i *>(p + n);
        const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
        const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
        auto *o = reinterpret_cast<__m128i *>(out + n);
        _mm_storeu_si128(o, a);
        _mm_storeu_si128(o + 1, b);
        _mm_storeu_si128(o + 2, c);
        _mm_storeu_si128(o + 3, d);
        n += ascii_block;
    }
    return n;
}

// How many of the Width bytes at p (a character boundary) are whole codes
// that a recoding with these rows copies as they are: the bytes up to the
// first code that needs a closer look (0: the first does), or up to the last
// whole code of the window. Pair indexes recode_pairs; FourByte says whether
// four-byte codes may be copied (not out of GBK, not into it).
//
// The structure, found by bit arithmetic on masks:
// - A byte of 81..FE that follows any other byte leads a code, and runs of
//   them pair up, lead and trail; so the byte after a run of odd length is
//   the second byte of the code that the run's last byte leads, and the byte
//   after an even run starts a character. The runs come from the carries of
//   adding each run's start: that clears the run and sets the bit after it.
//   A run that starts at an even place and ends before an odd one has odd
//   length, and so on.
// - A second byte must be 40..7E (a two-byte code) or 30..39 (a four-byte
//   code). A four-byte code b1 b2 b3 b4 shows as a lead b1 with the digit b2,
//   then b3 as a run of one byte with the digit b4 after it: the digits after
//   odd runs form chains two bytes apart, and in a chain (which starts at a
//   character) they are b2, b4, b2, b4 ... So the b2 of a chain are those
//   four bytes apart from its start, found by the carries of adding the
//   chain's start to the chain's bytes for each of the four places mod 4.
// - Needing a closer look: bytes FF, 80 as a lead, a second byte of neither
//   kind, a lead of moved two-byte codes with a trail byte in the span of
//   theirs, and of a four-byte
//   code: a b2 without its b4 two places on (cut by the window or
//   ill-formed), a first byte that whole_four_byte_lead refuses, the first
//   three bytes of a moved code, or any four-byte code when FourByte is
//   false.
template <std::size_t Width, std::size_t Pair, bool FourByte>
inline std::size_t unchanged_codes(const unsigned char *p)
{
    static_assert(Width % 16 == 0 && Width <= 48, "the masks need the bit after the window");
    constexpr const recode_pair &pair = recode_pairs[Pair];
    const byte_window<Width> w(p);
    const std::uint64_t high = w.high();
    if (high == 0)
        return Width;
    constexpr std::uint64_t edge = std::uint64_t{1} << Width;  // the byte after the window
    constexpr std::uint64_t inside = edge - 1;
    constexpr std::uint64_t even = 0x5555555555555555u;
    constexpr std::uint64_t odd = ~even;
    const std::uint64_t run_starts = high & ~(high << 1);
    const std::uint64_t even_carried = high + (run_starts & even);
    const std::uint64_t odd_carried = high + (run_starts & odd);
    // Second bytes of codes whose lead ends a run (bit Width: the window cuts
    // such a code), and the leads: a run's start and every second byte on.
    const std::uint64_t seconds = (even_carried & ~high & odd) | (odd_carried & ~high & even);
    std::uint64_t leads = (high & ~even_carried & even) | (high & ~odd_carried & odd);
    std::uint64_t flagged = edge | w.equal(0xFF) | (w.equal(0x80) & leads);
    const std::uint64_t low_seconds = seconds & inside;
    if (low_seconds != 0) {
        const std::uint64_t digits = w.within(0x30, 0x39) & low_seconds;
        flagged |= low_seconds & ~digits & ~w.within(0x40, 0x7E);
        if (digits != 0 && !FourByte) {
            flagged |= digits;
        } else if (digits != 0) {
            const std::uint64_t chains = digits | ((digits << 1) & (digits >> 1));
            const std::uint64_t chain_starts = digits & ~(digits << 2);
            std::uint64_t second = 0;  // the b2 of four-byte codes
            for (unsigned place = 0; place < 4; ++place) {
                const std::uint64_t lane = std::uint64_t{0x1111111111111111u} << place;
                second |= chains & ~(chains + (chain_starts & lane)) & lane;
            }
            flagged |= second & ~(digits >> 2);
            const std::uint64_t first = second >> 1;
            leads &= ~(second << 1);  // the b3 lead no two-byte code
            flagged |= first & ~w.within(bmp_whole_leads[0], bmp_whole_leads[1], supplementary_whole_leads[0],
                                          supplementary_whole_leads[1]);
            for (const std::uint32_t prefix : pair.four_byte_prefixes())
                flagged |= first & w.equal(static_cast<std::uint8_t>(prefix >> 16)) &
                           w.equal(static_cast<std::uint8_t>(prefix >> 8)) >> 1 &
                           w.equal(static_cast<std::uint8_t>(prefix)) >> 2;
        }
    }
    std::uint64_t moved_leads = 0;
    for (const moved_lead &m : pair.moved_leads())
        moved_leads |= w.equal(m.lead);
    if ((moved_leads & leads) != 0) {
        // Few texts have these lead bytes at all: their trail bytes only then.
        std::uint64_t moved = 0;
        for (const moved_lead &m : pair.moved_leads())
            moved |= w.equal(m.lead) & w.within(m.trail_low, m.trail_high) >> 1;
        flagged |= moved & leads;
    }
    // Where characters start: the bytes below 80 that are no second bytes,
    // and the leads; bit Width where the window ends between characters.
    const std::uint64_t starts = (~high & ~seconds & (inside | edge)) | leads;
    const int first_flagged = std::countr_zero(flagged);
    const std::uint64_t up_to_it = starts & ((std::uint64_t{2} << first_flagged) - 1);
    return static_cast<std::size_t>(std::bit_width(up_to_it) - 1);
}
#endif

// The scans' window, in bytes; without SSE2, none is ever taken.
#if defined(__SSE2__)
inline constexpr std::ptrdiff_t window_size = 48;
#else
inline constexpr std::ptrdiff_t window_size = PTRDIFF_MAX;
#endif

// Skips from p (a character boundary) the whole codes in front of `limit`
// that the pair of recode_pairs[Pair] copies as they are, by windows and
// ASCII blocks: returns where a window needs a closer look at a code, or
// where fewer than a window's bytes are left, or (StopAtAscii) where an
// ASCII block starts, for a caller that copies those itself.
template <std::size_t Pair, bool FourByte, bool StopAtAscii = false>
inline const unsigned char *skip_unchanged(const unsigned char *p, const unsigned char *limit)
{
#if defined(__SSE2__)
    while (limit - p >= window_size) {
        if (*p < 0x80 && limit - p >= ascii_block && all_ascii_block(p)) {
            if constexpr (StopAtAscii)
                return p;
            do
                p += ascii_block;
            while (limit - p >= ascii_block && all_ascii_block(p));
            continue;
        }
        const std::size_t n = unchanged_codes<static_cast<std::size_t>(window_size), Pair, FourByte>(p);
        if (n == 0)
            break;
        p += static_cast<std::ptrdiff_t>(n);
    }
#endif
    return p;
}

// The codes whose meaning an edition changes are those that recoding it into
// 2000 rewrites, so a scan for them may skip what that recoding copies.
constexpr bool recoding_to_2000_rewrites_the_edition_rows(edition e)
{
    const auto rows = recode_rows(e, edition::gb2000);
    const auto two = two_byte_rows(e);
    const auto four = four_byte_rows(e);
    if (rows.size() != two.size() + four.size())
        return false;
    for (const auto &row : rows) {
        const bool in_two = std::any_of(two.begin(), two.end(), [&](auto &r) { return r.code == row.from; });
        const bool in_four = row.from >> 16 != 0 && std::any_of(four.begin(), four.end(), [&](auto &r) {
                                 return r.index == editions_detail::four_byte_index(row.from);
                             });
        if (!in_two && !in_four)
            return false;
    }
    return true;
}
static_assert(std::all_of(editions_detail::all_editions.begin(), editions_detail::all_editions.end(),
                          recoding_to_2000_rewrites_the_edition_rows),
              "edition_tab.h: the recode rows into 2000 differ from the edition's rows");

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

template <code_set S>
scan_result scan_gb(const unsigned char *p, const unsigned char *limit, const unsigned char *end)
{
    using namespace decode;
    constexpr edition e = edition_of(S);
    constexpr std::size_t to_2000 = static_cast<std::size_t>(e) * 3 + static_cast<std::size_t>(edition::gb2000);
    while (p < limit) {
        if (limit - p >= window_size) {
            p = skip_unchanged<to_2000, !two_byte_only(S)>(p, limit);
            if (limit - p < window_size)
                continue;
            // A code the window refused: a closer look below.
        } else if (limit - p >= 8 && all_ascii(p)) {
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
        if constexpr (two_byte_only(S)) {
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

namespace code_sets_detail {

// decode_as() for one code set, whose tests are then constants.
template <decode::form F, code_set S>
int decode_in(cursor &c)
{
    constexpr kernel_fn convert = [](cursor &k) { return decode::decode<F>(k); };
    const unsigned char *const end = c.in_end;
    for (;;) {
        const scan_result r = scan_gb<S>(c.in, scan_limit(c), end);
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

}  // namespace code_sets_detail

// Decodes from the cursor into form F as s reads; the contract of the
// decoding kernels.
template <decode::form F>
int decode_as(code_set s, cursor &c)
{
    using code_sets_detail::decode_in;
    switch (s) {
    case code_set::gb18030_2005: return decode_in<F, code_set::gb18030_2005>(c);
    case code_set::gb18030_2022: return decode_in<F, code_set::gb18030_2022>(c);
    case code_set::gbk: return decode_in<F, code_set::gbk>(c);
    case code_set::gb18030_2000: break;
    }
    return decode::decode<F>(c);
}

namespace code_sets_detail {


// recode() for one pair of code sets, whose tests are then constants.
template <code_set From, code_set To>
int recode_between(cursor &c)
{
    constexpr std::size_t pair_index =
        static_cast<std::size_t>(edition_of(From)) * 3 + static_cast<std::size_t>(edition_of(To));
    constexpr const recode_pair &pair = recode_pairs[pair_index];
    constexpr bool from_gbk = two_byte_only(From);
    constexpr bool to_gbk = two_byte_only(To);
    const unsigned char *const end = c.in_end;
    while (c.in != end) {
        const auto room = static_cast<std::size_t>(c.out_end - c.out);
        const unsigned char *const limit = c.in + std::min(room, static_cast<std::size_t>(end - c.in));
        const unsigned char *p = c.in;
        std::uint32_t code = 0;  // a code to rewrite at p, of `length` bytes
        std::size_t length = 0;
        bool stopped = false;    // at something other than the limit
        while (p < limit) {
            if (limit - p >= window_size) {
#if defined(__SSE2__)
                if (*p < 0x80 && limit - p >= ascii_block && all_ascii_block(p)) {
                    // Long ASCII stretches are copied in the pass that checks
                    // them, behind what is copied so far.
                    const auto run = static_cast<std::size_t>(p - c.in);
                    std::memcpy(c.out, c.in, run);
                    c.out += run;
                    const std::size_t n = copy_ascii_blocks(p, limit, c.out);
                    c.out += n;
                    p += n;
                    c.in = p;
                    continue;
                }
#endif
                p = skip_unchanged<pair_index, !from_gbk && !to_gbk, true>(p, limit);
                if (limit - p < window_size)
                    continue;
#if defined(__SSE2__)
                if (*p < 0x80 && limit - p >= ascii_block && all_ascii_block(p))
                    continue;  // copied above
#endif
                // A code the window refused, which the eight-byte tests
                // refuse too: a closer look below.
            } else {
                if (limit - p >= 8 && all_ascii(p)) {
                    p += 8;
                    continue;
                }
                // Four two-byte codes, none with a lead byte of the pair's
                // rows: copied as they are.
                if (limit - p >= 8 && two_byte_codes(p) && !editions_detail::has(pair.leads, p[0]) &&
                    !editions_detail::has(pair.leads, p[2]) && !editions_detail::has(pair.leads, p[4]) &&
                    !editions_detail::has(pair.leads, p[6])) {
                    p += 8;
                    continue;
                }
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

}  // namespace code_sets_detail

// Re-encodes GB text of code set `from` as code set `to`: every code whose
// character has the same code in both is copied, the others are rewritten.
// Errors as the decoders report them: EILSEQ for input that is ill-formed in
// `from` and for a character that `to` cannot hold (a four-byte code into
// GBK), EINVAL for a code cut by the end of the input, E2BIG when the next
// code does not fit; the cursor stops in front of that code.
inline int recode(code_set from, code_set to, cursor &c)
{
    using fn = int (*)(cursor &);
    static constexpr std::array<fn, code_set_count * code_set_count> by_pair = []<std::size_t... I>(
                                                                                 std::index_sequence<I...>) {
        return std::array<fn, sizeof...(I)>{
            &code_sets_detail::recode_between<code_set(I / code_set_count), code_set(I % code_set_count)>...};
    }(std::make_index_sequence<code_set_count * code_set_count>{});
    return by_pair[static_cast<std::size_t>(from) * code_set_count + static_cast<std::size_t>(to)](c);
}

}  // namespace icv::core

#endif
