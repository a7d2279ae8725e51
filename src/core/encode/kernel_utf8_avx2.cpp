// AVX2: UTF-8 in three kinds of step. Runs of three-byte characters (every
// CJK ideograph of the BMP and the CJK punctuation take that form) go
// sixteen at a time, ASCII runs 32 bytes at a time, and everything between,
// mixed text of every form of character, in windows of 64 bytes.
//
// The three-byte step reads 48 bytes as sixteen characters of three bytes,
// decodes each in a 32-bit lane of its own and checks it there: the lead
// and continuation bits, and the value (not overlong, no surrogate, not
// U+FFFE or U+FFFF, which the table does not code), which is
// is_plain_three_byte's rule. The leading lanes that pass are the step's
// characters; their codes come from the derived table, are packed with
// byte shuffles four lanes at a time, and are written only when all of them
// fit, every byte in place and none past the last.
//
// The window (window_step(), below) checks the shape and the values of 64
// bytes in vector steps and decodes every place; its characters are then
// converted one after another from those results, without a branch on
// their form. The loop takes a window wherever the next 32 bytes are
// neither all ASCII nor all other bytes (a run of three-byte characters,
// most likely).
//
// Everything else goes to the character loop of form_loop.h a character
// (or a run) at a time: U+FFFE and U+FFFF (which it codes), anything
// ill-formed or cut by the end (a window ends in front of it), a step whose
// codes do not fit, and what is left when fewer than 96 bytes of input or
// 128 bytes of room remain (three-byte steps still go on to the last 48
// bytes). So every error, EINVAL and E2BIG is the loop's, at the loop's
// place.
//
// An earlier try of windows decoded every place into 32-bit lanes and packed
// them there; most of that work went to places where no character starts,
// and it came out slower than the character loop. The windows here decode
// into 16-bit code points on the stack and leave the packing to the walk
// over the leads, which touches only the places where characters start.
//
// Only the functions marked with the target attribute use AVX2, so no
// AVX2 instruction can leak into code that runs before the CPU is checked.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii_run.h"
#include "encode_bmp_codes.h"
#include "encode.h"
#include "form_loop.h"
#include "kernels.h"

#define ICV_AVX2 __attribute__((target("avx2,bmi")))

namespace icv::core {
namespace {

ICV_AVX2 inline __m256i load32(const unsigned char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Shuffle of one group of four places, indexed by the widths of their
// codes: bit k and bit k + 4 of the index are place k's, 00 for a place
// whose character is not taken, 01 one byte, 10 two bytes, 11 four.
struct group_shuffle {
    alignas(16) std::array<std::uint8_t, 16> mask;
    std::uint8_t length;
};

constexpr std::array<group_shuffle, 256> group_shuffles = [] {
    std::array<group_shuffle, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        group_shuffle &g = table[index];
        g.mask.fill(0x80);  // zero
        unsigned at = 0;
        for (unsigned place = 0; place < 4; ++place) {
            const unsigned width = (index >> place & 1) | (index >> (place + 4) & 1) << 1;
            const unsigned length = width == 0 ? 0 : width == 1 ? 1 : width == 2 ? 2 : 4;
            for (unsigned b = 0; b < length; ++b)
                g.mask[at++] = static_cast<std::uint8_t>(4 * place + b);
        }
        g.length = static_cast<std::uint8_t>(at);
    }
    return table;
}();

static_assert(group_shuffles[0x00].length == 0 && group_shuffles[0x0F].length == 4 &&
              group_shuffles[0xF0].length == 8 && group_shuffles[0xFF].length == 16);

// A step's output: four groups of four places, each packed to the front of
// its vector, and where each goes.
struct step_output {
    __m128i groups[4];
    unsigned offsets[4];
    unsigned total;
};

ICV_AVX2 inline void store16(unsigned char *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Exactly the output's bytes, and nothing past them: the groups that end
// 16 bytes or more before the end stored whole (each group's zero tail is
// covered by the groups after it), the last 16 bytes (or all, if fewer)
// composed on the stack.
ICV_AVX2 inline void store_exact(unsigned char *out, const step_output &w)
{
    constexpr unsigned groups = 4;
    alignas(16) std::array<unsigned char, groups * 16 + 32> scratch;
    for (unsigned g = 0; g < groups; ++g)
        store16(scratch.data() + w.offsets[g], w.groups[g]);
    if (w.total < 16) {
        std::memcpy(out, scratch.data(), w.total);
        return;
    }
    // A group that would reach past the end goes to a spare place of the
    // scratch: a select, not a branch that a varying total mispredicts.
    for (unsigned g = 0; g < groups; ++g) {
        unsigned char *const to = w.offsets[g] + 16 <= w.total ? out + w.offsets[g] : scratch.data() + groups * 16 + 16;
        store16(to, w.groups[g]);
    }
    store16(out + w.total - 16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(scratch.data() + w.total - 16)));
}

// The leading ASCII bytes of [in, in + n), copied 32 at a time, the last
// of them (up to the first other byte) with copy_short(); returns how many.
ICV_AVX2 inline std::size_t copy_ascii_avx2(const unsigned char *in, unsigned char *out, std::size_t n)
{
    std::size_t done = 0;
    for (; done + 32 <= n; done += 32) {
        const __m256i v = load32(in + done);
        if (const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); high != 0) {
            const auto run = static_cast<std::size_t>(std::countr_zero(high));
            copy_short(out + done, in + done, run);
            return done + run;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + done), v);
    }
    for (; done < n && in[done] < 0x80; ++done)
        out[done] = in[done];
    return done;
}

