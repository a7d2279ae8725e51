// AVX2: UTF-8 in windows of 32 bytes, validated and decoded in lanes.
//
// A window starts at a character. Its bytes are classified at once (ASCII,
// continuation, lead of two, three or four bytes) from their top bits, and
// the window is taken only when every character that starts in it, up to
// the last one that ends in it, is well formed: each lead followed by
// exactly its continuation bytes, no byte that never leads (C0, C1,
// F5..FF), none of the second bytes that make a sequence overlong, a
// surrogate or beyond U+10FFFF, and no U+FFFE or U+FFFF. The code points
// of all 32 places are computed in 32-bit lanes as if a character started
// at each; those of the characters' first bytes are the ones used. Their
// codes come from the derived table (or, above the BMP, from the linear
// numbering of four-byte codes), and the window is written only when all
// of them fit, every byte in place and none past the last.
//
// Everything else goes to the character loop of form_loop.h, a character
// or an ASCII run at a time, for the window's 32 bytes: a window with
// anything ill-formed, refused or incomplete, one whose codes do not fit,
// and the last bytes of the input, where a window cannot be read. So every
// error, EINVAL and E2BIG is the loop's, at the loop's place.
//
// Only the functions marked with the target attribute use AVX2, so no
// AVX2 instruction can leak into code that runs before the CPU is checked.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmp_codes.h"
#include "encode.h"
#include "form_loop.h"
#include "kernels.h"

#define GBK_AVX2 __attribute__((target("avx2,bmi")))

namespace gbk_core {
namespace {

constexpr std::size_t window = 32;
// A window reads its 32 bytes and up to eight after them (the last group
// of code points is loaded as 16 bytes from its place 24).
constexpr std::size_t window_reads = 40;

GBK_AVX2 inline __m256i load32(const unsigned char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

GBK_AVX2 inline std::uint32_t bits(__m256i v)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

GBK_AVX2 inline __m256i bytes_of(int x) { return _mm256_set1_epi8(static_cast<char>(x)); }
GBK_AVX2 inline __m256i eq(__m256i v, int x) { return _mm256_cmpeq_epi8(v, bytes_of(x)); }
// v < x and v > x, the bytes signed.
GBK_AVX2 inline __m256i below(__m256i v, int x) { return _mm256_cmpgt_epi8(bytes_of(x), v); }
GBK_AVX2 inline __m256i above(__m256i v, int x) { return _mm256_cmpgt_epi8(v, bytes_of(x)); }

// Where the window's characters start and how far they go: `length` bytes
// from the window's start hold whole characters, starting at `starts`.
// length 0: the window is not taken.
struct window_plan {
    std::uint32_t starts;
    unsigned length;
};

GBK_AVX2 inline window_plan plan_window(const unsigned char *in)
{
    const __m256i b = load32(in);
    const __m256i next = load32(in + 1);
    const __m256i after = load32(in + 2);

    // The top four bits of each byte, one mask each.
    const __m256i b1 = _mm256_add_epi8(b, b);
    const __m256i b2 = _mm256_add_epi8(b1, b1);
    const __m256i b3 = _mm256_add_epi8(b2, b2);
    const std::uint32_t m7 = bits(b), m6 = bits(b1), m5 = bits(b2), m4 = bits(b3);
    const std::uint32_t continuation = m7 & ~m6;
    const std::uint32_t lead2 = m7 & m6 & ~m5;
    const std::uint32_t lead3 = m7 & m6 & m5 & ~m4;
    const std::uint32_t lead4 = m7 & m6 & m5 & m4;  // F8..FF as well: refused below
    const std::uint32_t leads = lead2 | lead3 | lead4;

    // The continuation bytes each lead asks for, in 64 bits: those past
    // the window belong to a character that the window cuts.
    const std::uint64_t wanted = std::uint64_t{leads} << 1 | std::uint64_t{lead3 | lead4} << 2 |
                                 std::uint64_t{lead4} << 3;
    unsigned length = 32;
    if ((wanted >> 32) != 0)
        length = 31u - static_cast<unsigned>(std::countl_zero(leads));  // the last lead
    const std::uint32_t inside = length == 32 ? ~0u : (1u << length) - 1;
    const std::uint32_t leads_inside = leads & inside;
    const std::uint64_t wanted_inside = std::uint64_t{leads_inside} << 1 |
                                        std::uint64_t{leads_inside & (lead3 | lead4)} << 2 |
                                        std::uint64_t{leads_inside & lead4} << 3;

    // Bytes wrong in themselves or for the byte after them. The second
    // bytes are compared as signed: every one that passes the structural
    // test is 0x80..0xBF, -128..-65.
    __m256i bad = _mm256_or_si256(eq(_mm256_and_si256(b, bytes_of(0xFE)), 0xC0),      // C0, C1
                                  _mm256_cmpeq_epi8(_mm256_max_epu8(b, bytes_of(0xF5)), b));  // F5..FF
    bad = _mm256_or_si256(bad, _mm256_and_si256(eq(b, 0xE0), below(next, -96)));   // E0 80..9F
    bad = _mm256_or_si256(bad, _mm256_and_si256(eq(b, 0xED), above(next, -97)));   // ED A0..BF
    bad = _mm256_or_si256(bad, _mm256_and_si256(eq(b, 0xF0), below(next, -112)));  // F0 80..8F
    bad = _mm256_or_si256(bad, _mm256_and_si256(eq(b, 0xF4), above(next, -113)));  // F4 90..BF
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_and_si256(eq(b, 0xEF), eq(next, 0xBF)),
                                                above(after, -67)));  // EF BF BE, EF BF BF

