// Every kernel the machine can run, and the AVX-512 kernels in emulation
// (emulated_kernels.h) on any machine, for each 16-bit form it takes besides
// UCS-2BE (UCS-2LE, UTF-16BE, UTF-16LE), against the model of a call: every
// BMP unit alone at output sizes 0 to 5, every BMP unit in each place of a
// full vector step at every output size, and random runs with surrogate
// pairs across the step boundaries; and for UTF-8, every BMP code point
// alone, those above it, and random text, in every kernel's function for
// it, and those functions against the character loop (below). Nothing may
// be written past what the kernel reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "emulated_kernels.h"
#include "form_loop.h"
#include "forms_support.h"
#include "guarded_region.h"
#include "kernels.h"

namespace {

using namespace icv_test::forms;

struct KernelForm {
    const icv::core::kernel *kernel;
    Form form;

    icv::core::kernel_fn fn() const
    {
        const icv::core::encode_functions &f = kernel->functions;
        return form == Form::ucs2le    ? f.ucs2le
               : form == Form::utf16be ? f.utf16be
               : form == Form::utf16le ? f.utf16le
                                       : f.utf8;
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
    for (const auto kernels : {icv::core::encode_kernels().entries(), icv::core::emulated_kernels()})
        for (const icv::core::kernel &k : kernels)
            for (const Form f : {Form::ucs2le, Form::utf16be, Form::utf16le})
                out.push_back({&k, f});
    return out;
}

std::vector<KernelForm> utf8_kernels()
{
    std::vector<KernelForm> out;
    for (const icv::core::kernel &k : icv::core::encode_kernels().entries())
        out.push_back({&k, Form::utf8});
    return out;
}

std::string show(const Call &c)
{
    return "result " + (c.result == failed ? std::string("-1") : std::to_string(c.result)) +
           " errno " + std::to_string(c.error) + " consumed " + std::to_string(c.consumed) +
           " output [" + to_hex(c.output) + "]" + (c.wrote_uncounted ? " (wrote past it)" : "");
}

// A kernel's run on `input` into `out`, of which `space` bytes were its
// room, as the module reports it: an incomplete character with the output
// full is E2BIG, and a byte changed behind what it says it wrote is noted.
Call as_call(const icv::core::cursor &c, int error, const Bytes &input, const Bytes &out, std::size_t space)
{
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

class FormKernel : public ::testing::TestWithParam<KernelForm> {
protected:
    void SetUp() override
    {
        if (!GetParam().kernel->can_run())
            GTEST_SKIP() << "kernel " << GetParam().kernel->name << " cannot run on this CPU";
    }

    // The kernel completed as the module completes it: UCS-2 kernels take
    // whole units, and an incomplete character is E2BIG with the output full.
    Call call(const Bytes &input, std::size_t space) const
    {
        Bytes out(space + slack, canary);
        icv::core::cursor c{input.data(), input.data() + input.size(), out.data(),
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
        return as_call(c, error, input, out, space);
    }

    Call expected(const Bytes &input, std::size_t space) const
    {
        std::int16_t state = 0;
        return model_convert(GetParam().form, state, input, space);
    }

    // Each code point from `first` to `last`, `step` apart, written by
    // encode(bytes, u) alone into the input: the kernel as the model at
    // every output size from zero to five.
    template <class Encode>
    void expect_each_alone_at_sizes_zero_to_five(std::uint32_t first, std::uint32_t last, std::uint32_t step,
                                                 Encode encode) const
    {
        for (std::uint32_t u = first; u <= last; u += step) {
            Bytes input;
            encode(input, u);
            for (std::size_t space = 0; space <= 5; ++space)
                ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
                    << "U+" << std::hex << u << std::dec << ", output space " << space;
        }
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
    expect_each_alone_at_sizes_zero_to_five(0, 0xFFFF, 1, [this](Bytes &bytes, std::uint32_t u) { put(bytes, u); });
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

// UTF-8, in every kernel's function for it: the same model, on sequences of
// every length, ill-formed ones among them, and ASCII runs long enough for
// every run copier's widest step.
class Utf8Kernel : public FormKernel {
protected:
    static void put_utf8(Bytes &bytes, std::uint32_t u)
    {
        if (u < 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(u));
        } else if (u < 0x800) {
            bytes.push_back(static_cast<std::uint8_t>(0xC0 | u >> 6));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            // Surrogates too: ED A0 80 and the like are ill-formed.
            bytes.push_back(static_cast<std::uint8_t>(0xE0 | u >> 12));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(0xF0 | u >> 18));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (u >> 12 & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
        }
    }
};

TEST_P(Utf8Kernel, EveryBmpCodePointAloneAtOutputSizesZeroToFive)
{
    expect_each_alone_at_sizes_zero_to_five(0, 0xFFFF, 1, put_utf8);
}

TEST_P(Utf8Kernel, CodePointsAboveTheBmpAndBeyondTheLast)
{
    expect_each_alone_at_sizes_zero_to_five(0x10000, 0x13FFFF, 0x101, put_utf8);
}

TEST_P(Utf8Kernel, RandomTextWithLongAsciiRunsAndIllFormedBytes)
{
    std::mt19937 random(7);
    const std::uint32_t pool[] = {0x0041, 0x000A, 0x00E9, 0x4E00, 0x9FA5, 0x3000, 0x20AC, 0xFFFD,
                                  0xFEFF, 0x1F600, 0x10FFFF, 0xD800, 0xFFFE, 0x0080, 0x07FF};
    const std::uint8_t stray[] = {0x80, 0xBF, 0xC0, 0xC1, 0xE4, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        Bytes input;
        const std::size_t n = random() % 24;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned pick = random() % 16;
            if (pick < 3) {
                // An ASCII run of up to 80, across a 16- and a 32-byte step.
                for (std::size_t k = random() % 81; k != 0; --k)
                    input.push_back(static_cast<std::uint8_t>(0x20 + random() % 0x5F));
            } else if (pick == 3) {
                if (random() % 6 == 0)
                    input.push_back(stray[random() % std::size(stray)]);
            } else {
                put_utf8(input, pool[random() % std::size(pool)]);
            }
        }
        if (random() % 4 == 0 && !input.empty())
            input.pop_back();  // perhaps a character cut by the end
        const std::size_t space = random() % 2 == 0 ? input.size() * 2 : random() % 90;
        ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
            << "round " << round << " input [" << to_hex(input) << "] space " << space;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf8Kernel, ::testing::ValuesIn(utf8_kernels()),
                         [](const auto &param_info) { return param_info.param.name(); });

// The UTF-8 functions of the encoders' table: the character loop itself
// (portable, and with the SSE2 run copier) and each vector kernel, and the
// dispatched call, against the model of a call and against the character
// loop.
namespace utf8_steps {

struct Utf8Kernel {
    std::string name;
    bool (*can_run)();
    icv::core::kernel_fn fn;
    bool vector;  // not the character loop itself
};

void PrintTo(const Utf8Kernel &k, std::ostream *os) { *os << k.name; }

int character_loop(icv::core::cursor &c) { return icv::core::forms::convert_form<icv::core::forms::utf8_form<>>(c); }

bool is_character_loop(icv::core::kernel_fn fn)
{
#if defined(__x86_64__)
    if (fn == icv::core::sse2_utf8)
        return true;
#endif
    return fn == icv::core::scalar_utf8;
}

// Each row's UTF-8 function, once: rows that share one (a row whose CPU
// runs no wider UTF-8 kernel) are named by the first of them.
std::vector<Utf8Kernel> utf8_functions()
{
    std::vector<Utf8Kernel> out;
    for (const icv::core::kernel &k : icv::core::encode_kernels().entries()) {
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const Utf8Kernel &u) { return u.fn == k.functions.utf8; });
        if (!seen)
            out.push_back({k.name, k.can_run, k.functions.utf8, !is_character_loop(k.functions.utf8)});
    }
    out.push_back({"dispatched", icv::core::always_runs, icv::core::convert_utf8, false});
    return out;
}

Bytes utf8(char32_t u)
{
    if (u < 0x80)
        return {static_cast<std::uint8_t>(u)};
    if (u < 0x800)
        return {static_cast<std::uint8_t>(0xC0 | u >> 6), static_cast<std::uint8_t>(0x80 | (u & 0x3F))};
    if (u < 0x10000)
        return {static_cast<std::uint8_t>(0xE0 | u >> 12), static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F)),
                static_cast<std::uint8_t>(0x80 | (u & 0x3F))};
    return {static_cast<std::uint8_t>(0xF0 | u >> 18), static_cast<std::uint8_t>(0x80 | (u >> 12 & 0x3F)),
            static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F)), static_cast<std::uint8_t>(0x80 | (u & 0x3F))};
}

