// Every code point of the BMP through the module, against two converters
// that share nothing with the table's generator: ICU's gb18030 and glibc's
// iconv(3) GB18030. Both follow later editions on a few rows; those rows are
// listed, with the value this module must give instead, in edition_rows.h.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "call.h"
#include "edition_rows.h"

namespace {

using namespace icv_test;

// nullopt: refused as an illegal sequence.
std::optional<Bytes> module_convert(char16_t u)
{
    Descriptor cd;
    const char16_t unit[] = {u};
    const ObservedCall call = observe_call(cd, ucs2be(unit), 8);
    // A refusal comes back as -1 rather than as output, so it maps to nullopt. An error other than
    // EILSEQ is recorded as a failure, but nullopt is still returned.
    if (call.result == static_cast<std::size_t>(-1)) {
        EXPECT_EQ(call.error, EILSEQ) << "U+" << std::hex << int{u};
        return std::nullopt;
    }
    return call.output;
}

Bytes icu_convert(UConverter *cnv, char16_t u)
{
    UErrorCode status = U_ZERO_ERROR;
    char out[8];
    const UChar in[] = {u};
    // One converter serves the whole BMP loop, so state left by the previous character is dropped
    // and each conversion stands alone.
    ucnv_resetFromUnicode(cnv);
    const int32_t n = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << "U+" << std::hex << int{u};
    return Bytes(out, out + n);
}

std::optional<Bytes> glibc_convert(iconv_t cd, char16_t u)
{
    Bytes in = ucs2be(std::span(&u, 1));
    char out[8];
    char *in_ptr = reinterpret_cast<char *>(in.data());
    char *out_ptr = out;
    std::size_t in_left = 2, out_left = sizeof out;
    // The call with null pointers returns the descriptor to its initial state, because the same
    // one is reused for each code point, including after a failed conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1))
        return std::nullopt;
    // iconv has advanced out_ptr past the last byte written, so a four-byte code gives out_ptr -
    // out == 4.
    return Bytes(out, out_ptr);
}

Bytes code_bytes(std::uint32_t code)
{
    // The qualification is needed: unqualified, the name would find this wrapper, which hides the
    // icv_test function, and recurse.
    const std::string bytes = icv_test::code_bytes(code);
    return Bytes(bytes.begin(), bytes.end());
}

// N is deduced from the array. If a code point is listed twice, the later row wins and the map
// ends up smaller than the array.
template <std::size_t N>
std::map<char16_t, std::uint32_t> row_map(const icv_test::EditionRow (&rows)[N])
{
    std::map<char16_t, std::uint32_t> map;
    for (const auto &row : rows)
        map[row.unicode] = row.code;
    return map;
}

const std::map<char16_t, std::uint32_t> icu_differs = row_map(icv_test::icu_rows);
const std::map<char16_t, std::uint32_t> glibc_differs = row_map(icv_test::glibc_rows);

bool is_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool is_refused(std::uint32_t u) { return u == 0xFFFE || u == 0xFFFF; }

TEST(Reference, SurrogatesAreReplacedAndNoncharactersRefused)
{
    for (std::uint32_t u = 0xD800; u <= 0xDFFF; ++u)
        ASSERT_EQ(module_convert(static_cast<char16_t>(u)), from_hex("3F3F")) << std::hex << u;
    EXPECT_EQ(module_convert(0xFFFE), std::nullopt);
    EXPECT_EQ(module_convert(0xFFFF), std::nullopt);
}

TEST(Reference, EveryBmpCodePointMatchesIcu)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("gb18030", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    int differing = 0;
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        // Surrogates and the two refused values have their own test; 0xFFFE reaching the has_value
        // assertion below would end this one.
        if (is_surrogate(u) || is_refused(u)) continue;
        const auto c = static_cast<char16_t>(u);
        const auto got = module_convert(c);
        ASSERT_TRUE(got.has_value()) << "U+" << std::hex << u;
        if (const auto row = icu_differs.find(c); row != icu_differs.end()) {
            EXPECT_EQ(*got, code_bytes(row->second)) << "U+" << std::hex << u;
            // A listed row must still be a real difference, so an ICU that comes to agree with the
            // module fails here and shows the row is stale.
            EXPECT_NE(icu_convert(cnv, c), *got) << "U+" << std::hex << u << " no longer differs";
            ++differing;
            continue;
        }
        ASSERT_EQ(hex(*got), hex(icu_convert(cnv, c))) << "U+" << std::hex << u;
    }
    ucnv_close(cnv);
    // Catches rows the loop never reaches: one for 0xD800, say, is skipped above and leaves the
    // count one short.
    EXPECT_EQ(differing, static_cast<int>(icu_differs.size()));
}

TEST(Reference, EveryBmpCodePointMatchesGlibc)
{
    iconv_t cd = iconv_open("GB18030", "UCS-2BE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::set<char16_t> unexpected;
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        if (is_surrogate(u) || is_refused(u)) continue;
        const auto c = static_cast<char16_t>(u);
        const auto got = module_convert(c);
        ASSERT_TRUE(got.has_value()) << "U+" << std::hex << u;
        if (const auto row = glibc_differs.find(c); row != glibc_differs.end()) {
            // Unlike the ICU test, this does not require glibc to differ, so a listed row passes
            // whichever edition glibc follows.
            EXPECT_EQ(*got, code_bytes(row->second)) << "U+" << std::hex << u;
            continue;
        }
        // Recorded rather than asserted at once, so a glibc of another
        // edition shows every row it differs on in one run.
        if (glibc_convert(cd, c) != got) unexpected.insert(c);
    }
    iconv_close(cd);
    // The set is ordered, so failures are reported by ascending code point, one for each.
    for (char16_t c : unexpected) ADD_FAILURE() << "glibc differs on U+" << std::hex << int{c};
}

}  // namespace
