// Every encoder module through its entry points: every character of its form
// against Python's gb18030 codec, a table of ill-formed, truncated and
// cramped inputs, every output size and every split of a short mixed input,
// and random calls against the model, all as tables over the forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "forms_reference.h"
#include "forms_support.h"

namespace {

using namespace icv_test::forms;

std::string show(const Call &c)
{
    return "result " + (c.result == failed ? std::string("-1") : std::to_string(c.result)) +
           " errno " + std::to_string(c.error) + " consumed " + std::to_string(c.consumed) +
           " output [" + to_hex(c.output) + "] last_errno " + std::to_string(c.last_errno) +
           (c.in_step ? "" : " (counts out of step)") +
           (c.wrote_uncounted ? " (wrote past its output)" : "");
}

// One module of each form, loaded once for the whole program.
const Module &module(Form form)
{
    static std::unique_ptr<Module> loaded[std::size(all_forms)];
    auto &slot = loaded[static_cast<std::size_t>(form)];
    if (!slot)
        slot = std::make_unique<Module>(form);
    return *slot;
}

// The length of the GB18030 character at p: one byte below 0x80, four when
// the second byte is a digit, else two.
std::size_t gb_length(const Bytes &gb, std::size_t p)
{
    if (gb[p] < 0x80)
        return 1;
    return p + 1 < gb.size() && gb[p + 1] >= 0x30 && gb[p + 1] <= 0x39 ? 4 : 2;
}

// Where the n-th character of a GB18030 text starts.
std::size_t gb_offset(const Bytes &gb, std::size_t n)
{
    std::size_t p = 0;
    for (std::size_t i = 0; i < n && p < gb.size(); ++i)
        p += gb_length(gb, p);
    return p;
}

TEST(PythonReference, IsTheTwoThousandEdition)
{
    // Characters of scalars.gb18030 are every scalar value but U+FFFE and
    // U+FFFF, in order; both rows lie below the surrogates or above them.
    const Bytes gb = reference_file("scalars.gb18030");
    const std::size_t at_1e3f = gb_offset(gb, 0x1E3F);
    const std::size_t at_e7c7 = gb_offset(gb, 0xE7C7 - 0x800);
    EXPECT_EQ(to_hex(Bytes(gb.begin() + static_cast<std::ptrdiff_t>(at_1e3f),
                           gb.begin() + static_cast<std::ptrdiff_t>(at_1e3f + 4))),
              "81 35 F4 37");
    EXPECT_EQ(to_hex(Bytes(gb.begin() + static_cast<std::ptrdiff_t>(at_e7c7),
                           gb.begin() + static_cast<std::ptrdiff_t>(at_e7c7 + 2))),
              "A8 BC");
}

struct PythonCase {
    Form form;
    const char *input;
    const char *expected;
    std::size_t replaced;  // surrogate units of UCS-2
};

constexpr bool host_is_little = std::endian::native == std::endian::little;

const PythonCase python_cases[] = {
    {Form::ucs2be, "units.ucs-2be", "units.gb18030", 2048},
    {Form::ucs2le, "units.ucs-2le", "units.gb18030", 2048},
    {Form::utf16be, "scalars.utf-16be", "scalars.gb18030", 0},
    {Form::utf16le, "scalars.utf-16le", "scalars.gb18030", 0},
    {Form::utf16, "scalars.utf-16", "scalars.gb18030", 0},    // with Python's mark
    // Without one: the host's order.
    {Form::utf16, host_is_little ? "scalars.utf-16le" : "scalars.utf-16be", "scalars.gb18030", 0},
    {Form::utf8, "scalars.utf-8", "scalars.gb18030", 0},
};

// The first character where two GB18030 texts part, for the message.
std::string first_difference(const Bytes &got, const Bytes &want)
{
    std::size_t p = 0, n = 0;
    while (p < want.size() && p < got.size()) {
        const std::size_t len = gb_length(want, p);
        if (!std::equal(want.begin() + static_cast<std::ptrdiff_t>(p),
                        want.begin() + static_cast<std::ptrdiff_t>(std::min(p + len, want.size())),
                        got.begin() + static_cast<std::ptrdiff_t>(p)))
            break;
        p += len;
        ++n;
    }
    return "character " + std::to_string(n) + " of the reference, at output byte " +
           std::to_string(p);
}

TEST(ModulesAgainstPython, EveryCharacterInOneCall)
{
    for (const PythonCase &c : python_cases) {
        SCOPED_TRACE(std::string(form_name(c.form)) + " on " + c.input);
        const Bytes in = reference_file(c.input), want = reference_file(c.expected);
        Descriptor cd(module(c.form));
        const Call call = convert(cd, in, want.size());
        EXPECT_EQ(call.result, c.replaced) << "errno " << call.error;
        EXPECT_EQ(call.consumed, in.size());
        EXPECT_FALSE(call.wrote_uncounted);
        if (call.output != want)
            ADD_FAILURE() << "output differs from " << c.expected << " at "
                          << first_difference(call.output, want);
    }
}

// The same files through many calls, with pieces of input and output space
// of changing sizes: characters cut at every kind of place, carried over as
// a host carries them, and the space running out inside every kind of code.
TEST(ModulesAgainstPython, EveryCharacterInPieces)
{
    std::mt19937 random(20261221);
    for (const PythonCase &c : python_cases) {
        SCOPED_TRACE(std::string(form_name(c.form)) + " on " + c.input);
        const Bytes in = reference_file(c.input), want = reference_file(c.expected);
        Descriptor cd(module(c.form));
        Bytes out(want.size() + 64);
        std::size_t in_pos = 0, out_pos = 0;
        while (in_pos < in.size()) {
            auto *in_ptr = reinterpret_cast<char *>(const_cast<std::uint8_t *>(in.data() + in_pos));
            auto *out_ptr = reinterpret_cast<char *>(out.data() + out_pos);
            std::size_t in_left = std::min(in.size() - in_pos, std::size_t{1} + random() % 300);
            std::size_t out_left = std::min(out.size() - out_pos, std::size_t{4} + random() % 200);
            const std::size_t given = in_left;
            const std::size_t result =
                cd.module().iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
            const int error = errno;
            in_pos += given - in_left;
            out_pos = static_cast<std::size_t>(reinterpret_cast<std::uint8_t *>(out_ptr) - out.data());
            if (result == failed) {
                ASSERT_TRUE(error == E2BIG || error == EINVAL) << "errno " << error << " at " << in_pos;
            }
        }
        out.resize(out_pos);
        if (out != want)
            ADD_FAILURE() << "output differs from " << c.expected << " at "
                          << first_difference(out, want);
    }
}

struct CallCase {
    const char *name;
    Form form;
    const char *input;  // hex
    std::size_t space;
    std::size_t result;
    int error;
    std::size_t consumed;
    const char *output;  // hex
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

const CallCase call_cases[] = {
    // UTF-8: ill-formed input stops in front of its first byte.
    {"Utf8Mixed", Form::utf8, "41 E4B880 C280 F09F9880 EFBBBF", 32, 0, 0, 13,
     "41 D2BB 81308130 9439FC36 84319533"},
    {"Utf8LastScalar", Form::utf8, "F48FBFBF", 4, 0, 0, 4, "E3329A35"},
    {"Utf8StrayContinuation", Form::utf8, "41 80 41", 16, failed, EILSEQ, 1, "41"},
    {"Utf8Overlong", Form::utf8, "41 C0 80", 16, failed, EILSEQ, 1, "41"},
    {"Utf8OverlongThreeByte", Form::utf8, "E0 80 80", 16, failed, EILSEQ, 0, ""},
    {"Utf8EncodedSurrogate", Form::utf8, "E4B880 ED A0 80", 16, failed, EILSEQ, 3, "D2BB"},
    {"Utf8AboveLastScalar", Form::utf8, "F4 90 80 80", 16, failed, EILSEQ, 0, ""},
    {"Utf8F5", Form::utf8, "41 F5", 16, failed, EILSEQ, 1, "41"},
    // The noncharacters convert like any scalar value, whole or not at all.
    {"Utf8FFFE", Form::utf8, "41 EF BF BE", 16, 0, 0, 4, "41 8431A438"},
    {"Utf8FFFF", Form::utf8, "EF BF BF", 16, 0, 0, 3, "8431A439"},
    {"Utf8FFFFDoesNotFit", Form::utf8, "41 EF BF BF", 4, failed, E2BIG, 1, "41"},
    {"Utf8CutByAscii", Form::utf8, "E4 B8 41", 16, failed, EILSEQ, 0, ""},
    {"Utf8IllFormedPrefixAtEnd", Form::utf8, "41 ED A0", 16, failed, EILSEQ, 1, "41"},
    // A well-formed beginning at the end: EINVAL, not consumed.
    {"Utf8CutAfterOne", Form::utf8, "41 E4", 16, failed, EINVAL, 1, "41"},
    {"Utf8CutAfterTwo", Form::utf8, "41 E4 B8", 16, failed, EINVAL, 1, "41"},
    {"Utf8FourByteCutAfterThree", Form::utf8, "41 F0 9F 98", 16, failed, EINVAL, 1, "41"},
    {"Utf8CutWithOutputFull", Form::utf8, "41 E4 B8", 1, failed, E2BIG, 1, "41"},
    {"Utf8NoSpace", Form::utf8, "41", 0, failed, E2BIG, 0, ""},
    {"Utf8NoSpaceForIllegal", Form::utf8, "80", 0, failed, E2BIG, 0, ""},
    {"Utf8TwoByteCodeDoesNotFit", Form::utf8, "41 E4B880", 2, failed, E2BIG, 1, "41"},
    {"Utf8FourByteCodeDoesNotFit", Form::utf8, "F0908080", 3, failed, E2BIG, 0, ""},
    {"Utf8Empty", Form::utf8, "", 0, 0, 0, 0, ""},
    // UTF-16BE / LE: pairs, unpaired surrogates, a high one at the end.
    {"Utf16bePair", Form::utf16be, "0041 D83D DE00 4E00", 16, 0, 0, 8, "41 9439FC36 D2BB"},
    {"Utf16beByteOrderMarkConverts", Form::utf16be, "FEFF", 4, 0, 0, 2, "84319533"},
    {"Utf16beLoneLow", Form::utf16be, "0041 DC00", 16, failed, EILSEQ, 2, "41"},
    {"Utf16beHighThenAscii", Form::utf16be, "D800 0041", 16, failed, EILSEQ, 0, ""},
    {"Utf16beHighAtEnd", Form::utf16be, "0041 D83D", 16, failed, EINVAL, 2, "41"},
    {"Utf16beHighAndAByteAtEnd", Form::utf16be, "0041 D83D DE", 16, failed, EINVAL, 2, "41"},
    {"Utf16beOddByte", Form::utf16be, "0041 00", 16, failed, EINVAL, 2, "41"},
    {"Utf16beFFFE", Form::utf16be, "FFFE", 16, 0, 0, 2, "8431A438"},
    {"Utf16beFFFFDoesNotFit", Form::utf16be, "0041 FFFF", 4, failed, E2BIG, 2, "41"},
    {"Utf16bePairDoesNotFit", Form::utf16be, "0041 D83D DE00", 4, failed, E2BIG, 2, "41"},
    {"Utf16lePair", Form::utf16le, "4100 3DD8 00DE", 16, 0, 0, 6, "41 9439FC36"},
    {"Utf16leLoneLow", Form::utf16le, "00DC", 16, failed, EILSEQ, 0, ""},
    {"Utf16leHighAtEnd", Form::utf16le, "4100 3DD8", 16, failed, EINVAL, 2, "41"},
    // The name states the order: a swapped mark is U+FFFE of the text's own.
    {"Utf16leSwappedMark", Form::utf16le, "FEFF", 16, 0, 0, 2, "8431A438"},
    {"Utf16leFFFF", Form::utf16le, "4100 FFFF", 16, 0, 0, 4, "41 8431A439"},
    // UTF-16: the mark chooses the order and is consumed without output.
    {"Utf16BigEndianMark", Form::utf16, "FEFF 4E00", 16, 0, 0, 4, "D2BB"},
    {"Utf16LittleEndianMark", Form::utf16, "FFFE 004E", 16, 0, 0, 4, "D2BB"},
    {"Utf16NoMarkIsHostOrder", Form::utf16, host_is_little ? "004E 4100" : "4E00 0041", 16, 0, 0, 4, "D2BB 41"},
    {"Utf16NoMarkThenAMarkIsACharacter", Form::utf16, host_is_little ? "4100 FFFE" : "0041 FEFF", 16, 0, 0, 4,
     "41 84319533"},
    {"Utf16OnlyTheFirstMarkChooses", Form::utf16, "FFFE FFFE", 16, 0, 0, 4, "84319533"},
    {"Utf16MarkAlone", Form::utf16, "FEFF", 16, 0, 0, 2, ""},
    {"Utf16MarkAloneNoSpace", Form::utf16, "FFFE", 0, 0, 0, 2, ""},
    {"Utf16MarkThenNoSpace", Form::utf16, "FFFE 4100", 0, failed, E2BIG, 2, ""},
    {"Utf16HalfAMark", Form::utf16, "FF", 16, failed, EINVAL, 0, ""},
    {"Utf16HalfAMarkNoSpace", Form::utf16, "FF", 0, failed, E2BIG, 0, ""},
    {"Utf16MarkThenHighAtEnd", Form::utf16, "FFFE 3DD8", 16, failed, EINVAL, 2, ""},
    {"Utf16MarkThenPair", Form::utf16, "FFFE 3DD8 00DE", 16, 0, 0, 6, "9439FC36"},
    {"Utf16LittleEndianLoneLow", Form::utf16, "FFFE 4100 00DC", 16, failed, EILSEQ, 4, "41"},
    // UCS-2LE: UCS-2BE's rules with the bytes of each unit swapped.
    {"Ucs2leMixed", Form::ucs2le, "4100 004E 00D8", 16, 1, 0, 6, "41 D2BB 3F3F"},
    {"Ucs2lePairIsTwoReplacements", Form::ucs2le, "3DD8 00DE", 16, 2, 0, 4, "3F3F 3F3F"},
    {"Ucs2leOwnMarkConverts", Form::ucs2le, "FFFE", 4, 0, 0, 2, "84319533"},
    {"Ucs2leSwappedMark", Form::ucs2le, "4100 FEFF", 16, failed, EILSEQ, 2, "41"},
    {"Ucs2leFFFF", Form::ucs2le, "FFFF", 16, failed, EILSEQ, 0, ""},
    {"Ucs2leOddByte", Form::ucs2le, "4100 41", 16, failed, EINVAL, 2, "41"},
    {"Ucs2leReplacementDoesNotFit", Form::ucs2le, "00D8", 1, failed, E2BIG, 0, ""},
    {"Ucs2beStill", Form::ucs2be, "0041 4E00 D800", 16, 1, 0, 6, "41 D2BB 3F3F"},
    {"Ucs2beStillRefusesFFFE", Form::ucs2be, "0041 FFFE", 16, failed, EILSEQ, 2, "41"},
    {"Ucs2beStillRefusesFFFF", Form::ucs2be, "FFFF 0041", 16, failed, EILSEQ, 0, ""},
};

class ModuleCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(ModuleCall, HasTheseEffects)
{
    const CallCase &c = GetParam();
    Descriptor cd(module(c.form));
    const Call got = convert(cd, hex(c.input), c.space);
    Call want;
    want.result = c.result;
    want.error = c.error;
    want.consumed = c.consumed;
    want.output = hex(c.output);
    want.last_errno = c.error == EILSEQ ? EILSEQ : 0;
    EXPECT_EQ(show(got), show(want));
    // The model agrees with every row too.
    std::int16_t state = 0;
    EXPECT_EQ(show(model_convert(c.form, state, hex(c.input), c.space)), show(want));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleCall, ::testing::ValuesIn(call_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Utf16Module, TheChoiceLastsUntilAReset)
{
    // The mark of the other order than the host's, then text in that order.
    Descriptor cd(module(Form::utf16));
    Call mark_only;
    mark_only.consumed = 2;
    EXPECT_EQ(show(convert(cd, hex(host_is_little ? "FEFF" : "FFFE"), 8)), show(mark_only));
    // In that order from the mark of the call before; a second mark is
    // U+FEFF.
    EXPECT_EQ(to_hex(convert(cd, hex(host_is_little ? "4E00 FEFF" : "004E FFFE"), 8).output), "D2 BB 84 31 95 33");
    cd.reset();
    EXPECT_EQ(cd.get()->state, 0);
    // The host's order again: the same bytes are U+004E.
    EXPECT_EQ(to_hex(convert(cd, hex(host_is_little ? "4E00" : "004E"), 8).output), "4E");
}

// A short input with a character of each kind, per form, and its output.
struct MixedCase {
    Form form;
    const char *input;
    const char *output;
    std::size_t replaced;
};

const MixedCase mixed_cases[] = {
    // A, U+4E00, U+0080, U+10000, U+FEFF, U+20AC: 1, 3, 2, 4, 3, 3 bytes.
    {Form::utf8, "41 E4B880 C280 F0908080 EFBBBF E282AC",
     "41 D2BB 81308130 90308130 84319533 A2E3", 0},
    // A, U+4E00, U+1F600, U+0080, NUL, U+20AC, U+FFFD.
    {Form::utf16be, "0041 4E00 D83DDE00 0080 0000 20AC FFFD",
     "41 D2BB 9439FC36 81308130 00 A2E3 8431A437", 0},
    {Form::utf16le, "4100 004E 3DD800DE 8000 0000 AC20 FDFF",
     "41 D2BB 9439FC36 81308130 00 A2E3 8431A437", 0},
    // The mark, then A, U+4E00, U+1F600, U+0080, U+20AC, U+FFFD.
    {Form::utf16, "FFFE 4100 004E 3DD800DE 8000 AC20 FDFF",
     "41 D2BB 9439FC36 81308130 A2E3 8431A437", 0},
    // A, U+4E00, U+0080, U+D800, U+00C0, U+FEFF, NUL, U+20AC, U+FFFD.
    {Form::ucs2be, "0041 4E00 0080 D800 00C0 FEFF 0000 20AC FFFD",
     "41 D2BB 81308130 3F3F 81308638 84319533 00 A2E3 8431A437", 1},
    {Form::ucs2le, "4100 004E 8000 00D8 C000 FFFE 0000 AC20 FDFF",
     "41 D2BB 81308130 3F3F 81308638 84319533 00 A2E3 8431A437", 1},
};

void PrintTo(const MixedCase &m, std::ostream *os) { *os << form_name(m.form); }

class ModulesInPieces : public ::testing::TestWithParam<MixedCase> {};

// Drives a module as a streaming host does: the input arrives in the given
// pieces, what a call leaves unconsumed after EINVAL goes in front of the
// next piece, and every call gets `space` bytes of output. Each call must
// do what the model does.
Bytes stream(Form form, const Bytes &input, const std::vector<std::size_t> &cuts,
             std::size_t space, bool &ok)
{
    Descriptor cd(module(form));
    std::int16_t state = 0;
    Bytes pending, output;
    std::size_t start = 0;
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const std::size_t end = piece < cuts.size() ? cuts[piece] : input.size();
        pending.insert(pending.end(), input.begin() + static_cast<std::ptrdiff_t>(start),
                       input.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
        for (;;) {
            const Call got = convert(cd, pending, space);
            const Call want = model_convert(form, state, pending, space);
            if (!(got == want)) {
                ADD_FAILURE() << "call on [" << to_hex(pending) << "] with " << space
                              << " bytes: " << show(got) << ", model " << show(want);
                ok = false;
                return output;
            }
            output.insert(output.end(), got.output.begin(), got.output.end());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(got.consumed));
            if (got.result != failed || got.error == EINVAL)
                break;
            if (got.consumed == 0 && got.output.empty()) {
                ADD_FAILURE() << "no progress with " << space << " bytes of space";
                ok = false;
                return output;
            }
        }
    }
    ok = ok && pending.empty();
    return output;
}

TEST_P(ModulesInPieces, EveryOutputSizeOfOneCall)
{
    {
        const MixedCase &m = GetParam();
        const Bytes input = hex(m.input), output = hex(m.output);
        for (std::size_t space = 0; space <= output.size() + 2; ++space) {
            Descriptor cd(module(m.form));
            std::int16_t state = 0;
            const Call got = convert(cd, input, space);
            ASSERT_EQ(show(got), show(model_convert(m.form, state, input, space))) << "space " << space;
            // What fits is a prefix of the one-shot output.
            ASSERT_TRUE(std::equal(got.output.begin(), got.output.end(), output.begin()));
        }
    }
}

TEST_P(ModulesInPieces, EverySplitOfTheInput)
{
    {
        const MixedCase &m = GetParam();
        const Bytes input = hex(m.input), output = hex(m.output);
        const std::size_t gaps = input.size() - 1;
        for (std::uint32_t mask = 0; mask < (1U << gaps); ++mask) {
            std::vector<std::size_t> cuts;
            for (std::size_t g = 0; g < gaps; ++g)
                if ((mask & (1U << g)) != 0)
                    cuts.push_back(g + 1);
            bool ok = true;
            const Bytes out = stream(m.form, input, cuts, 64, ok);
            ASSERT_TRUE(ok) << "split mask " << mask;
            ASSERT_EQ(to_hex(out), to_hex(output)) << "split mask " << mask;
        }
    }
}

TEST_P(ModulesInPieces, EveryStreamingOutputSizeWithEveryCut)
{
    {
        const MixedCase &m = GetParam();
        const Bytes input = hex(m.input), output = hex(m.output);
        // Four bytes is the smallest space in which every character can
        // make progress.
        for (std::size_t space = 4; space <= output.size(); ++space)
            for (std::size_t cut = 0; cut <= input.size(); ++cut) {
                bool ok = true;
                const Bytes out = stream(m.form, input, {cut}, space, ok);
                ASSERT_TRUE(ok) << "space " << space << " cut " << cut;
                ASSERT_EQ(to_hex(out), to_hex(output)) << "space " << space << " cut " << cut;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ModulesInPieces, ::testing::ValuesIn(mixed_cases),
                         [](const auto &param_info) {
                             std::string name = form_name(param_info.param.form);
                             std::erase(name, '-');
                             return name;
                         });

// Random text of each form, good and bad characters mixed, in random pieces
// with random space: every call against the model.
TEST(ModulesAgainstModel, RandomCalls)
{
    std::mt19937 random(7);
    // Pieces of text in each form: characters of every length and class,
    // and ill-formed bits.
    const std::vector<std::vector<const char *>> pieces = {
        /* ucs2be */ {"0041", "4E00", "0080", "D800", "DC00", "FFFE", "FFFF", "FEFF", "00"},
        /* ucs2le */ {"4100", "004E", "8000", "00D8", "00DC", "FEFF", "FFFF", "FFFE", "41"},
        /* utf16 */ {"FEFF", "FFFE", "0041", "4100", "D83D", "DE00", "3DD8", "00DE", "FFFF", "4E"},
        /* utf16be */ {"0041", "4E00", "D83D", "DE00", "DBFF DFFF", "FFFE", "FEFF", "00"},
        /* utf16le */ {"4100", "004E", "3DD8", "00DE", "FFDB FFDF", "FEFF", "FFFE", "41"},
        /* utf8 */ {"41", "E4B880", "C280", "F09F9880", "F48FBFBF", "EFBFBE", "80", "C0", "E4",
                    "B8", "F0", "ED A0 80", "F4 90 80 80", "0A 0A 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"},
    };
    for (const FormInfo &f : all_forms) {
        SCOPED_TRACE(f.from);
        const auto &choices = pieces[static_cast<std::size_t>(f.form)];
        for (int round = 0; round < 300; ++round) {
            Bytes text;
            const int n = static_cast<int>(random() % 40);
            for (int i = 0; i < n; ++i) {
                const Bytes p = hex(choices[random() % choices.size()]);
                text.insert(text.end(), p.begin(), p.end());
            }
            Descriptor cd(module(f.form));
            std::int16_t state = 0;
            std::size_t pos = 0;
            for (int call = 0; call < 60 && pos <= text.size(); ++call) {
                const std::size_t avail = std::min(text.size() - pos, std::size_t{random() % 24});
                const std::size_t space = random() % 20;
                const auto piece = std::span<const std::uint8_t>(text).subspan(pos, avail);
                const Call got = convert(cd, piece, space);
                const Call want = model_convert(f.form, state, piece, space);
                ASSERT_EQ(show(got), show(want)) << "round " << round << " input [" << to_hex(piece)
                                                 << "] space " << space;
                pos += got.consumed;
                // Past an illegal character as a host with -c would go.
                if (got.error == EILSEQ)
                    pos = std::min(text.size(), pos + (f.form == Form::utf8 ? 1 : 2));
                if (random() % 16 == 0) {
                    cd.reset();
                    state = 0;
                }
            }
        }
    }
}

}  // namespace