void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// `length` bytes (not 1) of characters other than ASCII, so that the run
// copier does not take them and the next character comes `length` bytes
// on: two-, three- and four-byte characters of every output width.
Bytes lead_in(std::size_t length)
{
    static const char32_t twos[] = {0xB7, 0x3A9, 0x451, 0xE9};
    Bytes out;
    std::size_t k = 0;
    while (length - out.size() >= 5 || length - out.size() == 3 || length - out.size() == 2) {
        const std::size_t left = length - out.size();
        if (left == 3 || (left >= 5 && k % 3 == 1))
            append(out, utf8(k % 2 == 0 ? 0x4E2D : 0x20AC));
        else if (left >= 6 && k % 5 == 4)
            append(out, utf8(0x1F600));
        else
            append(out, utf8(twos[k % 4]));
        ++k;
    }
    if (length - out.size() == 4)
        append(out, utf8(0x2F800));
    return out;
}

// Forty-eight bytes of hanzi and punctuation after the bytes under test,
// then hanzi between ASCII words and a Latin letter, 115 bytes in all: long
// enough for every vector step (the 64-byte windows of mixed text read 96
// bytes) to be read across the bytes under test.
Bytes tail()
{
    Bytes out;
    for (const char32_t u : {0x6587U, 0x5B57U, 0x3002U, 0x4E00U, 0x9FA5U, 0xFF0CU, 0x7684U, 0x662FU,
                             0x4E86U, 0x5728U, 0x6709U, 0x548CU, 0x4EBAU, 0x8FD9U, 0x4E2DU, 0x5927U})
        append(out, utf8(u));
    for (const char c : std::string(" GB 18030 "))
        out.push_back(static_cast<std::uint8_t>(c));
    for (const char32_t u : {0x7F16U, 0x7801U, 0xFF1AU, 0xE9U, 0x4E2DU})
        append(out, utf8(u));
    for (const char c : std::string(" text, man(1) "))
        out.push_back(static_cast<std::uint8_t>(c));
    for (const char32_t u : {0x6587U, 0x4EF6U, 0x3001U, 0x9875U, 0x9762U})
        append(out, utf8(u));
    for (const char c : std::string("\n.TH\n"))
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

class Utf8KernelTest : public ::testing::TestWithParam<Utf8Kernel> {
protected:
    void SetUp() override
    {
        if (!GetParam().can_run())
            GTEST_SKIP() << "kernel " << GetParam().name << " cannot run on this CPU";
    }

    // The kernel completed as the module completes it.
    static Call call_with(icv::core::kernel_fn fn, const Bytes &input, std::size_t space)
    {
        Bytes out(space + slack, canary);
        icv::core::cursor c{input.data(), input.data() + input.size(), out.data(), out.data() + space, 0};
        int error = fn(c);
        return as_call(c, error, input, out, space);
    }
    Call call(const Bytes &input, std::size_t space) const { return call_with(GetParam().fn, input, space); }
    static Call loop(const Bytes &input, std::size_t space) { return call_with(character_loop, input, space); }
    static Call expected(const Bytes &input, std::size_t space)
    {
        std::int16_t state = 0;
        return model_convert(Form::utf8, state, input, space);
    }
};

// The lead-ins the tests put in front of a character: k hanzi, for each
// place k of the sixteen-place step of three-byte characters, and short
// mixes of two-, three- and four-byte characters (no ASCII, which the run
// copier would take first), so that a vector step starts in front of
// them and the character falls at each place of it.
std::vector<Bytes> lead_ins()
{
    std::vector<Bytes> out;
    for (std::size_t k = 0; k <= 16; ++k) {
        Bytes b;
        for (std::size_t i = 0; i < k; ++i)
            append(b, utf8(static_cast<char32_t>(0x4E00 + 0x111 * i)));
        out.push_back(b);
    }
    for (std::size_t length = 2; length < 32; length += length < 8 ? 1 : 7)
        out.push_back(lead_in(length));
    return out;
}

// Every scalar value (and U+FFFE, U+FFFF, which are refused) after each
// lead-in, with room for all of the output, against the character loop:
// the BMP after every lead-in, the planes above it after every lead-in for
// the first and last values of each plane and after one in turn for the
// others.
TEST_P(Utf8KernelTest, EveryCodePointAtEveryPlace)
{
    if (!GetParam().vector)
        GTEST_SKIP() << "the character loop itself";
    const Bytes after = tail();
    const std::vector<Bytes> before = lead_ins();
    Bytes input;
    const auto check = [&](char32_t u, std::size_t place) {
        input = before[place];
        append(input, utf8(u));
        append(input, after);
        const std::size_t space = input.size() * 2;
        const Call got = call(input, space), want = loop(input, space);
        if (got != want)
            FAIL() << show(got) << "\n    expected " << show(want) << "\n    U+" << std::hex
                   << static_cast<std::uint32_t>(u) << std::dec << " after lead-in " << place;
    };
    for (char32_t u = 0; u <= 0x10FFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        if (u <= 0xFFFF || (u & 0xFFFF) == 0 || (u & 0xFFFF) == 0xFFFF) {
            for (std::size_t place = 0; place < before.size(); ++place)
                check(u, place);
        } else {
            check(u, u % before.size());
        }
        if (HasFatalFailure())
            return;
    }
}

// The ill-formed and refused sequences of each kind, and every well-formed
// beginning cut short (by the end of the input, and by another character),
// after each lead-in, against the model, with room for everything and with
// the room ending around the bad bytes.
TEST_P(Utf8KernelTest, IllFormedAndIncompleteAtEveryPlace)
{
    const char *const bad[] = {
        "80", "BF", "C0 80", "C1 BF", "C0", "C1", "E0 80 80", "E0 9F BF", "ED A0 80", "ED BF BF",
        "F0 80 80 80", "F0 8F BF BF", "F4 90 80 80", "F4 BF BF BF", "F5 80 80 80", "F7 BF BF BF",
        "F8 88 80 80 80", "FC 84 80 80 80 80", "FE", "FF", "EF BF BE", "EF BF BF",
        "C3 41", "E4 41", "E4 B8 41", "F0 41", "F0 90 41", "F0 90 80 41", "E4 E4 B8 80",
        "E4 B8 E4 B8 80", "F0 90 80 C3 A9", "C3 C3 A9", "E4 80", "C3 80 80", "E4 B8 80 80"};
    const char *const cut[] = {"C3", "E4", "E4 B8", "F0", "F0 90", "F0 90 80", "F4 8F BF", "EF BF", "ED 9F"};
    const Bytes after = tail();
    const std::vector<Bytes> lead = lead_ins();
    for (std::size_t place = 0; place < lead.size(); ++place) {
        const Bytes &before = lead[place];
        const auto check = [&](const Bytes &input, const std::string &what) {
            // The room of the lead-in's output: the bad bytes' place in it.
            const std::size_t at = expected(before, before.size() * 2).output.size();
            for (const std::size_t space : {input.size() * 2, at, at + 1, at + 2, at + 3, at + 4}) {
                const Call got = call(input, space), want = expected(input, space);
                if (got != want)
                    FAIL() << show(got) << "\n    expected " << show(want) << "\n    " << what
                           << " after lead-in " << place << ", output space " << space;
            }
        };
        for (const char *b : bad) {
            Bytes input = before;
            append(input, hex(b));
            append(input, after);
            check(input, b);
        }
        for (const char *b : cut) {
            Bytes input = before;
            append(input, hex(b));
            check(input, std::string(b) + " at the end");
            // With a long input before it, so that vector steps are read up
            // to the cut character.
            Bytes long_input = before;
            append(long_input, after);
            append(long_input, hex(b));
            check(long_input, std::string(b) + " at the end after vector steps");
        }
        if (HasFatalFailure())
            return;
    }
}

// The 64-byte windows of mixed text: each sequence of the lists above (and
// characters of every length and output width) at every place of a window
// and a little into the next, so that a character is cut at each 32-byte
// edge and every lane meets every bad byte. The window is entered with
// ASCII, with a two-byte character and with a mix in front, and a long
// mixed tail after it; every output size around the sequence's place, and
// room for all, against the model.
TEST_P(Utf8KernelTest, EverySequenceAtEveryPlaceOfAWindow)
{
    std::vector<Bytes> sequences;
    for (const char *b : {"80", "BF", "C0 80", "C1 BF", "C2", "E0 80 80", "E0 9F BF", "ED A0 80", "ED BF BF",
                          "F0 80 80 80", "F0 8F BF BF", "F4 90 80 80", "F5 80 80 80", "F8 88 80 80 80", "F8 BF BF BF",
                          "F9 80 80 80", "FE",
                          "FF", "EF BF BE", "EF BF BF", "C3 41", "E4 41", "E4 B8 41", "F0 90 80 41",
                          "E4 E4 B8 80", "C3 80 80", "E4 B8 80 80", "E4 B8", "F0 90 80", "C3 20"})
        sequences.push_back(hex(b));
    for (const char32_t u : {0x41U, 0x80U, 0xE9U, 0x7FFU, 0x800U, 0x20ACU, 0x4E2DU, 0xD7FFU, 0xE000U, 0xFF0CU,
                             0xFFFDU, 0x10000U, 0x1F600U, 0x10FFFFU, 0x0U})
        sequences.push_back(utf8(u));
    const Bytes after = tail();
    for (std::size_t place = 0; place <= 72; ++place) {
        // Lead-ins of `place` bytes that a window starts in front of.
        std::vector<Bytes> befores;
        befores.emplace_back(place, 0x61);  // ASCII
        if (place >= 2) {
            Bytes b = utf8(0xE9);  // a two-byte character, then ASCII
            b.resize(place, 0x20);
            befores.push_back(b);
        }
        if (place >= 2)
            befores.push_back(lead_in(place));  // two-, three- and four-byte characters
        for (const Bytes &before : befores) {
            const std::size_t at = expected(before, before.size() * 2).output.size();
            for (const Bytes &sequence : sequences) {
                Bytes input = before;
                append(input, sequence);
                append(input, after);
                for (const std::size_t space : {input.size() * 2, at, at + 1, at + 2, at + 3, at + 4, at + 130}) {
                    const Call got = call(input, space), want = expected(input, space);
                    if (got != want)
                        FAIL() << show(got) << "\n    expected " << show(want) << "\n    [" << to_hex(sequence)
                               << "] at place " << place << " after [" << to_hex(before) << "], output space "
                               << space;
                }
            }
        }
    }
}

// Mixed text of every length from 1 to 260 bytes, cut anywhere (a
// character cut by the end among them), with the input's last byte against
// an inaccessible page and the output's room ending against another: no
// step may read past the input or write past the room, with room to spare
// and at every room from the whole output down to none, and each call
// agrees with the model.
TEST_P(Utf8KernelTest, MixedTextAgainstGuardPages)
{
    Bytes text;
    for (int i = 0; text.size() < 300; ++i) {
        for (const char32_t u : {0x4E2DU, 0x6587U, 0x20U, 0x47U, 0x42U, 0xE9U, 0x3002U, 0x1F600U, 0xFF0CU})
            append(text, utf8(u + static_cast<char32_t>(i % 3)));
        for (int k = 0; k < i % 40; ++k)
            text.push_back(static_cast<std::uint8_t>(0x61 + k % 26));
    }
    icv_test::GuardedRegion input_pages(4096), output_pages(4096);
    for (std::size_t length = 1; length <= 260; ++length) {
        const Bytes input(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
        input_pages.protect(PROT_READ | PROT_WRITE);
        const std::span<unsigned char> in = input_pages.tail(length);
        std::copy(input.begin(), input.end(), in.begin());
        input_pages.protect(PROT_READ);
        const std::size_t need = expected(input, input.size() * 2).output.size();
        // Room to spare first (the windows of mixed text want 128 bytes of
        // it), so that steps are taken right up to the input's end.
        std::vector<std::size_t> spaces = {need + 300, need + 128};
        for (std::size_t space = need + 1; space-- > 0;)
            spaces.push_back(space);
        for (const std::size_t space : spaces) {
            const std::span<unsigned char> out = output_pages.tail(space);
            std::fill(out.begin(), out.end(), canary);
            icv::core::cursor c{in.data(), in.data() + in.size(), out.data(), out.data() + out.size(), 0};
            int error = GetParam().fn(c);
            if (error == EINVAL && c.out == out.data() + space)
                error = E2BIG;
            const Call want = expected(input, space);
            const auto written = static_cast<std::size_t>(c.out - out.data());
            ASSERT_EQ(error, want.error) << "length " << length << ", output space " << space;
            ASSERT_EQ(static_cast<std::size_t>(c.in - in.data()), want.consumed)
                << "length " << length << ", output space " << space;
            ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), want.output)
                << "length " << length << ", output space " << space;
            ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(written), out.end(),
                                    [](unsigned char b) { return b == canary; }))
                << "wrote past the output, length " << length << ", output space " << space;
        }
    }
}

