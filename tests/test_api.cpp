// The entry points, the lookup and the emission: results, errno, pointers
// and counts, one behaviour per group.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>

#include "call.h"

namespace {

using namespace icv_test;

// One row is one call and its expected effects. The result is the number of replaced units, or
// failed. consumed counts input bytes and out_space output bytes. A row with an error can still
// have consumed input and given output, which are the units finished before the one that stopped
// the call.
struct ConvCase {
    const char *name;
    const char *input;       // UCS-2BE, hex
    std::size_t out_space;
    std::size_t result;
    int error;               // errno after the call (0: success sets errno to 0)
    std::size_t consumed;
    const char *output;      // hex
    int last_errno;
};

// MixedWithReplacement reads six bytes and writes five: 0041 gives 41, 4E00 gives D2BB, and the
// surrogate D800 gives 3F3F and makes the result 1. A full output is reported before a cut unit: a
// lone 00 gives EINVAL with four bytes of room but E2BIG with none. Empty input succeeds even
// without room. Only EILSEQ is kept in last_errno; the E2BIG and EINVAL rows expect 0 there.
const ConvCase conv_cases[] = {
    {"EmptyInput", "", 16, 0, 0, 0, "", 0},
    {"EmptyInputNoSpace", "", 0, 0, 0, 0, "", 0},
    {"Nul", "0000", 1, 0, 0, 2, "00", 0},
    {"Del", "007F", 1, 0, 0, 2, "7F", 0},
    {"FirstFourByte", "0080", 4, 0, 0, 2, "81308130", 0},
    {"TwoByte", "4E00", 2, 0, 0, 2, "D2BB", 0},
    {"LastConvertible", "FFFD", 4, 0, 0, 2, "8431A437", 0},
    {"ByteOrderMarkIsACharacter", "FEFF", 4, 0, 0, 2, "84319533", 0},
    {"MixedWithReplacement", "0041 4E00 D800", 16, 1, 0, 6, "41 D2BB 3F3F", 0},
    {"SurrogatePairIsTwoReplacements", "D83D DE00", 16, 2, 0, 4, "3F3F 3F3F", 0},
    {"OneByte", "00", 4, failed, EINVAL, 0, "", 0},
    {"OneByteNoSpace", "00", 0, failed, E2BIG, 0, "", 0},
    {"OddByteAfterUnit", "0041 00", 2, failed, EINVAL, 2, "41", 0},
    {"OddByteAfterUnitFillsSpace", "0041 00", 1, failed, E2BIG, 2, "41", 0},
    {"NoSpaceAtStart", "0041", 0, failed, E2BIG, 0, "", 0},
    {"SpaceUsedUpWithInputLeft", "0041 0042", 1, failed, E2BIG, 2, "41", 0},
    {"TwoByteCodeDoesNotFit", "0041 4E00", 2, failed, E2BIG, 2, "41", 0},
    {"FourByteCodeDoesNotFit", "0080", 3, failed, E2BIG, 0, "", 0},
    {"ReplacementDoesNotFit", "D800", 1, failed, E2BIG, 0, "", 0},
    {"ReplacementThenNoSpace", "D800 4E00", 3, failed, E2BIG, 2, "3F3F", 0},
    {"SwappedByteOrderMark", "FFFE", 16, failed, EILSEQ, 0, "", EILSEQ},
    {"NoncharacterFFFF", "FFFF", 16, failed, EILSEQ, 0, "", EILSEQ},
    {"IllegalAfterUnit", "0041 FFFF 0042", 16, failed, EILSEQ, 2, "41", EILSEQ},
    // The replacement already made is not reported: a failed call returns -1.
    {"ReplacementThenIllegal", "D800 FFFE", 16, failed, EILSEQ, 2, "3F3F", EILSEQ},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConvCase. Without it, a failing row would be printed as raw bytes.
void PrintTo(const ConvCase &c, std::ostream *os) { *os << c.name; }

// The parameterized tests run under the suite name Cases/Conversion, so the plain TEST entries
// named Conversion below form a separate suite and do not use this fixture.
class Conversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, ResultErrnoPointersAndOutput)
{
    const ConvCase &c = GetParam();
    Descriptor cd;
    // EDOM is no row's expected error, so a leftover errno cannot pass for the call's own.
    errno = EDOM;
    const ObservedCall call = observe_call(cd, from_hex(c.input), c.out_space);
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(call.error, c.error);
    EXPECT_EQ(call.consumed, c.consumed);
    // Passing the expected text through from_hex and back removes the spaces that the table uses
    // to separate codes.
    EXPECT_EQ(hex(call.output), hex(from_hex(c.output)));
    EXPECT_TRUE(call.counts_in_step);
    EXPECT_FALSE(call.wrote_uncounted);
    EXPECT_EQ(cd->last_errno, c.last_errno);
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Conversion, ::testing::ValuesIn(conv_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Conversion, LastErrnoClearsOnNextCall)
{
    Descriptor cd;
    observe_call(cd, from_hex("FFFF"), 4);
    // Stops here if the first call left no error, since the 0 expected after the second call would
    // then prove nothing.
    ASSERT_EQ(cd->last_errno, EILSEQ);
    const ObservedCall call = observe_call(cd, from_hex("0041"), 4);
    EXPECT_EQ(call.result, 0U);
    EXPECT_EQ(cd->last_errno, 0);
}

// Calls the entry point directly with valid buffers, so that the null descriptor is the only cause
// of failure. Both pointers and both counts must come back unchanged.
TEST(Conversion, NullDescriptorIsEbadfAndTouchesNothing)
{
    Bytes in = from_hex("0041");
    char out[4] = {};
    char *in_ptr = reinterpret_cast<char *>(in.data());
    char *out_ptr = out;
    std::size_t in_left = 2, out_left = 4;
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &in_ptr, &in_left, &out_ptr, &out_left), failed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(in_ptr, reinterpret_cast<char *>(in.data()));
    EXPECT_EQ(out_ptr, out);
    EXPECT_EQ(in_left, 2U);
    EXPECT_EQ(out_left, 4U);
}

TEST(Reset, NullInbufWithNullOutputArguments)
{
    Descriptor cd;
    // The illegal FFFE leaves EILSEQ in last_errno, which gives the reset something to clear.
    observe_call(cd, from_hex("FFFE"), 4);
    errno = EDOM;
    EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0U);
    // A reset leaves errno as it was, unlike a successful conversion, which sets it to 0.
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(cd->last_errno, 0);
}

