// Reading GB18030-2000 one sequence at a time, and writing each output form.
//
// The decoding table against unicode_gbk_tab on every record; the reader
// against Python's gb18030 codec (which follows the 2000 edition) on every
// single byte, every lead byte with every second byte, every four-byte code
// and every lead/trail combination of five lead bytes; the writers against
// glibc's iconv(3) on every code point; round trips through the encoder's
// exported functions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "decoder_model.h"
#include "decode.h"
#include "decode_codes.h"
#include "icv_gb18030.h"

namespace {

using icv::core::decode::form;
using icv::core::decode::status;
using icv_test::Bytes;
using hex_text = std::string_view;
Bytes hex(hex_text text) { return icv_test::from_hex(text); }
std::string to_hex(const Bytes &bytes) { return icv_test::decoder_model::full_hex(bytes); }

icv::core::decode::sequence read(const Bytes &in) { return icv::core::decode::read(in.data(), in.size()); }

// The bytes of a packed code from unicode_gbk_tab, most significant first.
Bytes code_bytes(std::uint32_t code)
{
    Bytes bytes;
    for (int shift = (code >> 16) != 0 ? 24 : 8; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(code >> shift));
    return bytes;
}

using icv_test::decoder_model::four_byte_code;

TEST(DecodingTable, EveryRecordOfTheEncodingTableComesBack)
{
    // Both tables are full and the records are distinct, so every record
    // coming back through its code proves the two tables inverse.
    std::bitset<ICV_TWO_BYTE_CODES> two_byte_seen;
    std::bitset<ICV_FOUR_BYTE_BMP_CODES> four_byte_seen;
    for (const unicode_gbk_entry &row : unicode_gbk_tab) {
        const Bytes code = code_bytes(row.gbk);
        const auto got = read(code);
        ASSERT_EQ(got.what, status::character) << to_hex(code);
        ASSERT_EQ(got.length, code.size()) << to_hex(code);
        ASSERT_EQ(got.code_point, row.unicode) << to_hex(code);
        if (code.size() == 2)
            two_byte_seen.set(icv::core::decode::two_byte_slot(code[0], code[1]));
        else
            four_byte_seen.set(icv::core::decode::four_byte_linear(code[0], code[1], code[2], code[3]));
    }
    EXPECT_TRUE(two_byte_seen.all());
    EXPECT_TRUE(four_byte_seen.all());
}

struct ReadCase {
    const char *input;
    status what;
    int length;
    char32_t code_point;
};

const ReadCase read_cases[] = {
    // Single bytes.
    {"00", status::character, 1, 0x00},
    {"7F", status::character, 1, 0x7F},
    {"41 A1", status::character, 1, 0x41},
    {"80", status::illegal, 1, 0},  // no code starts with 80 or FF, even at the end
    {"80 41", status::illegal, 1, 0},
    {"FF", status::illegal, 1, 0},
    {"FF A1 A1", status::illegal, 1, 0},
    // Two-byte codes, the edges of both trail ranges and the edition rows.
    {"81 40", status::character, 2, 0x4E02},
    {"81 7E", status::character, 2, 0x4E8A},
    {"81 80", status::character, 2, 0x4E90},
    {"81 FE", status::character, 2, 0x4FA2},
    {"A1 A1", status::character, 2, 0x3000},
    {"D2 BB", status::character, 2, 0x4E00},
    {"A8 BC", status::character, 2, 0xE7C7},
    {"A6 D9", status::character, 2, 0xE78D},
    {"FE 51", status::character, 2, 0xE816},
    {"FE A0", status::character, 2, 0xE864},
    {"FE FE", status::character, 2, 0xE4C5},
    {"AA A1", status::character, 2, 0xE000},
    // A lead byte with a second byte that cannot continue it: both go.
    {"81 00", status::illegal, 2, 0},
    {"81 2F", status::illegal, 2, 0},
    {"81 3A", status::illegal, 2, 0},
    {"81 3F", status::illegal, 2, 0},
    {"81 7F", status::illegal, 2, 0},
    {"FE FF", status::illegal, 2, 0},
    {"A1 0A 41", status::illegal, 2, 0},
    // Four-byte codes: the ends of both ranges and the edition rows.
    {"81 30 81 30", status::character, 4, 0x0080},
    {"81 35 F4 37", status::character, 4, 0x1E3F},
    {"82 35 90 37", status::character, 4, 0x9FB4},
    {"83 36 C7 38", status::character, 4, 0xD7FF},
    {"83 36 C7 39", status::character, 4, 0xE76C},
    {"84 31 82 36", status::character, 4, 0xFE10},
    {"84 31 A4 37", status::character, 4, 0xFFFD},
    {"84 31 A4 38", status::character, 4, 0xFFFE},
    {"84 31 A4 39", status::character, 4, 0xFFFF},
    {"90 30 81 30", status::character, 4, 0x10000},
    {"E3 32 9A 35", status::character, 4, 0x10FFFF},
    // Outside both ranges, or a wrong third or fourth byte.
    {"84 31 A5 30", status::illegal, 4, 0},
    {"8F 39 FE 39", status::illegal, 4, 0},
    {"E3 32 9A 36", status::illegal, 4, 0},
    {"FE 39 FE 39", status::illegal, 4, 0},
    {"81 30 41 41", status::illegal, 3, 0},
    {"81 30 30 30", status::illegal, 3, 0},
    {"81 30 FF 30", status::illegal, 3, 0},
    {"81 30 80 30", status::illegal, 3, 0},
    {"81 30 81 41", status::illegal, 4, 0},
    {"81 30 81 3A", status::illegal, 4, 0},
    {"81 30 81 FF", status::illegal, 4, 0},
    // Every truncation point: a lead byte alone, a lead byte and a digit,
    // three bytes of a four-byte code, also when the rest cannot make a
    // character (Python's codec and glibc both wait for four bytes first).
    {"81", status::incomplete, 0, 0},
    {"FE", status::incomplete, 0, 0},
    {"81 30", status::incomplete, 0, 0},
    {"81 30 81", status::incomplete, 0, 0},
    {"81 30 41", status::incomplete, 0, 0},
    {"84 31 A5", status::incomplete, 0, 0},
    {"E3 39", status::incomplete, 0, 0},
    {"FE 39 FE", status::incomplete, 0, 0},
};

TEST(Reader, TableOfCases)
{
    for (const ReadCase &c : read_cases) {
        const auto got = read(hex(c.input));
        EXPECT_EQ(got.what, c.what) << c.input;
        EXPECT_EQ(got.length, c.length) << c.input;
        if (c.what == status::character) {
            EXPECT_EQ(got.code_point, c.code_point) << c.input;
        }
    }
}

// The inputs the Python sweep decodes, in its order; each is a whole input.
std::vector<Bytes> sweep_inputs()
{
    std::vector<Bytes> inputs;
    for (unsigned b = 0; b < 256; ++b)
        inputs.push_back({static_cast<std::uint8_t>(b)});
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned second = 0; second < 256; ++second)
            inputs.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(second)});
    for (std::uint32_t linear = 0; linear < 126 * 10 * 126 * 10; ++linear)
        inputs.push_back(four_byte_code(linear));
    for (unsigned lead : {0x81U, 0x84U, 0x90U, 0xE3U, 0xFEU})
        for (unsigned second : {0x30U, 0x39U})
            for (unsigned third = 0; third < 256; ++third)
                for (unsigned fourth = 0; fourth < 256; ++fourth)
                    inputs.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(second),
                                      static_cast<std::uint8_t>(third),
                                      static_cast<std::uint8_t>(fourth)});
    return inputs;
}

