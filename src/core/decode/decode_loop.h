// The decoders' conversion loop, for one output form and one kernel.
//
// Instantiated for each kernel in the decoders' kernel table of a form
// (decode_kernels.h), where the decoder modules, the gconv step and the
// tests use that form. The loop gives exactly what reading one sequence at a time
// with icv::core::decode::read and writing it with icv::core::decode::encode gives; its
// shortcuts only skip checks that cannot fail.
#ifndef ICV_CORE_DECODE_LOOP_H
#define ICV_CORE_DECODE_LOOP_H

#include <algorithm>
#include <iterator>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "cursor.h"
#include "decode.h"
#include "kernel_table.h"

namespace icv::core::decode {

// The loop comes in a portable scalar version; where the target has SSE2
// (the x86-64 baseline), one that also takes sixteen bytes at a time;
// where the CPU also has POPCNT, one that takes thirty-two at a time for
// the fixed-width forms; and where it has AVX2, that one with sixteen
// two-byte codes at a time into UTF-8 as well. Each is a row of the
// decoders' kernel tables (decode_kernels.h); callers go through decode(),
// and the tests run every row against the one-sequence model.
using icv::core::cursor;
using icv::core::kernel_id;

constexpr bool has_sse2(kernel_id k) { return k != kernel_id::scalar; }

// ASCII bytes in the form: itself, or a 16-bit unit.
template <form F>
inline void put_ascii(unsigned char *out, unsigned char b)
{
    if constexpr (F == form::utf8) {
        out[0] = b;
    } else if constexpr (F == form::internal) {
        const std::uint32_t unit = b;
        std::memcpy(out, &unit, sizeof unit);
    } else {
        out[0] = is_big_endian(F) ? 0 : b;
        out[1] = is_big_endian(F) ? b : 0;
    }
}

// Converts the leading ASCII bytes of [in, in + n) and returns how many.
// The caller guarantees room for n ASCII characters; nothing past the
// returned count is written.
template <form F, kernel_id K>
inline std::size_t copy_ascii(const unsigned char *in, unsigned char *out, std::size_t n)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; has_sse2(K) && done + 16 <= n; done += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + done));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (high != 0) {
            // The ASCII bytes before the first one with its top bit set.
            n = done + static_cast<std::size_t>(std::countr_zero(high));
            break;
        }
        if constexpr (F == form::utf8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), bytes);
        } else if constexpr (F == form::internal) {
            static_assert(std::endian::native == std::endian::little, "INTERNAL assumed little-endian");
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i upper = _mm_unpackhi_epi8(bytes, zero);
            auto *o = reinterpret_cast<__m128i *>(out + 4 * done);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(upper, zero));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(upper, zero));
        } else {
            const bool be = is_big_endian(F);
            const __m128i low = be ? _mm_unpacklo_epi8(zero, bytes) : _mm_unpacklo_epi8(bytes, zero);
            const __m128i upper = be ? _mm_unpackhi_epi8(zero, bytes) : _mm_unpackhi_epi8(bytes, zero);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done), low);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * done + 16), upper);
        }
    }
#endif
    for (; done < n && in[done] < 0x80; ++done)
        put_ascii<F>(out + ascii_width(F) * done, in[done]);
    return done;
}

// The slot of a two-byte code whose trail byte is 0x81..0xFE, as every code
// of a run found by the classification is: no test of the trail's half.
constexpr std::size_t high_trail_slot(unsigned lead, unsigned trail)
{
    return lead * 190 + trail - (0x81 * 190 + 0x41);
}
static_assert(high_trail_slot(0x81, 0x81) == two_byte_slot(0x81, 0x81) &&
              high_trail_slot(0xFE, 0xFE) == two_byte_slot(0xFE, 0xFE));

