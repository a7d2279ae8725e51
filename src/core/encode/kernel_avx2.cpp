// AVX2: sixteen units a step, their codes loaded from the derived table
// and packed with byte shuffles.
//
// Each unit's code sits in a 32-bit lane in store order; a unit takes 1, 2
// or 4 of its lane's bytes. Where no code of the step has four bytes (most
// steps of Chinese text), the lanes are packed to 16 bits and go out whole
// (no ASCII) or as two halves of eight lanes, each shuffled to its bytes.
// Otherwise a shuffle per group of four lanes moves the bytes that count to
// the front and the groups go out one after the other (see compose()).
// Either way the step ends on the step's exact last byte: nothing is stored
// past the bytes of the sixteen units, not even for a moment.
// Steps the vector path cannot take exactly (a refused unit among the
// sixteen, too little space for their codes, fewer than sixteen units
// left, a unit above U+FFFD in UCS-4, a surrogate in UTF-16) go through the
// block loop's step or the UTF-16 reader's, which also take the ASCII runs
// with the SSE2 copier. In UTF-16 a step is taken where it starts with ASCII
// too, unless all sixteen units are: mixed text goes by steps, not a short
// run at a time.
//
// Only the functions marked with the target attribute use AVX2, so no
// AVX2 instruction can leak into code that runs before the CPU is checked.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "ascii_run.h"
#include "block_loop.h"
#include "encode_bmp_codes.h"
#include "form_loop.h"
#include "forms.h"
#include "group_shuffles.h"
#include "kernels.h"

#define ICV_AVX2 __attribute__((target("avx2")))

namespace icv::core {
namespace {

// The shuffles that pack a group of four lanes: group_shuffles.h.

// The sixteen code points of a step as two vectors of eight 32-bit lanes.
template <class Form>
ICV_AVX2 inline void load_step(const unsigned char *in, __m256i &low, __m256i &high)
{
    if constexpr (std::is_same_v<Form, ucs2be_form>) {
        const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        const __m256i units = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), swap);
        low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(units));
        high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(units, 1));
    } else if constexpr (std::is_same_v<Form, ucs2le_form>) {
        const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(units));
        high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(units, 1));
    } else {
        low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
    }
}

ICV_AVX2 inline unsigned lane_mask(__m256i low, __m256i high)
{
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(low))) |
           static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(high))) << 8;
}

ICV_AVX2 inline void store16(unsigned char *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Writes the `total` bytes of the four packed groups to `out`, and nothing
// past them. The groups are composed on the stack; to the output go the
// groups that end at least 16 bytes before the end, each stored whole (its
// zero tail is covered by the groups after it), and then the last 16 bytes
// from the stack. total is at least 17: a step that is not all ASCII has a
// unit of two bytes or more.
ICV_AVX2 inline void compose(unsigned char *out, const __m128i (&groups)[4],
                             const std::array<unsigned, 4> &offsets, unsigned total)
{
    alignas(16) std::array<unsigned char, 96> scratch;
    for (unsigned g = 0; g < 4; ++g)
        store16(scratch.data() + offsets[g], groups[g]);
    // A group that would reach past the end goes to a spare place of the
    // scratch instead: a select, not a branch, which mixed text (where
    // the total varies from step to step) would mispredict.
    for (unsigned g = 0; g < 4; ++g) {
        unsigned char *const to = offsets[g] + 16 <= total ? out + offsets[g] : scratch.data() + 80;
        store16(to, groups[g]);
    }
    store16(out + total - 16,
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(scratch.data() + total - 16)));
}