// One step of sixteen places of three bytes: the leading places that hold
// plain three-byte characters are taken. Needs 48 bytes of input; false,
// with the cursor untouched, when the first place holds none or the codes
// do not fit.
ICV_AVX2 inline bool three_byte_step(cursor &c)
{
    const unsigned char *const in = c.in;
    // Lane j of each 128-bit half: bytes 3j, 3j + 1, 3j + 2 of the half's
    // four characters, the first one highest. The last half is loaded from
    // byte 32, four bytes early, so that nothing past the 48 is read.
    const __m256i first = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i second = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,
                                            6, 5, 4, -1, 9, 8, 7, -1, 12, 11, 10, -1, 15, 14, 13, -1);
    const auto half = [](const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const __m256i lanes[2] = {
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(half(in)), half(in + 12), 1), first),
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(half(in + 24)), half(in + 32), 1),
                            second)};
    __m256i points[2];
    unsigned plain = 0;
    for (unsigned v = 0; v < 2; ++v) {
        const __m256i b = lanes[v];
        // 1110xxxx 10xxxxxx 10xxxxxx, then the value: U+0800 and above (not
        // overlong), no surrogate, not U+FFFE or U+FFFF (the loop's).
        const __m256i shape = _mm256_cmpeq_epi32(_mm256_and_si256(b, _mm256_set1_epi32(0xF0C0C0)),
                                                 _mm256_set1_epi32(0xE08080));
        const __m256i u = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(b, 4), _mm256_set1_epi32(0xF000)),
                            _mm256_and_si256(_mm256_srli_epi32(b, 2), _mm256_set1_epi32(0x0FC0))),
            _mm256_and_si256(b, _mm256_set1_epi32(0x3F)));
        const __m256i surrogate = _mm256_and_si256(_mm256_cmpgt_epi32(u, _mm256_set1_epi32(0xD7FF)),
                                                   _mm256_cmpgt_epi32(_mm256_set1_epi32(0xE000), u));
        const __m256i in_range = _mm256_andnot_si256(
            surrogate, _mm256_and_si256(_mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF)),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(0xFFFE), u)));
        points[v] = u;
        plain |= static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(shape, in_range))))
                 << (8 * v);
    }
    const auto count = static_cast<unsigned>(std::countr_one(plain));
    if (count == 0)
        return false;
    // The codes from the derived table in sixteen plain loads, as the UCS-2
    // kernel takes them; a place past the characters taken loads U+0000's.
    const unsigned taken = count == 16 ? 0xFFFFu : (1u << count) - 1;
    const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    alignas(32) std::uint32_t at[16];
    for (unsigned v = 0; v < 2; ++v) {
        const __m256i present = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(taken >> (8 * v) & 0xFF)), lane_bits), lane_bits);
        _mm256_store_si256(reinterpret_cast<__m256i *>(at + 8 * v), _mm256_and_si256(points[v], present));
    }
    const auto code = [&at](unsigned k) { return static_cast<int>(encode_bmp_bytes[at[k]]); };
    const __m256i codes[2] = {
        _mm256_setr_epi32(code(0), code(1), code(2), code(3), code(4), code(5), code(6), code(7)),
        _mm256_setr_epi32(code(8), code(9), code(10), code(11), code(12), code(13), code(14), code(15))};
    // Two bytes or four: a four-byte code has its third byte set, and no
    // code reaches the sign bit (a fourth byte is 0x30..0x39). No ASCII and
    // no replacement among them.
    const unsigned four =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_cmpgt_epi32(codes[0], _mm256_set1_epi32(0xFFFF))))) |
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_cmpgt_epi32(codes[1], _mm256_set1_epi32(0xFFFF))))) << 8;
    step_output w;
    unsigned total = 0;
    for (unsigned g = 0; g < 4; ++g) {
        const __m256i v = codes[g / 2];
        const __m128i lanes4 = g % 2 == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
        const group_shuffle &s = group_shuffles[((four & taken) >> (4 * g) & 0xF) | (taken >> (4 * g) & 0xF) << 4];
        w.groups[g] = _mm_shuffle_epi8(lanes4, _mm_load_si128(reinterpret_cast<const __m128i *>(s.mask.data())));
        w.offsets[g] = total;
        total += s.length;
    }
    if (total > static_cast<std::size_t>(c.out_end - c.out))
        return false;
    w.total = total;
    store_exact(c.out, w);
    c.in += 3 * count;
    c.out += total;
    return true;
}

