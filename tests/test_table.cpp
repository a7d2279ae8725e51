// The compiled table as the module carries it: size, order, coverage, the
// two-byte repertoire and the linear run of four-byte codes.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <span>

#include "ucs2be_gbk.h"

namespace {

const std::span<const unicode_gbk_entry> table(unicode_gbk_tab, UNICODE_GBK_TAB_SIZE);

constexpr bool is_private_use(std::uint32_t u) { return u >= 0xE000 && u <= 0xF8FF; }
constexpr bool is_four_byte(std::uint32_t code) { return (code >> 16) != 0; }

constexpr std::uint32_t linear_index(std::uint32_t code)
{
    const std::uint32_t b1 = code >> 24, b2 = (code >> 16) & 0xFF;
    const std::uint32_t b3 = (code >> 8) & 0xFF, b4 = code & 0xFF;
    return ((b1 - 0x81) * 10 + (b2 - 0x30)) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
}

TEST(Table, CoversExactlyTheBmpAboveAsciiLessSurrogates)
{
    ASSERT_EQ(table.size(), 63360U);
    EXPECT_EQ(table.front().unicode, 0x80U);
    EXPECT_EQ(table.back().unicode, 0xFFFFU);
    std::uint32_t expected = 0x80;
    for (const auto &e : table) {
        if (expected == 0xD800) expected = 0xE000;
        ASSERT_EQ(e.unicode, expected) << "records must be consecutive code points";
        ++expected;
    }
}

TEST(Table, EveryTwoByteCodeOnceAndWellFormed)
{
    std::bitset<65536> seen;
    int two_byte = 0, private_use = 0;
    for (const auto &e : table) {
        if (is_four_byte(e.gbk)) continue;
        const std::uint32_t lead = e.gbk >> 8, trail = e.gbk & 0xFF;
        ASSERT_TRUE(lead >= 0x81 && lead <= 0xFE) << std::hex << e.unicode;
        ASSERT_TRUE(trail >= 0x40 && trail <= 0xFE && trail != 0x7F) << std::hex << e.unicode;
        ASSERT_FALSE(seen[e.gbk]) << "code " << std::hex << e.gbk << " twice";
        seen[e.gbk] = true;
        ++two_byte;
        private_use += is_private_use(e.unicode) ? 1 : 0;
    }
    EXPECT_EQ(two_byte, 23940);
    EXPECT_EQ(private_use, 2068);
}

TEST(Table, FourByteCodesRunWithoutGapInCodePointOrder)
{
    std::uint32_t next = 0;
    for (const auto &e : table) {
        if (!is_four_byte(e.gbk)) continue;
        const std::uint32_t b1 = e.gbk >> 24, b2 = (e.gbk >> 16) & 0xFF;
        const std::uint32_t b3 = (e.gbk >> 8) & 0xFF, b4 = e.gbk & 0xFF;
        ASSERT_TRUE(b1 >= 0x81 && b1 <= 0xFE && b3 >= 0x81 && b3 <= 0xFE) << std::hex << e.gbk;
        ASSERT_TRUE(b2 >= 0x30 && b2 <= 0x39 && b4 >= 0x30 && b4 <= 0x39) << std::hex << e.gbk;
        ASSERT_EQ(linear_index(e.gbk), next) << "U+" << std::hex << e.unicode;
        ++next;
    }
    EXPECT_EQ(next, 39420U);
}

struct Row {
    std::uint32_t unicode;
    std::uint32_t gbk;
};

// Rows that locate the edition: the 2000 values of the rows later editions
// exchange, the additions, the ends of each range.
constexpr Row rows[] = {
    {0x0080, 0x81308130}, {0x00B7, 0xA1A4}, {0x01F9, 0xA8BF}, {0x1E3F, 0x8135F437},
    {0x2014, 0xA1AA}, {0x2015, 0xA844}, {0x20AC, 0xA2E3}, {0x2E81, 0xFE50},
    {0x3000, 0xA1A1}, {0x303E, 0xA989}, {0x30FB, 0x8139A739}, {0x4DAE, 0xFE9F},
    {0x4E00, 0xD2BB}, {0x4E02, 0x8140}, {0x9FA5, 0xFD9B}, {0x9FA6, 0x82358F33},
    {0x9FB4, 0x82359037}, {0x9FBB, 0x82359134}, {0xD7FF, 0x8336C738},
    {0xE000, 0xAAA1}, {0xE5E5, 0xA3A0}, {0xE765, 0xA7A0}, {0xE766, 0xA2AB},
    {0xE76C, 0x8336C739}, {0xE78D, 0xA6D9}, {0xE793, 0xA6DF}, {0xE794, 0xA6EC},
    {0xE795, 0xA6ED}, {0xE796, 0xA6F3}, {0xE7C7, 0xA8BC},
    {0xE816, 0xFE51}, {0xE817, 0xFE52}, {0xE818, 0xFE53}, {0xE81E, 0xFE59},
    {0xE826, 0xFE61}, {0xE82B, 0xFE66}, {0xE82C, 0xFE67}, {0xE831, 0xFE6C},
    {0xE832, 0xFE6D}, {0xE83B, 0xFE76}, {0xE843, 0xFE7E}, {0xE854, 0xFE90},
    {0xE855, 0xFE91}, {0xE864, 0xFEA0}, {0xFE10, 0x84318236}, {0xFE19, 0x84318335},
    {0xFEFF, 0x84319533}, {0xFFFD, 0x8431A437}, {0xFFFE, 0x8431A438}, {0xFFFF, 0x8431A439},
};

TEST(Table, EditionRows)
{
    for (const Row &r : rows) {
        const std::uint32_t position = r.unicode < 0xE000 ? r.unicode - 0x80 : r.unicode - 0x880;
        EXPECT_EQ(table[position].gbk, r.gbk) << "U+" << std::hex << r.unicode;
    }
}

}  // namespace