    const bool whole = (wanted_inside >> length) == 0 &&
                       static_cast<std::uint32_t>(wanted_inside) == (continuation & inside);
    if (!whole || (bits(bad) & inside) != 0)
        return {0, 0};
    return {~continuation & inside, length};
}

// The code point of a character starting at each of the window's 32
// places, stored in `points`. A lead's marker bits are cleared with a mask
// from its top nibble, the four bytes at a place go into a lane first byte
// highest, the lane is shifted right by the bytes the character does not
// take, and the 6-bit groups are closed up.
GBK_AVX2 inline void decode_places(const unsigned char *in, std::uint32_t *points)
{
    const __m256i payload_masks = _mm256_setr_epi8(
        0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07,
        0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07);
    // Bits to shift the lane right: 8 for each byte of the four that the
    // character does not take.
    const __m256i unused_bits = _mm256_setr_epi8(
        24, 24, 24, 24, 24, 24, 24, 24, 0, 0, 0, 0, 16, 16, 8, 0,
        24, 24, 24, 24, 24, 24, 24, 24, 0, 0, 0, 0, 16, 16, 8, 0);
    // Lane j of a group of eight places: bytes j..j+3, first byte highest;
    // and byte j alone.
    const __m256i gather_bytes = _mm256_setr_epi8(
        3, 2, 1, 0, 4, 3, 2, 1, 5, 4, 3, 2, 6, 5, 4, 3,
        7, 6, 5, 4, 8, 7, 6, 5, 9, 8, 7, 6, 10, 9, 8, 7);
    const __m256i gather_first = _mm256_setr_epi8(
        0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1,
        4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7, -1, -1, -1);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    for (unsigned g = 0; g < 4; ++g) {
        const __m256i bytes = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8 * g)));
        const __m256i top = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
        const __m256i payload = _mm256_and_si256(bytes, _mm256_shuffle_epi8(payload_masks, top));
        const __m256i shift = _mm256_shuffle_epi8(_mm256_shuffle_epi8(unused_bits, top), gather_first);
        const __m256i lane = _mm256_srlv_epi32(_mm256_shuffle_epi8(payload, gather_bytes), shift);
        const __m256i point = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(lane, _mm256_set1_epi32(0xFF)),
                            _mm256_srli_epi32(_mm256_and_si256(lane, _mm256_set1_epi32(0xFF00)), 2)),
            _mm256_or_si256(_mm256_srli_epi32(_mm256_and_si256(lane, _mm256_set1_epi32(0xFF0000)), 4),
                            _mm256_srli_epi32(_mm256_and_si256(lane, _mm256_set1_epi32(static_cast<int>(0xFF000000u))), 6)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(points + 8 * g), point);
    }
}