// A null *inbuf asks for a reset just as a null inbuf does. The count of 7 has no buffer behind
// it, so treating this as a conversion would read through a null pointer.
TEST(Reset, NullTargetOfInbufLeavesOtherArgumentsAlone)
{
    Descriptor cd;
    observe_call(cd, from_hex("FFFE"), 4);
    char *in_ptr = nullptr;
    std::size_t in_left = 7;
    char out[2] = {'x', 'y'};
    char *out_ptr = out;
    std::size_t out_left = 2;
    errno = EDOM;
    EXPECT_EQ(_icv_iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), 0U);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(cd->last_errno, 0);
    EXPECT_EQ(in_left, 7U);
    EXPECT_EQ(out_ptr, out);
    EXPECT_EQ(out_left, 2U);
    EXPECT_EQ(out[0], 'x');
}

TEST(OpenClose, FreshDescriptorIsZeroAndErrnoUntouched)
{
    errno = EDOM;
    conv_desc *cd = _icv_open();
    ASSERT_NE(cd, nullptr);
    // All bits set is the failure value that Descriptor also tests for, so a non-null pointer
    // alone does not prove that the open succeeded.
    ASSERT_NE(cd, reinterpret_cast<conv_desc *>(~std::uintptr_t{0}));
    EXPECT_EQ(cd->last_errno, 0);
    EXPECT_EQ(errno, EDOM);
    _icv_close(cd);
    EXPECT_EQ(errno, EDOM);
}

