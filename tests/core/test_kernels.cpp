// Every kernel the machine can run, and the AVX-512 kernels in emulation on
// any machine, in both of its input forms, against the
// unit-by-unit model built on the exported lookup and emission (for UCS-4
// above the BMP, on the four-byte numbering counted digit by digit): every
// result, errno, count and byte must agree, at every output size, and
// nothing may be written past what the call reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_harness.h"

namespace {

using namespace icv_test::core;

class Kernel : public PerKernel {};

TEST_P(Kernel, EveryBmpUnitAloneAtOutputSizesZeroToFive)
{
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        Bytes input;
        put(input, u);
        for (std::size_t space = 0; space <= 5; ++space)
            ASSERT_EQ(call(input, space), expected(input, space))
                << "U+" << std::hex << u << std::dec << ", output space " << space;
    }
}

// The vector kernels convert sixteen units a step: here every BMP unit is
// one of sixteen, in each of the sixteen places over the run, with every
// output size up to what the sixteen need.
TEST_P(Kernel, EveryBmpUnitInAFullStepAtEveryOutputSize)
{
    for (std::uint32_t first = 0; first <= 0xFFFF; first += 16) {
        Bytes input;
        for (std::uint32_t k = 0; k < 16; ++k)
            put(input, first + (k + first / 16) % 16);
        const std::size_t need = expected(input, input.size() * 2).written;
        for (std::size_t space = 0; space <= need + 1; ++space)
            ASSERT_EQ(call(input, space), expected(input, space))
                << "units from U+" << std::hex << first << std::dec << ", output space " << space;
    }
}

// A step of ASCII and two-byte units (some of them surrogates, which are
// replaced) in every pattern of the two: each half of eight lanes has a
// shuffle of its own, and the step's last 16 bytes join the halves. Every
// output size around the step's length, with a unit after it.
TEST_P(Kernel, EveryPatternOfAsciiAndTwoByteUnitsInAStep)
{
    for (std::uint32_t pattern = 0; pattern <= 0xFFFF; ++pattern) {
        Bytes input;
        for (std::uint32_t k = 0; k < 16; ++k) {
            if ((pattern >> k & 1) != 0)
                put(input, 0x20 + (pattern + k) % 0x5F);
            else
                put(input, (pattern + k) % 7 == 0 ? 0xD800 + k * 64 : 0x4E00 + (pattern * 3 + k) % 0x51A6);
        }
        const std::size_t step = expected(input, input.size() * 2).written;
        put(input, 0x4E2D);
        for (const std::size_t space : {step - 1, step, step + 1, step + 2, step + 16})
            ASSERT_EQ(call(input, space), expected(input, space))
                << "ASCII at 0x" << std::hex << pattern << std::dec << ", output space " << space;
    }
}

TEST_P(Kernel, WholeBmpInOneCall)
{
    Bytes input;
    for (std::uint32_t u = 0; u < 0xFFFE; ++u)
        put(input, u);
    const std::size_t need = expected(input, input.size() * 2).written;
    for (const std::size_t space : {need, need - 1, need + 1, input.size() * 2})
        ASSERT_EQ(call(input, space), expected(input, space)) << "output space " << space;
}

// UCS-4 reaches beyond the BMP: every plane's edges and a stride through
// all of it, alone and in steps.
TEST_P(Kernel, CodePointsBeyondTheBmp)
{
    if (!GetParam().ucs4)
        GTEST_SKIP() << "UCS-2 units stop at U+FFFF";
    std::vector<std::uint32_t> points = {0x10000, 0x10001, 0x1FFFE, 0x1FFFF, 0x20000,
                                         0x10FFFE, 0x10FFFF, 0x110000, 0x7FFFFFFF,
                                         0x80000000, 0xFFFFFFFF, 0xFFFFFFFE};
    for (std::uint32_t u = 0x10000; u <= 0x10FFFF; u += 997)
        points.push_back(u);
    for (const std::uint32_t u : points) {
        Bytes alone;
        put(alone, u);
        for (std::size_t space = 0; space <= 5; ++space)
            ASSERT_EQ(call(alone, space), expected(alone, space)) << std::hex << u;
        Bytes step;
        for (std::uint32_t k = 0; k < 16; ++k)
            put(step, k == u % 16 ? u : 0x4E00 + k);
        for (std::size_t space = 0; space <= 40; ++space)
            ASSERT_EQ(call(step, space), expected(step, space)) << std::hex << u;
    }
}

