// The edition lookups of editions.h: their cheap filters (page, lead byte,
// index span) and searches against a plain scan of the rows, on every BMP
// code point, every two-byte code, every pair index and every four-byte
// index of the BMP, for each edition. The rows themselves are held against
// the outside converters by check_edition.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "encode_bmp_codes.h"
#include "editions.h"
#include "decode_codes.h"

namespace {

using icv::core::edition;

class Editions : public testing::TestWithParam<edition> {};

template <class Rows, class Key>
auto scan(Rows rows, Key key, auto key_of) -> decltype(&rows[0])
{
    for (const auto &row : rows)
        if (key_of(row) == key)
            return &row;
    return nullptr;
}

TEST_P(Editions, EncodeFindsExactlyTheRowsOfEachCodePoint)
{
    const edition e = GetParam();
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        const auto *expected = scan(icv::core::encode_rows(e), cp, [](auto &r) { return char32_t{r.unicode}; });
        ASSERT_EQ(icv::core::edition_encode(e, cp), expected) << std::hex << "U+" << static_cast<unsigned>(cp);
        if (expected != nullptr) {
            ASSERT_TRUE(icv::core::edition_page(e, cp));
        }
    }
}

TEST_P(Editions, DecodeFindsExactlyTheRowsOfEachCodeAndPair)
{
    const edition e = GetParam();
    for (unsigned lead = 0; lead < 0x100; ++lead) {
        for (unsigned trail = 0; trail < 0x100; ++trail) {
            const auto code = static_cast<std::uint16_t>(lead << 8 | trail);
            const auto *expected = scan(icv::core::two_byte_rows(e), code, [](auto &r) { return r.code; });
            ASSERT_EQ(icv::core::edition_two_byte(e, lead, trail), expected) << std::hex << code;
            ASSERT_EQ(icv::core::edition_pair(e, lead | trail << 8), expected) << std::hex << code;
            if (expected != nullptr) {
                ASSERT_TRUE(icv::core::edition_lead(e, lead));
            }
        }
    }
    for (std::uint32_t index = 0; index < ICV_FOUR_BYTE_BMP_CODES + 10; ++index) {
        const auto *expected = scan(icv::core::four_byte_rows(e), index, [](auto &r) { return r.index; });
        ASSERT_EQ(icv::core::edition_four_byte(e, index), expected) << index;
    }
}

// An edition over the 2000 tables is still one-to-one on the BMP: every
// code point's code (as the encoders would read it) decodes back to it (as
// the decoders would), and no two code points share a code.
TEST_P(Editions, OverTheTablesEveryCodeComesBack)
{
    const edition e = GetParam();
    std::set<std::uint32_t> seen;
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        std::uint32_t bytes = icv::core::encode_bmp_bytes[cp];
        std::uint8_t cls = icv::core::encode_bmp_class[cp];
        if (const auto *row = icv::core::edition_encode(e, cp)) {
            bytes = row->bytes;
            cls = row->cls;
        }
        if (cls != 2 && cls != 4)
            continue;  // surrogates, U+FFFE, U+FFFF
        ASSERT_TRUE(seen.insert(bytes).second) << std::hex << "U+" << static_cast<unsigned>(cp);
        const unsigned b1 = bytes & 0xFF, b2 = bytes >> 8 & 0xFF;
        unsigned back = 0;
        if (cls == 2) {
            back = decode_pair_tab[b1 | b2 << 8];
            if (const auto *row = icv::core::edition_pair(e, b1 | b2 << 8))
                back = row->unicode;
        } else {
            const unsigned b3 = bytes >> 16 & 0xFF, b4 = bytes >> 24;
            const std::uint32_t index = ((b1 - 0x81) * 10 + (b2 - 0x30)) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
            back = decode_four_byte_tab[index];
            if (const auto *row = icv::core::edition_four_byte(e, index))
                back = row->unicode;
        }
        ASSERT_EQ(back, static_cast<unsigned>(cp)) << std::hex << "U+" << static_cast<unsigned>(cp);
    }
}

std::string edition_name(const testing::TestParamInfo<edition> &param)
{
    switch (param.param) {
    case edition::gb2000: return "gb2000";
    case edition::gb2005: return "gb2005";
    case edition::gb2022: return "gb2022";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Each, Editions, testing::Values(edition::gb2000, edition::gb2005, edition::gb2022),
                         edition_name);

// The filters are as narrow as the header says: a kernel leaves its fast
// path only on these pages, lead bytes and index spans.
TEST(EditionFilters, AreTheFewPagesLeadsAndSpansOfTheRows)
{
    const auto pages = [](edition e) {
        std::set<unsigned> set;
        for (unsigned page = 0; page < 0x100; ++page)
            if (icv::core::edition_page(e, page << 8))
                set.insert(page);
        return set;
    };
    const auto leads = [](edition e) {
        std::set<unsigned> set;
        for (unsigned lead = 0; lead < 0x100; ++lead)
            if (icv::core::edition_lead(e, lead))
                set.insert(lead);
        return set;
    };
    EXPECT_EQ(pages(edition::gb2000), std::set<unsigned>{});
    EXPECT_EQ(pages(edition::gb2005), (std::set<unsigned>{0x1E, 0xE7}));
    EXPECT_EQ(pages(edition::gb2022), (std::set<unsigned>{0x1E, 0x9F, 0xE7, 0xE8, 0xFE}));
    EXPECT_EQ(leads(edition::gb2000), std::set<unsigned>{});
    EXPECT_EQ(leads(edition::gb2005), std::set<unsigned>{0xA8});
    EXPECT_EQ(leads(edition::gb2022), (std::set<unsigned>{0xA6, 0xA8, 0xFE}));
    EXPECT_FALSE(icv::core::edition_page(edition::gb2022, 0x11E3F));
}

}  // namespace