// A code point of the BMP (every two-byte code's) in form F: no test for
// the planes above it.
template <form F>
inline unsigned char *put_bmp(unsigned char *out, char32_t cp)
{
    if constexpr (F == form::utf8 || F == form::internal) {
        bool r = false;
        return put<F>(out, cp, r);
    } else {
        return put_unit(out, cp, is_big_endian(F));
    }
}

inline int error_of(status s) { return s == status::illegal ? EILSEQ : EINVAL; }

// A character never takes more than R output bytes an input byte (R = 2
// for UTF-8, where a two-byte code takes three, and for UTF-16 and UCS-2,
// where ASCII takes two; R = 4 for INTERNAL) and never more than four
// bytes. So while the room is at least R bytes an input byte left in a
// block plus 4 - R, every character that starts inside the block fits, and
// the block needs no check of the room.
constexpr std::size_t bytes_per_input_byte(form f) { return f == form::utf8 ? 2 : ascii_width(f); }
constexpr std::size_t block_slack(form f) { return 4 - std::min<std::size_t>(4, bytes_per_input_byte(f)); }

// The fixed-width forms take thirty-two bytes at a time in a window (the
// kernels into UTF-8 windows of 32 and 64 bytes) with no sixteen-byte
// classification (below): every character of the window is found at once
// from bit masks, so that
// the loop over its characters carries nothing through the loads (the next
// character's place comes from the mask, not from the width of the one
// before), and ASCII and two-byte codes go through the same few
// instructions, with no branch between them to mispredict. Chinese text
// changes between the two every few characters.
//
// Leads: a window starts at a character, and so does every maximal run of
// bytes of 0x80 and above, since the byte before such a run is ASCII or a
// trail. Read from the run's start, every such byte at an even distance
// from it is a lead and takes the byte after it, high or not. The plan
// stops before the first place where that reading is wrong or is not a
// two-byte code (a byte that cannot lead, a trail that cannot follow it, a
// digit that starts a four-byte code), and before a lead whose trail lies
// past the window; the checked path takes over there.
struct window_plan {
    std::uint64_t starts;  // the first byte of each character the plan covers
    unsigned length;       // the bytes it covers
    bool all_ascii;
};

// The plan of a window of Width bytes (32 or 64) from their masks (bit i
// for byte i): `high`, the bytes of 0x80 and above; `can_lead`,
// 0x81..0xFE; `can_trail`, the two-byte codes' second bytes. Shared by
// every kernel that plans windows, whatever comparisons give it the masks.
template <unsigned Width>
[[gnu::always_inline]] constexpr window_plan plan_of_masks(std::uint64_t high, std::uint64_t can_lead,
                                                           std::uint64_t can_trail)
{
    static_assert(Width == 32 || Width == 64);
    constexpr std::uint64_t even = 0x5555555555555555ULL >> (64 - Width);
    constexpr std::uint64_t odd = even << 1;
    const std::uint64_t run_starts = high & ~(high << 1);
    // Adding a run's first bit clears the run (the carry stops at the byte
    // after it, or, in a window of 64, leaves the word with a run that ends
    // the window), so what stays set of `high` is the runs that start at an
    // odd place.
    const std::uint64_t odd_runs = high & (high + (run_starts & even));
    const std::uint64_t leads = ((high & ~odd_runs) & even) | (odd_runs & odd);
    const std::uint64_t trails = leads << 1;
    std::uint64_t stops = (leads & ~can_lead) | ((trails & ~can_trail) >> 1);
    if constexpr (Width == 32) {
        // A trail at the 33rd place is outside `can_trail`, so a lead in the
        // last place stops the plan too; the 33rd bit ends a plan of no stop.
        stops |= 1ULL << 32;
    } else {
        // The trail of a lead in the last place is shifted out: that lead
        // stops the plan by its own bit. No stop: countr_zero gives 64.
        stops |= leads & 1ULL << 63;
    }
    const auto length = static_cast<unsigned>(std::countr_zero(stops));
    const std::uint64_t covered = Width == 64 && length == 64 ? ~0ULL : (1ULL << length) - 1;
    return {~trails & covered, length, high == 0};
}