// Decodes the same inputs with Python's codec in one process: per input a
// little-endian int32, the code point if the whole input is one character,
// -1 if the codec calls its start illegal, -2 if incomplete. The script
// first proves that the codec is of the 2000 edition.
constexpr const char *python_sweep = R"PY(
import struct, sys
assert bytes.fromhex("8135F437").decode("gb18030") == "\u1e3f", "codec is not the 2000 edition"
assert bytes.fromhex("A8BC").decode("gb18030") == "\ue7c7", "codec is not the 2000 edition"
inputs = [bytes([b]) for b in range(256)]
inputs += [bytes([l, s]) for l in range(0x81, 0xFF) for s in range(256)]
for n in range(126 * 10 * 126 * 10):
    inputs.append(bytes([0x81 + n // 12600, 0x30 + n // 1260 % 10, 0x81 + n // 10 % 126, 0x30 + n % 10]))
for l in (0x81, 0x84, 0x90, 0xE3, 0xFE):
    for s in (0x30, 0x39):
        inputs += [bytes([l, s, t, f]) for t in range(256) for f in range(256)]
out = bytearray()
for data in inputs:
    try:
        text = data.decode("gb18030")
        value = ord(text) if len(text) == 1 else -3
    except UnicodeDecodeError as e:
        value = -2 if e.start == 0 and "incomplete" in e.reason else -1
    out += struct.pack("<i", value)
sys.stdout.buffer.write(out)
)PY";

std::vector<std::int32_t> run_python_sweep()
{
    const std::string command = std::string("python3 -c '") + python_sweep + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::vector<std::int32_t> values;
    std::int32_t v = 0;
    while (std::fread(&v, sizeof v, 1, pipe) == 1)
        values.push_back(v);
    EXPECT_EQ(pclose(pipe), 0) << "the Python sweep failed";
    return values;
}

TEST(Reader, EverySequenceAgainstPythonsCodec)
{
    const auto inputs = sweep_inputs();
    const auto expected = run_python_sweep();
    ASSERT_EQ(expected.size(), inputs.size());
    std::size_t characters = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Bytes &in = inputs[i];
        const auto got = read(in);
        const std::int32_t want = expected[i];
        // Python waits for a second byte after 80 and FF as after a lead
        // byte; no code starts with them, so they are illegal at once.
        if (in.size() == 1 && (in[0] == 0x80 || in[0] == 0xFF)) {
            ASSERT_EQ(want, -2) << to_hex(in);
            ASSERT_EQ(got.what, status::illegal) << to_hex(in);
            continue;
        }
        if (want >= 0) {
            ASSERT_EQ(got.what, status::character) << to_hex(in);
            ASSERT_EQ(got.length, in.size()) << to_hex(in);
            ASSERT_EQ(got.code_point, static_cast<char32_t>(want)) << to_hex(in);
            ++characters;
        } else if (want == -1) {
            // Python reports one byte either way; with a whole character
            // that ends early (41 after a lead byte is fine), the input
            // would be more than one character.
            ASSERT_EQ(got.what, status::illegal) << to_hex(in);
        } else if (want == -2) {
            ASSERT_EQ(got.what, status::incomplete) << to_hex(in);
        } else {
            // More than one character: the first ends before the input does.
            ASSERT_EQ(got.what, status::character) << to_hex(in);
            ASSERT_LT(got.length, in.size()) << to_hex(in);
        }
    }
    // 128 ASCII bytes, the 23,940 two-byte codes, the BMP's 39,420 and the
    // 1,048,576 of the planes above it, and the ones the lead/trail sweep
    // meets again.
    EXPECT_GE(characters, 128U + 23940U + 39420U + 1048576U);
}

// The writers against glibc's iconv(3) from UTF-32LE, on every code point
// but the surrogates in one call per form.
template <form F>
void check_writer(const char *glibc_name)
{
    std::vector<std::uint8_t> utf32;
    Bytes ours;
    std::size_t replaced = 0;
    for (char32_t cp = 0; cp <= icv::core::decode::last_code_point; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        for (int shift = 0; shift < 32; shift += 8)
            utf32.push_back(static_cast<std::uint8_t>(cp >> shift));
        const auto e = icv::core::decode::encode<F>(cp);
        ours.insert(ours.end(), e.bytes.begin(), e.bytes.begin() + e.length);
        replaced += e.replaced ? 1 : 0;
    }
    const bool ucs2 = F == form::ucs2be || F == form::ucs2le;
    if (ucs2) {
        // glibc refuses what UCS-2 cannot hold; the writer puts U+FFFD there.
        EXPECT_EQ(replaced, 0x100000U);
        utf32.resize((0x10000 - 0x800) * 4);
    }
    iconv_t cd = iconv_open(glibc_name, "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << glibc_name;
    Bytes theirs(utf32.size() * 2);
    char *in = reinterpret_cast<char *>(utf32.data());
    char *out = reinterpret_cast<char *>(theirs.data());
    std::size_t in_left = utf32.size(), out_left = theirs.size();
    ASSERT_EQ(iconv(cd, &in, &in_left, &out, &out_left), 0U) << glibc_name;
    iconv_close(cd);
    theirs.resize(theirs.size() - out_left);
    if (ucs2) {
        for (std::size_t i = 0; i < 0x100000; ++i) {
            theirs.push_back(F == form::ucs2be ? 0xFF : 0xFD);
            theirs.push_back(F == form::ucs2be ? 0xFD : 0xFF);
        }
    }
    ASSERT_EQ(ours.size(), theirs.size()) << glibc_name;
    EXPECT_TRUE(ours == theirs) << glibc_name;
}

TEST(Writer, Utf8MatchesGlibc) { check_writer<form::utf8>("UTF-8"); }
TEST(Writer, Utf16BeMatchesGlibc) { check_writer<form::utf16be>("UTF-16BE"); }
TEST(Writer, Utf16LeMatchesGlibc) { check_writer<form::utf16le>("UTF-16LE"); }
TEST(Writer, Ucs2BeMatchesGlibc) { check_writer<form::ucs2be>("UCS-2BE"); }
TEST(Writer, Ucs2LeMatchesGlibc) { check_writer<form::ucs2le>("UCS-2LE"); }

// Encoding through the exported lookup and emission, then reading back.
TEST(RoundTrip, EveryCodePointTheEncoderAcceptsReadsBack)
{
    for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
        int index = 0;
        unsigned long code = 0;
        const int found = get_gbk_by_unicode(cp, &index, &code);
        if (found != 0) {
            // Refused (U+FFFE, U+FFFF) or replaced (the surrogates).
            ASSERT_TRUE(cp >= 0xFFFE || (cp >= 0xD800 && cp <= 0xDFFF)) << std::hex << std::uint32_t{cp};
            continue;
        }
        char out[4];
        int replaced = 0;
        const int n = unicode_to_gbk(index, code, out, sizeof out, &replaced);
        ASSERT_GT(n, 0);
        const auto got = icv::core::decode::read(reinterpret_cast<const unsigned char *>(out),
                                          static_cast<std::size_t>(n));
        ASSERT_EQ(got.what, status::character) << std::hex << std::uint32_t{cp};
        ASSERT_EQ(got.length, n) << std::hex << std::uint32_t{cp};
        ASSERT_EQ(got.code_point, cp) << std::hex << std::uint32_t{cp};
    }
}

TEST(RoundTrip, EveryBmpCodeEncodesBack)
{
    Bytes codes = icv_test::decoder_model::two_byte_codes();
    const Bytes four = icv_test::decoder_model::four_byte_codes(0, icv::core::decode::bmp_four_byte_codes);
    codes.insert(codes.end(), four.begin(), four.end());
    std::size_t at = 0, count = 0;
    while (at < codes.size()) {
        const auto got = icv::core::decode::read(codes.data() + at, codes.size() - at);
        ASSERT_EQ(got.what, status::character) << at;
        const Bytes code(codes.begin() + static_cast<std::ptrdiff_t>(at),
                         codes.begin() + static_cast<std::ptrdiff_t>(at + got.length));
        at += got.length;
        ++count;
        int index = 0;
        unsigned long packed = 0;
        if (got.code_point >= 0xFFFE) {
            // The two noncharacters decode, but the encoder refuses them.
            EXPECT_EQ(get_gbk_by_unicode(got.code_point, &index, &packed), -1) << to_hex(code);
            continue;
        }
        ASSERT_EQ(get_gbk_by_unicode(got.code_point, &index, &packed), 0) << to_hex(code);
        char out[4];
        int replaced = 0;
        const int n = unicode_to_gbk(index, packed, out, sizeof out, &replaced);
        ASSERT_EQ(to_hex(Bytes(out, out + n)), to_hex(code));
    }
    EXPECT_EQ(count, 23940U + 39420U);
}

}  // namespace
