// AVX2: UTF-8 with the runs of three-byte characters (every CJK ideograph
// of the BMP and the CJK punctuation take that form) sixteen at a time, and
// ASCII runs 32 bytes at a time.
//
// A step reads 48 bytes as sixteen characters of three bytes, decodes each
// in a 32-bit lane of its own and checks it there: the lead and
// continuation bits, and the value (not overlong, no surrogate, not U+FFFE
// or U+FFFF, which the table does not code), which is
// is_plain_three_byte's rule. The leading lanes that pass are the step's
// characters; their codes come from the derived table, are packed with
// byte shuffles four lanes at a time, and are written only when all of them
// fit, every byte in place and none past the last. Everything else goes to
// the character loop of form_loop.h a character (or a run) at a time: a
// character of another length, U+FFFE and U+FFFF (which it codes), anything
// ill-formed or cut by the end, a step whose codes do not fit, and the last
// 47 bytes of the input. So every error, EINVAL and E2BIG is
// the loop's, at the loop's place.
//
// Windows of every form of character, classified from bit masks and
// decoded at all 32 places at once, were tried here first: on the corpora,
// most of that work went to places where no character starts, and they
// came out slower than the character loop.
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
    alignas(16) std::array<unsigned char, groups * 16 + 16> scratch;
    for (unsigned g = 0; g < groups; ++g)
        store16(scratch.data() + w.offsets[g], w.groups[g]);
    if (w.total < 16) {
        std::memcpy(out, scratch.data(), w.total);
        return;
    }
    for (unsigned g = 0; g < groups; ++g)
        if (w.offsets[g] + 16 <= w.total)
            store16(out + w.offsets[g], w.groups[g]);
    store16(out + w.total - 16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(scratch.data() + w.total - 16)));
}

// Copies n < 32 bytes with two stores at most of the widest width that n
// fills, the second ending at the last byte (they overlap in the middle).
inline void copy_short(unsigned char *out, const unsigned char *in, std::size_t n)
{
    const auto copy = [&](auto word) {
        constexpr std::size_t w = sizeof word;
        std::memcpy(&word, in, w);
        std::memcpy(out, &word, w);
        std::memcpy(&word, in + n - w, w);
        std::memcpy(out + n - w, &word, w);
    };
    if (n >= 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), head);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16), tail);
    } else if (n >= 8) {
        copy(std::uint64_t{});
    } else if (n >= 4) {
        copy(std::uint32_t{});
    } else if (n >= 2) {
        copy(std::uint16_t{});
    } else if (n == 1) {
        *out = *in;
    }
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