// ASCII, a two-byte code, ASCII; a lead whose trail is the four-byte
// code's digit; a byte that cannot lead (0x80); a lead in the last place.
static_assert(plan_of_masks<64>(0b0110, 0b0110, 0b0110).starts == ~0b0100ULL &&
              plan_of_masks<64>(0b0110, 0b0110, 0b0110).length == 64);
static_assert(plan_of_masks<32>(0b0110, 0b0110, 0b0110).starts == 0xFFFFFFFBULL &&
              plan_of_masks<32>(0b0110, 0b0110, 0b0110).length == 32);
static_assert(plan_of_masks<64>(0b0010, 0b0010, 0).length == 1 && plan_of_masks<64>(0b0010, 0b0010, 0).starts == 0b1);
static_assert(plan_of_masks<64>(0b0100, 0, 0).length == 2 && plan_of_masks<32>(0b0100, 0, 0).length == 2);
static_assert(plan_of_masks<64>(1ULL << 63, 1ULL << 63, 0).length == 63);
static_assert(plan_of_masks<32>(1ULL << 31, 1ULL << 31, 0xFFFFFFFF).length == 31);

// Text dense in four-byte codes of the BMP (Korean, Thai, Arabic, Latin
// letters with diacritics: four in five characters or more) is taken a
// character at a time by the kernels into UTF-8: their windows stop at
// each such code, and each costs a plan of the bytes after it; a loop over
// the characters with nothing but their own tests is faster there.
//
// The most bytes a dense stretch covers before the windows are tried again;
// the blocks are counted first, then converted, while they are in the cache.
constexpr std::size_t dense_reach = 4096;

// The characters from `in` on while `in` is before `stop`, each ASCII, a
// two-byte code or a four-byte code of the BMP, in UTF-8 at `out`, each
// written exactly; stops in front of any other. The input holds four bytes
// from every place before `stop`, the room three bytes from every output
// place that those characters reach. Returns the characters replaced.
[[gnu::always_inline]] inline std::size_t put_dense(const unsigned char *&in, unsigned char *&out,
                                                     const unsigned char *stop)
{
    std::size_t replaced = 0;
    while (in < stop) {
        const unsigned b1 = in[0];
        if (b1 < 0x80) {
            *out++ = static_cast<unsigned char>(b1);
            ++in;
            continue;
        }
        if (!is_lead(b1))
            break;
        const unsigned b2 = in[1];
        if (is_two_byte_trail(b2)) {
            out = put_bmp<form::utf8>(out, decode_two_byte_tab[two_byte_slot(b1, b2)]);
            in += 2;
            continue;
        }
        if (!is_digit(b2) || !is_lead(in[2]) || !is_digit(in[3]))
            break;
        const std::uint32_t linear = four_byte_linear(b1, b2, in[2], in[3]);
        if (linear >= bmp_four_byte_codes)
            break;
        bool r = false;
        out = put<form::utf8>(out, decode_four_byte_tab[linear], r);
        replaced += r ? 1 : 0;
        in += 4;
    }
    return replaced;
}

#if defined(__SSE2__)
// Of sixteen bytes: a bit for each byte of 0x80 and above, and a bit for
// each byte of 0x81..0xFE. A run of the latter read from a lead byte's place
// is a run of two-byte codes, since every such byte is both a lead and a
// trail byte.
struct window {
    unsigned high;
    unsigned lead_range;
};

inline window classify16(const unsigned char *in)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    // 0x81..0xFE become 1..0x7E as signed bytes.
    const __m128i flipped = _mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi8(flipped, _mm_setzero_si128()),
                                           _mm_cmplt_epi8(flipped, _mm_set1_epi8(0x7F)));
    return {static_cast<unsigned>(_mm_movemask_epi8(bytes)),
            static_cast<unsigned>(_mm_movemask_epi8(in_range))};
}

