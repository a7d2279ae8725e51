// Reading GB18030-2000 and writing the Unicode forms the decoders produce.
//
// One reader decides, for the bytes at the front of the input, whether they
// hold a character, an illegal sequence or the start of a character that the
// end of the input cuts. The decoder modules, the gconv step and the tests
// all use it, so what is ill-formed and what is incomplete is decided here
// only.
#ifndef ICV_CORE_DECODE_H
#define ICV_CORE_DECODE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "code_space.h"
#include "decode_codes.h"

namespace icv::core::decode {

using icv::core::bmp_four_byte_codes;
using icv::core::first_supplementary;
using icv::core::four_byte_linear;
using icv::core::last_code_point;
using icv::core::supplementary_base;
using icv::core::supplementary_end;

inline constexpr char32_t replacement_character = 0xFFFD;

// The code space (code_space.h) and the decoding table agree.
static_assert(bmp_four_byte_codes == ICV_FOUR_BYTE_BMP_CODES);
static_assert(ICV_TWO_BYTE_CODES == 126 * 190);

constexpr bool is_lead(unsigned b) { return b - 0x81 < 0x7E; }
constexpr bool is_two_byte_trail(unsigned b) { return b - 0x40 < 0xBF && b != 0x7F; }
constexpr bool is_digit(unsigned b) { return b - 0x30 < 10; }

// Slot of a two-byte code in decode_two_byte_tab.
constexpr std::size_t two_byte_slot(unsigned lead, unsigned trail)
{
    return (lead - 0x81) * 190 + trail - (trail < 0x80 ? 0x40 : 0x41);
}

static_assert(two_byte_slot(0x81, 0x40) == 0 && two_byte_slot(0x81, 0x7E) == 62 &&
              two_byte_slot(0x81, 0x80) == 63 && two_byte_slot(0xFE, 0xFE) == ICV_TWO_BYTE_CODES - 1);

enum class status : std::uint8_t {
    character,   // `length` bytes hold `code_point`
    illegal,     // no character starts here; `length` is what an ignoring caller skips
    incomplete,  // a prefix of a code that the end of the input cuts
};

struct sequence {
    status what;
    std::uint8_t length;
    char32_t code_point;
};

// Reads the sequence at `in`, of which `avail` (at least 1) bytes exist.
//
// An illegal sequence is reported with the number of bytes that glibc's
// GB18030 decoder skips for it with -c, so the gconv step and icvconv agree
// with it: the lone byte 80 or FF; a lead byte with the byte after it, even
// when that byte is ASCII; three bytes when the third of a four-byte code is
// wrong; the whole four bytes when the fourth is wrong or the code is
// outside both ranges. A lead byte followed by a digit needs four bytes
// before anything is decided, so such a prefix cut by the end of the input is
// incomplete even when its third byte cannot continue it, or when no code
// with those first bytes is assigned.
inline sequence read(const unsigned char *in, std::size_t avail)
{
    const unsigned b1 = in[0];
    if (b1 < 0x80)
        return {status::character, 1, b1};
    if (!is_lead(b1))
        return {status::illegal, 1, 0};
    if (avail < 2)
        return {status::incomplete, 0, 0};
    const unsigned b2 = in[1];
    if (is_two_byte_trail(b2))
        return {status::character, 2, decode_two_byte_tab[two_byte_slot(b1, b2)]};
    if (!is_digit(b2))
        return {status::illegal, 2, 0};
    if (avail < 4)
        return {status::incomplete, 0, 0};
    const unsigned b3 = in[2];
    if (!is_lead(b3))
        return {status::illegal, 3, 0};
    const unsigned b4 = in[3];
    if (!is_digit(b4))
        return {status::illegal, 4, 0};
    const std::uint32_t linear = four_byte_linear(b1, b2, b3, b4);
    if (linear < bmp_four_byte_codes)
        return {status::character, 4, decode_four_byte_tab[linear]};
    if (linear - supplementary_base < supplementary_end - supplementary_base)
        return {status::character, 4, first_supplementary + (linear - supplementary_base)};
    return {status::illegal, 4, 0};
}

// The output forms: those of the decoder modules, and glibc's INTERNAL
// (UCS-4 in host byte order), which the gconv step writes.
enum class form { utf8, utf16be, utf16le, ucs2be, ucs2le, internal };

constexpr bool is_big_endian(form f) { return f == form::utf16be || f == form::ucs2be; }

// One 16-bit unit in the given byte order, in one store of its width.
constexpr unsigned char *put_unit(unsigned char *out, char32_t unit, bool big_endian)
{
    if (std::is_constant_evaluated()) {
        const auto high = static_cast<unsigned char>(unit >> 8);
        const auto low = static_cast<unsigned char>(unit & 0xFF);
        out[0] = big_endian ? high : low;
        out[1] = big_endian ? low : high;
    } else {
        auto word = static_cast<std::uint16_t>(unit);
        if (big_endian == (std::endian::native == std::endian::little))
            word = static_cast<std::uint16_t>(word << 8 | word >> 8);
        std::memcpy(out, &word, sizeof word);
    }
    return out + 2;
}

// The writer of each form: stores code point `cp` at `out` and returns the
// end of what it stored. A code point above U+FFFF in a UCS-2 form becomes
// U+FFFD, and `replaced` says so. At most four bytes are stored.
template <form F>
constexpr unsigned char *put(unsigned char *out, char32_t cp, bool &replaced)
{
    if constexpr (F == form::utf8) {
        if (cp < 0x80) {
            *out++ = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | cp >> 6);
            *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out++ = static_cast<unsigned char>(0xE0 | cp >> 12);
            *out++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *out++ = static_cast<unsigned char>(0xF0 | cp >> 18);
            *out++ = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        return out;
    } else if constexpr (F == form::internal) {
        const auto unit = static_cast<std::uint32_t>(cp);
        static_assert(sizeof unit == icv::core::internal_unit_size);
        std::memcpy(out, &unit, sizeof unit);
        return out + sizeof unit;
    } else if constexpr (F == form::utf16be || F == form::utf16le) {
        if (cp < first_supplementary)
            return put_unit(out, cp, is_big_endian(F));
        const char32_t v = cp - first_supplementary;
        out = put_unit(out, 0xD800 + (v >> 10), is_big_endian(F));
        return put_unit(out, 0xDC00 + (v & 0x3FF), is_big_endian(F));
    } else {
        replaced = cp >= first_supplementary;
        return put_unit(out, replaced ? replacement_character : cp, is_big_endian(F));
    }
}

// Bytes a code point takes in form F.
template <form F>
constexpr std::size_t length_of(char32_t cp)
{
    if constexpr (F == form::utf8)
        return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    else if constexpr (F == form::internal)
        return 4;
    else if constexpr (F == form::utf16be || F == form::utf16le)
        return cp < first_supplementary ? 2 : 4;
    else
        return 2;
}

// One character in an output form, as the writer stores it.
struct encoded {
    std::array<unsigned char, 4> bytes;
    std::uint8_t length;
    bool replaced;
};

template <form F>
constexpr encoded encode(char32_t cp)
{
    encoded e{{}, 0, false};
    const unsigned char *end = put<F>(e.bytes.data(), cp, e.replaced);
    e.length = static_cast<std::uint8_t>(end - e.bytes.data());
    return e;
}

static_assert(encode<form::utf8>(0x4E00).bytes == std::array<unsigned char, 4>{0xE4, 0xB8, 0x80, 0});
static_assert(encode<form::utf16le>(0x10000).bytes == std::array<unsigned char, 4>{0x00, 0xD8, 0x00, 0xDC});
static_assert(encode<form::ucs2be>(0x10FFFF).replaced &&
              encode<form::ucs2be>(0x10FFFF).bytes == std::array<unsigned char, 4>{0xFF, 0xFD, 0, 0});

// Bytes an ASCII character takes in each form.
constexpr std::size_t ascii_width(form f)
{
    return f == form::utf8 ? 1 : f == form::internal ? icv::core::internal_unit_size : 2;
}

}  // namespace icv::core::decode

#endif
