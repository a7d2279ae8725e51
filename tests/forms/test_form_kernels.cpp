// Every kernel the machine can run, and the AVX-512 kernels in emulation
// (emulated_kernels.h) on any machine, for each 16-bit form it takes besides
// UCS-2BE (UCS-2LE, UTF-16BE, UTF-16LE), against the model of a call: every
// BMP unit alone at output sizes 0 to 5, every BMP unit in each place of a
// full vector step at every output size, and random runs with surrogate
// pairs across the step boundaries. Nothing may be written past what the
// kernel reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "emulated_kernels.h"
#include "forms_support.h"
#include "kernels.h"

namespace {

using namespace gbk_forms_test;

struct KernelForm {
    const gbk_core::kernel *kernel;
    Form form;

    gbk_core::kernel_fn fn() const
    {
        return form == Form::ucs2le ? kernel->ucs2le
               : form == Form::utf16be ? kernel->utf16be
                                       : kernel->utf16le;
    }
    std::string name() const
    {
        std::string n = std::string(kernel->name) + "_" + form_name(form);
        std::erase(n, '-');
        return n;
    }
};

void PrintTo(const KernelForm &k, std::ostream *os) { *os << k.name(); }

std::vector<KernelForm> kernel_forms()
{
    std::vector<KernelForm> out;
    for (const auto kernels : {gbk_core::kernels(), gbk_core::emulated_kernels()})
        for (const gbk_core::kernel &k : kernels)
            for (const Form f : {Form::ucs2le, Form::utf16be, Form::utf16le})
                out.push_back({&k, f});
    return out;
}

std::string show(const Call &c)
{
    return "result " + (c.result == failed ? std::string("-1") : std::to_string(c.result)) +
           " errno " + std::to_string(c.error) + " consumed " + std::to_string(c.consumed) +
           " output [" + to_hex(c.output) + "]" + (c.wrote_uncounted ? " (wrote past it)" : "");
}

class FormKernel : public ::testing::TestWithParam<KernelForm> {
protected:
    void SetUp() override
    {
        if (!gbk_core::can_run(GetParam().kernel->id))
            GTEST_SKIP() << "kernel " << GetParam().kernel->name << " cannot run on this CPU";
    }

    // The kernel completed as the module completes it: UCS-2 kernels take
    // whole units, and an incomplete character is E2BIG with the output full.
    Call call(const Bytes &input, std::size_t space) const
    {
        Bytes out(space + slack, canary);
        gbk_core::cursor c{input.data(), input.data() + input.size(), out.data(),
                           out.data() + space, 0};
        int error = 0;
        if (GetParam().form == Form::ucs2le) {
            c.in_end -= input.size() & 1;
            error = GetParam().fn()(c);
            if (error == 0 && c.in != input.data() + input.size())
                error = EINVAL;
        } else {
            error = GetParam().fn()(c);
        }
        if (error == EINVAL && c.out == out.data() + space)
            error = E2BIG;
        Call result;
        result.error = error;
        result.result = error != 0 ? failed : c.replaced;
        result.consumed = static_cast<std::size_t>(c.in - input.data());
        const auto written = static_cast<std::size_t>(c.out - out.data());
        result.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        for (std::size_t i = written; i < out.size(); ++i)
            result.wrote_uncounted |= out[i] != canary;
        result.last_errno = error == EILSEQ ? EILSEQ : 0;
        return result;
    }

    Call expected(const Bytes &input, std::size_t space) const
    {
        std::int16_t state = 0;
        return model_convert(GetParam().form, state, input, space);
    }

    void put(Bytes &bytes, std::uint32_t u) const
    {
        const auto high = static_cast<std::uint8_t>(u >> 8), low = static_cast<std::uint8_t>(u);
        if (GetParam().form == Form::utf16be) {
            bytes.push_back(high);
            bytes.push_back(low);
        } else {
            bytes.push_back(low);
            bytes.push_back(high);
        }
    }
};

TEST_P(FormKernel, EveryBmpUnitAloneAtOutputSizesZeroToFive)
{
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        Bytes input;
        put(input, u);
        for (std::size_t space = 0; space <= 5; ++space)
            ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
                << "U+" << std::hex << u << std::dec << ", output space " << space;
    }
}

TEST_P(FormKernel, EveryBmpUnitInAFullStepAtEveryOutputSize)
{
    for (std::uint32_t first = 0; first <= 0xFFFF; first += 16) {
        Bytes input;
        for (std::uint32_t k = 0; k < 16; ++k)
            put(input, first + (k + first / 16) % 16);
        const std::size_t need = expected(input, input.size() * 2).output.size();
        for (std::size_t space = 0; space <= need + 1; ++space)
            ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
                << "units from U+" << std::hex << first << std::dec << ", output space " << space;
    }
}

TEST_P(FormKernel, RandomRunsWithPairsAcrossSteps)
{
    std::mt19937 random(42);
    const std::uint32_t pool[] = {0x0041, 0x000A, 0x4E00, 0x9FA5, 0x0080, 0x20AC, 0xFEFF, 0xFFFD,
                                  0xD83D, 0xDE00, 0xDBFF, 0xDFFF, 0xFFFE, 0xE000, 0x00C0};
    for (int round = 0; round < 3000; ++round) {
        Bytes input;
        const std::size_t n = random() % 70;
        for (std::size_t i = 0; i < n; ++i) {
            // Mostly well-formed pairs and plain units, so that runs of
            // sixteen form; now and then a lone surrogate or U+FFFE.
            const std::uint32_t u = pool[random() % std::size(pool)];
            if (u == 0xD83D && random() % 4 != 0) {
                put(input, 0xD83D);
                put(input, 0xDE00);
            } else if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE) {
                if (random() % 8 == 0)
                    put(input, u);
            } else {
                put(input, u);
            }
        }
        if (random() % 4 == 0)
            input.push_back(0xD8);  // half a unit at the end
        const std::size_t space = random() % 2 == 0 ? input.size() * 2 : random() % 90;
        ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
            << "round " << round << " input [" << to_hex(input) << "] space " << space;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FormKernel, ::testing::ValuesIn(kernel_forms()),
                         [](const auto &param_info) { return param_info.param.name(); });

}  // namespace