// Runs of each kind of character at every output size up to the whole,
// and the bytes past the output checked: ASCII, two-, three- and four-byte
// UTF-8 with codes of two and four bytes, mixed.
TEST_P(Utf8KernelTest, EveryOutputSize)
{
    const std::vector<std::vector<char32_t>> texts = {
        {0x4E2D, 0x6587, 0x3002, 0x41, 0x4E00, 0x9FA5, 0xFF0C, 0x20AC, 0x0A, 0x662F},
        {0xE9, 0x3A9, 0x451, 0xB7, 0x80, 0x7FF, 0x100, 0x2C7},
        {0x10000, 0x1F600, 0x10FFFF, 0x4E2D, 0x20000, 0x41},
        {0x3000, 0xFFFD, 0xE000, 0xD7FF, 0x800, 0xFFE5, 0x2E81, 0x4DAE},
        {0x4E2D, 0x41, 0x42, 0x4E2D, 0x43, 0x3002, 0x44, 0x45, 0x46, 0x1F600},
    };
    for (std::size_t t = 0; t < texts.size(); ++t) {
        for (const std::size_t repeat : {1U, 3U, 7U, 12U}) {
            Bytes input;
            for (std::size_t r = 0; r < repeat; ++r)
                for (const char32_t u : texts[t])
                    append(input, utf8(u));
            const std::size_t need = expected(input, input.size() * 2).output.size();
            for (std::size_t space = 0; space <= need + 1; ++space)
                ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
                    << "text " << t << " times " << repeat << ", output space " << space;
        }
    }
}

