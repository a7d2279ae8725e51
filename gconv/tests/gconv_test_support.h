// Helpers shared by the gconv tests: text in and out of code points, the
// module's own conversion as the expected output, and the sample text.
#ifndef GBK_GCONV_TEST_SUPPORT_H
#define GBK_GCONV_TEST_SUPPORT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ucs2be_gbk.h"

namespace gconv_test {

using bytes = std::string;

inline bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string &path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Strict enough for the sample files, which are well-formed UTF-8.
inline std::u32string decode_utf8(std::string_view s)
{
    std::u32string text;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        if (s.size() - i <= static_cast<std::size_t>(extra))
            throw std::runtime_error("truncated UTF-8");
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        text.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return text;
}

// Writes any code point up to 0x7FFFFFFF, U+FFFE and surrogates included:
// the tests feed the converter what a decoder would refuse to produce.
inline bytes encode_utf8(std::u32string_view text)
{
    bytes out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline bytes encode_ucs2be(std::u32string_view text)
{
    bytes out;
    for (const char32_t c : text) {
        if (c > 0xFFFF)
            throw std::invalid_argument("UCS-2 cannot carry a code point above U+FFFF");
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// glibc's WCHAR_T: one 32-bit unit per character in host byte order.
inline bytes encode_wchar(std::u32string_view text)
{
    bytes out(text.size() * 4, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        std::memcpy(out.data() + 4 * i, &c, 4);
    }
    return out;
}

struct coded_row {
    char32_t code_point;
    std::string_view code;
};

// The rows that the later editions of GB18030 give other codes, with the
// 2000 edition's codes that this converter writes.
inline constexpr coded_row edition_rows[] = {
    {U'\x1E3F', "\x81\x35\xF4\x37"},
    {U'\xE7C7', "\xA8\xBC"},
    {U'\xFE10', "\x84\x31\x82\x36"},
    {U'\xFE11', "\x84\x31\x82\x37"},
    {U'\xFE12', "\x84\x31\x82\x38"},
    {U'\xFE13', "\x84\x31\x82\x39"},
    {U'\xFE14', "\x84\x31\x83\x30"},
    {U'\xFE15', "\x84\x31\x83\x31"},
    {U'\xFE16', "\x84\x31\x83\x32"},
    {U'\xFE17', "\x84\x31\x83\x33"},
    {U'\xFE18', "\x84\x31\x83\x34"},
    {U'\xFE19', "\x84\x31\x83\x35"},
    {U'\xE78D', "\xA6\xD9"},
    {U'\xE78E', "\xA6\xDA"},
    {U'\xE78F', "\xA6\xDB"},
    {U'\xE790', "\xA6\xDC"},
    {U'\xE791', "\xA6\xDD"},
    {U'\xE792', "\xA6\xDE"},
    {U'\xE793', "\xA6\xDF"},
    {U'\xE794', "\xA6\xEC"},
    {U'\xE795', "\xA6\xED"},
    {U'\xE796', "\xA6\xF3"},
    {U'\x9FB4', "\x82\x35\x90\x37"},
    {U'\x9FB5', "\x82\x35\x90\x38"},
    {U'\x9FB6', "\x82\x35\x90\x39"},
    {U'\x9FB7', "\x82\x35\x91\x30"},
    {U'\x9FB8', "\x82\x35\x91\x31"},
    {U'\x9FB9', "\x82\x35\x91\x32"},
    {U'\x9FBA', "\x82\x35\x91\x33"},
    {U'\x9FBB', "\x82\x35\x91\x34"},
    {U'\xE81E', "\xFE\x59"},
    {U'\xE826', "\xFE\x61"},
    {U'\xE82B', "\xFE\x66"},
    {U'\xE82C', "\xFE\x67"},
    {U'\xE832', "\xFE\x6D"},
    {U'\xE843', "\xFE\x7E"},
    {U'\xE854', "\xFE\x90"},
    {U'\xE864', "\xFE\xA0"},
};

// Characters beyond the BMP, which only the gconv module can be given.
inline constexpr coded_row supplementary_rows[] = {
    {U'\x10000', "\x90\x30\x81\x30"},
    {U'\x1F600', "\x94\x39\xFC\x36"},
    {U'\x20000', "\x95\x32\x82\x36"},
    {U'\x21D53', "\x95\x37\xFB\x33"},
    {U'\x2A6D6', "\x98\x35\xF3\x36"},
    {U'\x10FFFF', "\xE3\x32\x9A\x35"},
};

// What the module itself makes of BMP text, in one call with ample room.
inline bytes module_convert(std::u32string_view text)
{
    bytes in = encode_ucs2be(text);
    bytes out(in.size() * 2 + 16, '\0');
    conv_desc *cd = _icv_open();
    char *ip = in.data();
    char *op = out.data();
    std::size_t il = in.size();
    std::size_t ol = out.size();
    const std::size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    const int saved = errno;
    _icv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        throw std::runtime_error("module refused the text, errno " + std::to_string(saved));
    out.resize(out.size() - ol);
    return out;
}

// The sample of real Chinese text, from Debian's fortunes-zh.
inline std::u32string chinese_text()
{
    return decode_utf8(read_file(GBK_CHINESE_TEXT));
}

inline std::string hex(std::string_view s)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string h;
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (!h.empty())
            h += ' ';
        h += digits[b >> 4];
        h += digits[b & 15];
    }
    return h;
}

}  // namespace gconv_test

#endif
