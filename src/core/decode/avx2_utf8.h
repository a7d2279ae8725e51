// The AVX2 decoder kernel into UTF-8.
//
// A step takes a window of thirty-two bytes, read from a character's
// start, and plans it as the fixed-width forms' windows are planned
// (plan32 in decode_loop.h, here on 32-byte comparisons): every character
// up to the first place that is not ASCII or a two-byte code, found at once
// from bit masks; where that place holds a four-byte code of the BMP
// inside the window, the plan takes it and goes on after it. A window of
// ASCII goes out in one store, and so does each 32 bytes of ASCII after
// it while the ASCII lasts, with no plan for them. In the others every one
// of the 32 places is converted as if a character started there: its code
// point comes from
// the pair table by the two bytes at the place (ASCII and two-byte codes
// alike; a four-byte code's is put over its place's), straight into a
// 16-bit lane, and the points are made UTF-8 eight at a time in 32-bit
// lanes and packed four lanes at a time with a byte shuffle
// (utf8_group_shuffles) in which the places that start no character get no
// bytes. Each group is stored with one sixteen-byte store and the output
// moved on by its length. No loop or branch depends on how the window's
// characters are laid out, except for a window of sixteen two-byte codes,
// which looks up its sixteen places only.
//
// Such a store writes up to sixteen bytes past the window's last
// character. The next window's characters start at that character's end,
// and each ASCII byte and two-byte code takes at least as many bytes of
// UTF-8 as of GB18030 (a four-byte code two or more), so a next window
// whose plan writes sixteen bytes or more writes over all of them. The
// next window is therefore planned before this one is written: when it
// writes less, or will not be written by a step (its plan is empty, the
// input or the room ends), this window is composed on the stack and copied
// with its exact length, and nothing past the characters converted is left
// written when the kernel returns. A window whose plan is empty (a
// supplementary four-byte code, an illegal sequence at its start) takes
// one character the checked way; near the end of the input or of the room
// the rest goes to the AVX2 character loop, which is exact to the last byte
// and gives every error, EINVAL and E2BIG.
//
// A window whose plan holds max_fours four-byte codes starts a stretch of
// text dense in them, which goes a character at a time (put_dense), each
// character written exactly, up to the first 32-byte block after it that
// holds fewer such codes or to a character of another kind; the windows
// go on after it.
#ifndef ICV_CORE_DECODE_AVX2_UTF8_H
#define ICV_CORE_DECODE_AVX2_UTF8_H

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cursor.h"
#include "decode.h"
#include "decode_codes.h"
#include "decode_loop.h"

namespace icv::core::decode::avx2 {

constexpr std::size_t window_bytes = 32;
// A window takes at most three bytes a two-byte code and one an ASCII
// byte: 48 bytes, and a group's store reaches 16 bytes past them.
constexpr std::size_t window_out = 3 * window_bytes / 2;
constexpr std::size_t store_reach = 16;
// A step reads the window and the byte after it (the last place's pair),
// and its plan the window after a four-byte code: two windows at most.
constexpr std::size_t window_in = 2 * window_bytes;

// A window's plan: plan32's, and where it stops at a four-byte code of the
// BMP that the window holds whole, that code too, and after it the
// characters of plan32's plan from the code's end that end inside the
// window, and so on for up to max_fours codes. Chinese text has such codes
// now and then (U+00A0, the no-break space, is one, and comes in runs), and
// a step that takes them goes on where the checked way would end the run
// of steps.
constexpr unsigned max_fours = 4;
static_assert(max_fours * 16 <= 64, "the code points of the four-byte codes fill one 64-bit word");

struct step_plan {
    std::uint32_t starts;  // the first byte of each character
    unsigned length;       // the bytes covered
    bool all_ascii;
    std::uint32_t fours;       // the places of the four-byte codes
    std::uint64_t four_points; // their code points, 16 bits each, the first lowest
};

// plan32 with the masks of one 32-byte comparison each, not two of
// sixteen bytes.
[[gnu::target("avx2,popcnt,bmi"), gnu::always_inline]] inline window_plan plan32_avx2(const unsigned char *in)
{
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    // As signed bytes 0x81..0xFE are -127..-2, 0x40..0x7E are 64..126.
    const __m256i below_ff = _mm256_cmpgt_epi8(_mm256_set1_epi8(-1), b);
    const __m256i lead = _mm256_and_si256(_mm256_cmpgt_epi8(b, _mm256_set1_epi8(-128)), below_ff);
    const __m256i low_trail = _mm256_andnot_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(0x7F)),
                                                  _mm256_cmpgt_epi8(b, _mm256_set1_epi8(0x3F)));
    const std::uint64_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(b));
    const std::uint64_t can_lead = static_cast<std::uint32_t>(_mm256_movemask_epi8(lead));
    const std::uint64_t can_trail =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(low_trail, below_ff)));
    return plan_of_masks<32>(high, can_lead, can_trail);
}