// Random text of every kind, now and then a bad or cut sequence, at random
// and at full output sizes, against the model.
TEST_P(Utf8KernelTest, RandomText)
{
    std::mt19937 random(7);
    const char32_t pool[] = {0x41, 0x0A, 0x20, 0x4E2D, 0x6587, 0x3002, 0xFF0C, 0x20AC, 0xE9, 0x3A9,
                             0x1F600, 0x10FFFF, 0xFFFD, 0xE000, 0x80, 0x7FF, 0x800, 0x10000};
    const char *const bad[] = {"80", "C0 80", "E0 80 80", "ED A0 80", "F4 90 80 80", "F5", "EF BF BE",
                               "E4 B8", "F0 90 80", "C3"};
    for (int round = 0; round < 20000; ++round) {
        Bytes input;
        const std::size_t n = random() % 90;
        for (std::size_t i = 0; i < n; ++i) {
            if (random() % 200 == 0)
                append(input, hex(bad[random() % std::size(bad)]));
            else if (random() % 3 == 0)
                append(input, utf8(static_cast<char32_t>(0x4E00 + random() % 0x51A6)));
            else
                append(input, utf8(pool[random() % std::size(pool)]));
        }
        const std::size_t space = random() % 2 == 0 ? input.size() * 2 : random() % 200;
        ASSERT_EQ(show(call(input, space)), show(expected(input, space)))
            << "round " << round << " input [" << to_hex(input) << "] space " << space;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf8KernelTest, ::testing::ValuesIn(utf8_functions()),
                         [](const auto &param_info) { return param_info.param.name; });

}  // namespace utf8_steps

}  // namespace
