// What the gconv tests add to the shared test support: text as code points
// in and out of UTF-8, UCS-2BE and WCHAR_T, the module's own conversion of
// such text as the expected output, and the sample text.
#ifndef ICV_GCONV_TEST_SUPPORT_H
#define ICV_GCONV_TEST_SUPPORT_H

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

#include "bytes.h"
#include "call.h"
#include "edition_rows.h"
#include "scratch.h"

namespace icv_test::gconv {

using ByteString = std::string;

using icv_test::hex;
using icv_test::read_file;
using icv_test::write_file;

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
inline ByteString encode_utf8(std::u32string_view text)
{
    ByteString out;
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

inline ByteString encode_ucs2be(std::u32string_view text) { return icv_test::ucs2be<ByteString>(text); }

// glibc's WCHAR_T: one 32-bit unit per character in host byte order.
inline ByteString encode_wchar(std::u32string_view text)
{
    ByteString out(text.size() * 4, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        std::memcpy(out.data() + 4 * i, &c, 4);
    }
    return out;
}

struct CodedRow {
    char32_t code_point;
    std::string code;
};

// The rows that the later editions of GB18030 give other codes, with the
// 2000 edition's codes that this converter writes.
inline const std::vector<CodedRow> &edition_rows()
{
    static const std::vector<CodedRow> rows = [] {
        std::vector<CodedRow> all;
        for (const icv_test::EditionRow &row : icv_test::glibc_rows)
            all.push_back({row.unicode, icv_test::code_bytes(row.code)});
        return all;
    }();
    return rows;
}

// Characters beyond the BMP, which only the gconv module can be given.
inline const CodedRow supplementary_rows[] = {
    {U'\x10000', "\x90\x30\x81\x30"},
    {U'\x1F600', "\x94\x39\xFC\x36"},
    {U'\x20000', "\x95\x32\x82\x36"},
    {U'\x21D53', "\x95\x37\xFB\x33"},
    {U'\x2A6D6', "\x98\x35\xF3\x36"},
    {U'\x10FFFF', "\xE3\x32\x9A\x35"},
};

// What the module itself makes of BMP text, in one call with ample room.
inline ByteString module_convert(std::u32string_view text)
{
    return icv_test::convert_all<ByteString>(icv_test::as_bytes(encode_ucs2be(text)));
}

// The sample of real Chinese text, from Debian's fortunes-zh.
inline std::u32string chinese_text()
{
    return decode_utf8(read_file(ICV_CHINESE_TEXT));
}

}  // namespace icv_test::gconv

#endif