// A window of 64 bytes, checked and decoded in vector steps, its characters
// converted one after another without a branch on their form. Used where a
// window mixes ASCII with other characters (Chinese text with spaces, digits,
// Latin words and markup), whose short runs the run loops take one at a time.
//
// The vector part classifies every byte (continuation 80..BF, a lead of two
// bytes or more C0..FF, of three E0..FF, of four F0..FF) into 64-bit masks
// and checks the shape of the whole window at once: the bytes that must be
// continuations are the one after every lead, the second after every
// three- and four-byte lead and the third after every four-byte lead, and a
// well-formed window has continuations at those places and nowhere else.
// The values are checked per lead: C0 and C1 (overlong), F5..FF, and for the
// three-byte leads the code point (not overlong, not a surrogate, not U+FFFE
// or U+FFFF, which the character loop codes). Every place is decoded as if a
// character of two or three bytes began there (its code point's two bytes,
// in order as 16-bit lanes on the stack), with its length in bytes.
//
// The window ends in front of the first place that fails any of these, and
// then in front of the character that place belongs to, or at the last
// character that starts before the 64th byte: the characters taken are
// complete and well-formed by the checks above. The scalar part walks their
// leads, copies the ASCII bytes between them 32 at a time, reads each
// character's code from the derived table (its width from the code), and
// decodes a four-byte character from its bytes, which the table does not
// hold; a four-byte sequence out of range (overlong, above U+10FFFF) ends
// the window there. The output goes to a buffer on the stack, where the
// copies may run past the end, and from there exactly its bytes go out.
struct window_masks {
    std::uint64_t continuation, lead2, lead3, lead4, bad_value;
};

ICV_AVX2 inline std::uint64_t mask64(__m256i low, __m256i high)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Bytes at least `bound` (unsigned): all ones.
ICV_AVX2 inline __m256i at_least(__m256i b, unsigned char bound)
{
    return _mm256_cmpeq_epi8(_mm256_max_epu8(b, _mm256_set1_epi8(static_cast<char>(bound))), b);
}

// Input bytes a window needs at least: 64 places, the two bytes after the
// last for its decoding, and the 32-byte copies of the ASCII between
// characters, which read up to 31 bytes past a place below 64.
constexpr std::size_t window_input = 96;
// Output a window may need: no character takes more than twice its bytes.
constexpr std::size_t window_output = 128;

// The n < 64 ASCII bytes at `from` to `o`, in copies that may run past
// them (into the window's buffer); returns the end of the n. Most gaps
// between characters are empty or a space or two, so the first copy is of
// 16 bytes, then 32 at byte 16 and at byte 48 as far as n needs them. The
// reads end 80 bytes past `from`, within the window's input when n > 48
// (the gap then starts below byte 16).
ICV_AVX2 inline unsigned char *copy_gap(unsigned char *o, const unsigned char *from, unsigned n)
{
    store16(o, _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    if (n > 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 16), load32(from + 16));
        if (n > 48)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 48), load32(from + 48));
    }
    return o + n;
}

