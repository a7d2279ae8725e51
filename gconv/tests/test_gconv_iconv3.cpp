// iconv(3) through the gconv module, with GCONV_PATH pointing at the build
// folder that holds it. glibc's own ISO-8859-1 converter serves as the
// pattern for how a refused character must be handled.

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gconv_test_support.h"
#include "iconv_descriptor.h"

namespace {

using namespace icv_test::gconv;
using icv_test::IconvDescriptor;
using icv_test::must_open;

constexpr auto failed = static_cast<std::size_t>(-1);

struct CallResult {
    std::size_t result;
    int error;  // errno after a failed call, 0 after success
    std::size_t in_left;
    ByteString out;
};

CallResult convert_once(const char *to, const char *from, ByteString in, std::size_t room)
{
    IconvDescriptor cd(to, from, must_open);
    ByteString out(room, '\0');
    char *ip = in.data();
    char *op = out.data();
    std::size_t il = in.size();
    std::size_t ol = room;
    errno = 0;
    const std::size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
    const int error = r == failed ? errno : 0;
    out.resize(room - ol);
    return {r, error, il, out};
}

// Converts all of `in` in one call with ample room, then flushes.
ByteString convert_all(const char *to, const char *from, ByteString in)
{
    const std::size_t room = in.size() * 2 + 64;
    const CallResult r = convert_once(to, from, std::move(in), room);
    if (r.result == failed)
        throw std::runtime_error("conversion failed: " + std::string(std::strerror(r.error)));
    return r.out;
}

std::u32string bmp_without_noncharacters()
{
    std::u32string text;
    for (char32_t c = 0; c < 0xFFFE; ++c)
        text.push_back(c);
    return text;
}

TEST(GconvNames, TheNamesUsersTryOpenTheConverter)
{
    for (const char *name : {"GB18030-2000", "gb18030-2000", "GB18030:2000", "GB18030_2000",
                             "GB18030-2000//IGNORE"}) {
        IconvDescriptor cd(name, "UTF-8");
        EXPECT_TRUE(cd.ok()) << name << ": " << std::strerror(errno);
    }
}

TEST(GconvNames, BothDirectionsExistButNoOtherPair)
{
    EXPECT_TRUE(IconvDescriptor("UTF-8", "GB18030-2000").ok());
    IconvDescriptor cd("GB18030-2000", "GB18030-2000-NONE");
    EXPECT_FALSE(cd.ok());
    EXPECT_EQ(errno, EINVAL);
}

// Every BMP character: the bytes the module writes, whether glibc hands the
// step whole units (WCHAR_T, the step runs alone) or decodes first (UTF-8
// and UCS-2BE, the step runs second).
TEST(GconvBmp, EveryCharacterGivesTheModulesBytes)
{
    const std::u32string all = bmp_without_noncharacters();
    const ByteString expected = module_convert(all);

    std::u32string scalar_values = all;
    std::erase_if(scalar_values, [](char32_t c) { return c >= 0xD800 && c <= 0xDFFF; });
    const ByteString expected_scalars = module_convert(scalar_values);

    // The surrogates, which the module writes as ??, the step refuses
    // (GconvRefusal below).
    const CallResult wide = convert_once("GB18030-2000", "WCHAR_T", encode_wchar(scalar_values),
                                          expected_scalars.size());
    EXPECT_EQ(wide.result, 0u);
    EXPECT_EQ(wide.in_left, 0u);
    EXPECT_TRUE(wide.out == expected_scalars);
    EXPECT_EQ(expected.size(), expected_scalars.size() + 2 * 2048) << "the module's ?? for each";
    EXPECT_TRUE(convert_all("GB18030-2000", "UTF-8", encode_utf8(scalar_values)) ==
                expected_scalars);
    EXPECT_TRUE(convert_all("GB18030-2000", "UCS-2BE", encode_ucs2be(scalar_values)) ==
                expected_scalars);
}

TEST(GconvSupplementary, CodesContinueFrom90308130)
{
    for (const CodedRow &row : supplementary_rows) {
        const std::u32string text(1, row.code_point);
        EXPECT_EQ(hex(convert_all("GB18030-2000", "UTF-8", encode_utf8(text))), hex(row.code))
            << "U+" << std::hex << static_cast<unsigned>(row.code_point);
    }
}

// ICU's gb18030 numbers the planes above the BMP linearly, as every
// edition does. glibc's is no oracle here: it gives six characters of
// plane 2 (U+20087 and others) two-byte codes.
TEST(GconvSupplementary, EveryPlaneMatchesIcusNumbering)
{
    std::u32string planes;
    std::u16string utf16;
    for (char32_t c = 0x10000; c <= 0x10FFFF; ++c) {
        planes.push_back(c);
        utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    UErrorCode status = U_ZERO_ERROR;
    UConverter *icu = ucnv_open("gb18030", &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    ByteString reference(planes.size() * 4, '\0');
    const int32_t length =
        ucnv_fromUChars(icu, reference.data(), static_cast<int32_t>(reference.size()),
                        utf16.data(), static_cast<int32_t>(utf16.size()), &status);
    ucnv_close(icu);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    reference.resize(static_cast<std::size_t>(length));

    EXPECT_TRUE(convert_all("GB18030-2000", "WCHAR_T", encode_wchar(planes)) == reference);
    EXPECT_TRUE(convert_all("GB18030-2000", "UTF-8", encode_utf8(planes)) == reference);
}

TEST(GconvSupplementary, BeyondU10FFFFIsIllegal)
{
    const CallResult r =
        convert_once("GB18030-2000", "WCHAR_T", encode_wchar(U"a\x110000"), 16);
    EXPECT_EQ(r.result, failed);
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_EQ(r.in_left, 4u);
    EXPECT_EQ(r.out, "a");
}

// A refused character against glibc's own handling of one: from WCHAR_T,
// the only form that hands the step a lone surrogate, the first and last
// surrogates here, U+4E00 into ISO-8859-1 there, at the same place in the
// same ASCII text, with and without //IGNORE, with ample and with short
// room.
struct RefusalCase {
    const char *from;
    char32_t refused;
    const char *suffix;
    std::size_t room;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.from << " U+" << std::hex << static_cast<unsigned>(c.refused) << std::dec
        << c.suffix << " room " << c.room;
}

class GconvRefusal : public testing::TestWithParam<RefusalCase> {};

std::string hex_code_point(char32_t c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int shift = 12; shift >= 0; shift -= 4)
        s += digits[(c >> shift) & 0xF];
    return s;
}

ByteString encode_as(const char *from, std::u32string_view text)
{
    if (std::string_view(from) == "UTF-8")
        return encode_utf8(text);
    if (std::string_view(from) == "UCS-2BE")
        return encode_ucs2be(text);
    return encode_wchar(text);
}

TEST_P(GconvRefusal, BehavesLikeGlibcsOwnConverters)
{
    const RefusalCase &c = GetParam();
    std::u32string ours = U"ab?cdef";
    std::u32string theirs = ours;
    ours[2] = c.refused;
    theirs[2] = U'\x4E00';
    const std::string to_ours = std::string("GB18030-2000") + c.suffix;
    const std::string to_theirs = std::string("ISO-8859-1") + c.suffix;

    const CallResult got = convert_once(to_ours.c_str(), c.from, encode_as(c.from, ours), c.room);
    const CallResult want =
        convert_once(to_theirs.c_str(), c.from, encode_as(c.from, theirs), c.room);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.in_left, want.in_left);
    EXPECT_EQ(got.out, want.out);
}

std::vector<RefusalCase> refusal_cases()
{
    std::vector<RefusalCase> cases;
    for (const char *from : {"UTF-8", "UCS-2BE", "WCHAR_T"})
        for (const char32_t refused : {U'\xD800', U'\xDFFF'})
            for (const char *suffix : {"", "//IGNORE"})
                for (const std::size_t room : {64u, 1u, 2u, 3u, 4u})
                    if (std::string_view(from) == "WCHAR_T")
                        cases.push_back({from, refused, suffix, room});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GconvRefusal, testing::ValuesIn(refusal_cases()),
    [](const testing::TestParamInfo<RefusalCase> &p) {
        std::string name = p.param.from;
        std::erase(name, '-');
        // Appended piece by piece: GCC 12 at -O3 takes "_" + string for an
        // overlapping copy (-Wrestrict).
        name += '_';
        name += hex_code_point(p.param.refused);
        if (*p.param.suffix != '\0')
            name += "_ignore";
        name += "_room";
        name += std::to_string(p.param.room);
        return name;
    });

// U+FFFE and U+FFFF are scalar values, from every code set that carries
// them: the last two four-byte codes of the BMP, as glibc's own GB18030
// writes them, with and without //IGNORE, with ample room and with room
// ending before, inside and after the code.
TEST(GconvNoncharacters, ConvertLikeGlibcsOwnGb18030)
{
    for (const char *from : {"UTF-8", "UCS-2BE", "WCHAR_T"}) {
        for (const char32_t noncharacter : {U'\xFFFE', U'\xFFFF'}) {
            std::u32string text = U"ab?cdef";
            text[2] = noncharacter;
            for (const char *suffix : {"", "//IGNORE"}) {
                for (const std::size_t room : {64u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
                    const CallResult got = convert_once((std::string("GB18030-2000") + suffix).c_str(), from,
                                                        encode_as(from, text), room);
                    const CallResult want = convert_once((std::string("GB18030") + suffix).c_str(), from,
                                                         encode_as(from, text), room);
                    const std::string what = std::string(from) + " U+" + hex_code_point(noncharacter) + suffix +
                                             " room " + std::to_string(room);
                    EXPECT_EQ(got.result, want.result) << what;
                    EXPECT_EQ(got.error, want.error) << what;
                    EXPECT_EQ(got.in_left, want.in_left) << what;
                    EXPECT_EQ(hex(got.out), hex(want.out)) << what;
                }
            }
        }
    }
    const CallResult r = convert_once("GB18030-2000", "UTF-8", encode_utf8(U"\x4E00\xFFFE\x4E00\xFFFF"), 64);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.in_left, 0u);
    EXPECT_EQ(hex(r.out), "D2 BB 84 31 A4 38 D2 BB 84 31 A4 39");
}

TEST(GconvIncomplete, APartialUnitIsEinvalAndStaysUnconsumed)
{
    ByteString in = encode_wchar(U"ab");
    in.pop_back();
    const CallResult r = convert_once("GB18030-2000", "WCHAR_T", in, 16);
    EXPECT_EQ(r.result, failed);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_EQ(r.in_left, 3u);
    EXPECT_EQ(r.out, "a");
}

TEST(GconvFlush, EndingAConversionWritesNothingAndSucceeds)
{
    IconvDescriptor cd("GB18030-2000", "UTF-8");
    ASSERT_TRUE(cd.ok());
    ByteString in = encode_utf8(U"\x4E00");
    ByteString out(8, '\0');
    char *ip = in.data();
    char *op = out.data();
    std::size_t il = in.size();
    std::size_t ol = out.size();
    ASSERT_EQ(iconv(cd.get(), &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(ol, 6u);
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, nullptr, nullptr), 0u);
}

// Small output buffers: a streaming caller hands over 1 to 8 bytes of room
// per call, and grows it only when the next code does not fit at all. The
// concatenated output must equal the module's; no call may write past its
// room or leave half a code behind.
struct SmallBufferCase {
    const char *from;
    std::size_t room;
};

struct SmallBufferSample {
    std::u32string text;
    ByteString expected;
};

// A slice of the Chinese text (ASCII, two- and four-byte codes), the rows
// the editions disagree on, and characters beyond the BMP.
const SmallBufferSample &sample()
{
    static const SmallBufferSample s = [] {
        SmallBufferSample made{chinese_text().substr(0, 6000), {}};
        for (const CodedRow &row : edition_rows())
            made.text.push_back(row.code_point);
        made.expected = module_convert(made.text);
        for (const CodedRow &row : supplementary_rows) {
            made.text.push_back(row.code_point);
            made.expected += row.code;
        }
        return made;
    }();
    return s;
}

void PrintTo(const SmallBufferCase &c, std::ostream *os)
{
    *os << c.from << " room " << c.room;
}

class GconvSmallBuffers : public testing::TestWithParam<SmallBufferCase> {};

TEST_P(GconvSmallBuffers, ConcatenatedOutputIsExact)
{
    const SmallBufferCase c = GetParam();
    IconvDescriptor cd("GB18030-2000", c.from);
    ASSERT_TRUE(cd.ok());
    const ByteString &expected = sample().expected;
    ByteString in = encode_as(c.from, sample().text);
    char *ip = in.data();
    std::size_t il = in.size();
    ByteString produced;
    constexpr char guard = '\x5A';
    std::size_t grown = 0;
    while (il > 0) {
        std::size_t room = c.room;
        ByteString buffer(room + 8, guard);
        char *op = buffer.data();
        std::size_t ol = room;
        std::size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
        if (r == failed && errno == E2BIG && ol == room) {
            // Not even the next code fits: a caller would offer more room.
            ASSERT_LT(room, 4u) << "no progress with " << room << " bytes of room";
            ++grown;
            room = 4;
            buffer.assign(room + 8, guard);
            op = buffer.data();
            ol = room;
            r = iconv(cd.get(), &ip, &il, &op, &ol);
        }
        ASSERT_TRUE(r != failed || errno == E2BIG) << std::strerror(errno);
        ASSERT_EQ(buffer.substr(room), ByteString(8, guard)) << "wrote past the room";
        const std::size_t used = room - ol;
        ASSERT_GT(used, 0u);
        ASSERT_EQ(buffer.substr(0, used), expected.substr(produced.size(), used))
            << "at output byte " << produced.size();
        produced += buffer.substr(0, used);
    }
    ByteString tail(8, guard);
    char *op = tail.data();
    std::size_t ol = tail.size();
    EXPECT_EQ(iconv(cd.get(), nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(ol, tail.size()) << "the flush of a stateless code writes nothing";
    EXPECT_EQ(produced.size(), expected.size());
    EXPECT_TRUE(produced == expected);
    if (c.room >= 4) {
        EXPECT_EQ(grown, 0u);
    }
}

std::vector<SmallBufferCase> small_buffer_cases()
{
    std::vector<SmallBufferCase> cases;
    for (const char *from : {"UTF-8", "WCHAR_T"})
        for (std::size_t room = 1; room <= 8; ++room)
            cases.push_back({from, room});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rooms, GconvSmallBuffers, testing::ValuesIn(small_buffer_cases()),
                         [](const testing::TestParamInfo<SmallBufferCase> &p) {
                             std::string name = p.param.from;
                             std::erase(name, '-');
                             return name + "_room" + std::to_string(p.param.room);
                         });

}  // namespace
