// The conversion loop for the input forms whose characters vary in length
// (UTF-8, UTF-16): one template, instantiated once per form. A form is its
// reader (unicode_forms.h) and its ASCII run copier. The fixed-width forms
// (UCS-2 in either order) take the block loop (block_loop.h).
//
// The loop converts whole characters from the cursor until the input ends
// or a character fails, with the same results as converting them one at a
// time: nothing of a character is written unless all of its bytes fit, and
// a failure leaves the cursor in front of the character that failed. It
// returns 0, E2BIG (the next character does not fit, or the output is full
// with input left), EILSEQ (the next bytes are ill-formed) or
// EINVAL (the input ends inside a character, which is left unconsumed).
// Validation is the reader's, in the same pass as the conversion; every
// scalar value the readers give converts, U+FFFE and U+FFFF among them
// (encode_scalar()).
#ifndef ICV_FORM_LOOP_H
#define ICV_FORM_LOOP_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode.h"
#include "kernels.h"
#include "unicode_forms.h"

namespace icv::core::forms {

using icv::core::unicode::byte_order;
using icv::core::unicode::read_result;
using icv::core::unicode::read_status;

// ASCII run copiers: each converts the leading ASCII characters of `units`
// input units, one output byte each, and returns how many. Exact as long as
// the caller passes no more units than there are output bytes.

template <bool Simd>
inline std::size_t copy_ascii_bytes(const unsigned char *in, unsigned char *out, std::size_t units)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    for (; Simd && done + 16 <= units; done += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + done));
        if (_mm_movemask_epi8(v) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), v);
    }
#endif
    for (; done < units && in[done] < 0x80; ++done)
        out[done] = in[done];
    return done;
}

template <byte_order Order>
inline bool is_ascii_unit16(const unsigned char *unit)
{
    constexpr int high = Order == byte_order::big ? 0 : 1;
    return unit[high] == 0 && unit[1 - high] < 0x80;
}

template <byte_order Order, bool Simd>
inline std::size_t copy_ascii_units16(const unsigned char *in, unsigned char *out,
                                      std::size_t units)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    if constexpr (Simd) {
    // Loaded as little-endian 16-bit lanes: a little-endian ASCII unit is a
    // lane below 0x80; a big-endian one has its code in the high half.
    const __m128i non_ascii =
        _mm_set1_epi16(static_cast<short>(Order == byte_order::big ? 0x80FF : 0xFF80));
    const __m128i zero = _mm_setzero_si128();
    auto codes = [](__m128i lanes) {
        if constexpr (Order == byte_order::big)
            return _mm_srli_epi16(lanes, 8);
        else
            return lanes;
    };
    for (; done + 16 <= units; done += 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * done));
        const __m128i second =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * done + 16));
        const __m128i bad = _mm_and_si128(_mm_or_si128(first, second), non_ascii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done),
                         _mm_packus_epi16(codes(first), codes(second)));
    }
    }
#endif
    constexpr int low = Order == byte_order::big ? 1 : 0;
    for (; done < units && is_ascii_unit16<Order>(in + 2 * done); ++done)
        out[done] = in[2 * done + low];
    return done;
}

// A form: its unit, its reader, its ASCII test and run copier. Simd picks
// the SSE2 copier where the target has it; the portable kernel passes false.
template <bool Simd = true>
struct utf8_form {
    static constexpr std::size_t unit = 1;
    static read_result read(icv::core::unicode::bytes in)
    {
        return in.size() >= 4 ? icv::core::unicode::read_utf8_unbounded(in.data())
                              : icv::core::unicode::read_utf8(in);
    }
    static bool is_ascii(const unsigned char *in) { return *in < 0x80; }
    static std::size_t copy_ascii(const unsigned char *in, unsigned char *out, std::size_t units)
    {
        return copy_ascii_bytes<Simd>(in, out, units);
    }
};

template <byte_order Order, bool Simd = true>
struct utf16_form {
    static constexpr std::size_t unit = 2;
    static read_result read(icv::core::unicode::bytes in) { return icv::core::unicode::read_utf16<Order>(in); }
    static bool is_ascii(const unsigned char *in) { return is_ascii_unit16<Order>(in); }
    static std::size_t copy_ascii(const unsigned char *in, unsigned char *out, std::size_t units)
    {
        return copy_ascii_units16<Order, Simd>(in, out, units);
    }
};


// The errno value of a read that is not a character.
constexpr int read_error(read_status status)
{
    return status == read_status::illegal ? EILSEQ : EINVAL;
}

// With the longest code's space left no character needs its own check.
using icv::core::longest_code;