[[gnu::target("avx2,popcnt,bmi"), gnu::always_inline]] inline step_plan plan_window(const unsigned char *in)
{
    const window_plan w = plan32_avx2(in);
    step_plan p{static_cast<std::uint32_t>(w.starts), w.length, w.all_ascii, 0, 0};
    unsigned at = w.length;
    unsigned found = 0;
    // The stop is a lead (a digit cannot stop a plan); so the code is four
    // bytes when the second and fourth are digits and the third a lead.
    while (found < max_fours && at + 4 <= window_bytes && is_digit(in[at + 1]) && is_lead(in[at]) &&
           is_lead(in[at + 2]) && is_digit(in[at + 3])) {
        const std::uint32_t linear = four_byte_linear(in[at], in[at + 1], in[at + 2], in[at + 3]);
        if (linear >= bmp_four_byte_codes)
            break;
        p.fours |= 1U << at;
        p.four_points |= std::uint64_t{decode_four_byte_tab[linear]} << (16 * found);
        ++found;
        // The plan after the code, cut at its last character boundary
        // inside the window: the last of its starts, or its end, at or
        // before the window's end.
        const unsigned after = at + 4;
        const window_plan rest = plan32_avx2(in + after);
        const std::uint64_t bounds =
            (rest.starts | std::uint64_t{1} << rest.length) & ((std::uint64_t{2} << (window_bytes - after)) - 1);
        const auto cut = static_cast<unsigned>(std::bit_width(bounds)) - 1;
        p.starts |= 1U << at | static_cast<std::uint32_t>((rest.starts & ((std::uint64_t{1} << cut) - 1)) << after);
        p.length = after + cut;
        if (cut != rest.length)
            break;  // the window ends inside that plan
        at = p.length;
    }
    return p;
}

// The fewest bytes of UTF-8 a plan's characters take: ASCII one a byte, a
// two-byte code two or three (none is ASCII), a four-byte code of the BMP
// two or three (none is ASCII either).
constexpr unsigned least_output(const step_plan &p)
{
    return p.length - 2 * static_cast<unsigned>(std::popcount(p.fours));
}

// Code points of the BMP in eight 32-bit lanes, of which the lanes set in
// `taken` are characters, in UTF-8 at `out`: two groups of four lanes, each
// packed by its shuffle and stored whole. Returns the end of the
// characters; up to sixteen bytes past it may be written.
[[gnu::target("avx2,popcnt,bmi"), gnu::always_inline]] inline unsigned char *put_eight(unsigned char *out, __m256i u,
                                                                                       unsigned taken)
{
    const __m256i six = _mm256_set1_epi32(0x3F);
    const __m256i two = _mm256_or_si256(
        _mm256_set1_epi32(0x80C0),
        _mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_slli_epi32(_mm256_and_si256(u, six), 8)));
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(0x8080E0), _mm256_srli_epi32(u, 12)),
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(u, 6), six), 8),
                        _mm256_slli_epi32(_mm256_and_si256(u, six), 16)));
    const __m256i one = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x80), u);
    const __m256i long3 = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
    const __m256i word = _mm256_blendv_epi8(_mm256_blendv_epi8(two, three, long3), u, one);
    // Length bits of utf8_group_shuffles: 01 one byte, 10 two, 11 three.
    const unsigned first =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(one, long3)))) & taken;
    const unsigned second = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(one))) & taken;
    const utf8_group_shuffle &low = utf8_group_shuffles[(first & 0xF) | (second & 0xF) << 4];
    const utf8_group_shuffle &high = utf8_group_shuffles[(first >> 4) | (second >> 4 & 0xF) << 4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(word),
                                      _mm_load_si128(reinterpret_cast<const __m128i *>(low.mask.data()))));
    out += low.length;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_shuffle_epi8(_mm256_extracti128_si256(word, 1),
                                      _mm_load_si128(reinterpret_cast<const __m128i *>(high.mask.data()))));
    return out + high.length;
}