inline std::uint64_t mask32(__m128i low_half, __m128i high_half)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low_half)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(high_half))) << 16;
}

// As signed bytes 0x81..0xFE are -127..-2, 0x80 is -128 and 0xFF is -1.
inline __m128i lead_bytes(__m128i b)
{
    const __m128i edges = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0x80))),
                                       _mm_cmpeq_epi8(b, _mm_set1_epi8(-1)));
    return _mm_andnot_si128(edges, _mm_cmplt_epi8(b, _mm_setzero_si128()));
}

// 0x40..0x7E and 0x80..0xFE.
inline __m128i trail_bytes(__m128i b)
{
    const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(0x7F)),
                                         _mm_cmpgt_epi8(b, _mm_set1_epi8(0x3F)));
    return _mm_or_si128(low, _mm_cmplt_epi8(b, _mm_set1_epi8(-1)));
}

[[gnu::always_inline]] inline window_plan plan32(const unsigned char *in)
{
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
    return plan_of_masks<32>(mask32(b0, b1), mask32(lead_bytes(b0), lead_bytes(b1)),
                           mask32(trail_bytes(b0), trail_bytes(b1)));
}

// The characters of a plan in form F at `out`; returns the end of what it
// wrote. The pair table gives ASCII and two-byte codes alike.
template <form F>
inline unsigned char *put_plan(const unsigned char *in, unsigned char *out, std::uint64_t starts)
{
    while (starts != 0) {
        const auto p = static_cast<unsigned>(std::countr_zero(starts));
        starts &= starts - 1;
        out = put_bmp<F>(out, decode_pair_tab[in[p] | in[p + 1] << 8]);
    }
    return out;
}

// The same with no loop whose length depends on the text: each of the 32
// places is converted as if a character started there and stored at the
// rank of its character, the number of characters before it. A trail's
// place has the rank of the character after it, which is stored later over
// it; the places after the plan's end all store at the rank one past its
// last character. The caller must have room for that unit, and must write
// a character there next: the call never leaves a byte written that it
// does not count. Needs POPCNT (the rank is a population count), and the
// two bytes after the window readable (the last place's pair).
template <form F>
[[gnu::always_inline]] inline unsigned char *put_ranked(const unsigned char *in, unsigned char *out,
                                                        std::uint64_t starts)
{
    const auto st = static_cast<std::uint32_t>(starts);
    constexpr std::size_t width = F == form::internal ? 4 : 2;
#pragma GCC unroll 32
    for (unsigned q = 0; q < 32; ++q) {
        // The pair read at a trail or past the plan is any pair: the table
        // holds 65,536 entries, and what it gives there is overwritten.
        const auto rank = static_cast<unsigned>(__builtin_popcount(st & ((1U << q) - 1)));
        put_bmp<F>(out + rank * width, decode_pair_tab[in[q] | in[q + 1] << 8]);
    }
    return out + static_cast<unsigned>(__builtin_popcount(st)) * width;
}
#endif

// Shuffle of a group of four UTF-8 characters, each in a 32-bit lane in
// store order (for the AVX2 kernel and the AVX-512 kernels, emulated ones
// too), indexed by their lengths: bits k and k + 4 of the index are
// lane k's, 00 for a lane not taken, 01 one byte, 10 two, 11 three.
struct utf8_group_shuffle {
    alignas(16) std::array<std::uint8_t, 16> mask;
    std::uint8_t length;
};

inline constexpr auto utf8_group_shuffles = [] {
    std::array<utf8_group_shuffle, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        utf8_group_shuffle &g = table[index];
        g.mask.fill(0x80);  // zero
        unsigned at = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = (index >> lane & 1) | (index >> (lane + 4) & 1) << 1;
            for (unsigned b = 0; b < length; ++b)
                g.mask[at++] = static_cast<std::uint8_t>(4 * lane + b);
        }
        g.length = static_cast<std::uint8_t>(at);
    }
    return table;
}();

