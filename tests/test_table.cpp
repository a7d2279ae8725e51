// What the conversion loop relies on in the compiled table: one record for
// every code point from U+0080 to U+FFFF but the surrogates, in order, so
// that a code point's record is found by subtraction.  The rest of the
// table's shape is the generator's to check; table_matches_generator
// proves the committed file is what the generator writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "icv_gb18030.h"

namespace {

const std::span<const unicode_gbk_entry> table(unicode_gbk_tab, UNICODE_GBK_TAB_SIZE);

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
    // The two lookups the loop makes by subtraction.
    EXPECT_EQ(table[0x4E00 - 0x80].unicode, 0x4E00U);
    EXPECT_EQ(table[0xE000 - 0x880].unicode, 0xE000U);
}

}  // namespace