ICV_AVX2 inline bool window_step(cursor &c)
{
    const unsigned char *const in = c.in;
    alignas(32) std::uint16_t points[64];  // the code point decoded at each place
    alignas(32) std::uint8_t lengths[64];  // the bytes of a character starting there
    __m256i cont[2], l2[2], l3[2], l4[2], bad[2];
    for (unsigned h = 0; h < 2; ++h) {
        const __m256i b0 = load32(in + 32 * h), b1 = load32(in + 32 * h + 1), b2 = load32(in + 32 * h + 2);
        cont[h] = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), b0);  // 80..BF as signed bytes
        l2[h] = at_least(b0, 0xC0);
        l3[h] = at_least(b0, 0xE0);
        l4[h] = at_least(b0, 0xF0);
        // Two bytes: 110yyyyy 10xxxxxx; three: 1110zzzz 10yyyyyy 10xxxxxx.
        // The 16-bit shifts move bits between neighbouring bytes; the masks
        // keep each byte's own.
        const __m256i six = _mm256_set1_epi8(0x3F);
        const __m256i high3 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b0, 4), _mm256_set1_epi8(static_cast<char>(0xF0))),
                                              _mm256_and_si256(_mm256_srli_epi16(b1, 2), _mm256_set1_epi8(0x0F)));
        const __m256i low3 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b1, 6), _mm256_set1_epi8(static_cast<char>(0xC0))),
                                             _mm256_and_si256(b2, six));
        const __m256i high2 = _mm256_and_si256(_mm256_srli_epi16(b0, 2), _mm256_set1_epi8(0x07));
        const __m256i low2 = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(b0, 6), _mm256_set1_epi8(static_cast<char>(0xC0))),
                                             _mm256_and_si256(b1, six));
        const __m256i high = _mm256_blendv_epi8(high2, high3, l3[h]);
        const __m256i low = _mm256_blendv_epi8(low2, low3, l3[h]);
        // Places in order as 16-bit lanes: the quarters of 8 places
        // reordered so that the in-lane unpacks take them in turn.
        const __m256i hq = _mm256_permute4x64_epi64(high, 0xD8), lq = _mm256_permute4x64_epi64(low, 0xD8);
        _mm256_store_si256(reinterpret_cast<__m256i *>(points + 32 * h), _mm256_unpacklo_epi8(lq, hq));
        _mm256_store_si256(reinterpret_cast<__m256i *>(points + 32 * h + 16), _mm256_unpackhi_epi8(lq, hq));
        // 1 + (lead of two or more) + (of three or more) + (of four).
        _mm256_store_si256(reinterpret_cast<__m256i *>(lengths + 32 * h),
                           _mm256_sub_epi8(_mm256_sub_epi8(_mm256_sub_epi8(_mm256_set1_epi8(1), l2[h]), l3[h]), l4[h]));
        // Values refused at a lead: C0 and C1; F5..FF; for three bytes a
        // code point below U+0800 (high byte below 08), a surrogate (D8..DF)
        // or U+FFFE and U+FFFF. Masked to the leads of their width below.
        const __m256i overlong2 = _mm256_cmpeq_epi8(_mm256_and_si256(b0, _mm256_set1_epi8(static_cast<char>(0xFE))),
                                                    _mm256_set1_epi8(static_cast<char>(0xC0)));
        const __m256i overlong3 = _mm256_cmpeq_epi8(_mm256_min_epu8(high3, _mm256_set1_epi8(0x07)), high3);
        const __m256i surrogate = _mm256_cmpeq_epi8(_mm256_and_si256(high3, _mm256_set1_epi8(static_cast<char>(0xF8))),
                                                    _mm256_set1_epi8(static_cast<char>(0xD8)));
        const __m256i last_two = _mm256_and_si256(_mm256_cmpeq_epi8(high3, _mm256_set1_epi8(static_cast<char>(0xFF))),
                                                  at_least(low3, 0xFE));
        const __m256i three = _mm256_andnot_si256(l4[h], l3[h]);
        bad[h] = _mm256_or_si256(_mm256_or_si256(overlong2, at_least(b0, 0xF5)),
                                 _mm256_and_si256(three, _mm256_or_si256(_mm256_or_si256(overlong3, surrogate), last_two)));
    }
    const window_masks m{mask64(cont[0], cont[1]), mask64(l2[0], l2[1]), mask64(l3[0], l3[1]), mask64(l4[0], l4[1]),
                         mask64(bad[0], bad[1])};
    const std::uint64_t must_continue = m.lead2 << 1 | m.lead3 << 2 | m.lead4 << 3;
    const std::uint64_t failed = (m.continuation ^ must_continue) | m.bad_value;
    // The first failing place (64 for none), then the last character start
    // in front of it: every character before that one is whole and well
    // formed (the places before the failure are as they must be, and that
    // start is not a continuation).
    const unsigned first_failure = failed == 0 ? 64 : static_cast<unsigned>(std::countr_zero(failed));
    const std::uint64_t starts =
        ~m.continuation & (first_failure == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << first_failure) - 1);
    if (starts <= 1)
        return false;  // no character ends in front of the last start
    unsigned end = 63 - static_cast<unsigned>(std::countl_zero(starts));
    std::uint64_t leads = m.lead2 & ((std::uint64_t{1} << end) - 1);

    alignas(32) unsigned char buffer[window_output + 64];
    unsigned char *o = buffer;
    unsigned at = 0;  // the first byte not yet converted
    while (leads != 0) {
        const auto place = static_cast<unsigned>(std::countr_zero(leads));
        leads &= leads - 1;
        o = copy_gap(o, in + at, place - at);
        const unsigned length = lengths[place];
        if (length == 4) [[unlikely]] {
            const unsigned char *const p = in + place;
            const std::uint32_t u = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
            if (u < first_supplementary || u > last_code_point) {
                end = place;  // overlong or too large: the loop reports it
                at = place;
                break;
            }
            const std::uint32_t bytes = four_byte_code(supplementary_base + (u - first_supplementary));
            std::memcpy(o, &bytes, 4);
            o += 4;
        } else {
            const std::uint32_t bytes = encode_bmp_bytes[points[place]];
            std::memcpy(o, &bytes, 4);
            o += bytes > 0xFFFF ? 4 : 2;
        }
        at = place + length;
    }
    if (end == 0)
        return false;  // the first character is the loop's
    o = copy_gap(o, in + at, end - at);
    const auto total = static_cast<std::size_t>(o - buffer);
    if (total >= 32) {
        for (std::size_t i = 0; i + 32 < total; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.out + i), _mm256_load_si256(reinterpret_cast<const __m256i *>(buffer + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.out + total - 32), load32(buffer + total - 32));
    } else {
        copy_short(c.out, buffer, total);
    }
    c.in += end;
    c.out += total;
    return true;
}

