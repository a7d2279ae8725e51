// Test input in UCS-2BE and bytes shown or given in hex.
#ifndef ICV_TEST_BYTES_H
#define ICV_TEST_BYTES_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace icv_test {

using Bytes = std::vector<unsigned char>;

inline std::span<const unsigned char> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char *>(text.data()), text.size()};
}

inline std::string as_string(std::span<const unsigned char> bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Appends one code unit as UCS-2BE to out (Bytes or std::string).  A value
// above U+FFFF is a mistake in the test: UCS-2 cannot carry it.
template <typename Out>
void append_ucs2be(Out &out, std::uint32_t unit)
{
    if (unit > 0xFFFF)
        throw std::invalid_argument("UCS-2 cannot carry a code point above U+FFFF");
    out.push_back(static_cast<typename Out::value_type>(unit >> 8));
    out.push_back(static_cast<typename Out::value_type>(unit & 0xFF));
}

// Code units, one per element, as UCS-2BE.
template <typename Out = Bytes, typename Units>
Out ucs2be(const Units &units)
{
    Out out;
    for (const auto unit : units)
        append_ucs2be(out, static_cast<std::uint32_t>(unit));
    return out;
}

template <typename Out = Bytes>
Out ucs2be(std::initializer_list<char16_t> units)
{
    return ucs2be<Out, std::initializer_list<char16_t>>(units);
}

// Bytes from hex digits; anything else (spaces) is skipped.
inline Bytes from_hex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// "41 D2 BB", at most `limit` bytes and then " ...".
inline std::string hex(std::span<const unsigned char> bytes, std::size_t limit = 48)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        if (i != 0)
            s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    if (bytes.size() > limit)
        s += " ...";
    return s;
}

inline std::string hex(std::string_view text, std::size_t limit = 48)
{
    return hex(as_bytes(text), limit);
}

}  // namespace icv_test

#endif
