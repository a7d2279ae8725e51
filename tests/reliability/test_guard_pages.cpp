// Input and output placed against an inaccessible page, converted with every
// output size from 0 past the full need: a read past the input, a write past
// the output space or before either buffer faults at once, and every call
// must agree with the unit-by-unit model in all of its effects.
//
// Text lengths straddle 16 and 32 units, where vectorised ASCII runs and
// similar fast paths change gear and are most likely to overshoot.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "call.h"
#include "guarded_region.h"

namespace {

using icv_test::GuardedRegion;
using icv_test::Bytes;

// Code points of one kind, gathered from the table itself.
std::vector<std::uint16_t> code_points_with(std::size_t length)
{
    std::vector<std::uint16_t> found;
    for (const unicode_gbk_entry &row : unicode_gbk_tab) {
        // 0xFFFE and 0xFFFF are the units the illegal classes insert on purpose; kept out here,
        // they cannot turn up in a text built from table entries.
        if (row.unicode >= 0xFFFE)
            continue;
        if (icv_test::code_unit(row.gbk).length == length)
            found.push_back(static_cast<std::uint16_t>(row.unicode));
    }
    return found;
}

// Since 7 is odd, any 128 consecutive indices give all 128 values, control characters included: 13
// gives 0x7B, 14 wraps to 0x02.
std::uint16_t ascii(std::size_t i) { return static_cast<std::uint16_t>((0x20 + i * 7) % 0x80); }

std::uint16_t two_byte(std::size_t i)
{
    // Built from the table on the first call and kept for the rest of the run.
    static const std::vector<std::uint16_t> all = code_points_with(2);
    // The prime stride spreads neighbouring units across the table and reaches every entry before
    // repeating, unless the list size is a multiple of 7919. The list must not be empty.
    return all[(i * 7919) % all.size()];
}

std::uint16_t four_byte(std::size_t i)
{
    static const std::vector<std::uint16_t> all = code_points_with(4);
    return all[(i * 7919) % all.size()];
}

// Stays within 0xD800 to 0xDFFF; the odd stride visits all 0x800 values before repeating.
std::uint16_t surrogate(std::size_t i) { return static_cast<std::uint16_t>(0xD800 + (i * 37) % 0x800); }

// Runs of 23 ASCII units between runs of the other kinds.
std::uint16_t mixed(std::size_t i)
{
    // Phases 23 to 36 rotate through the other kinds: index 23 is a surrogate, 24 two-byte, 25
    // four-byte, and index 37 starts the next ASCII run. As 37 is no multiple of 16, successive
    // runs start at different offsets within a 16-unit block.
    const std::size_t phase = i % 37;
    if (phase < 23)
        return ascii(i);
    switch (phase % 3) {
    case 0: return two_byte(i);
    case 1: return four_byte(i);
    default: return surrogate(i);
    }
}

std::uint16_t noncharacter(std::size_t i) { return i % 2 == 0 ? 0xFFFE : 0xFFFF; }

struct TextClass {
    const char *name;
    // Gets the index and the text length, so a class can place a unit relative to the middle or
    // the end.
    std::uint16_t (*unit)(std::size_t i, std::size_t n);
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const TextClass &text_class, std::ostream *os) { *os << text_class.name; }

// With five units the illegal one sits at index 4, 2 or 0 in the last three classes. A text of
// zero units contains none.
const TextClass text_classes[] = {
    {"Ascii", [](std::size_t i, std::size_t) { return ascii(i); }},
    {"TwoByte", [](std::size_t i, std::size_t) { return two_byte(i); }},
    {"FourByte", [](std::size_t i, std::size_t) { return four_byte(i); }},
    {"Replacement", [](std::size_t i, std::size_t) { return surrogate(i); }},
    {"Mixed", [](std::size_t i, std::size_t) { return mixed(i); }},
    {"AsciiThenTwoByte", [](std::size_t i, std::size_t n) { return i < n / 2 ? ascii(i) : two_byte(i); }},
    {"IllegalAfterAscii", [](std::size_t i, std::size_t n) { return i + 1 == n ? noncharacter(n) : ascii(i); }},
    {"IllegalInMixed", [](std::size_t i, std::size_t n) { return i == n / 2 ? noncharacter(n) : mixed(i); }},
    {"IllegalFirst", [](std::size_t i, std::size_t) { return i == 0 ? noncharacter(1) : ascii(i); }},
};

// Counted in units, continuing after the 0 to 40 that unit_counts() adds itself. The longest text
// is 517 bytes with its odd byte; a larger entry must still fit the regions in GuardPages.
constexpr std::array<std::size_t, 21> long_lengths{41, 47, 48, 49, 63, 64, 65, 95, 96, 97, 127,
                                                    128, 129, 130, 191, 192, 193, 255, 256, 257, 258};

std::vector<std::size_t> unit_counts()
{
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 40; ++n)
        counts.push_back(n);
    counts.insert(counts.end(), long_lengths.begin(), long_lengths.end());
    return counts;
}

Bytes make_text(const TextClass &text_class, std::size_t units, bool odd_byte)
{
    Bytes text;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t u = text_class.unit(i, units);
        icv_test::append_ucs2be(text, u);
    }
    // Leaves half a unit at the end: three units become seven bytes, the last 0x00, and four
    // become nine, the last 0x4E.
    if (odd_byte)
        text.push_back(units % 2 == 0 ? 0x4E : 0x00);
    return text;
}