// One vector step of sixteen units. False when the step cannot be taken
// exactly; the cursor is then untouched. With Pairs (UTF-16), a surrogate
// among the sixteen belongs to a pair or is ill-formed, which the reader
// decides, so the step is not taken.
template <class Form, bool Pairs = false>
ICV_AVX2 inline bool vector_step(cursor &c)
{
    __m256i low, high;
    load_step<Form>(c.in, low, high);
    // U+FFFE and U+FFFF (which the table does not code: UCS-2 refuses
    // them, UTF-16 codes them) and UCS-4 units beyond the BMP take the
    // checked path (the table ends at U+FFFF).
    const __m256i last_plain = _mm256_set1_epi32(0xFFFD);
    const __m256i beyond = _mm256_or_si256(
        _mm256_xor_si256(_mm256_max_epu32(low, last_plain), last_plain),
        _mm256_xor_si256(_mm256_max_epu32(high, last_plain), last_plain));
    if (!_mm256_testz_si256(beyond, beyond))
        return false;

    // Sixteen plain loads from the table: on the AMD cores this was measured
    // on (Zen 3 among them) they were faster than two eight-lane gathers.
    const auto code_at = [&c](unsigned k) {
        return static_cast<int>(encode_bmp_bytes[Form::read(c.in + k * Form::unit_size)]);
    };
    const __m256i codes_low = _mm256_setr_epi32(code_at(0), code_at(1), code_at(2), code_at(3),
                                                code_at(4), code_at(5), code_at(6), code_at(7));
    const __m256i codes_high = _mm256_setr_epi32(code_at(8), code_at(9), code_at(10), code_at(11),
                                                 code_at(12), code_at(13), code_at(14), code_at(15));
    const __m256i ascii_limit = _mm256_set1_epi32(0x80);
    const __m256i two_byte_limit = _mm256_set1_epi32(0xFFFF);
    const __m256i before_surrogates = _mm256_set1_epi32(0xD7FF);
    const __m256i after_surrogates = _mm256_set1_epi32(0xE000);
    const unsigned ascii = lane_mask(_mm256_cmpgt_epi32(ascii_limit, low),
                                     _mm256_cmpgt_epi32(ascii_limit, high));
    const unsigned surrogate =
        lane_mask(_mm256_and_si256(_mm256_cmpgt_epi32(low, before_surrogates),
                                   _mm256_cmpgt_epi32(after_surrogates, low)),
                  _mm256_and_si256(_mm256_cmpgt_epi32(high, before_surrogates),
                                   _mm256_cmpgt_epi32(after_surrogates, high)));
    if (Pairs && surrogate != 0)
        return false;

    // A four-byte code has its third byte set; no code reaches the sign bit
    // (a fourth byte is 0x30..0x39).
    const unsigned four = lane_mask(_mm256_cmpgt_epi32(codes_low, two_byte_limit),
                                    _mm256_cmpgt_epi32(codes_high, two_byte_limit));
    const auto space = static_cast<std::size_t>(c.out_end - c.out);
    if (four == 0) {
        // Codes of one and two bytes only, the lanes packed to 16 bits
        // (the pack works within 128-bit halves; the permute puts the four
        // 8-byte pieces back in order). The shuffles of four lanes and
        // compose() below made these steps up to twice as slow.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(codes_low, codes_high), 0xD8);
        if (ascii == 0) {
            // No ASCII (runs of hanzi): the 32 bytes as they are.
            if (space < 32)
                return false;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(c.out), packed);
            c.out += 32;
            c.in += 16 * Form::unit_size;
            c.replaced += static_cast<std::size_t>(__builtin_popcount(surrogate));
            return true;
        }
        // Chinese text with ASCII spaces, digits and words: each half of
        // eight lanes shuffled to its bytes, the first to the front of its
        // register, the second to the end of its own; the first goes out
        // whole at the step's start and, moved down to end where the
        // second begins, in one register with it as the step's last 16
        // bytes. At least 8 bytes a half: the step is at least 16 bytes,
        // and no store reaches past it.
        const unsigned first_ascii = ascii & 0xFF, second_ascii = ascii >> 8;
        const auto total = static_cast<unsigned>(32 - __builtin_popcount(ascii));
        if (total > space)
            return false;
        const __m128i head = _mm_shuffle_epi8(
            _mm256_castsi256_si128(packed),
            _mm_load_si128(reinterpret_cast<const __m128i *>(half_shuffle.left[first_ascii].data())));
        const __m128i tail = _mm_shuffle_epi8(
            _mm256_extracti128_si256(packed, 1),
            _mm_load_si128(reinterpret_cast<const __m128i *>(half_shuffle.right[second_ascii].data())));
        const __m128i head_end =
            _mm_shuffle_epi8(head, _mm_loadu_si128(reinterpret_cast<const __m128i *>(slide.data() + total - 16)));
        store16(c.out, head);
        store16(c.out + total - 16, _mm_or_si128(head_end, tail));
        c.out += total;
        c.in += 16 * Form::unit_size;
        c.replaced += static_cast<std::size_t>(__builtin_popcount(surrogate));
        return true;
    }

    // (Plain arrays: vector types lose their attributes as template arguments.)
    const __m128i lanes[4] = {
        _mm256_castsi256_si128(codes_low), _mm256_extracti128_si256(codes_low, 1),
        _mm256_castsi256_si128(codes_high), _mm256_extracti128_si256(codes_high, 1)};
    __m128i groups[4];
    std::array<unsigned, 4> offsets;
    unsigned total = 0;
    for (unsigned g = 0; g < 4; ++g) {
        const group_shuffle &s =
            group_shuffles[(ascii >> (4 * g) & 0xF) | (four >> (4 * g) & 0xF) << 4];
        groups[g] = _mm_shuffle_epi8(lanes[g],
                                     _mm_load_si128(reinterpret_cast<const __m128i *>(s.mask.data())));
        offsets[g] = total;
        total += s.length;
    }
    if (total > space)
        return false;
    compose(c.out, groups, offsets, total);
    c.out += total;
    c.in += 16 * Form::unit_size;
    c.replaced += static_cast<std::size_t>(__builtin_popcount(surrogate));
    return true;
}

// Whether the sixteen 16-bit units at `in` are all ASCII.
template <class Form>
ICV_AVX2 inline bool all_ascii(const unsigned char *in)
{
    static_assert(std::is_same_v<Form, ucs2be_form> || std::is_same_v<Form, ucs2le_form>);
    // As little-endian lanes: a big-endian unit's code is the high byte.
    const short bits = std::is_same_v<Form, ucs2be_form> ? static_cast<short>(0x80FF) : static_cast<short>(0xFF80);
    return _mm256_testz_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), _mm256_set1_epi16(bits));
}

