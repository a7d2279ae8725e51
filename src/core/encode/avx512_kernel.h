// The AVX-512 encoder kernels, written once against an operations type
// (vec512.h) and compiled for each: the native AVX-512BW and AVX-512VBMI2
// operations in the production kernels (kernel_avx512bw.cpp,
// kernel_avx512vbmi2.cpp), the portable ones in the emulated kernels that
// the tests and fuzzers run on every machine (kernel_avx512_emulated.cpp).
// The includer defines ICV_AVX512_KERNEL, the function attribute of every
// function here: the CPU target its operations need, or nothing for the
// portable build (whose code must run on any CPU of the architecture). A
// macro because an attribute cannot depend on a template argument; all
// definitions are in an unnamed namespace, so the builds of different
// files never meet at link time.
//
// A step takes sixteen units. Their code points go to sixteen 32-bit
// lanes, their codes come from the derived table into another sixteen (see
// gather_codes), and the bytes that count are packed to the front and
// stored with a byte mask of exactly their number: nothing is written past
// them, not even for a moment. Sixteen two-byte codes are narrowed to
// their lanes' first two bytes; otherwise, with VBMI2, one byte compress
// packs all sixteen; with AVX-512BW alone a byte shuffle packs each group of four lanes, as in the AVX2
// kernel, and each group goes out in a masked store of its own. A step the
// vector path cannot take exactly (a refused unit among the sixteen, too
// little space, fewer than sixteen units left, a UCS-4 unit above U+FFFD, a
// surrogate in UTF-16) goes through the block loop's step or the UTF-16
// reader's. ASCII runs are copied thirty-two units (UCS-4: sixteen) a
// step, with masked loads and stores, so that a run's end needs no
// unit-by-unit tail.
#ifndef ICV_CORE_AVX512_KERNEL_H
#define ICV_CORE_AVX512_KERNEL_H

#ifndef ICV_AVX512_KERNEL
#error "define ICV_AVX512_KERNEL (the kernels' target attribute, or nothing) before including avx512_kernel.h"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ascii_run.h"
#include "block_loop.h"
#include "encode_bmp_codes.h"
#include "form_loop.h"
#include "forms.h"
#include "group_shuffles.h"
#include "kernels.h"
#include "vec512.h"