// The pair table's entry for the two bytes at `p`: a two-byte code's code
// point, or an ASCII byte's (whatever byte follows it).
[[gnu::always_inline]] inline unsigned pair_point(const unsigned char *p)
{
    std::uint16_t pair = 0;
    std::memcpy(&pair, p, sizeof pair);
    static_assert(std::endian::native == std::endian::little, "the pair table's index is the bytes in this order");
    return decode_pair_tab[pair];
}

// The entries of eight places in[0], in[step], ... in 32-bit lanes: each
// inserted into its 16-bit lane straight from the table (an insert with a
// memory operand), with no round trip through memory (a vector load of
// scalar stores waits for them to reach the cache). It measured faster on
// fortunes-zh than the same lookups put four to a general register and
// the two words inserted.
template <unsigned Step>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i eight_points(const unsigned char *in)
{
    __m128i points = _mm_cvtsi32_si128(static_cast<int>(pair_point(in)));
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + Step)), 1);
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + 2 * Step)), 2);
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + 3 * Step)), 3);
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + 4 * Step)), 4);
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + 5 * Step)), 5);
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + 6 * Step)), 6);
    points = _mm_insert_epi16(points, static_cast<short>(pair_point(in + 7 * Step)), 7);
    return _mm256_cvtepu16_epi32(points);
}

// The characters of a window's plan in UTF-8 at `out`; returns the end of
// the characters, and writes up to store_reach bytes past it. Every one of
// the 32 places is converted as if a character started there, and the
// places that start no character of the plan (trails, and the places past
// its end) get no bytes in the groups' shuffles: the work is the same for
// every window, with no loop whose length depends on the text. A window of
// sixteen two-byte codes, the windows of Chinese text between its ASCII,
// looks up its sixteen places only.
[[gnu::target("avx2,popcnt,bmi"), gnu::always_inline]] inline unsigned char *put_window(const unsigned char *in,
                                                                                        unsigned char *out,
                                                                                        const step_plan &plan)
{
    if (plan.all_ascii) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
        return out + window_bytes;
    }
    const std::uint32_t starts = plan.starts;
    if (starts == 0x55555555) {
        out = put_eight(out, eight_points<2>(in), 0xFF);
        return put_eight(out, eight_points<2>(in + 16), 0xFF);
    }
    __m256i points[4] = {eight_points<1>(in), eight_points<1>(in + 8), eight_points<1>(in + 16),
                         eight_points<1>(in + 24)};
    std::uint64_t four_points = plan.four_points;
    for (std::uint32_t fours = plan.fours; fours != 0; fours &= fours - 1, four_points >>= 16) {
        // A four-byte code's place takes its code point in place of its
        // pair's entry.
        const __m256i place = _mm256_set1_epi32(std::countr_zero(fours));
        const __m256i point = _mm256_set1_epi32(static_cast<int>(four_points & 0xFFFF));
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (unsigned v = 0; v < 4; ++v) {
            const __m256i here =
                _mm256_cmpeq_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(8 * v))), place);
            points[v] = _mm256_blendv_epi8(points[v], point, here);
        }
    }
    out = put_eight(out, points[0], starts & 0xFF);
    out = put_eight(out, points[1], starts >> 8 & 0xFF);
    out = put_eight(out, points[2], starts >> 16 & 0xFF);
    return put_eight(out, points[3], starts >> 24);
}

// Copies n bytes (at most window_out + store_reach) from `from` to `to`
// and writes nothing past them: overlapping stores of the widest size that
// fits, not a call.
[[gnu::target("avx2"), gnu::always_inline]] inline void copy_exact(unsigned char *to, const unsigned char *from,
                                                                   std::size_t n)
{
    if (n >= 16) {
        for (std::size_t at = 0; at + 16 < n; at += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 16)));
    } else if (n >= 8) {
        std::uint64_t head = 0, tail = 0;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else {
        for (std::size_t at = 0; at < n; ++at)
            to[at] = from[at];
    }
}

// Text dense in four-byte codes goes a character at a time (put_dense in
// decode_loop.h). A window's plan ends after max_fours such codes, and each
// costs a plan of the bytes after it and a patch of its lane: on such text
// the windows were slower than the AVX2 character loop, and put_dense is
// faster than both. A window is dense when its plan holds dense_fours
// four-byte codes; with three, Chinese text with runs of no-break spaces
// measured slower than with the windows.
constexpr unsigned dense_fours = max_fours;

