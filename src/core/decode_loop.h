// The decoders' conversion loop, for one output form.
//
// Instantiated once per form by the decoder modules (through decode_call.h),
// for INTERNAL by the gconv step, and by the tests. The loop gives exactly what reading one sequence at a time with
// gbk_decode::read and writing it with gbk_decode::encode gives; its
// shortcuts only skip checks that cannot fail.
#ifndef GBK_CORE_DECODE_LOOP_H
#define GBK_CORE_DECODE_LOOP_H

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

#include "decode.h"

namespace gbk_decode {

// The loop comes in a portable scalar version and, where the target has
// SSE2 (the x86-64 baseline), one that also takes sixteen bytes at a time.
// The modules and the gconv step use the best one built; the tests run
// every one against the one-sequence model.
enum class decode_kernel { scalar, sse2 };
#if defined(__SSE2__)
inline constexpr decode_kernel decode_kernels[] = {decode_kernel::scalar, decode_kernel::sse2};
#else
inline constexpr decode_kernel decode_kernels[] = {decode_kernel::scalar};
#endif
inline constexpr decode_kernel best_decode_kernel = std::end(decode_kernels)[-1];

constexpr const char *kernel_name(decode_kernel k) { return k == decode_kernel::sse2 ? "sse2" : "scalar"; }

struct cursor {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    std::size_t replaced;
};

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
template <form F, decode_kernel K>
inline std::size_t copy_ascii(const unsigned char *in, unsigned char *out, std::size_t n)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; K == decode_kernel::sse2 && done + 16 <= n; done += 16) {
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
#endif

// Converts until the input ends or a character fails; returns 0 or the
// errno value of the failure, the cursor in front of the failed character.
// The cursor is copied into locals so that the loop keeps it in registers.
template <form F, decode_kernel K = best_decode_kernel>
inline int decode_chars(cursor &c)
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
            // Sixteen bytes at a time where the block has them: the runs of
            // ASCII and of two-byte codes in them go without a check each,
            // classified once for the sixteen.
            if (K == decode_kernel::sse2 && block_end - in >= 16) {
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
                        out = put_bmp<F>(out, gbk_two_byte_unicode_tab[high_trail_slot(in[k], in[k + 1])]);
                    pos += 2 * codes;
                }
                in += pos;
                if (pos != 0)
                    continue;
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
                out = put_bmp<F>(out, gbk_two_byte_unicode_tab[two_byte_slot(b1, in[1])]);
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

}  // namespace gbk_decode

#endif