namespace icv::core {
namespace {
namespace avx512 {

// Codes from the table in sixteen plain loads put together in a vector
// (vpinsrd), or in one vpgatherdd of sixteen lanes. Plain loads measured
// faster on AMD EPYC Zen 5 (icv_bench, whole-buffer UCS-2BE, the two builds
// alternated, 63 repetitions each, MB/s, gather against plain loads):
//   avx512vbmi2: fortunes 2395 / 2671, manpages 3734 / 3937,
//                hanzi 2221 / 2431, fourbyte 2418 / 2544 (0.90-0.95x);
//   avx512bw:    fortunes 1581 / 1568, manpages 2605 / 2634,
//                hanzi 1338 / 1420, fourbyte 1562 / 1459 (0.94-1.07x);
// the avx2 kernel, the same code in both, 0.98-1.02x. The table is 256 KiB
// and the lookups miss the first-level cache, which both ways wait for
// alike. Kept switchable to measure again on other cores.
inline constexpr bool gather_codes = false;

// The shuffles that pack a group of four lanes: group_shuffles.h.

// The first byte of each 32-bit lane.
inline constexpr std::uint64_t lane_first_bytes = 0x1111111111111111ULL;

constexpr std::size_t step_units = 16;

// The sixteen code points of a step, one to a lane.
template <class Ops, class Form>
ICV_AVX512_KERNEL inline typename Ops::u32x16 load_step(const unsigned char *in)
{
    if constexpr (std::is_same_v<Form, ucs2be_form>)
        return Ops::swap_unit_bytes(Ops::widen_u16(in));
    else if constexpr (std::is_same_v<Form, ucs2le_form>)
        return Ops::widen_u16(in);
    else
        return Ops::load_u32(in);
}

// The sixteen codes, from code points known to be in the table.
template <class Ops, class Form>
ICV_AVX512_KERNEL inline typename Ops::u32x16 load_codes(const unsigned char *in,
                                                         const typename Ops::u32x16 &points)
{
    if constexpr (gather_codes) {
        return Ops::gather(encode_bmp_bytes, points);
    } else {
        std::array<std::uint32_t, step_units> codes;
        for (std::size_t k = 0; k < step_units; ++k)
            codes[k] = encode_bmp_bytes[Form::read(in + k * Form::unit_size)];
        return Ops::from_lanes(codes);
    }
}

// Four groups of four lanes, each packed by its shuffle and stored with a
// mask of its length; returns the bytes written.
template <class Ops, unsigned G>
ICV_AVX512_KERNEL inline std::size_t store_group(unsigned char *out, const typename Ops::u32x16 &codes,
                                                 unsigned ascii, unsigned four)
{
    const group_shuffle &s = group_shuffles[(ascii >> (4 * G) & 0xF) | (four >> (4 * G) & 0xF) << 4];
    Ops::store_first(out, s.length, Ops::template shuffle_group<G>(codes, s.mask.data()));
    return s.length;
}

// Vector steps of sixteen units from the cursor while they can be taken
// exactly: it stops in front of a step with a refused unit, a UCS-4 unit
// beyond the BMP, too little space for its codes or fewer than sixteen
// units, and in front of a step of sixteen ASCII units, which the run
// copier takes faster. With Pairs (UTF-16) it stops at a surrogate too: it
// belongs to a pair or is ill-formed, which the reader decides. The
// pointers are held in locals for the whole run: a store through the
// output may alias the cursor as far as the compiler knows.
template <class Ops, class Form, bool Pairs>
ICV_AVX512_KERNEL inline void vector_run(cursor &c)
{
    constexpr std::size_t step_bytes = step_units * Form::unit_size;
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in_end;
    unsigned char *out = c.out;
    unsigned char *const out_end = c.out_end;
    std::size_t replaced = 0;
    while (static_cast<std::size_t>(in_end - in) >= step_bytes) {
        const typename Ops::u32x16 points = load_step<Ops, Form>(in);
        // U+FFFE and U+FFFF (which the table does not code: UCS-2 refuses
        // them, UTF-16 codes them) and UCS-4 units beyond the BMP take the
        // checked path (the table ends at U+FFFF).
        if (Ops::below(points, 0xFFFE) != 0xFFFF)
            break;
        const unsigned surrogate = Ops::below(Ops::sub(points, 0xD800), 0x800);
        if (Pairs && surrogate != 0)
            break;
        const unsigned ascii = Ops::below(points, 0x80);
        if (ascii == 0xFFFF)
            break;
        const typename Ops::u32x16 codes = load_codes<Ops, Form>(in, points);
        const auto space = static_cast<std::size_t>(out_end - out);
        // A four-byte code has its third byte set.
        const unsigned four = ~unsigned{Ops::below(codes, 0x10000)} & 0xFFFF;
        if ((ascii | four) == 0) {
            // Sixteen two-byte codes (or replacements, 3F 3F), the text of
            // most steps of Chinese: each lane's first two bytes.
            if (2 * step_units > space)
                break;
            Ops::store_first(out, 2 * step_units, Ops::narrow32to16(codes));
            out += 2 * step_units;
        } else if constexpr (Ops::compresses_bytes) {
            // Every byte of a two- or four-byte code (and of the
            // replacement) is nonzero and the bytes past it are zero, so
            // the nonzero bytes are the code's; an ASCII code is its lane's
            // first byte, zero for U+0000. The tests hold this to the model
            // on every code point.
            const std::uint64_t keep = std::uint64_t{Ops::nonzero_bytes(codes)} | lane_first_bytes;
            const auto total = static_cast<std::size_t>(std::popcount(keep));
            if (total > space)
                break;
            Ops::store_first(out, total, Ops::compress_bytes(keep, codes));
            out += total;
        } else {
            const std::size_t total = 2 * step_units - static_cast<std::size_t>(std::popcount(ascii)) +
                                      2 * static_cast<std::size_t>(std::popcount(four));
            if (total > space)
                break;
            out += store_group<Ops, 0>(out, codes, ascii, four);
            out += store_group<Ops, 1>(out, codes, ascii, four);
            out += store_group<Ops, 2>(out, codes, ascii, four);
            out += store_group<Ops, 3>(out, codes, ascii, four);
        }
        in += step_bytes;
        replaced += static_cast<std::size_t>(std::popcount(surrogate));
    }
    c.in = in;
    c.out = out;
    c.replaced += replaced;
}

// The leading ASCII units of the first n (at most a vector's) from `in`:
// their bytes stored to `out`, their number returned (n if all are ASCII).
// The units are loaded with a mask of n and the bytes stored with one of
// the run's length. Loaded as little-endian 16-bit lanes, a little-endian
// ASCII unit is a lane below 0x80; a big-endian one has its code in the
// high half.
template <class Ops, class Form>
ICV_AVX512_KERNEL inline std::size_t ascii_part(const unsigned char *in, unsigned char *out,
                                                std::size_t n)
{
    const std::uint64_t end = std::uint64_t{1} << n;
    if constexpr (Form::unit_size == 4) {
        const typename Ops::u32x16 v = Ops::load_u32_first(in, n);
        const auto run =
            static_cast<std::size_t>(std::countr_zero(end | Ops::any_bits32(v, ~std::uint32_t{0x7F})));
        Ops::store_first(out, run, Ops::narrow32(v));
        return run;
    } else {
        constexpr bool big = std::is_same_v<Form, ucs2be_form>;
        const typename Ops::u16x32 v = Ops::load_u16_first(in, n);
        const auto run = static_cast<std::size_t>(
            std::countr_zero(end | Ops::any_bits16(v, big ? 0x80FF : 0xFF80)));
        if constexpr (big)
            Ops::store_first(out, run, Ops::narrow16(Ops::shift_right8(v)));
        else
            Ops::store_first(out, run, Ops::narrow16(v));
        return run;
    }
}

// The leading ASCII units of `units`, one byte each; returns how many.
// Exact as long as the caller passes no more units than there are output
// bytes. Whole vectors while they are all ASCII (the loop carries nothing
// but the count), then the part with the run's end.
template <class Ops, class Form>
ICV_AVX512_KERNEL inline std::size_t copy_ascii(const unsigned char *in, unsigned char *out,
                                                std::size_t units)
{
    constexpr std::size_t step = Form::unit_size == 4 ? 16 : 32;
    std::size_t done = 0;
    for (; done + step <= units; done += step) {
        const std::size_t run = ascii_part<Ops, Form>(in + Form::unit_size * done, out + done, step);
        if (run != step)
            return done + run;
    }
    if (done == units)
        return done;
    return done + ascii_part<Ops, Form>(in + Form::unit_size * done, out + done, units - done);
}

// UCS-2 in either order and UCS-4. On a copy of the cursor, written back
// once, like block_loop().
template <class Ops, class Form>
ICV_AVX512_KERNEL int fixed_loop(cursor &caller)
{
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
            const std::size_t run = copy_ascii<Ops, Form>(c.in, c.out, std::min(units_left, space_left));
            c.in += Form::unit_size * run;
            c.out += run;
            continue;
        }
        // Sixteen units take at least 17 bytes unless all are ASCII, which
        // the run copier takes: with less space no step can fit.
        if (units_left >= step_units && space_left > step_units) {
            const unsigned char *const before = c.in;
            vector_run<Ops, Form, false>(c);
            if (c.in != before)
                continue;
        }
        if (error = block_step<Form, copy_ascii<Ops, Form>>(c); error != 0)
            break;
    }
    caller = c;
    return error;
}

// UTF-16: the vector step for runs of BMP units, the form's reader for
// pairs, errors and the rest, a character at a time.
template <class Ops, class Units, class Utf16>
ICV_AVX512_KERNEL int utf16_loop(cursor &caller)
{
    cursor c = caller;
    int error = 0;
    while (c.in != c.in_end) {
        if (c.out == c.out_end) {
            error = E2BIG;
            break;
        }
        const auto units_left = static_cast<std::size_t>(c.in_end - c.in) / 2;
        if (units_left != 0 && is_ascii_unit<Units>(c.in)) {
            const auto space_left = static_cast<std::size_t>(c.out_end - c.out);
            const std::size_t run = copy_ascii<Ops, Units>(c.in, c.out, std::min(units_left, space_left));
            c.in += 2 * run;
            c.out += run;
            continue;
        }
        if (units_left >= step_units) {
            const unsigned char *const before = c.in;
            vector_run<Ops, Units, true>(c);
            if (c.in != before)
                continue;
        }
        if (error = icv::core::forms::form_step<Utf16, true>(c); error != 0)
            break;
    }
    caller = c;
    return error;
}

// The five functions of a kernel row.
template <class Ops>
struct kernel_set {
    using utf16be_reader = icv::core::forms::utf16_form<icv::core::unicode::byte_order::big>;
    using utf16le_reader = icv::core::forms::utf16_form<icv::core::unicode::byte_order::little>;

    static int ucs2be(cursor &c) { return fixed_loop<Ops, ucs2be_form>(c); }
    static int ucs4(cursor &c) { return fixed_loop<Ops, ucs4_form>(c); }
    static int ucs2le(cursor &c) { return fixed_loop<Ops, ucs2le_form>(c); }
    static int utf16be(cursor &c) { return utf16_loop<Ops, ucs2be_form, utf16be_reader>(c); }
    static int utf16le(cursor &c) { return utf16_loop<Ops, ucs2le_form, utf16le_reader>(c); }
};

}  // namespace avx512
}  // namespace
}  // namespace icv::core

#endif