// ASCII runs of UCS-2BE thirty-two units a step, then the SSE2 copier for
// the rest of the run. UCS-4 runs go to the SSE2 copier directly.
template <class Form>
ICV_AVX2 inline std::size_t copy_ascii_avx2(const unsigned char *in, unsigned char *out,
                                     std::size_t units)
{
    std::size_t done = 0;
    if constexpr (std::is_same_v<Form, ucs2be_form>) {
        const __m256i non_ascii_bits = _mm256_set1_epi16(static_cast<short>(0x80FF));
        for (; done + 32 <= units; done += 32) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * done));
            const __m256i second =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * done + 32));
            if (!_mm256_testz_si256(_mm256_or_si256(first, second), non_ascii_bits))
                break;
            // The pack works within 128-bit halves; the permute puts the
            // four 8-byte pieces back in order.
            const __m256i packed =
                _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + done),
                                _mm256_permute4x64_epi64(packed, 0xD8));
        }
    }
    if constexpr (std::is_same_v<Form, ucs2be_form> || std::is_same_v<Form, ucs2le_form>) {
        // The end of the run, where sixteen units are left: its length from
        // a mask, its bytes packed in a register and copied with two stores
        // at most (the short runs of mixed text: a space, a number, a word),
        // not a unit at a time.
        if (units - done >= 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 2 * done));
            const short bits = std::is_same_v<Form, ucs2be_form> ? static_cast<short>(0x80FF) : static_cast<short>(0xFF80);
            const auto ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(bits)), _mm256_setzero_si256())));
            const auto run = static_cast<std::size_t>(std::countr_one(ascii)) / 2;
            const __m256i codes = std::is_same_v<Form, ucs2be_form> ? _mm256_srli_epi16(v, 8) : v;
            alignas(16) unsigned char bytes[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(bytes),
                            _mm_packus_epi16(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1)));
            copy_short(out + done, bytes, run);
            done += run;
            if (run < 16)
                return done;
        }
    }
    return done + copy_ascii_sse2<Form>(in + Form::unit_size * done, out + done, units - done);
}

// On a copy of the cursor, written back once, like block_loop().
template <class Form>
ICV_AVX2 int avx2_loop(cursor &caller)
{
    constexpr std::size_t step_units = 16;
    cursor c = caller;
    int error = 0;
    while (c.in != c.in_end) {
        if (c.out == c.out_end) {
            error = E2BIG;
            break;
        }
        const auto units_left = static_cast<std::size_t>(c.in_end - c.in) / Form::unit_size;
        const auto space_left = static_cast<std::size_t>(c.out_end - c.out);
        if (is_ascii_unit<Form>(c.in)) {
            // A run needs one byte a unit: bounded by the space, it is exact.
            const std::size_t run = copy_ascii_avx2<Form>(c.in, c.out, std::min(units_left, space_left));
            c.in += Form::unit_size * run;
            c.out += run;
            continue;
        }
        // Sixteen units take at least 17 bytes unless all are ASCII, which
        // the run copier takes: with less space the step cannot fit.
        if (units_left >= step_units && space_left >= 17 && vector_step<Form>(c))
            continue;
        if (error = block_step<Form, copy_ascii_avx2<Form>>(c); error != 0)
            break;
    }
    caller = c;
    return error;
}

// UTF-16: the vector step for runs of BMP units, the form's reader for
// pairs, errors and the rest, a character or an ASCII run at a time.
template <class Units, class Utf16>
ICV_AVX2 int avx2_utf16_loop(cursor &c)
{
    constexpr std::size_t step_units = 16;
    while (c.in != c.in_end) {
        if (c.out == c.out_end)
            return E2BIG;
        const auto units_left = static_cast<std::size_t>(c.in_end - c.in) / 2;
        // Sixteen units that are not all ASCII go to the vector step even
        // when the first is ASCII: short ASCII runs between other
        // characters (Chinese text with spaces, digits and Latin words)
        // are packed with them, where the reader would take them one run
        // at a time.
        if (units_left >= step_units && (!is_ascii_unit<Units>(c.in) || !all_ascii<Units>(c.in)) &&
            vector_step<Units, true>(c))
            continue;
        if (const int error = icv::core::forms::form_step<Utf16, true>(c); error != 0)
            return error;
    }
    return 0;
}

}  // namespace

int avx2_ucs2be(cursor &c) { return avx2_loop<ucs2be_form>(c); }

int avx2_ucs2le(cursor &c) { return avx2_loop<ucs2le_form>(c); }

int avx2_utf16be(cursor &c)
{
    return avx2_utf16_loop<ucs2be_form, icv::core::forms::utf16_form<icv::core::unicode::byte_order::big>>(c);
}

int avx2_utf16le(cursor &c)
{
    return avx2_utf16_loop<ucs2le_form, icv::core::forms::utf16_form<icv::core::unicode::byte_order::little>>(c);
}

int avx2_ucs4(cursor &c) { return avx2_loop<ucs4_form>(c); }

}  // namespace icv::core

#endif