constexpr bool is_dense(const step_plan &p) { return std::popcount(p.fours) >= static_cast<int>(dense_fours); }

// The places of a 32-byte block where a high byte is followed by a digit:
// a four-byte code has two (its first and third bytes), a two-byte code
// none (no digit is a trail), so half their count bounds the four-byte
// codes the block holds from below where the text is legal.
[[gnu::target("avx2,popcnt,bmi"), gnu::always_inline]] inline int high_before_digit(const unsigned char *in)
{
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 1));
    // A digit is 0x30..0x39: above 0x2F and below 0x3A as signed bytes.
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(after, _mm256_set1_epi8(0x2F)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8(0x3A), after));
    return std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(b, digit))));
}

// The kernel: steps while the input has a window and the byte after it and
// the room holds a window's characters and a store's reach; then Rest, the
// character loop, for what is left. On locals, written back once: a store
// through the output may alias the cursor as far as the compiler knows.
template <kernel_fn Rest>
[[gnu::target("avx2,popcnt,bmi")]] int utf8(cursor &c)
{
    constexpr std::size_t room = window_out + store_reach;
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in_end;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out_end;
    std::size_t replaced = 0;
    int error = 0;
    const auto can_step = [&](const unsigned char *at, const unsigned char *to, std::size_t extra) {
        return static_cast<std::size_t>(in_end - at) >= window_in &&
               static_cast<std::size_t>(out_end - to) >= room + extra;
    };
    while (can_step(in, out, 0)) {
        step_plan plan = plan_window(in);
        if (is_dense(plan)) {
            // A stretch of dense text, a character at a time: from here to
            // the end of the last of the 32-byte blocks in a row (this
            // window's the first) that hold dense_fours four-byte codes or
            // more, as their high bytes before digits tell, as far as the
            // room holds two bytes an input byte. A character that is not
            // ASCII, a two-byte code or a four-byte code of the BMP ends it
            // early, and the windows take it the checked way.
            const auto in_left = static_cast<std::size_t>(in_end - in);
            const std::size_t most =
                std::min({in_left - window_bytes - 1, dense_reach, (static_cast<std::size_t>(out_end - out) - 8) / 2});
            std::size_t stretch = window_bytes;
            while (stretch + window_bytes <= most && high_before_digit(in + stretch) >= static_cast<int>(2 * dense_fours))
                stretch += window_bytes;
            replaced += put_dense(in, out, in + stretch);
            continue;
        }
        if (plan.length == 0) {
            // A four-byte code, or the failure: one character, checked. The
            // window's bytes are there, so the sequence is never cut.
            const sequence s = read(in, static_cast<std::size_t>(in_end - in));
            if (s.what != status::character) {
                error = error_of(s.what);
                break;
            }
            bool r = false;
            out = put<form::utf8>(out, s.code_point, r);
            replaced += r ? 1 : 0;
            in += s.length;
            continue;
        }
        // A run of windows, each planned before the one before it is
        // written; the room for the next is reckoned for the most this one
        // can write.
        while (true) {
            if (plan.all_ascii) {
                // A run of ASCII: a store of 32 bytes, exact, while the
                // next 32 are ASCII too; then the outer loop plans on.
                do {
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
                    in += window_bytes;
                    out += window_bytes;
                } while (can_step(in, out, 0) &&
                         _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in))) == 0);
                break;
            }
            const unsigned char *const next = in + plan.length;
            const step_plan next_plan =
                can_step(next, out, window_out) ? plan_window(next) : step_plan{0, 0, false, 0, 0};
            if (least_output(next_plan) >= store_reach && !is_dense(next_plan)) {
                out = put_window(in, out, plan);
                in = next;
                plan = next_plan;
                continue;
            }
            // The next window writes fewer bytes than this one's stores may
            // reach past its end, is not a step, or is dense and goes to
            // the character loop: this one is composed on the stack and
            // copied exactly.
            alignas(32) std::array<unsigned char, window_out + store_reach> scratch;
            const auto length = static_cast<std::size_t>(put_window(in, scratch.data(), plan) - scratch.data());
            copy_exact(out, scratch.data(), length);
            out += length;
            in = next;
            if (next_plan.length == 0 || is_dense(next_plan))
                break;
            plan = next_plan;
        }
    }
    c.in = in;
    c.out = out;
    c.replaced += replaced;
    return error != 0 ? error : Rest(c);
}

}  // namespace icv::core::decode::avx2

#endif

#endif
