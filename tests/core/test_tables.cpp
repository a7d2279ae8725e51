// The derived table against the exported one on every BMP code point, the
// encoding of one code point on all of U+0000..U+10FFFF and beyond, and the
// ASCII run copiers on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ascii_run.h"
#include "block_loop.h"
#include "encode_bmp_codes.h"
#include "encode.h"
#include "kernel_harness.h"

namespace {

using namespace icv_test::core;

// Each code point's bytes, in the order they are stored, and its class.
std::vector<unsigned char> derived_bytes(std::uint32_t u)
{
    const std::size_t length = icv::core::encode_bmp_class[u] & icv::core::class_length_mask;
    std::vector<unsigned char> bytes;
    for (std::size_t k = 0; k < length; ++k)
        bytes.push_back(static_cast<unsigned char>(icv::core::encode_bmp_bytes[u] >> (8 * k)));
    return bytes;
}

TEST(DerivedTable, AgreesWithTheExportedTableOnEveryCodePoint)
{
    using icv_test::Kind;
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const icv_test::Unit row = icv_test::unit_by_search(static_cast<std::uint16_t>(u));
        const std::uint8_t cls = icv::core::encode_bmp_class[u];
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << u << ", class " << int{cls});
        switch (row.kind) {
        case Kind::illegal: ASSERT_EQ(cls, icv::core::class_illegal); break;
        case Kind::replacement: ASSERT_EQ(cls, icv::core::class_replacement); break;
        default: ASSERT_EQ(cls, row.length); break;
        }
        const std::vector<unsigned char> want(row.bytes.begin(), row.bytes.begin() + static_cast<std::ptrdiff_t>(row.length));
        ASSERT_EQ(derived_bytes(u), want);
        if (row.length < 4) {
            ASSERT_EQ(icv::core::encode_bmp_bytes[u] >> (8 * row.length), 0U) << "unused bytes must be zero";
        }
    }
}

// The block loop's shortcut: the width plain_code_length() reads from a
// code's bytes must be the class table's for every two- and four-byte code,
// and 0 for the replacement and the refused code points, which the block
// then hands to encode().
TEST(Encode, BlockWidthAgreesWithTheClassTable)
{
    for (std::uint32_t u = 0x80; u <= 0xFFFF; ++u) {
        const std::uint8_t cls = icv::core::encode_bmp_class[u];
        const std::size_t want = cls == 2 || cls == 4 ? cls : 0;
        ASSERT_EQ(icv::core::plain_code_length(icv::core::encode_bmp_bytes[u]), want)
            << std::hex << u;
    }
}

TEST(Encode, EveryCodePointAgreesWithTheModel)
{
    for (std::uint64_t u = 0; u <= 0x110010; ++u) {
        const icv_test::Unit want = ucs4_unit(static_cast<std::uint32_t>(u));
        const icv::core::code got = icv::core::encode(static_cast<char32_t>(u));
        ASSERT_EQ(got.length, want.length) << std::hex << u;
        ASSERT_EQ(got.replaced, want.kind == icv_test::Kind::replacement) << std::hex << u;
        std::array<unsigned char, 8> out{};
        out.fill(canary);
        if (got.length != 0)
            icv::core::store(out.data(), got.bytes, got.length);
        ASSERT_TRUE(std::equal(want.bytes.begin(), want.bytes.begin() + static_cast<std::ptrdiff_t>(want.length), out.begin()))
            << std::hex << u;
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(got.length), out.end(),
                                [](unsigned char b) { return b == canary; }))
            << "stored past the code of " << std::hex << u;
    }
    EXPECT_EQ(icv::core::encode(0xFFFFFFFF).length, 0U);
}

// The run copiers: for each run length and each way a run can end, each
// copies exactly the leading ASCII units and writes nothing more.
using Copier = std::size_t (*)(const unsigned char *, unsigned char *, std::size_t);

struct CopierCase {
    const char *name;
    Copier copy;
    bool ucs4;
};

class AsciiRun : public ::testing::TestWithParam<CopierCase> {};

TEST_P(AsciiRun, CopiesExactlyTheLeadingAsciiUnits)
{
    // What stops a run: a unit with a high byte, one with a low byte of 0x80
    // or more, or the end of the units it may take.
    const std::uint32_t stoppers[] = {0x0080, 0x00FF, 0x0100, 0x4E00, 0x8041, 0xFF7F, 0x10041, 0x80000041};
    for (std::size_t run = 0; run <= 70; ++run) {
        for (const std::uint32_t stopper : stoppers) {
            if (!GetParam().ucs4 && stopper > 0xFFFF)
                continue;
            Bytes input;
            for (std::size_t k = 0; k < run; ++k)
                put_unit(input, static_cast<std::uint32_t>(0x20 + k % 0x60), GetParam().ucs4);
            put_unit(input, stopper, GetParam().ucs4);
            put_unit(input, 0x41, GetParam().ucs4);
            const std::size_t units = run + 2;
            for (const std::size_t limit : {run, run + 1, units, run > 0 ? run - 1 : 0}) {
                Bytes out(units + 16, canary);
                const std::size_t done = GetParam().copy(input.data(), out.data(), limit);
                ASSERT_EQ(done, std::min(run, limit)) << "run " << run << ", limit " << limit
                                                      << ", stopper " << std::hex << stopper;
                for (std::size_t k = 0; k < done; ++k)
                    ASSERT_EQ(out[k], 0x20 + k % 0x60);
                ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(),
                                        [](unsigned char b) { return b == canary; }))
                    << "wrote past the run: run " << run << ", limit " << limit;
            }
        }
    }
}

const CopierCase copiers[] = {
    {"scalar_ucs2be", icv::core::copy_ascii_scalar<icv::core::ucs2be_form>, false},
    {"scalar_ucs4", icv::core::copy_ascii_scalar<icv::core::ucs4_form>, true},
#if defined(__SSE2__)
    {"sse2_ucs2be", icv::core::copy_ascii_sse2<icv::core::ucs2be_form>, false},
    {"sse2_ucs4", icv::core::copy_ascii_sse2<icv::core::ucs4_form>, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Copiers, AsciiRun, ::testing::ValuesIn(copiers),
                         [](const auto &copier) { return std::string(copier.param.name); });

}  // namespace