// UTF-8's three-byte characters, every CJK ideograph of the BMP among them,
// converted while they last and four bytes of output are left (out below
// out_limit); the first byte that is anything else, or a three-byte
// sequence that is ill-formed or U+FFFE or U+FFFF (not in the derived
// table), ends the run, for the reader to look at. A function of its own,
// not inlined: in the big loop the compiler kept the bytes in memory, which
// stalled every character.
struct utf8_run {
    const unsigned char *in;
    unsigned char *out;
};

[[gnu::noinline]] inline utf8_run utf8_three_byte_run(const unsigned char *in,
                                                      const unsigned char *in_end,
                                                      unsigned char *out,
                                                      const unsigned char *out_limit)
{
    while (in_end - in >= 3 && out < out_limit) {
        const unsigned b0 = in[0], b1 = in[1], b2 = in[2];
        if (!icv::core::unicode::is_plain_three_byte(b0, b1, b2))
            break;
        const std::uint32_t u = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
        // U+0800..U+FFFD without the surrogates: never ASCII, never
        // replaced, so the bytes alone give the length.
        const std::uint32_t bytes = icv::core::encode_bmp_bytes[u];
        const std::size_t length = bytes > 0xFFFF ? 4 : 2;
        icv::core::store(out, bytes, length);
        in += 3;
        out += length;
    }
    return {in, out};
}

// One step: an ASCII run, or one character with its space checked, or
// characters while any character fits (one at most with OneAtATime, for a
// caller that tries its own path after each). Needs input left and output
// space left; returns 0 or the errno value of the failure.
template <class Form, bool OneAtATime = false>
inline int form_step(icv::core::cursor &c)
{
    using icv::core::code;
    const auto space = static_cast<std::size_t>(c.out_end - c.out);
    const auto units_left = static_cast<std::size_t>(c.in_end - c.in) / Form::unit;
    if (units_left != 0 && Form::is_ascii(c.in)) {
        const std::size_t run = Form::copy_ascii(c.in, c.out, std::min(units_left, space));
        c.in += Form::unit * run;
        c.out += run;
        return 0;
    }
    if (space < longest_code) {
        // Near the end of the output: one character, its space checked.
        const read_result r = Form::read({c.in, static_cast<std::size_t>(c.in_end - c.in)});
        if (r.status != read_status::ok)
            return read_error(r.status);
        const code e = icv::core::encode_scalar(r.code_point);
        if (e.length == 0)
            return EILSEQ;
        if (e.length > space)
            return E2BIG;  // nothing of this character written
        icv::core::store(c.out, e.bytes, e.length);
        c.out += e.length;
        c.replaced += e.replaced ? 1 : 0;
        c.in += r.length;
        return 0;
    }
    // Any character fits: convert until the space runs low or two ASCII
    // characters in a row hand over to the run copier.
    // The cursor is held in locals: a store through an unsigned char
    // pointer may alias it, which would make every store reload it.
    const unsigned char *in = c.in;
    const unsigned char *const in_end = c.in_end;
    unsigned char *out = c.out;
    unsigned char *const out_limit = c.out_end - (longest_code - 1);  // out < limit: 4 bytes fit
    std::size_t replaced = 0;
    int error = 0;
    do {
        if constexpr (Form::unit == 1) {
            if ((*in & 0xF0u) == 0xE0u) {
                const utf8_run run = utf8_three_byte_run(in, in_end, out, out_limit);
                if (run.in != in) {
                    in = run.in;
                    out = run.out;
                    continue;
                }
            }
        }
        const read_result r = Form::read({in, static_cast<std::size_t>(in_end - in)});
        if (r.status != read_status::ok) {
            error = read_error(r.status);
            break;
        }
        if (r.code_point < 0x80) {
            in += r.length;
            *out++ = static_cast<unsigned char>(r.code_point);
            if (static_cast<std::size_t>(in_end - in) >= Form::unit && Form::is_ascii(in))
                break;
            continue;
        }
        const code e = icv::core::encode_scalar(r.code_point);
        if (e.length == 0) {
            error = EILSEQ;
            break;
        }
        icv::core::store(out, e.bytes, e.length);
        in += r.length;
        out += e.length;
        replaced += e.replaced ? 1 : 0;
    } while (!OneAtATime && in != in_end && out < out_limit);
    c.in = in;
    c.out = out;
    c.replaced += replaced;
    return error;
}

// The whole loop, on a copy of the cursor written back once, as in
// block_loop(): a kernel gets the caller's cursor by reference, and a byte
// stored through the output pointer may alias it as far as the compiler
// knows, so working on it directly reloads the pointers around every step.
template <class Form>
int convert_form(icv::core::cursor &caller)
{
    icv::core::cursor c = caller;
    int error = 0;
    while (c.in != c.in_end) {
        if (c.out == c.out_end) {
            error = E2BIG;
            break;
        }
        if (error = form_step<Form>(c); error != 0)
            break;
    }
    caller = c;
    return error;
}

}  // namespace icv::core::forms

#endif
