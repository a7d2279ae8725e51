// Every kernel with its input and output against inaccessible pages, on
// either side: a load past the last input unit or before the first, or a
// store past the output space or before it, faults at once. The input is
// read-only while converted. Lengths straddle the widths at which the
// kernels change gear (8, 16 and 32 units), every output size is tried,
// and every call must agree with the unit-by-unit model.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "guarded_region.h"
#include "kernel_harness.h"

namespace {

using namespace icv_test::core;
using icv_test::GuardedRegion;

// Mixed text: ASCII runs, two-byte and four-byte codes, surrogates, and
// (at `illegal_at`, when given) a refused unit.
std::uint32_t mixed(std::size_t i)
{
    static constexpr std::uint32_t kinds[] = {0x41, 0x4E00, 0x00E2, 0xD800, 0x20, 0x9FA5, 0xFFFD};
    const auto n = static_cast<std::uint32_t>(i);
    if ((n / 5) % 3 == 0)
        return 0x20 + n % 0x5F;  // runs of ASCII
    const std::uint32_t kind = kinds[n % 7];
    return kind > 0x7F && kind < 0xFFFD ? kind + n % 3 : kind;
}

class GuardPages : public PerKernel {
protected:
    Bytes text(std::size_t units, std::size_t illegal_at, bool incomplete) const
    {
        Bytes bytes;
        for (std::size_t i = 0; i < units; ++i)
            put(bytes, i == illegal_at ? 0xFFFF : mixed(i));
        if (incomplete)
            bytes.push_back(0x4E);
        return bytes;
    }

    // Every output size, with both buffers against the trailing guard page
    // (`tail`) or the leading one.
    void every_size(const Bytes &input, bool tail)
    {
        const std::span<unsigned char> in = tail ? input_.tail(input.size()) : input_.head(input.size());
        std::copy(input.begin(), input.end(), in.begin());
        input_.protect(PROT_READ);
        const std::size_t need = expected(input, input.size() * 2).written;
        for (std::size_t space = 0; space <= need + 4; ++space) {
            const std::span<unsigned char> out = tail ? output_.tail(space) : output_.head(space);
            std::fill(out.begin(), out.end(), canary);
            const Outcome got = run(GetParam().fn(), GetParam().unit_size(), in, out);
            const Outcome want = model(GetParam().unit_model(), GetParam().unit_size(), input, space, 0);
            ASSERT_EQ(got, want) << input.size() << " input bytes, output space " << space
                                 << (tail ? ", trailing page" : ", leading page");
        }
        input_.protect(PROT_READ | PROT_WRITE);
    }

    GuardedRegion input_{4 * 1024};
    GuardedRegion output_{4 * 1024};
};

TEST_P(GuardPages, EveryLengthAndOutputSizeAgainstBothPages)
{
    for (std::size_t units = 0; units <= 70; ++units)
        for (const bool incomplete : {false, true})
            for (const bool tail : {true, false}) {
                every_size(text(units, SIZE_MAX, incomplete), tail);
                if (HasFatalFailure())
                    return;
            }
}

TEST_P(GuardPages, RefusedUnitAnywhereInTheLastSteps)
{
    for (const std::size_t units : {16U, 17U, 31U, 32U, 33U, 48U})
        for (std::size_t illegal_at = 0; illegal_at < units; ++illegal_at)
            for (const bool tail : {true, false}) {
                every_size(text(units, illegal_at, false), tail);
                if (HasFatalFailure())
                    return;
            }
}

TEST_P(GuardPages, RandomStreamsAgainstBothPages)
{
    std::mt19937 rng(99);
    for (int stream = 0; stream < 150; ++stream) {
        const Bytes input = random_stream(rng, GetParam().ucs4);
        for (const bool tail : {true, false}) {
            every_size(input, tail);
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, GuardPages, ::testing::ValuesIn(kernel_cases()), kernel_case_name);

}  // namespace
