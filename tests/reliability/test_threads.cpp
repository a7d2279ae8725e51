// Sixteen threads convert at once, each on its own descriptor and its own
// text, in pieces of varying input and output size.  Every call is checked
// against the model, so errno or last_errno leaking between threads, or any
// state shared behind the descriptors, shows as a wrong result; under
// ThreadSanitizer a data race fails the run by itself.
#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "call.h"

namespace {

using icv_test::Bytes;

constexpr std::size_t thread_count = 16;
constexpr std::size_t units_per_thread = 50000;

// A text of every kind of unit, different for every seed, illegal units
// included; its length is even so that it ends on a unit.
Bytes text_for(std::uint32_t seed)
{
    Bytes text;
    std::uint32_t state = seed * 2654435761U + 1;
    for (std::size_t i = 0; i < units_per_thread; ++i) {
        state = state * 1103515245U + 12345U;
        const std::uint32_t r = state >> 8;
        std::uint32_t u = 0;
        switch (r % 8) {
        case 0: case 1: case 2: u = r % 0x80; break;           // ASCII runs are the common case
        case 3: u = 0x4E00 + (r >> 4) % 0x51A6; break;          // CJK, mostly two-byte codes
        case 4: u = 0x80 + (r >> 4) % 0xD780; break;            // anything below the surrogates
        case 5: u = 0xD800 + (r >> 4) % 0x800; break;           // replacement
        case 6: u = 0xE000 + (r >> 4) % 0x2000; break;          // private use, up to U+FFFF
        default: u = (r >> 4) % 64 == 0 ? 0xFFFE + (r >> 12) % 2 : 0x41 + r % 26; break;
        }
        icv_test::append_ucs2be(text, u);
    }
    return text;
}

struct ThreadRun {
    Bytes output;
    std::size_t skipped = 0;
    std::string failure;  // the first call that differed from the model
};

// Feeds the text through one descriptor as a streaming caller does: pieces
// of input that may end inside a unit, a fresh output block for every call,
// illegal units dropped.
ThreadRun convert_in_pieces(const Bytes &text, std::size_t seed)
{
    static constexpr std::array<std::size_t, 9> splits{1, 2, 3, 7, 16, 33, 64, 255, 1024};
    static constexpr std::array<std::size_t, 8> spaces{0, 1, 3, 4, 9, 32, 100, 4096};
    ThreadRun run;
    conv_desc *cd = _icv_open();
    std::size_t pos = 0;
    for (std::size_t call = seed; pos < text.size() && run.failure.empty(); ++call) {
        const std::size_t end = std::min(text.size(), pos + splits[call % splits.size()]);
        const std::span<const unsigned char> in(text.data() + pos, end - pos);
        Bytes out(spaces[(call / 3) % spaces.size()], 0xA5);
        const icv_test::CallEffects expected = icv_test::expected_call(in, out.size());
        run.failure = icv_test::check_call(cd, in, out, expected);
        run.output.insert(run.output.end(), out.begin(),
                              out.begin() + static_cast<std::ptrdiff_t>(expected.output.size()));
        pos += expected.consumed;
        if (expected.error == EILSEQ) {
            pos += 2;
            ++run.skipped;
        }
    }
    _icv_close(cd);
    return run;
}

TEST(Threads, SixteenDescriptorsConvertAtOnceAndAgreeWithTheModel)
{
    std::vector<Bytes> texts;
    std::vector<icv_test::Whole> expected;
    for (std::uint32_t t = 0; t < thread_count; ++t) {
        texts.push_back(text_for(t));
        expected.push_back(icv_test::expected_whole(texts.back()));
    }

    std::vector<ThreadRun> runs(thread_count);
    std::latch start(thread_count);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < thread_count; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                runs[t] = convert_in_pieces(texts[t], t);
            });
    }

    for (std::size_t t = 0; t < thread_count; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(runs[t].failure, "");
        EXPECT_EQ(runs[t].output, expected[t].output);
        EXPECT_EQ(runs[t].skipped, expected[t].skipped);
    }
}

// One descriptor per thread is the rule; the lookup functions and the table
// may be used by any number of threads at once.
TEST(Threads, LookupFromSixteenThreadsAtOnce)
{
    std::array<std::size_t, thread_count> mismatches{};
    std::latch start(thread_count);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < thread_count; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (unsigned long u = t; u <= 0xFFFF; u += 3) {
                    const icv_test::Unit got = icv_test::unit_from_lookup(static_cast<std::uint16_t>(u));
                    const icv_test::Unit want = icv_test::unit_from_table(static_cast<std::uint16_t>(u));
                    mismatches[t] += got.length != want.length || got.bytes != want.bytes ? 1 : 0;
                }
            });
    }
    for (std::size_t t = 0; t < thread_count; ++t)
        EXPECT_EQ(mismatches[t], 0U) << "thread " << t;
}

}  // namespace
