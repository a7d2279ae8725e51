// A short input of every class of unit, converted with every output size and
// every split of the input: each must give the one-shot result, with exact
// counts and nothing written past what is reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "call.h"

namespace {

using namespace icv_test;

// ASCII, two-byte, four-byte, replacement, U+FEFF, NUL, an addition, the
// last convertible code point.
const char16_t units[] = {0x0041, 0x4E00, 0x0080, 0xD800, 0x00C0, 0xFEFF, 0x0000, 0x20AC, 0xFFFD};
const Bytes expected_output =
    from_hex("41 D2BB 81308130 3F3F 81308638 84319533 00 A2E3 8431A437");

// Output bytes of each unit, for the prefix that fits a given space.
const std::size_t unit_lengths[] = {1, 2, 4, 2, 4, 4, 1, 2, 4};

TEST(Chunking, OneShot)
{
    Descriptor cd;
    const ObservedCall call = observe_call(cd, ucs2be(units), expected_output.size());
    EXPECT_EQ(call.result, 1U);
    EXPECT_EQ(hex(call.output), hex(expected_output));
}

TEST(Chunking, EveryOutputSizeStopsAtAUnitBoundary)
{
    const Bytes input = ucs2be(units);
    for (std::size_t space = 0; space <= expected_output.size() + 2; ++space) {
        SCOPED_TRACE(space);
        std::size_t fit_units = 0, fit_bytes = 0;
        while (fit_units < std::size(units) && fit_bytes + unit_lengths[fit_units] <= space)
            fit_bytes += unit_lengths[fit_units++];
        Descriptor cd;
        const ObservedCall call = observe_call(cd, input, space);
        EXPECT_FALSE(call.wrote_uncounted);
        EXPECT_TRUE(call.counts_in_step);
        EXPECT_EQ(call.consumed, fit_units * 2);
        EXPECT_EQ(call.output.size(), fit_bytes);
        EXPECT_TRUE(std::equal(call.output.begin(), call.output.end(), expected_output.begin()));
        if (fit_units == std::size(units)) {
            EXPECT_EQ(call.result, 1U);
        } else {
            EXPECT_EQ(call.result, failed);
            EXPECT_EQ(call.error, E2BIG);
        }
    }
}

// Drives the module as a streaming host does: input arrives in the given
// pieces, an odd byte left by EINVAL is carried into the next piece, and each
// call gets `space` bytes of output.
Bytes stream(const Bytes &input, const std::vector<std::size_t> &cuts, std::size_t space)
{
    Descriptor cd;
    Bytes pending, output;
    std::size_t start = 0;
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const std::size_t end = piece < cuts.size() ? cuts[piece] : input.size();
        pending.insert(pending.end(), input.begin() + static_cast<std::ptrdiff_t>(start),
                       input.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
        for (;;) {
            const ObservedCall call = observe_call(cd, pending, space);
            EXPECT_FALSE(call.wrote_uncounted);
            output.insert(output.end(), call.output.begin(), call.output.end());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(call.consumed));
            if (call.result != failed) break;
            if (call.error == EINVAL) {
                EXPECT_EQ(pending.size(), 1U);
                break;
            }
            EXPECT_EQ(call.error, E2BIG);
            if (call.consumed == 0 && call.output.size() == 0 && pending.size() >= 2) {
                ADD_FAILURE() << "no progress with " << space << " bytes of space";
                return output;
            }
        }
    }
    EXPECT_TRUE(pending.empty());
    return output;
}

// Up to three cuts: every unit cut inside, at either edge and whole in a
// piece of its own, next to every other kind.
TEST(Chunking, EverySplitWithUpToThreeCutsGivesTheOneShotOutput)
{
    const Bytes input = ucs2be(units);
    const std::size_t n = input.size();
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a; b < n; ++b) {
            for (std::size_t c = b; c < n; ++c) {
                std::vector<std::size_t> cuts;
                for (const std::size_t cut : {a, b, c})
                    if (cut != 0 && (cuts.empty() || cuts.back() != cut))
                        cuts.push_back(cut);
                const Bytes out = stream(input, cuts, 64);
                ASSERT_EQ(hex(out), hex(expected_output)) << "cuts at " << a << ' ' << b << ' ' << c;
            }
        }
    }
}

TEST(Chunking, EveryStreamingOutputSizeGivesTheOneShotOutput)
{
    const Bytes input = ucs2be(units);
    // Four bytes is the smallest space in which every unit can make progress.
    for (std::size_t space = 4; space <= expected_output.size(); ++space) {
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            const Bytes out = stream(input, {cut}, space);
            ASSERT_EQ(hex(out), hex(expected_output)) << "space " << space << " cut " << cut;
        }
    }
}

}  // namespace