static_assert(utf8_group_shuffles[0xFF].length == 12 && utf8_group_shuffles[0xF0].length == 8);

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

// 16-bit lanes from lo to hi.
[[gnu::target("avx2")]] inline __m256i lanes_between(__m256i v, short lo, short hi)
{
    return _mm256_and_si256(_mm256_cmpgt_epi16(v, _mm256_set1_epi16(static_cast<short>(lo - 1))),
                            _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(hi + 1)), v));
}

// Sixteen two-byte codes into UTF-8, for the AVX2 kernel: the 32 bytes at
// `in` read as sixteen lead and trail pairs, checked in 16-bit lanes, and
// the leading pairs that are two-byte codes converted: their slots computed
// in the lanes, their code points loaded from the two-byte table, their
// UTF-8 made in 32-bit lanes and packed with byte shuffles, and exactly
// their bytes stored. Returns the input bytes taken; 0 when fewer than
// eight codes lead the window, which the sixteen-byte path takes as fast,
// with the ASCII between them (in mixed text this step measured slower).
// The caller has room for three bytes a pair (the block's).
[[gnu::target("avx2,popcnt,bmi")]] inline unsigned utf8_pairs_avx2(const unsigned char *in, unsigned char *&out)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i lead = _mm256_and_si256(bytes, low);
    const __m256i trail = _mm256_srli_epi16(bytes, 8);
    const __m256i ok = _mm256_and_si256(
        lanes_between(lead, 0x81, 0xFE),
        _mm256_or_si256(lanes_between(trail, 0x40, 0x7E), lanes_between(trail, 0x80, 0xFE)));
    const auto pairs = static_cast<unsigned>(std::countr_one(static_cast<std::uint32_t>(_mm256_movemask_epi8(ok)))) / 2;
    if (pairs < 8)
        return 0;
    // Slots of the pairs taken; 0 for the others, so that every load is
    // inside the table.
    const __m256i high_half = _mm256_cmpgt_epi16(trail, _mm256_set1_epi16(0x7F));
    const __m256i slot = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_sub_epi16(lead, _mm256_set1_epi16(0x81)), _mm256_set1_epi16(190)),
        _mm256_add_epi16(_mm256_sub_epi16(trail, _mm256_set1_epi16(0x40)), high_half));
    const __m256i lane_numbers = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i taken16 = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(pairs)), lane_numbers);
    alignas(32) std::uint16_t at[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_and_si256(slot, taken16));
    const auto cp = [&at](unsigned k) { return static_cast<int>(decode_two_byte_tab[at[k]]); };
    const __m256i points[2] = {_mm256_setr_epi32(cp(0), cp(1), cp(2), cp(3), cp(4), cp(5), cp(6), cp(7)),
                               _mm256_setr_epi32(cp(8), cp(9), cp(10), cp(11), cp(12), cp(13), cp(14), cp(15))};
    const unsigned taken = pairs == 16 ? 0xFFFFu : (1u << pairs) - 1;
    alignas(16) std::array<unsigned char, 4 * 16 + 16> scratch;
    unsigned total = 0;
    __m128i groups[4];
    unsigned offsets[4];
    for (unsigned v = 0; v < 2; ++v) {
        const __m256i u = points[v];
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
        // Length bits: 01 one byte, 10 two, 11 three.
        const auto first_bit = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(one, long3))));
        const auto second_bit = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(one, _mm256_set1_epi32(-1)))));
        const unsigned here = taken >> (8 * v) & 0xFF;
        for (unsigned h = 0; h < 2; ++h) {
            const unsigned g = 2 * v + h;
            const unsigned t = here >> (4 * h) & 0xF;
            const utf8_group_shuffle &s =
                utf8_group_shuffles[(first_bit >> (4 * h) & t) | ((second_bit >> (4 * h) & t) << 4)];
            const __m128i lanes = h == 0 ? _mm256_castsi256_si128(word) : _mm256_extracti128_si256(word, 1);
            groups[g] = _mm_shuffle_epi8(lanes, _mm_load_si128(reinterpret_cast<const __m128i *>(s.mask.data())));
            offsets[g] = total;
            total += s.length;
        }
    }
    // Exactly the bytes of the pairs taken: the groups that end 16 bytes or
    // more before the end stored whole, the rest composed on the stack.
    for (unsigned g = 0; g < 4; ++g)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(scratch.data() + offsets[g]), groups[g]);
    if (total < 16) {
        std::memcpy(out, scratch.data(), total);
    } else {
        for (unsigned g = 0; g < 4; ++g)
            if (offsets[g] + 16 <= total)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + offsets[g]), groups[g]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + total - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(scratch.data() + total - 16)));
    }
    out += total;
    return 2 * pairs;
}
#endif

