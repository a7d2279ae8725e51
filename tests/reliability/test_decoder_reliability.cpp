// The decoder modules under the encoders' reliability tests: input and
// output against inaccessible pages at every output size, and many threads
// converting at once, each call against the one-sequence model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder_model.h"
#include "guarded_region.h"

namespace {

using namespace icv_test::decoder_model;
using icv_test::GuardedRegion;

const Module &module(form f)
{
    static std::unique_ptr<Module> modules[std::size(all_forms)];
    auto &m = modules[static_cast<std::size_t>(f)];
    if (!m)
        m = std::make_unique<Module>(ICV_DECODER_DIR, f);
    return *m;
}

// Texts whose lengths straddle the sixteen-byte windows and runs of the
// loop, and each way a call can end.
std::vector<Bytes> texts()
{
    std::vector<Bytes> all;
    for (std::size_t n : {1U, 15U, 16U, 17U, 31U, 32U, 33U, 47U}) {
        all.push_back(Bytes(n, 'a'));
        Bytes hanzi;
        for (std::size_t i = 0; i < n; ++i)
            hanzi.insert(hanzi.end(), {static_cast<std::uint8_t>(0xB0 + i % 0x40), 0xA1});
        all.push_back(hanzi);
        all.push_back(mixed_text(static_cast<std::uint32_t>(n), n));
    }
    for (const Bytes &tail : {Bytes{0x81}, Bytes{0x81, 0x30, 0x81}, Bytes{0x80}, Bytes{0x81, 0x7F}}) {
        Bytes t = mixed_text(99, 20);
        t.insert(t.end(), tail.begin(), tail.end());
        all.push_back(t);
    }
    return all;
}

class DecoderGuardPages : public ::testing::TestWithParam<form> {};

// The input ends against the guard page (read-only while converted) and
// the output space ends against another, at every size from 0 to past the
// need; then both start right after a leading guard page.
TEST_P(DecoderGuardPages, EveryOutputSizeAgainstTheGuards)
{
    const Module &m = module(GetParam());
    GuardedRegion in_region(1 << 12), out_region(1 << 14);
    for (const Bytes &text : texts()) {
        const std::size_t need = model_call(GetParam(), text, 1 << 14).written;
        for (int at_head = 0; at_head < 2; ++at_head) {
            for (std::size_t space = 0; space <= need + 4; ++space) {
                in_region.protect(PROT_READ | PROT_WRITE);
                auto in = at_head != 0 ? in_region.head(text.size()) : in_region.tail(text.size());
                std::memcpy(in.data(), text.data(), text.size());
                in_region.protect(PROT_READ);
                auto out = at_head != 0 ? out_region.head(space) : out_region.tail(space);
                Descriptor cd(m);
                char *ip = reinterpret_cast<char *>(in.data());
                char *op = reinterpret_cast<char *>(out.data());
                std::size_t il = in.size(), ol = out.size();
                const std::size_t result = m.iconv(cd.get(), &ip, &il, &op, &ol);
                const int error = errno;
                const Call want = model_call(GetParam(), text, space);
                ASSERT_EQ(result, want.result) << space;
                ASSERT_EQ(result == failed ? error : 0, want.error) << space;
                ASSERT_EQ(text.size() - il, want.consumed) << space;
                ASSERT_EQ(space - ol, want.written) << space;
                ASSERT_TRUE(std::equal(want.output.begin(), want.output.end(), out.begin())) << space;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, DecoderGuardPages, ::testing::ValuesIn(all_forms),
                         [](const auto &param_info) {
                             std::string name = form_name(param_info.param);
                             std::erase(name, '-');
                             return name;
                         });

// Every module from many threads at once, each thread with descriptors of
// its own, on text of its own.
TEST(DecoderThreads, ManyThreadsAgreeWithTheModel)
{
    for (form f : all_forms)
        module(f);  // loaded before the threads start
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 16; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (unsigned round = 0; round < 40; ++round) {
                const form f = all_forms[(t + round) % std::size(all_forms)];
                const Module &m = module(f);
                const Bytes text = mixed_text(t * 1000 + round, 200);
                const std::size_t space = (t * 131 + round * 17) % 2000 + 1;
                Descriptor cd(m);
                const Call got = module_call(m, cd.get(), text, space);
                if (!(got == model_call(f, text, space)))
                    ++mismatches;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
