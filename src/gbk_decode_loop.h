// The decoders' conversion loop and entry-point logic, for one output form.
//
// Instantiated once per form by zh_CN.gbk%UTF-8.cpp (one module each) and by
// the tests. The loop gives exactly what reading one sequence at a time with
// gbk_decode::read and writing it with gbk_decode::encode gives; its
// shortcuts only skip checks that cannot fail.
#ifndef GBK_DECODE_LOOP_H
#define GBK_DECODE_LOOP_H

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conv_desc.h"
#include "gbk_decode.h"

namespace gbk_decode {

struct cursor {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    std::size_t replaced;
};

// Stores exactly e.length bytes.
inline void put_bytes(unsigned char *out, const encoded &e)
{
    switch (e.length) {
    case 1:
        out[0] = e.bytes[0];
        break;
    case 2:
        std::memcpy(out, e.bytes.data(), 2);
        break;
    case 3:
        std::memcpy(out, e.bytes.data(), 2);
        out[2] = e.bytes[2];
        break;
    default:
        std::memcpy(out, e.bytes.data(), 4);
        break;
    }
}

// ASCII bytes in the form: itself, or a 16-bit unit.
template <form F>
inline void put_ascii(unsigned char *out, unsigned char b)
{
    if constexpr (F == form::utf8) {
        out[0] = b;
    } else {
        out[0] = is_big_endian(F) ? 0 : b;
        out[1] = is_big_endian(F) ? b : 0;
    }
}

// Converts the leading ASCII bytes of [in, in + n) and returns how many.
// The caller guarantees room for n ASCII characters; nothing past the
// returned count is written.
template <form F>
inline std::size_t copy_ascii(const unsigned char *in, unsigned char *out, std::size_t n)
{
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; done + 16 <= n; done += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + done));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (high != 0) {
            // The ASCII bytes before the first one with its top bit set.
            n = done + static_cast<std::size_t>(std::countr_zero(high));
            break;
        }
        if constexpr (F == form::utf8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), bytes);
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

inline int error_of(status s) { return s == status::illegal ? EILSEQ : EINVAL; }

// One character with the room checked; returns 0 or the errno value.
template <form F>
inline int decode_checked(cursor &c)
{
    const sequence s = read(c.in, static_cast<std::size_t>(c.in_end - c.in));
    if (s.what != status::character)
        return error_of(s.what);
    const encoded e = encode<F>(s.code_point);
    if (static_cast<std::size_t>(c.out_end - c.out) < e.length)
        return E2BIG;  // nothing of this character written
    put_bytes(c.out, e);
    c.out += e.length;
    c.in += s.length;
    c.replaced += e.replaced ? 1 : 0;
    return 0;
}

// No character takes more than two output bytes an input byte (ASCII into
// UTF-16), nor more than eight bytes of output beyond that for the bytes of
// it that lie past a block's end: with that room, a block needs no check.
inline constexpr std::size_t bytes_per_input_byte = 2;
inline constexpr std::size_t block_slack = 8;

// Converts until the input ends or a character fails; returns 0 or the
// errno value of the failure, the cursor in front of the failed character.
template <form F>
inline int decode_chars(cursor &c)
{
    while (c.in != c.in_end) {
        const auto in_left = static_cast<std::size_t>(c.in_end - c.in);
        const auto space = static_cast<std::size_t>(c.out_end - c.out);
        if (space == 0)
            return E2BIG;
        if (*c.in < 0x80) {
            const std::size_t run = copy_ascii<F>(c.in, c.out, std::min(in_left, space / ascii_width(F)));
            if (run != 0) {
                c.in += run;
                c.out += run * ascii_width(F);
                continue;
            }
        }
        const std::size_t block =
            space > block_slack ? std::min(in_left, (space - block_slack) / bytes_per_input_byte) : 0;
        if (block == 0) {
            if (const int error = decode_checked<F>(c); error != 0)
                return error;
            continue;
        }
        const unsigned char *const block_end = c.in + block;
        do {
            const unsigned b1 = c.in[0];
            if (b1 < 0x80) {
                put_ascii<F>(c.out, static_cast<unsigned char>(b1));
                c.out += ascii_width(F);
                ++c.in;
                // A run of ASCII goes to the run copier.
                if (c.in != block_end && c.in[0] < 0x80)
                    break;
                continue;
            }
            // Two-byte codes first: they are most of Chinese text.
            if (c.in_end - c.in >= 2 && is_lead(b1) && is_two_byte_trail(c.in[1])) {
                const encoded e =
                    encode<F>(gbk_two_byte_unicode_tab[two_byte_slot(b1, c.in[1])]);
                put_bytes(c.out, e);
                c.out += e.length;
                c.in += 2;
                continue;
            }
            const sequence s = read(c.in, static_cast<std::size_t>(c.in_end - c.in));
            if (s.what != status::character)
                return error_of(s.what);
            const encoded e = encode<F>(s.code_point);
            put_bytes(c.out, e);
            c.out += e.length;
            c.in += s.length;
            c.replaced += e.replaced ? 1 : 0;
        } while (c.in < block_end);
    }
    return 0;
}

// _icv_iconv for form F: the same contract as the encoders' modules.
template <form F>
std::size_t convert_call(conv_desc *cd, char **inbuf, std::size_t *inbytesleft, char **outbuf,
                         std::size_t *outbytesleft)
{
    constexpr auto failed = static_cast<std::size_t>(-1);
    if (cd == nullptr) {
        errno = EBADF;
        return failed;
    }
    if (inbuf == nullptr || *inbuf == nullptr) {
        // A reset touches neither errno nor the other arguments, which a
        // caller may leave null. Nothing of the text is kept between calls,
        // so there is nothing else to clear.
        cd->state = 0;
        cd->last_errno = 0;
        return 0;
    }
    cd->last_errno = 0;
    errno = 0;

    // The caller's pointers and counts are read once and written back once.
    const auto *const in_start = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *const out_start = reinterpret_cast<unsigned char *>(*outbuf);
    cursor c{in_start, in_start + *inbytesleft, out_start, out_start + *outbytesleft, 0};
    const int error = decode_chars<F>(c);

    const auto consumed = static_cast<std::size_t>(c.in - in_start);
    const auto written = static_cast<std::size_t>(c.out - out_start);
    *inbuf += consumed;
    *inbytesleft -= consumed;
    *outbuf += written;
    *outbytesleft -= written;
    if (error != 0) {
        errno = error;
        if (error == EILSEQ)
            cd->last_errno = EILSEQ;
        return failed;  // replacements made before a failure go unreported
    }
    return c.replaced;
}

}  // namespace gbk_decode

#endif
