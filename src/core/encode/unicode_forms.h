// Readers of the Unicode encoding forms that the encoders take as input.
//
// Each reader looks at the bytes in front of it and says what the next
// character is: its code point and how many bytes it takes, or that the
// bytes are ill-formed (and how many of them a caller that skips bad input
// should skip), or that they are a well-formed beginning cut short by the end
// of what is there.  The readers are pure functions of the bytes, so the
// modules, the host's messages and its piece splitter all apply one set of
// rules.
//
// Noncharacters: UCS-2 in either order refuses U+FFFE and U+FFFF (a
// byte-swapped byte-order mark reads as U+FFFE, so refusing it makes the
// wrong byte order fail at the first character instead of turning into
// text). UTF-16 and UTF-8 read them as the scalar values they are, like
// the noncharacters of the other planes: those forms say what their byte
// order is (a mark, or the name), so a U+FFFE there is the text's own.
#ifndef ICV_UNICODE_FORMS_H
#define ICV_UNICODE_FORMS_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace icv::core::unicode {

enum class read_status : std::uint8_t {
    ok,          // a character: code_point, length bytes
    illegal,     // ill-formed or refused: skip length bytes to go on
    incomplete,  // the bytes there (length of them) begin a character that needs more
};

// The code point of an illegal read whose bytes decode to none.
inline constexpr char32_t no_code_point = 0xFFFFFFFF;

struct read_result {
    char32_t code_point;
    std::uint8_t length;
    read_status status;

    friend constexpr bool operator==(const read_result &, const read_result &) = default;
};

constexpr read_result character(char32_t code_point, unsigned length)
{
    return {code_point, static_cast<std::uint8_t>(length), read_status::ok};
}

constexpr read_result illegal(unsigned length, char32_t code_point = no_code_point)
{
    return {code_point, static_cast<std::uint8_t>(length), read_status::illegal};
}

constexpr read_result incomplete(std::size_t length)
{
    return {no_code_point, static_cast<std::uint8_t>(length), read_status::incomplete};
}

using bytes = std::span<const unsigned char>;

// The noncharacters of the BMP's end, which UCS-2 refuses.
constexpr bool is_refused(char32_t u) { return u == 0xFFFE || u == 0xFFFF; }
constexpr bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

enum class byte_order : std::uint8_t { big, little };

template <byte_order Order>
constexpr char32_t unit_at(bytes in, std::size_t at)
{
    if constexpr (Order == byte_order::big)
        return char32_t{in[at]} << 8 | in[at + 1];
    else
        return char32_t{in[at + 1]} << 8 | in[at];
}

// UCS-2: one 16-bit unit a character. Surrogate units are read as what they
// are; UCS-2 assigns them nothing, and the encoder replaces them.
template <byte_order Order>
constexpr read_result read_ucs2(bytes in)
{
    if (in.size() < 2)
        return incomplete(in.size());
    const char32_t u = unit_at<Order>(in, 0);
    return is_refused(u) ? illegal(2, u) : character(u, 2);
}

// UTF-16: a high surrogate and a low one make a character above U+FFFF; any
// surrogate outside such a pair is ill-formed. The unit is the atom: an odd
// byte, or a high surrogate with less than a whole unit after it, is
// incomplete whatever the bytes are.
template <byte_order Order>
constexpr read_result read_utf16(bytes in)
{
    if (in.size() < 2)
        return incomplete(in.size());
    const char32_t u = unit_at<Order>(in, 0);
    if (is_high_surrogate(u)) {
        if (in.size() < 4)
            return incomplete(in.size());
        const char32_t v = unit_at<Order>(in, 2);
        if (!is_low_surrogate(v))
            return illegal(2, u);
        return character(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), 4);
    }
    if (is_low_surrogate(u))
        return illegal(2, u);
    return character(u, 2);
}

// UTF-16 without a stated byte order: a leading byte-order mark chooses it
// and is consumed; without one the text is in the host's order, as glibc's
// iconv reads it. The choice is kept between calls in the descriptor's
// state as one of these values.
enum class utf16_choice : std::int16_t { undecided = 0, big = 1, little = 2 };

inline constexpr utf16_choice host_utf16_choice =
    std::endian::native == std::endian::little ? utf16_choice::little : utf16_choice::big;

struct bom_result {
    utf16_choice choice;  // undecided: fewer than two bytes to decide on
    std::uint8_t length;  // bytes of the mark, 0 or 2
};

constexpr bom_result read_utf16_bom(bytes in)
{
    if (in.size() < 2)
        return {utf16_choice::undecided, 0};
    if (in[0] == 0xFE && in[1] == 0xFF)
        return {utf16_choice::big, 2};
    if (in[0] == 0xFF && in[1] == 0xFE)
        return {utf16_choice::little, 2};
    return {host_utf16_choice, 0};
}