// The loop itself, for kernel K (decode_chars below is its entry point).
// The cursor is copied into locals so that the loop keeps it in registers.
template <form F, kernel_id K>
[[gnu::always_inline]] inline int decode_loop(cursor &c)
{
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in_end;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out_end;
    std::size_t replaced = 0;
    int error = 0;
    while (in != in_end) {
        const auto in_left = static_cast<std::size_t>(in_end - in);
        const auto space = static_cast<std::size_t>(out_end - out);
        if (space == 0) {
            error = E2BIG;
            break;
        }
        if (*in < 0x80) {
            const std::size_t run = copy_ascii<F, K>(in, out, std::min(in_left, space / ascii_width(F)));
            if (run != 0) {
                in += run;
                out += run * ascii_width(F);
                continue;
            }
        }
        const std::size_t block =
            space > block_slack(F) ? std::min(in_left, (space - block_slack(F)) / bytes_per_input_byte(F)) : 0;
        if (block == 0) {
            // Near the end of the room: one character, checked.
            const sequence s = read(in, in_left);
            if (s.what != status::character) {
                error = error_of(s.what);
                break;
            }
            if (space < length_of<F>(s.code_point)) {
                error = E2BIG;  // nothing of this character written
                break;
            }
            bool r = false;
            out = put<F>(out, s.code_point, r);
            replaced += r ? 1 : 0;
            in += s.length;
            continue;
        }
        const unsigned char *const block_end = in + block;
        do {
#if defined(__SSE2__)
            if constexpr ((K == kernel_id::popcnt || K == kernel_id::avx2) && F != form::utf8) {
                // Windows of thirty-two bytes while the block has them (and
                // the input two bytes more, which the last place's pair
                // reads). The next window is planned before this one's
                // characters are written, so that it is known whether the
                // next window writes a character where this one may leave
                // a stray unit.
                if (block_end - in >= 32 && in_end - in >= 34) {
                    window_plan plan = plan32(in);
                    while (true) {
                        const unsigned char *const next = in + plan.length;
                        const bool more = plan.length != 0 && block_end - next >= 32 && in_end - next >= 34;
                        const window_plan next_plan = more ? plan32(next) : window_plan{0, 0, false};
                        if (plan.all_ascii) {
                            copy_ascii<F, K>(in, out, 32);
                            out += 32 * ascii_width(F);
                        } else if (more && next_plan.length != 0) {
                            out = put_ranked<F>(in, out, plan.starts);
                        } else {
                            out = put_plan<F>(in, out, plan.starts);
                        }
                        in = next;
                        if (!more)
                            break;
                        plan = next_plan;
                    }
                    if (in == block_end)
                        continue;
                }
            } else if constexpr (has_sse2(K)) {
                if constexpr (K == kernel_id::avx2) {
                    if (block_end - in >= 32 && *in >= 0x80) {
                        if (const unsigned taken = utf8_pairs_avx2(in, out); taken != 0) {
                            in += taken;
                            continue;
                        }
                    }
                }
                // Sixteen bytes at a time where the block has them (UTF-8,
                // whose characters differ in width, always): the runs of
                // ASCII and of two-byte codes in them go without a check
                // each, classified once for the sixteen.
                if (block_end - in >= 16) {
                    const window w = classify16(in);
                    if (w.high == 0) {
                        // Sixteen ASCII or more: the run copier, up to the
                        // block's end, where the room holds every byte as ASCII.
                        const std::size_t run =
                            copy_ascii<F, K>(in, out, static_cast<std::size_t>(block_end - in));
                        in += run;
                        out += run * ascii_width(F);
                        continue;
                    }
                    unsigned pos = 0;
                    while (pos < 16) {
                        if ((w.high >> pos & 1) == 0) {
                            const unsigned run =
                                std::min(static_cast<unsigned>(std::countr_zero(w.high >> pos)), 16 - pos);
                            for (unsigned k = 0; k < run; ++k)
                                put_ascii<F>(out + k * ascii_width(F), in[pos + k]);
                            out += run * ascii_width(F);
                            pos += run;
                            continue;
                        }
                        // Bits past the sixteenth are clear, so no code found
                        // here runs past the window.
                        const auto codes = static_cast<unsigned>(std::countr_one(w.lead_range >> pos)) / 2;
                        if (codes == 0)
                            break;
                        for (unsigned k = pos; k < pos + 2 * codes; k += 2)
                            out = put_bmp<F>(out, decode_two_byte_tab[high_trail_slot(in[k], in[k + 1])]);
                        pos += 2 * codes;
                    }
                    in += pos;
                    if (pos != 0)
                        continue;
                }
            }
#endif
            const unsigned b1 = in[0];
            if (b1 < 0x80) {
                put_ascii<F>(out, static_cast<unsigned char>(b1));
                out += ascii_width(F);
                ++in;
                // A run of ASCII goes to the run copier.
                if (in != block_end && in[0] < 0x80)
                    break;
                continue;
            }
            // Two-byte codes first: they are most of Chinese text, and all
            // of them are in the BMP.
            if (in_end - in >= 2 && is_lead(b1) && is_two_byte_trail(in[1])) {
                out = put_bmp<F>(out, decode_two_byte_tab[two_byte_slot(b1, in[1])]);
                in += 2;
                continue;
            }
            const sequence s = read(in, static_cast<std::size_t>(in_end - in));
            if (s.what != status::character) {
                error = error_of(s.what);
                break;
            }
            bool r = false;
            out = put<F>(out, s.code_point, r);
            replaced += r ? 1 : 0;
            in += s.length;
        } while (in < block_end);
        if (error != 0)
            break;
    }
    c.in = in;
    c.out = out;
    c.replaced += replaced;
    return error;
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// The POPCNT kernel is compiled for that instruction here, whatever the
// target; only its row of the kernel table calls it, on a CPU that has it.
template <form F>
[[gnu::target("popcnt")]] int decode_loop_popcnt(cursor &c)
{
    return decode_loop<F, kernel_id::popcnt>(c);
}

// Likewise the AVX2 kernel, for AVX2 and the POPCNT that every CPU with it has.
template <form F>
[[gnu::target("avx2,popcnt,bmi")]] int decode_loop_avx2(cursor &c)
{
    return decode_loop<F, kernel_id::avx2>(c);
}
#endif

// Kernel K's loop: converts until the input ends or a character fails, and
// returns 0 or the errno value of the failure, the cursor in front of the
// failed character.
template <form F, kernel_id K>
int decode_chars(cursor &c)
{
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    if constexpr (K == kernel_id::popcnt)
        return decode_loop_popcnt<F>(c);
    else if constexpr (K == kernel_id::avx2)
        return decode_loop_avx2<F>(c);
    else
#endif
        return decode_loop<F, K>(c);
}

}  // namespace icv::core::decode

#endif