// A code point's code, store order, and its length. Nothing refused gets
// here: the window holds no surrogate, U+FFFE, U+FFFF or value beyond
// U+10FFFF, so below U+10000 the table's bytes alone give the length.
struct plain_code {
    std::uint32_t bytes;
    unsigned length;
};

inline plain_code code_of(std::uint32_t u)
{
    if (u < first_supplementary) [[likely]] {
        const std::uint32_t bytes = bmp_code_bytes[u];
        return {bytes, u < 0x80 ? 1u : bytes > 0xFFFF ? 4u : 2u};
    }
    return {four_byte_code(supplementary_base + (u - first_supplementary)), 4};
}

// Converts a planned window if its codes fit in `space` bytes at `out`;
// returns the bytes written, or 0 (nothing written) when they do not fit.
GBK_AVX2 inline std::size_t convert_window(const unsigned char *in, std::uint32_t starts,
                                           unsigned char *out, std::size_t space)
{
    alignas(32) std::uint32_t points[window];
    decode_places(in, points);
    std::uint32_t codes[window];
    unsigned char lengths[window];
    std::size_t count = 0, total = 0;
    for (std::uint32_t s = starts; s != 0; s &= s - 1) {
        const plain_code e = code_of(points[std::countr_zero(s)]);
        codes[count] = e.bytes;
        lengths[count] = static_cast<unsigned char>(e.length);
        total += e.length;
        ++count;
    }
    if (total > space)
        return 0;
    // Four bytes at a time while they end inside the window's output (the
    // next code overwrites what is past this one), then exact stores.
    std::size_t at = 0, k = 0;
    for (; k < count && at + 4 <= total; ++k) {
        std::uint32_t word = codes[k];
        std::memcpy(out + at, &word, 4);
        at += lengths[k];
    }
    for (; k < count; ++k) {
        store(out + at, codes[k], lengths[k]);
        at += lengths[k];
    }
    return total;
}

// The leading ASCII bytes of [in, in + n), copied 32 at a time and then one
// at a time; returns how many.
GBK_AVX2 inline std::size_t copy_ascii_avx2(const unsigned char *in, unsigned char *out, std::size_t n)
{
    std::size_t done = 0;
    for (; done + 32 <= n; done += 32) {
        const __m256i v = load32(in + done);
        if (bits(v) != 0)
            break;  // the bytes before the first high one go below
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + done), v);
    }
    for (; done < n && in[done] < 0x80; ++done)
        out[done] = in[done];
    return done;
}

// On a copy of the cursor, written back once, like the block loop.
GBK_AVX2 int utf8_loop(cursor &caller)
{
    using utf8 = gbk_forms::utf8_form<>;
    cursor c = caller;
    int error = 0;
    while (c.in != c.in_end) {
        if (c.out == c.out_end) {
            error = E2BIG;
            break;
        }
        const auto in_left = static_cast<std::size_t>(c.in_end - c.in);
        const auto space = static_cast<std::size_t>(c.out_end - c.out);
        if (*c.in < 0x80) {
            // A run needs one byte a character: bounded by the space, exact.
            const std::size_t run = copy_ascii_avx2(c.in, c.out, std::min(in_left, space));
            c.in += run;
            c.out += run;
            continue;
        }
        if (in_left >= window_reads) {
            const window_plan plan = plan_window(c.in);
            if (plan.length != 0) {
                if (const std::size_t written = convert_window(c.in, plan.starts, c.out, space);
                    written != 0) {
                    c.in += plan.length;
                    c.out += written;
                    continue;
                }
            }
        }
        // The character loop for the window's bytes, or what is left.
        const unsigned char *const stop = c.in + std::min(in_left, window);
        do {
            if (c.out == c.out_end) {
                error = E2BIG;
                break;
            }
            error = gbk_forms::form_step<utf8, true>(c);
        } while (error == 0 && c.in < stop);
        if (error != 0)
            break;
    }
    caller = c;
    return error;
}

}  // namespace

int avx2_utf8(cursor &c) { return utf8_loop(c); }

}  // namespace gbk_core

#endif
