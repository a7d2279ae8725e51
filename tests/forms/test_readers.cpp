// The readers of the Unicode forms: a table of cases per rule, UTF-8 against
// a reference built from an independent encoder over every sequence of up to
// three bytes (and the four-byte ones around every boundary), and every
// character of every form as Python's codecs encode it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "forms_reference.h"
#include "unicode_forms.h"

namespace {

using namespace icv::core::unicode;
using Bytes = std::vector<std::uint8_t>;
using icv_test::forms::reference_file;

Bytes hex(std::string_view text) { return icv_test::from_hex(text); }

enum class Form { ucs2be, ucs2le, utf16be, utf16le, utf8 };

read_result read(Form form, bytes in)
{
    switch (form) {
    case Form::ucs2be:
        return read_ucs2<byte_order::big>(in);
    case Form::ucs2le:
        return read_ucs2<byte_order::little>(in);
    case Form::utf16be:
        return read_utf16<byte_order::big>(in);
    case Form::utf16le:
        return read_utf16<byte_order::little>(in);
    case Form::utf8:
        return read_utf8(in);
    }
    return {};
}

std::string describe(const read_result &r)
{
    const char *status = r.status == read_status::ok          ? "ok"
                         : r.status == read_status::illegal   ? "illegal"
                                                              : "incomplete";
    char text[64];
    std::snprintf(text, sizeof text, "%s U+%04X length %u", status,
                  static_cast<unsigned>(r.code_point), unsigned{r.length});
    return text;
}

constexpr auto ok = read_status::ok;
constexpr auto bad = read_status::illegal;
constexpr auto cut = read_status::incomplete;
constexpr char32_t none = no_code_point;

struct ReadCase {
    const char *name;
    Form form;
    const char *input;  // hex
    read_status status;
    char32_t code_point;
    unsigned length;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

const ReadCase read_cases[] = {
    // UCS-2: one unit each; surrogates are units like any other.
    {"Ucs2beAscii", Form::ucs2be, "0041 0042", ok, 0x41, 2},
    {"Ucs2beSurrogateIsAUnit", Form::ucs2be, "D83D DE00", ok, 0xD83D, 2},
    {"Ucs2beByteOrderMarkIsACharacter", Form::ucs2be, "FEFF", ok, 0xFEFF, 2},
    {"Ucs2beFFFE", Form::ucs2be, "FFFE", bad, 0xFFFE, 2},
    {"Ucs2beFFFF", Form::ucs2be, "FFFF", bad, 0xFFFF, 2},
    {"Ucs2beOddByte", Form::ucs2be, "00", cut, none, 1},
    {"Ucs2beEmpty", Form::ucs2be, "", cut, none, 0},
    {"Ucs2leAscii", Form::ucs2le, "4100", ok, 0x41, 2},
    {"Ucs2leSwapsTheBytes", Form::ucs2le, "004E", ok, 0x4E00, 2},
    {"Ucs2leSurrogateIsAUnit", Form::ucs2le, "00D8", ok, 0xD800, 2},
    {"Ucs2leBigEndianMarkIsFFFE", Form::ucs2le, "FEFF", bad, 0xFFFE, 2},
    {"Ucs2leOwnMarkIsACharacter", Form::ucs2le, "FFFE", ok, 0xFEFF, 2},
    {"Ucs2leOddByte", Form::ucs2le, "41", cut, none, 1},
    // UTF-16: pairs, unpaired surrogates, cuts.
    {"Utf16beBmp", Form::utf16be, "4E00", ok, 0x4E00, 2},
    {"Utf16beFirstPair", Form::utf16be, "D800 DC00", ok, 0x10000, 4},
    {"Utf16beLastPair", Form::utf16be, "DBFF DFFF", ok, 0x10FFFF, 4},
    {"Utf16bePair", Form::utf16be, "D83D DE00 0041", ok, 0x1F600, 4},
    {"Utf16beHighThenAscii", Form::utf16be, "D800 0041", bad, 0xD800, 2},
    {"Utf16beHighThenHigh", Form::utf16be, "D800 DBFF DC00", bad, 0xD800, 2},
    {"Utf16beLoneLow", Form::utf16be, "DC00 D800", bad, 0xDC00, 2},
    {"Utf16beLastLow", Form::utf16be, "DFFF", bad, 0xDFFF, 2},
    {"Utf16beHighAtEnd", Form::utf16be, "DBFF", cut, none, 2},
    {"Utf16beHighAndAByteAtEnd", Form::utf16be, "D800 DC", cut, none, 3},
    // A unit is the atom: half a unit is incomplete even when its byte
    // could not start a low surrogate.
    {"Utf16beHighAndAnyByteAtEnd", Form::utf16be, "D800 00", cut, none, 3},
    {"Utf16beOddByte", Form::utf16be, "D8", cut, none, 1},
    {"Utf16beByteOrderMarkIsACharacter", Form::utf16be, "FEFF", ok, 0xFEFF, 2},
    // Noncharacters are scalar values: UTF-16 and UTF-8 read them.
    {"Utf16beFFFE", Form::utf16be, "FFFE", ok, 0xFFFE, 2},
    {"Utf16beFFFF", Form::utf16be, "FFFF", ok, 0xFFFF, 2},
    {"Utf16beLastBeforeSurrogates", Form::utf16be, "D7FF", ok, 0xD7FF, 2},
    {"Utf16beFirstAfterSurrogates", Form::utf16be, "E000", ok, 0xE000, 2},
    {"Utf16bePairOfNoncharacterPlane", Form::utf16be, "D83F DFFE", ok, 0x1FFFE, 4},
    {"Utf16lePair", Form::utf16le, "3DD8 00DE", ok, 0x1F600, 4},
    {"Utf16leHighAtEnd", Form::utf16le, "00D8", cut, none, 2},
    {"Utf16leLoneLow", Form::utf16le, "00DC 4100", bad, 0xDC00, 2},
    {"Utf16leHighThenAscii", Form::utf16le, "00D8 4100", bad, 0xD800, 2},
    {"Utf16leBigEndianMarkIsFFFE", Form::utf16le, "FEFF", ok, 0xFFFE, 2},
    {"Utf16leFFFF", Form::utf16le, "FFFF", ok, 0xFFFF, 2},
    // UTF-8: every length at its ends.
    {"Utf8Nul", Form::utf8, "00", ok, 0, 1},
    {"Utf8LastAscii", Form::utf8, "7F 80", ok, 0x7F, 1},
    {"Utf8FirstTwoByte", Form::utf8, "C2 80", ok, 0x80, 2},
    {"Utf8LastTwoByte", Form::utf8, "DF BF", ok, 0x7FF, 2},
    {"Utf8FirstThreeByte", Form::utf8, "E0 A0 80", ok, 0x800, 3},
    {"Utf8Hanzi", Form::utf8, "E4 B8 80", ok, 0x4E00, 3},
    {"Utf8BeforeSurrogates", Form::utf8, "ED 9F BF", ok, 0xD7FF, 3},
    {"Utf8AfterSurrogates", Form::utf8, "EE 80 80", ok, 0xE000, 3},
    {"Utf8ByteOrderMarkIsACharacter", Form::utf8, "EF BB BF", ok, 0xFEFF, 3},
    {"Utf8FFFD", Form::utf8, "EF BF BD", ok, 0xFFFD, 3},
    {"Utf8FFFE", Form::utf8, "EF BF BE", ok, 0xFFFE, 3},
    {"Utf8FFFF", Form::utf8, "EF BF BF", ok, 0xFFFF, 3},
    {"Utf8FirstFourByte", Form::utf8, "F0 90 80 80", ok, 0x10000, 4},
    {"Utf8LastScalar", Form::utf8, "F4 8F BF BF", ok, 0x10FFFF, 4},
    {"Utf8NoncharacterOfAPlaneConverts", Form::utf8, "F0 9F BF BE", ok, 0x1FFFE, 4},
    // Ill-formed: the sequence is as long as its well-formed beginning.
    {"Utf8StrayContinuation", Form::utf8, "80", bad, none, 1},
    {"Utf8StrayLastContinuation", Form::utf8, "BF 41", bad, none, 1},
    {"Utf8C0", Form::utf8, "C0 80", bad, none, 1},
    {"Utf8C1", Form::utf8, "C1 BF", bad, none, 1},
    {"Utf8OverlongThreeByte", Form::utf8, "E0 80 80", bad, none, 1},
    {"Utf8OverlongThreeByteTop", Form::utf8, "E0 9F BF", bad, none, 1},
    {"Utf8EncodedHighSurrogate", Form::utf8, "ED A0 80", bad, none, 1},
    {"Utf8EncodedLowSurrogate", Form::utf8, "ED BF BF", bad, none, 1},
    {"Utf8OverlongFourByte", Form::utf8, "F0 8F BF BF", bad, none, 1},
    {"Utf8AboveLastScalar", Form::utf8, "F4 90 80 80", bad, none, 1},
    {"Utf8F5", Form::utf8, "F5 80 80 80", bad, none, 1},
    {"Utf8F8", Form::utf8, "F8 88 80 80 80", bad, none, 1},
    {"Utf8FF", Form::utf8, "FF", bad, none, 1},
    {"Utf8FE", Form::utf8, "FE", bad, none, 1},
    {"Utf8LeadThenAscii", Form::utf8, "C2 41", bad, none, 1},
    {"Utf8LeadThenLead", Form::utf8, "E4 E4 B8 80", bad, none, 1},
    {"Utf8ThreeByteCutByAscii", Form::utf8, "E4 B8 41", bad, none, 2},
    {"Utf8FourByteCutAfterTwo", Form::utf8, "F0 90 C0", bad, none, 2},
    {"Utf8FourByteCutAfterThree", Form::utf8, "F0 90 80 41", bad, none, 3},
    // Ill-formed even though the input ends: nothing could complete it.
    {"Utf8IllFormedPrefixAtEnd", Form::utf8, "E0 80", bad, none, 1},
    {"Utf8SurrogatePrefixAtEnd", Form::utf8, "ED A0", bad, none, 1},
    {"Utf8TooHighPrefixAtEnd", Form::utf8, "F4 90", bad, none, 1},
    {"Utf8FourByteBadThirdAtEnd", Form::utf8, "F1 80 41", bad, none, 2},
    // Well-formed beginnings cut by the end.
    {"Utf8Empty", Form::utf8, "", cut, none, 0},
    {"Utf8TwoByteCut", Form::utf8, "C2", cut, none, 1},
    {"Utf8ThreeByteCutAfterOne", Form::utf8, "E4", cut, none, 1},
    {"Utf8ThreeByteCutAfterTwo", Form::utf8, "E4 B8", cut, none, 2},
    {"Utf8FourByteCutAfterOne", Form::utf8, "F4", cut, none, 1},
    {"Utf8FourByteCutAfterTwoAtEnd", Form::utf8, "F0 90", cut, none, 2},
    {"Utf8FourByteCutAfterThreeAtEnd", Form::utf8, "F4 8F BF", cut, none, 3},
};

class Reader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reader, ReadsAsTheRulesSay)
{
    const ReadCase &c = GetParam();
    const Bytes input = hex(c.input);
    const read_result expected{c.code_point, static_cast<std::uint8_t>(c.length), c.status};
    const read_result got = read(c.form, input);
    EXPECT_EQ(describe(got), describe(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, Reader, ::testing::ValuesIn(read_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

struct BomCase {
    const char *input;
    utf16_choice choice;
    unsigned length;
};

TEST(Utf16Bom, ChoosesTheOrderOnlyFromALeadingMark)
{
    const BomCase cases[] = {
        {"FEFF 0041", utf16_choice::big, 2},
        {"FFFE 4100", utf16_choice::little, 2},
        {"FEFF", utf16_choice::big, 2},
        // No mark: the host's order, as glibc's iconv reads it.
        {"0041 FFFE", host_utf16_choice, 0},
        {"FFFF", host_utf16_choice, 0},
        {"FEFE", host_utf16_choice, 0},
        {"FE", utf16_choice::undecided, 0},
        {"", utf16_choice::undecided, 0},
    };
    for (const BomCase &c : cases) {
        SCOPED_TRACE(c.input);
        const bom_result got = read_utf16_bom(hex(c.input));
        EXPECT_EQ(got.choice, c.choice);
        EXPECT_EQ(got.length, c.length);
    }
}

// A byte string of up to four bytes, kept off the heap: the exhaustive
// loops below make tens of millions of them.
struct Seq {
    std::array<std::uint8_t, 4> b{};
    std::size_t n = 0;
    bytes view() const { return {b.data(), n}; }
    friend bool operator==(const Seq &x, const Seq &y) { return x.n == y.n && x.b == y.b; }
};

// UTF-8 as the shortest encoding of a scalar value, written out plainly.
Seq encode_utf8(char32_t u)
{
    auto byte = [](char32_t v) { return static_cast<std::uint8_t>(v); };
    if (u < 0x80)
        return {{byte(u)}, 1};
    if (u < 0x800)
        return {{byte(0xC0 | u >> 6), byte(0x80 | (u & 0x3F))}, 2};
    if (u < 0x10000)
        return {{byte(0xE0 | u >> 12), byte(0x80 | (u >> 6 & 0x3F)), byte(0x80 | (u & 0x3F))}, 3};
    return {{byte(0xF0 | u >> 18), byte(0x80 | (u >> 12 & 0x3F)), byte(0x80 | (u >> 6 & 0x3F)),
             byte(0x80 | (u & 0x3F))},
            4};
}

// Which byte strings of up to four bytes are encodings of a scalar value, or
// begin one, found by encoding every scalar value.
class Utf8Reference {
public:
    Utf8Reference()
    {
        for (std::size_t n = 1; n <= 3; ++n) {
            prefix_[n].resize(std::size_t{1} << (8 * n));
            complete_[n].resize(std::size_t{1} << (8 * n));
        }
        for (char32_t u = 0; u <= 0x10FFFF; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            const Seq e = encode_utf8(u);
            for (std::size_t k = 1; k < e.n; ++k)
                prefix_[k][key(e, k)] = 1;
            if (e.n < 4)
                complete_[e.n][key(e, e.n)] = 1;
            else
                complete4_.push_back(static_cast<std::uint32_t>(key(e, 4)));
        }
        std::sort(complete4_.begin(), complete4_.end());
    }

    // What the reader must say about s, given the code point it decoded
    // (checked by re-encoding it).
    read_result expected(const Seq &s, char32_t decoded) const
    {
        for (std::size_t n = 1; n <= s.n; ++n) {
            if (!is_complete(s, n))
                continue;
            Seq head = s;
            head.n = n;
            std::fill(head.b.begin() + static_cast<std::ptrdiff_t>(n), head.b.end(), 0);
            if (!(encode_utf8(decoded) == head))
                return illegal(0xFF);  // the reader decoded a wrong value: mismatch
            return character(decoded, static_cast<unsigned>(n));
        }
        std::size_t longest = 0;
        while (longest < s.n && longest < 3 && prefix_[longest + 1][key(s, longest + 1)] != 0)
            ++longest;
        if (longest == s.n)
            return incomplete(s.n);
        return illegal(static_cast<unsigned>(std::max<std::size_t>(longest, 1)));
    }

private:
    static std::size_t key(const Seq &s, std::size_t n)
    {
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i)
            k = k << 8 | s.b[i];
        return k;
    }
    bool is_complete(const Seq &s, std::size_t n) const
    {
        if (n < 4)
            return complete_[n][key(s, n)] != 0;
        return std::binary_search(complete4_.begin(), complete4_.end(),
                                  static_cast<std::uint32_t>(key(s, 4)));
    }

    // Indexed by length: the strings of that many bytes that begin an
    // encoding, and those that are one.
    std::vector<std::uint8_t> prefix_[4];
    std::vector<std::uint8_t> complete_[4];
    std::vector<std::uint32_t> complete4_;
};

// The reader, and with four bytes there the hot loop's reader too, which
// must say the same without looking at the end.
void expect_reader_matches(const Utf8Reference &ref, const Seq &s, std::size_t &failures)
{
    const read_result got = read_utf8(s.view());
    const read_result want = ref.expected(s, got.code_point);
    if (got != want && ++failures <= 10)
        ADD_FAILURE() << icv_test::hex(s.view()) << ": " << describe(got) << ", expected "
                      << describe(want);
    if (s.n == 4) {
        const read_result fast = read_utf8_unbounded(s.b.data());
        if (fast != want && ++failures <= 10)
            ADD_FAILURE() << icv_test::hex(s.view()) << ": unbounded " << describe(fast)
                          << ", expected " << describe(want);
    }
}

TEST(Utf8Reader, EveryShortSequenceAgainstTheEncoder)
{
    const Utf8Reference ref;
    std::size_t failures = 0;
    auto seq = [](auto... values) { return Seq{{static_cast<std::uint8_t>(values)...}, sizeof...(values)}; };
    for (unsigned a = 0; a < 256; ++a) {
        expect_reader_matches(ref, seq(a), failures);
        for (unsigned b = 0; b < 256; ++b) {
            expect_reader_matches(ref, seq(a, b), failures);
            for (unsigned c = 0; c < 256; ++c) {
                const Seq s = seq(a, b, c);
                expect_reader_matches(ref, s, failures);
                // The three-byte loop's rule agrees with the reader, but
                // for U+FFFE and U+FFFF, which the table does not code.
                const read_result r = read_utf8(s.view());
                const bool plain = r.status == read_status::ok && r.length == 3 && r.code_point != 0xFFFE &&
                                   r.code_point != 0xFFFF;
                if (is_plain_three_byte(a, b, c) != plain && ++failures <= 10)
                    ADD_FAILURE() << icv_test::hex(s.view()) << ": is_plain_three_byte says " << !plain;
            }
        }
    }
    // Four bytes: every first byte with the values at each edge of the
    // continuation ranges after it, and every second and fourth byte after
    // the four-byte leads.
    const unsigned edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                              0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
    for (unsigned a = 0; a < 256; ++a)
        for (const unsigned b : edges)
            for (const unsigned c : edges)
                for (const unsigned d : edges)
                    expect_reader_matches(ref, seq(a, b, c, d), failures);
    for (unsigned a = 0xF0; a <= 0xF4; ++a)
        for (unsigned b = 0; b < 256; ++b)
            for (const unsigned c : {0x7Fu, 0x80u, 0xBFu, 0xC0u})
                for (unsigned d = 0; d < 256; ++d)
                    expect_reader_matches(ref, seq(a, b, c, d), failures);
    EXPECT_EQ(failures, 0U);
}

// UTF-16 against its definition: every unit, followed by every kind of unit,
// and every unit after a high surrogate.
TEST(Utf16Reader, EveryUnitAndEveryFollower)
{
    auto expected = [](char32_t u, char32_t v) {
        if (u >= 0xD800 && u < 0xDC00)
            return v >= 0xDC00 && v < 0xE000 ? character(0x10000 + (u - 0xD800) * 0x400 + (v - 0xDC00), 4)
                                             : illegal(2, u);
        if (u >= 0xDC00 && u < 0xE000)
            return illegal(2, u);
        return character(u, 2);
    };
    std::size_t failures = 0;
    auto check = [&](char32_t u, char32_t v) {
        const std::uint8_t be[] = {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        const std::uint8_t le[] = {be[1], be[0], be[3], be[2]};
        const read_result want = expected(u, v);
        const read_result got_be = read_utf16<byte_order::big>(be);
        const read_result got_le = read_utf16<byte_order::little>(le);
        if ((got_be != want || got_le != want) && ++failures <= 10)
            ADD_FAILURE() << std::hex << "U+" << unsigned{u} << " U+" << unsigned{v} << ": "
                          << describe(got_be) << " / " << describe(got_le) << ", expected "
                          << describe(want);
    };
    const char32_t followers[] = {0x0000, 0x0041, 0xD7FF, 0xD800, 0xDBFF, 0xDC00,
                                  0xDFFF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF};
    for (char32_t u = 0; u < 0x10000; ++u)
        for (const char32_t v : followers)
            check(u, v);
    const char32_t high_halves[] = {0xD800, 0xDA5A, 0xDBFF};
    for (const char32_t u : high_halves)
        for (char32_t v = 0; v < 0x10000; ++v)
            check(u, v);
    EXPECT_EQ(failures, 0U);
}

// The characters of the scalar files in order: every scalar value but
// U+FFFE and U+FFFF; of the unit files, every unit but those two.
std::vector<char32_t> reference_characters(bool scalars)
{
    std::vector<char32_t> out;
    for (char32_t u = 0; u <= (scalars ? 0x10FFFF : 0xFFFF); ++u) {
        if ((scalars && u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF)
            continue;
        out.push_back(u);
    }
    return out;
}

struct PythonFile {
    const char *name;
    Form form;
    std::size_t skip;  // a leading byte-order mark
    bool scalars;
};

TEST(ReadersAgainstPython, EveryCharacterOfEveryForm)
{
    const PythonFile files[] = {
        {"scalars.utf-8", Form::utf8, 0, true},
        {"scalars.utf-16be", Form::utf16be, 0, true},
        {"scalars.utf-16le", Form::utf16le, 0, true},
        {"units.ucs-2be", Form::ucs2be, 0, false},
        {"units.ucs-2le", Form::ucs2le, 0, false},
    };
    for (const PythonFile &f : files) {
        SCOPED_TRACE(f.name);
        const Bytes data = reference_file(f.name);
        const std::vector<char32_t> want = reference_characters(f.scalars);
        std::size_t pos = f.skip, n = 0;
        while (pos < data.size() && n < want.size()) {
            const read_result r = read(f.form, bytes(data).subspan(pos));
            if (r.status != read_status::ok || r.code_point != want[n]) {
                ADD_FAILURE() << "at byte " << pos << ": " << describe(r) << ", expected U+"
                              << std::hex << unsigned{want[n]};
                break;
            }
            pos += r.length;
            ++n;
        }
        EXPECT_EQ(pos, data.size());
        EXPECT_EQ(n, want.size());
    }
}

TEST(ReadersAgainstPython, Utf16MarkOfPythonsUtf16)
{
    const Bytes data = reference_file("scalars.utf-16");
    const bom_result mark = read_utf16_bom(data);
    ASSERT_EQ(mark.length, 2U);
    EXPECT_EQ(Bytes(data.begin() + 2, data.end()),
              reference_file(mark.choice == utf16_choice::little ? "scalars.utf-16le"
                                                                  : "scalars.utf-16be"));
}

}  // namespace