TEST_P(Kernel, RandomStreamsAtEveryOutputSize)
{
    std::mt19937 rng(20261220);
    for (int stream = 0; stream < 200; ++stream) {
        const Bytes input = random_stream(rng, GetParam().ucs4);
        const std::size_t need = expected(input, input.size() * 2).written;
        for (std::size_t space = 0; space <= need + 4; ++space)
            ASSERT_EQ(call(input, space), expected(input, space))
                << "stream " << stream << " (" << icv_test::hex(input) << "), output space "
                << space;
    }
}

// A host that converts a stream piece by piece: the input cut at every
// byte, then called after call with small output buffers from wherever the
// previous call stopped; every call must agree with the model.
TEST_P(Kernel, RandomStreamsAtEveryInputChunking)
{
    std::mt19937 rng(7);
    for (int stream = 0; stream < 100; ++stream) {
        const Bytes input = random_stream(rng, GetParam().ucs4);
        const std::span<const unsigned char> all(input);
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            const auto first = all.first(cut);
            const Outcome head = call(first, input.size() * 2);
            ASSERT_EQ(head, expected(first, input.size() * 2)) << "stream " << stream << ", cut " << cut;
            const auto rest = all.subspan(head.consumed);
            ASSERT_EQ(call(rest, input.size() * 2), expected(rest, input.size() * 2))
                << "stream " << stream << ", rest after cut " << cut;
        }
        for (const std::size_t space : {1U, 2U, 3U, 4U, 5U, 7U, 16U, 17U, 33U, 64U}) {
            std::size_t at = 0;
            while (at < input.size()) {
                const auto rest = all.subspan(at);
                const Outcome want = expected(rest, space);
                ASSERT_EQ(call(rest, space), want) << "stream " << stream << ", space " << space;
                std::size_t skip = want.consumed;
                if (want.error == EILSEQ)
                    skip += GetParam().unit_size();  // drop the refused unit, as iconv -c does
                else if (want.error != E2BIG || skip == 0)
                    break;  // done, or a code wider than the space: no progress
                at += skip;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Kernel, ::testing::ValuesIn(kernel_cases()), kernel_case_name);

// The choice of kernel: one that runs here, the most capable of them.
TEST(Dispatch, ChoosesTheLastKernelThatRuns)
{
    const icv::core::kernel *best = nullptr;
    for (const icv::core::kernel &k : icv::core::encode_kernels().entries())
        if (k.can_run())
            best = &k;
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(&icv::core::encode_kernels().chosen(), best);
    EXPECT_EQ(&icv::core::encode_kernels().chosen(), best) << "the choice must be kept";
    std::printf("dispatched kernel: %s\n", best->name);
}

// The emulated kernels are for the tests: none of them is in the table the
// choice is made from, nor is any row of the table one of them.
TEST(Dispatch, NeverChoosesAnEmulatedKernel)
{
    for (const icv::core::kernel &k : icv::core::encode_kernels().entries())
        EXPECT_NE(k.id, icv::core::kernel_id::emulated) << k.name;
    for (const icv::core::kernel &e : icv::core::emulated_kernels())
        for (const icv::core::kernel &k : icv::core::encode_kernels().entries())
            EXPECT_NE(e.functions.ucs2be, k.functions.ucs2be) << e.name << " is " << k.name;
    EXPECT_NE(icv::core::encode_kernels().chosen().id, icv::core::kernel_id::emulated);
}

}  // namespace
