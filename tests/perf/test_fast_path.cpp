// The conversion loop takes shortcuts (a dense table probe, ASCII runs copied
// many units at a time, output space checked once per block). These tests
// hold it to the plain model that converts unit by unit through the exported
// get_gbk_by_unicode and unicode_to_gbk: every result, errno, pointer, count
// and byte must agree, at every output size, and nothing may be written past
// what the call reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ascii_run.h"
#include "call.h"

namespace {

using icv_test::Bytes;
using icv_test::CallEffects;
using icv_test::Descriptor;

// The call as the shared unit-by-unit model computes it, each unit encoded
// through the exported lookup and emission.
CallEffects model(const Bytes &input, std::size_t space)
{
    return icv_test::expected_call(input, space, icv_test::unit_from_lookup);
}

// "" when the module's call agrees with the model in every effect.
std::string check(conv_desc *cd, const Bytes &input, std::size_t space)
{
    return icv_test::check_call(cd, input, space, model(input, space));
}

void put_unit(Bytes &bytes, unsigned u) { icv_test::append_ucs2be(bytes, u); }

// Every output size from nothing to more than the whole output needs.
void expect_agreement_at_every_size(const Bytes &input, std::size_t max_space)
{
    Descriptor cd;
    for (std::size_t space = 0; space <= max_space; ++space) {
        ASSERT_EQ(check(cd, input, space), "");
    }
}

TEST(FastPath, EveryBmpUnitAloneAtEveryOutputSize)
{
    Descriptor cd;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        Bytes input;
        put_unit(input, u);
        for (std::size_t space = 0; space <= 5; ++space)
            ASSERT_EQ(check(cd, input, space), "") << "U+" << std::hex << u;
    }
}

// All of the BMP in one call: the block path with every code point, in runs.
TEST(FastPath, WholeBmpInOneCall)
{
    Bytes input;
    for (unsigned u = 0; u < 0xFFFE; ++u)
        put_unit(input, u);
    Descriptor cd;
    const std::size_t space = input.size() * 2;
    EXPECT_EQ(check(cd, input, space), "");
}

// A unit of each kind with a seeded generator; ASCII comes in runs of all
// lengths so that every width of the run copier meets every kind of end.
Bytes random_stream(std::mt19937 &rng)
{
    auto pick = [&](unsigned lo, unsigned hi) {
        return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
    };
    Bytes input;
    const unsigned pieces = pick(1, 24);
    for (unsigned p = 0; p < pieces; ++p) {
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2: {
            const unsigned run = pick(1, 40);
            for (unsigned k = 0; k < run; ++k)
                put_unit(input, pick(0, 0x7F));
            break;
        }
        case 3:
        case 4:
            put_unit(input, pick(0x4E00, 0x9FA5));  // mostly two-byte codes
            break;
        case 5:
            put_unit(input, pick(0x80, 0x24F));  // mostly four-byte codes
            break;
        case 6:
            put_unit(input, pick(0xD800, 0xDFFF));  // replaced
            break;
        case 7:
            put_unit(input, pick(0xE000, 0xFFFD));
            break;
        case 8:
            put_unit(input, pick(0, 0xFFFF));
            break;
        default:
            if (pick(0, 3) == 0)
                put_unit(input, pick(0xFFFE, 0xFFFF));  // refused
            else
                put_unit(input, pick(0x80, 0xFF) << 8 | pick(0, 0x7F));  // ASCII-like low byte
            break;
        }
    }
    if (pick(0, 4) == 0)
        input.push_back(static_cast<unsigned char>(pick(0, 0xFF)));  // an odd byte at the end
    return input;
}

TEST(FastPath, RandomStreamsAtEveryOutputSize)
{
    std::mt19937 rng(20261220);
    for (int stream = 0; stream < 300; ++stream) {
        const Bytes input = random_stream(rng);
        SCOPED_TRACE(::testing::Message() << "stream " << stream << ", " << input.size()
                                          << " bytes");
        expect_agreement_at_every_size(input, input.size() * 2 + 4);
        if (HasFatalFailure())
            return;
    }
}

// A host that converts a stream piece by piece: each call of the module must
// agree with the model from wherever the previous call stopped.
TEST(FastPath, RandomStreamsCallAfterCall)
{
    std::mt19937 rng(7);
    for (int stream = 0; stream < 100; ++stream) {
        const Bytes input = random_stream(rng);
        for (std::size_t space : {1U, 2U, 3U, 4U, 5U, 7U, 16U, 17U, 64U}) {
            Descriptor cd;
            Bytes rest = input;
            while (!rest.empty()) {
                const CallEffects expected = model(rest, space);
                ASSERT_EQ(icv_test::check_call(cd, rest, space, expected), "")
                    << "stream " << stream;
                std::size_t skip = expected.consumed;
                if (expected.error == EILSEQ)
                    skip += 2;  // drop the refused unit, as iconv -c does
                else if (expected.error != E2BIG || skip == 0)
                    break;  // done, or a code wider than the space: no progress
                rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(skip));
            }
        }
    }
}

// The run copiers on their own: for each run length and each way a run can
// end, both copy exactly the leading ASCII units and write nothing more.
using Copier = std::size_t (*)(const unsigned char *, unsigned char *, std::size_t);

struct CopierCase {
    const char *name;
    Copier copy;
};

class AsciiRun : public ::testing::TestWithParam<CopierCase> {};

TEST_P(AsciiRun, CopiesExactlyTheLeadingAsciiUnits)
{
    // What stops a run: a unit with a high byte, one with a low byte of 0x80
    // or more, or the end of the units it may take.
    const unsigned stoppers[] = {0x0080, 0x00FF, 0x0100, 0x4E00, 0x8041, 0xFF7F};
    for (std::size_t run = 0; run <= 70; ++run) {
        for (unsigned stopper : stoppers) {
            Bytes input;
            for (std::size_t k = 0; k < run; ++k)
                put_unit(input, static_cast<unsigned>(0x20 + k % 0x60));
            put_unit(input, stopper);
            put_unit(input, 0x41);
            const std::size_t units = input.size() / 2;
            for (std::size_t limit : {run, run + 1, units, run > 0 ? run - 1 : 0}) {
                Bytes out(units + icv_test::slack, icv_test::canary);
                const std::size_t done = GetParam().copy(input.data(), out.data(), limit);
                ASSERT_EQ(done, std::min(run, limit)) << "run " << run << ", limit " << limit
                                                      << ", stopper " << stopper;
                for (std::size_t k = 0; k < done; ++k)
                    ASSERT_EQ(out[k], input[2 * k + 1]);
                ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(done),
                                        out.end(), [](unsigned char b) { return b == icv_test::canary; }))
                    << "wrote past the run: run " << run << ", limit " << limit;
            }
        }
    }
}

const CopierCase copiers[] = {
    {"scalar", gbk_fast::copy_ascii_scalar},
#if defined(__SSE2__)
    {"sse2", gbk_fast::copy_ascii_sse2},
#endif
    {"built", gbk_fast::copy_ascii},
};

INSTANTIATE_TEST_SUITE_P(Copiers, AsciiRun, ::testing::ValuesIn(copiers),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