// On a copy of the cursor, written back once, like the block loop.
ICV_AVX2 int utf8_loop(cursor &caller)
{
    using utf8 = icv::core::forms::utf8_form<>;
    cursor c = caller;
    int error = 0;
    while (c.in != c.in_end) {
        if (c.out == c.out_end) {
            error = E2BIG;
            break;
        }
        const auto in_left = static_cast<std::size_t>(c.in_end - c.in);
        const auto space = static_cast<std::size_t>(c.out_end - c.out);
        if (in_left >= window_input && space >= window_output) {
            // 32 bytes with no ASCII in them are most likely a run of
            // three-byte characters, for the step of sixteen; a window
            // takes anything else that is not all ASCII.
            const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(load32(c.in)));
            if (high == 0xFFFFFFFF && (*c.in & 0xF0u) == 0xE0u && three_byte_step(c))
                continue;
            if (high != 0 && window_step(c))
                continue;
        }
        if (in_left >= 48 && (*c.in & 0xF0u) == 0xE0u && three_byte_step(c))
            continue;
        if (*c.in < 0x80) {
            // A run needs one byte a character: bounded by the space, exact.
            const std::size_t run = copy_ascii_avx2(c.in, c.out, std::min(in_left, space));
            c.in += run;
            c.out += run;
            continue;
        }
        // Anything else, a character (or a run of them) at a time.
        if (error = icv::core::forms::form_step<utf8, true>(c); error != 0)
            break;
    }
    caller = c;
    return error;
}

}  // namespace

int avx2_utf8(cursor &c) { return utf8_loop(c); }

}  // namespace icv::core

#endif