TEST(OpenClose, CloseOfNullIsEbadf)
{
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

// The result is 0 for a code found, 1 for a code point to be replaced and -1 for one refused.
struct LookupCase {
    const char *name;
    unsigned long unicode;
    int result;
    int index;            // expected *index (untouched sentinel when result is -1)
    unsigned long code;   // expected *code (untouched sentinel unless result is 0)
};

// Neither value is expected from a successful row, so finding one afterwards shows that the lookup
// did not write that output.
constexpr int index_sentinel = 12345;
constexpr unsigned long code_sentinel = 0xDEADBEEFUL;

// The index skips the 0x80 ASCII code points and, above them, the 0x800 surrogates: U+FFFD gives
// 65533 - 128 - 2048 = 63357. Result 1 sets the index to -1 but leaves the code alone. Values
// ending in FFFE or FFFF are refused beyond the BMP too, as is everything above 31 bits.
const LookupCase lookup_cases[] = {
    {"First", 0x80, 0, 0, 0x81308130},
    {"TwoByte", 0x4E00, 0, 0x4E00 - 0x80, 0xD2BB},
    {"BelowSurrogates", 0xD7FF, 0, 0xD7FF - 0x80, 0x8336C738},
    {"AboveSurrogates", 0xE000, 0, 0xE000 - 0x80 - 0x800, 0xAAA1},
    {"LastConvertible", 0xFFFD, 0, 63357, 0x8431A437},
    {"Ascii", 0x41, 1, -1, code_sentinel},
    {"Surrogate", 0xD800, 1, -1, code_sentinel},
    {"SupplementaryPlane", 0x10000, 1, -1, code_sentinel},
    {"Largest31Bit", 0x7FFFFFFD, 1, -1, code_sentinel},
    {"Fffe", 0xFFFE, -1, index_sentinel, code_sentinel},
    {"Ffff", 0xFFFF, -1, index_sentinel, code_sentinel},
    {"WiderFffe", 0x1FFFE, -1, index_sentinel, code_sentinel},
    {"WiderFfff", 0x7FFFFFFF, -1, index_sentinel, code_sentinel},
    {"Above31Bits", 0x80000000UL, -1, index_sentinel, code_sentinel},
    {"AllBits", ULONG_MAX, -1, index_sentinel, code_sentinel},
};

void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ResultAndOutputs)
{
    const LookupCase &c = GetParam();
    int index = index_sentinel;
    unsigned long code = code_sentinel;
    errno = EDOM;
    EXPECT_EQ(get_gbk_by_unicode(c.unicode, &index, &code), c.result);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(errno, EDOM);  // the lookup reports through its result only
}

INSTANTIATE_TEST_SUITE_P(Cases, Lookup, ::testing::ValuesIn(lookup_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

struct EmitCase {
    const char *name;
    int index;
    unsigned long code;
    std::size_t out_space;
    int result;
    const char *output;  // hex
    int replaced;        // counter after the call, starting from 0
};

// Index -1 selects the replacement whatever the code holds. Otherwise the code alone decides the
// bytes: 7 is not the lookup index of D2BB. A replacement that does not fit is still counted,
// though it returns 0 and writes nothing.
const EmitCase emit_cases[] = {
    {"Replacement", -1, code_sentinel, 2, 2, "3F3F", 1},
    {"ReplacementDoesNotFit", -1, code_sentinel, 1, 0, "", 1},
    {"TwoByte", 7, 0xD2BB, 2, 2, "D2BB", 0},
    {"TwoByteDoesNotFit", 7, 0xD2BB, 1, 0, "", 0},
    {"FourByte", 0, 0x81308130, 4, 4, "81308130", 0},
    {"FourByteDoesNotFit", 0, 0x81308130, 3, 0, "", 0},
    {"FourByteNoSpace", 0, 0x81308130, 0, 0, "", 0},
};

void PrintTo(const EmitCase &c, std::ostream *os) { *os << c.name; }

class Emission : public ::testing::TestWithParam<EmitCase> {};

TEST_P(Emission, BytesLengthAndCounter)
{
    const EmitCase &c = GetParam();
    // The canary bytes past the offered room reveal an overrun without the write leaving the
    // vector.
    Bytes out(c.out_space + slack, canary);
    int replaced = 0;
    errno = 0;
    const int n = unicode_to_gbk(c.index, c.code, reinterpret_cast<char *>(out.data()),
                                 c.out_space, &replaced);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(errno, n == 0 ? E2BIG : 0);
    EXPECT_EQ(replaced, c.replaced);
    const Bytes expected = from_hex(c.output);
    EXPECT_EQ(hex(std::span(out).first(expected.size())), hex(expected));
    // Starts after the expected bytes, not after the room, so a code that does not fit must leave
    // the whole buffer untouched, with no partial write.
    for (std::size_t i = expected.size(); i < out.size(); ++i)
        ASSERT_EQ(out[i], canary) << "byte " << i << " written";
}

INSTANTIATE_TEST_SUITE_P(Cases, Emission, ::testing::ValuesIn(emit_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Emission, FoundCodeLeavesCounterAlone)
{
    char out[4];
    // Starting from 5 tells a counter left alone from one set to zero.
    int replaced = 5;
    EXPECT_EQ(unicode_to_gbk(0, 0xD2BB, out, sizeof out, &replaced), 2);
    EXPECT_EQ(replaced, 5);
}

}  // namespace