// UTF-8, well-formed only: the shortest form of a scalar value. The range
// of each continuation byte depends on the lead byte, which is how overlong
// forms (E0 80..9F, F0 80..8F), encoded surrogates (ED A0..BF) and values
// above U+10FFFF (F4 90..BF) are ill-formed at the second byte; C0, C1 and
// F5..FF never lead, 80..BF never start a character.
//
// An ill-formed sequence is as long as its longest well-formed beginning
// (at least one byte): a caller that skips it resumes at the first byte that
// could not continue it, which may start the next character.
namespace utf8_detail {

struct lead_info {
    std::uint8_t length;  // 0: cannot lead
    std::uint8_t second_low;
    std::uint8_t second_high;
};

constexpr lead_info lead(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b < 0xC2)
        return {0, 0, 0};
    if (b < 0xE0)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b < 0xF0)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b < 0xF4)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// One look-up per lead byte in the hot loop instead of a chain of tests,
// packed in a word (length, then the second byte's range) so that it stays
// in a register.
constexpr std::uint32_t pack(lead_info i)
{
    return std::uint32_t{i.length} | std::uint32_t{i.second_low} << 8 |
           std::uint32_t{i.second_high} << 16;
}

constexpr lead_info unpack(std::uint32_t word)
{
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16)};
}

inline constexpr auto lead_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = pack(lead(static_cast<unsigned char>(b)));
    return table;
}();

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

}  // namespace utf8_detail

constexpr read_result read_utf8(bytes in)
{
    using namespace utf8_detail;
    if (in.empty())
        return incomplete(0);
    const unsigned char b0 = in[0];
    if (b0 < 0x80)
        return character(b0, 1);
    const lead_info info = unpack(lead_table[b0]);
    if (info.length == 0)
        return illegal(1);
    if (in.size() < 2)
        return incomplete(1);
    const unsigned char b1 = in[1];
    if (b1 < info.second_low || b1 > info.second_high)
        return illegal(1);
    char32_t u = 0;
    if (info.length == 2) {
        u = (char32_t{b0} & 0x1Fu) << 6 | (b1 & 0x3Fu);
        return character(u, 2);
    }
    if (in.size() < 3)
        return incomplete(2);
    const unsigned char b2 = in[2];
    if (!is_continuation(b2))
        return illegal(2);
    if (info.length == 3) {
        u = (char32_t{b0} & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
        return character(u, 3);
    }
    if (in.size() < 4)
        return incomplete(3);
    const unsigned char b3 = in[3];
    if (!is_continuation(b3))
        return illegal(3);
    u = (char32_t{b0} & 0x07u) << 18 | (b1 & 0x3Fu) << 12 | (b2 & 0x3Fu) << 6 | (b3 & 0x3Fu);
    return character(u, 4);
}

// The three-byte form's rule by itself, for a loop over runs of three-byte
// characters that takes their codes straight from the derived table: true
// exactly when read_utf8 reads the three bytes as one character
// (well-formed, no surrogate) and that character is not U+FFFE or U+FFFF,
// which the table does not code (encode_scalar() does).
constexpr bool is_plain_three_byte(unsigned b0, unsigned b1, unsigned b2)
{
    if ((b0 & 0xF0u) != 0xE0u || (b1 & 0xC0u) != 0x80u || (b2 & 0xC0u) != 0x80u)
        return false;
    if ((b0 == 0xE0u && b1 < 0xA0u) || (b0 == 0xEDu && b1 >= 0xA0u))
        return false;  // overlong below U+0800; the surrogates
    return !(b0 == 0xEFu && b1 == 0xBFu && b2 >= 0xBEu);
}

// The same rules with at least four bytes readable at p, for the hot loop:
// no test of the input's end. The three-byte form, which every CJK
// ideograph of the BMP takes, is tested first.
inline read_result read_utf8_unbounded(const unsigned char *p)
{
    using namespace utf8_detail;
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return character(b0, 1);
    const lead_info info = unpack(lead_table[b0]);
    const unsigned char b1 = p[1];
    if (info.length == 0 || b1 < info.second_low || b1 > info.second_high)
        return illegal(1);
    const unsigned char b2 = p[2];
    if (info.length == 3) {
        if (!is_continuation(b2))
            return illegal(2);
        return character((char32_t{b0} & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu), 3);
    }
    if (info.length == 2)
        return character((char32_t{b0} & 0x1Fu) << 6 | (b1 & 0x3Fu), 2);
    const unsigned char b3 = p[3];
    if (!is_continuation(b2))
        return illegal(2);
    if (!is_continuation(b3))
        return illegal(3);
    return character((char32_t{b0} & 0x07u) << 18 | (b1 & 0x3Fu) << 12 | (b2 & 0x3Fu) << 6 |
                         (b3 & 0x3Fu),
                     4);
}

// The longest character of each form, in bytes: what a host must be ready
// to carry from one buffer to the next.
inline constexpr std::size_t longest_utf8 = 4;
inline constexpr std::size_t longest_utf16 = 4;
inline constexpr std::size_t longest_ucs2 = 2;

}  // namespace icv::core::unicode

#endif