// Says which case was running when a guard page is hit.
std::array<char, 200> current_case{};

// Runs inside a signal handler, so it only writes text formatted beforehand. Restoring the default
// action before raising again lets the process still die of the original signal.
extern "C" void report_fault(int sig)
{
    const char prefix[] = "\nfault while converting: ";
    [[maybe_unused]] auto a = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    [[maybe_unused]] auto b = write(STDERR_FILENO, current_case.data(), std::strlen(current_case.data()));
    [[maybe_unused]] auto c = write(STDERR_FILENO, "\n", 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

enum class Edge { tail, head };

class GuardPages : public ::testing::TestWithParam<TextClass> {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGSEGV, report_fault);
        signal(SIGBUS, report_fault);
    }

    // Returns the first mismatch over all output sizes, or "".
    std::string convert_every_size(const Bytes &text, Edge edge)
    {
        // Taken from the whole text with illegal units dropped, so the loop also covers sizes
        // beyond what a call stopping at one can use.
        const std::size_t need = icv_test::expected_whole(text).output.size();
        std::span<unsigned char> in = edge == Edge::tail ? input_.tail(text.size()) : input_.head(text.size());
        std::copy(text.begin(), text.end(), in.begin());
        // A write into the input now faults too. The copy above has to come first, and the region
        // must be writable again before the next text, which is why a failure ends the loop
        // instead of returning.
        input_.protect(PROT_READ);
        std::string failure;
        for (std::size_t space = 0; space <= need + 8 && failure.empty(); ++space) {
            // Must be filled in before the conversion, since the fault handler can only print what
            // is already there.
            std::snprintf(current_case.data(), current_case.size(), "%s, %zu input bytes, %zu bytes of space, %s",
                          GetParam().name, text.size(), space, edge == Edge::tail ? "tail" : "head");
            std::span<unsigned char> out = edge == Edge::tail ? output_.tail(space) : output_.head(space);
            std::fill(out.begin(), out.end(), static_cast<unsigned char>(0xA5));
            // A new descriptor for each size, so nothing carries over from the previous call.
            conv_desc *cd = _icv_open();
            failure = icv_test::check_call(cd, in, out, icv_test::expected_call(in, space));
            _icv_close(cd);
        }
        input_.protect(PROT_READ | PROT_WRITE);
        return failure;
    }

    // Fresh for each test. At four bytes a unit, 258 units need 1032 output bytes, plus the 8
    // extra sizes tried.
    GuardedRegion input_{2 * 1024};
    GuardedRegion output_{4 * 1024 + 64};
};

TEST_P(GuardPages, EveryOutputSizeAgainstTheTrailingPage)
{
    for (const std::size_t units : unit_counts())
        for (const bool odd : {false, true})
            ASSERT_EQ(convert_every_size(make_text(GetParam(), units, odd), Edge::tail), "");
}

TEST_P(GuardPages, EveryOutputSizeAgainstTheLeadingPage)
{
    for (const std::size_t units : unit_counts())
        for (const bool odd : {false, true})
            ASSERT_EQ(convert_every_size(make_text(GetParam(), units, odd), Edge::head), "");
}

INSTANTIATE_TEST_SUITE_P(Classes, GuardPages, ::testing::ValuesIn(text_classes),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// The lookup and emission functions on their own, with the output space
// ending at the guard page: every code point, every size up to 4.
TEST(GuardPagesEmission, EveryCodePointEverySpace)
{
    GuardedRegion region{64};
    // Wider than 16 bits so that the loop can step past 0xFFFF and end.
    for (unsigned long u = 0; u <= 0xFFFF; ++u) {
        int index = 0;
        unsigned long code = 0;
        if (get_gbk_by_unicode(u, &index, &code) == -1)
            continue;
        // Below 0x80 this path is expected to yield the replacement unit, not the ASCII byte.
        const icv_test::Unit expected =
            u < 0x80 ? icv_test::replacement_unit() : icv_test::unit_from_table(static_cast<std::uint16_t>(u));
        for (std::size_t space = 0; space <= 4; ++space) {
            std::span<unsigned char> out = region.tail(space);
            std::fill(out.begin(), out.end(), static_cast<unsigned char>(0xA5));
            int replaced = 0;
            // Cleared so that an E2BIG from the previous size cannot satisfy the check below.
            errno = 0;
            const int written = unicode_to_gbk(index, code, reinterpret_cast<char *>(out.data()), space, &replaced);
            // A code is written whole or not at all: a four-byte code given three bytes returns 0
            // and leaves all three at 0xA5.
            if (space < expected.length) {
                ASSERT_EQ(written, 0) << "U+" << std::hex << u << " space " << space;
                ASSERT_EQ(errno, E2BIG) << "U+" << std::hex << u;
                ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xA5; }))
                    << "U+" << std::hex << u << " wrote into too small a space " << space;
            } else {
                ASSERT_EQ(static_cast<std::size_t>(written), expected.length) << "U+" << std::hex << u;
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + written, expected.bytes.begin()))
                    << "U+" << std::hex << u;
            }
            // Checked for both outcomes: the flag is expected even when the replacement did not
            // fit.
            ASSERT_EQ(replaced, expected.kind == icv_test::Kind::replacement ? 1 : 0) << "U+" << std::hex << u;
        }
    }
}

}  // namespace
