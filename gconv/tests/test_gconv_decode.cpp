// iconv(3) from GB18030-2000 through the gconv module's decoding step, with
// GCONV_PATH pointing at the build folder that holds it: every code against
// the decoders' reader, round trips through both steps, small buffers down
// chains that end in a builtin and in a module step, and the handling of
// illegal and cut input against glibc's own GB18030 decoder as a black box.

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decoder_model.h"
#include "edition_rows.h"
#include "iconv_descriptor.h"
#include "decode.h"

namespace {

using icv_test::decoder_model::encode;
using icv_test::decoder_model::form;
using ByteString = std::string;
using icv_test::IconvDescriptor;
using icv_test::must_open;

constexpr auto failed = static_cast<std::size_t>(-1);

// All of the bytes: the comparisons made on these strings must see every one.
std::string hex(std::string_view s) { return icv_test::decoder_model::full_hex(icv_test::as_bytes(s)); }

ByteString from_hex(std::string_view text)
{
    const auto bytes = icv_test::from_hex(text);
    return {bytes.begin(), bytes.end()};
}

ByteString four_byte_code(std::uint32_t linear)
{
    const auto code = icv_test::decoder_model::four_byte_code(linear);
    return {code.begin(), code.end()};
}

// Every valid code: the two-byte ones, the BMP's four-byte ones and those of
// the planes above it, in that order.
ByteString every_code()
{
    const auto codes = icv_test::decoder_model::valid_codes();
    return {codes.begin(), codes.end()};
}

// What the reader and the writer of a form make of valid input.
ByteString expected_output(std::string_view in, form f)
{
    ByteString out;
    for (std::size_t at = 0; at < in.size();) {
        const auto s = icv::core::decode::read(reinterpret_cast<const unsigned char *>(in.data()) + at,
                                        in.size() - at);
        if (s.what != icv::core::decode::status::character)
            throw std::runtime_error("invalid input at " + std::to_string(at));
        const auto e = encode(f, s.code_point);
        out.append(reinterpret_cast<const char *>(e.bytes.data()), e.length);
        at += s.length;
    }
    return out;
}

ByteString wchar_output(std::string_view in)
{
    ByteString out;
    for (std::size_t at = 0; at < in.size();) {
        const auto s = icv::core::decode::read(reinterpret_cast<const unsigned char *>(in.data()) + at,
                                        in.size() - at);
        const auto unit = static_cast<std::uint32_t>(s.code_point);
        out.append(reinterpret_cast<const char *>(&unit), 4);
        at += s.length;
    }
    return out;
}

ByteString convert_all(const std::string &to, const std::string &from, ByteString in)
{
    IconvDescriptor cd(to, from, must_open);
    ByteString out(in.size() * 4 + 16, '\0');
    char *ip = in.data();
    char *op = out.data();
    std::size_t il = in.size(), ol = out.size();
    if (iconv(cd.get(), &ip, &il, &op, &ol) == failed)
        throw std::runtime_error("iconv " + from + " -> " + to + ": " + std::strerror(errno));
    out.resize(out.size() - ol);
    return out;
}

TEST(GconvDecodeNames, TheNamesUsersTryOpenTheDecoder)
{
    for (const char *name : {"GB18030-2000", "gb18030-2000", "GB18030:2000", "GB18030_2000"})
        for (const char *to : {"UTF-8", "UTF-16", "WCHAR_T", "UTF-8//IGNORE"})
            EXPECT_NO_THROW(IconvDescriptor(to, name, must_open)) << name << " -> " << to;
}

// One call each, into INTERNAL directly (WCHAR_T is its alias, so the step
// is the last), into UTF-8 (a step built into libc follows) and into
// UTF-16LE (a step from another module follows).
TEST(GconvDecode, EveryCodeMatchesTheReader)
{
    const ByteString in = every_code();
    const ByteString wchar = convert_all("WCHAR_T", "GB18030-2000", in);
    EXPECT_EQ(wchar.size(), (23940 + 39420 + 0x100000) * 4U);
    EXPECT_TRUE(wchar == wchar_output(in));
    EXPECT_TRUE(convert_all("UTF-8", "GB18030-2000", in) == expected_output(in, form::utf8));
    EXPECT_TRUE(convert_all("UTF-16LE", "GB18030-2000", in) == expected_output(in, form::utf16le));
}

TEST(GconvDecode, EveryCodePointTheEncoderAcceptsComesBack)
{
    ByteString wchar;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
            continue;
        const auto unit = static_cast<std::uint32_t>(c);
        wchar.append(reinterpret_cast<const char *>(&unit), 4);
    }
    const ByteString coded = convert_all("GB18030-2000", "WCHAR_T", wchar);
    EXPECT_TRUE(convert_all("WCHAR_T", "GB18030-2000", coded) == wchar);
}

TEST(GconvDecode, EveryValidCodeEncodesBack)
{
    // All but the two noncharacters, which the encoding step refuses.
    ByteString in = every_code();
    const ByteString noncharacters = four_byte_code(39418) + four_byte_code(39419);
    in.erase(in.find(noncharacters), noncharacters.size());
    EXPECT_TRUE(convert_all("GB18030-2000", "WCHAR_T", convert_all("WCHAR_T", "GB18030-2000", in)) == in);
}

// The codes on which glibc's decoder, of a later edition, differs from the
// 2000 edition: exactly the codes of the rows its encoder differs on.
std::set<ByteString> glibc_differing_codes()
{
    std::set<ByteString> codes;
    for (const auto &row : icv_test::glibc_rows)
        codes.insert(icv_test::code_bytes(row.code));
    return codes;
}

TEST(GconvDecode, GlibcDiffersOnlyOnTheEditionRows)
{
    const std::set<ByteString> expected = glibc_differing_codes();
    std::set<ByteString> differing;
    IconvDescriptor ours("WCHAR_T", "GB18030-2000", must_open);
    IconvDescriptor theirs("WCHAR_T", "GB18030", must_open);
    const ByteString in = every_code();
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t length = static_cast<unsigned char>(in[at + 1]) < 0x40 ? 4 : 2;
        ByteString code = in.substr(at, length);
        at += length;
        auto once = [&](iconv_t cd) {
            ByteString c = code;
            char out[8];
            char *ip = c.data();
            char *op = out;
            std::size_t il = c.size(), ol = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
            return r == failed ? ByteString("refused") : ByteString(out, op);
        };
        if (once(ours.get()) != once(theirs.get()))
            differing.insert(code);
    }
    EXPECT_EQ(differing, expected);
}

// Small output buffers: a streaming caller offers 1 to 8 ByteString per call and
// more only when nothing fits. The concatenation must be exact, and down a
// chain the step must take back the input whose output the next step could
// not place.
ByteString mixed_sample()
{
    ByteString in;
    const auto text = icv_test::decoder_model::mixed_text(7, 800);
    in.assign(text.begin(), text.end());
    for (const auto &row : icv_test::glibc_rows)
        in += icv_test::code_bytes(row.code);
    return in;
}

TEST(GconvDecode, SmallBuffersGiveTheWholeOutput)
{
    const ByteString in = mixed_sample();
    const std::pair<const char *, ByteString> targets[] = {
        {"WCHAR_T", wchar_output(in)},
        {"UTF-8", expected_output(in, form::utf8)},
        {"UTF-16BE", expected_output(in, form::utf16be)},
    };
    for (const auto &[to, expected] : targets) {
        for (std::size_t room = 1; room <= 8; ++room) {
            IconvDescriptor cd(to, "GB18030-2000", must_open);
            ByteString input = in;
            char *ip = input.data();
            std::size_t il = input.size();
            ByteString produced;
            while (il > 0) {
                std::size_t offer = room;
                ByteString buffer(offer, '\0');
                char *op = buffer.data();
                std::size_t ol = offer;
                std::size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
                if (r == failed && errno == E2BIG && ol == offer) {
                    offer = 4;
                    buffer.assign(offer, '\0');
                    op = buffer.data();
                    ol = offer;
                    r = iconv(cd.get(), &ip, &il, &op, &ol);
                }
                ASSERT_TRUE(r != failed || errno == E2BIG) << to << " room " << room << ": "
                                                            << std::strerror(errno);
                ASSERT_GT(offer - ol, 0U) << to << " room " << room;
                ASSERT_EQ(hex(buffer.substr(0, offer - ol)),
                          hex(expected.substr(produced.size(), offer - ol)))
                    << to << " room " << room << " at output byte " << produced.size();
                produced.append(buffer.data(), offer - ol);
            }
            EXPECT_TRUE(produced == expected) << to << " room " << room;
        }
    }
}

// Illegal and cut input, with and without //IGNORE, into two targets and at
// several buffer sizes, each call observed, against glibc's GB18030 decoder
// on the same bytes. None of the valid codes here is one of the edition rows.
struct ObservedCall {
    std::size_t result;
    int error;
    std::size_t consumed;
    ByteString out;
    bool operator==(const ObservedCall &) const = default;
};

std::string describe(const std::vector<ObservedCall> &calls)
{
    std::string s;
    for (const auto &c : calls)
        s += "[" + std::to_string(static_cast<long long>(c.result)) + " errno " +
             std::to_string(c.error) + " consumed " + std::to_string(c.consumed) + " out " +
             hex(c.out) + "] ";
    return s;
}

// Calls as iconv(1) does: a fresh buffer after E2BIG, stop at any other
// failure, then a flush.
std::vector<ObservedCall> stream(const std::string &to, const std::string &from, ByteString in,
                                  std::size_t room)
{
    // Opening reads the gconv configuration again each time: reuse one
    // IconvDescriptor per pair, reset before each stream.
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<IconvDescriptor>> open;
    auto &slot = open[{to, from}];
    if (!slot)
        slot = std::make_unique<IconvDescriptor>(to, from, must_open);
    const IconvDescriptor &cd = *slot;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    std::vector<ObservedCall> calls;
    char *ip = in.data();
    std::size_t il = in.size();
    while (true) {
        ByteString buffer(room, '\0');
        char *op = buffer.data();
        std::size_t ol = room;
        const std::size_t before = il;
        errno = 0;
        const std::size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
        const int error = r == failed ? errno : 0;
        calls.push_back({r, error, before - il, buffer.substr(0, room - ol)});
        // Stop at anything but E2BIG, and at an E2BIG that made no
        // progress (the room cannot hold one character).
        if (r != failed || error != E2BIG || il == 0 || (before == il && ol == room))
            break;
    }
    ByteString tail(16, '\0');
    char *op = tail.data();
    std::size_t ol = tail.size();
    const std::size_t r = iconv(cd.get(), nullptr, nullptr, &op, &ol);
    calls.push_back({r, r == failed ? errno : 0, 0, tail.substr(0, 16 - ol)});
    return calls;
}

const char *const black_box_inputs[] = {
    "41 80 42",
    "41 FF 42",
    "41 81 7F 42 43",
    "41 81 FF 42 43",
    "41 81 20 42 43",
    "41 81 0A 42 43",
    "41 81 00 42 43",
    "41 81 30 41 42 43 44",
    "41 81 30 30 30 42 43",
    "41 81 30 FF 30 42 43",
    "41 81 30 81 41 42 43",
    "41 81 30 81 7F 42 43",
    "41 84 31 A5 30 42 43",
    "41 8F 39 FE 39 42 43",
    "41 E3 32 9A 36 42 43",
    "41 FE 39 FE 39 42 43",
    "D2 BB 80 80 D2 BB 81 7F 81 30 81 30",
    "41 81",
    "41 81 30",
    "41 81 30 81",
    "41 81 30 41",
    "41 84 32",
    "41 80",
    "D2 BB 90 30 81 30 A1 A1 41 E3 32 9A 35",
    "D2 BB 80 90 30 81 30 81 7F E3 32 9A 35 81 30",
};

TEST(GconvDecodeBlackBox, IllegalAndCutInputLikeGlibcsDecoder)
{
    const std::set<ByteString> edition = glibc_differing_codes();
    for (const char *text : black_box_inputs) {
        const ByteString in = from_hex(text);
        for (const char *target : {"WCHAR_T", "UTF-8"}) {
            for (const char *suffix : {"", "//IGNORE"}) {
                for (const std::size_t room : {64U, 1U, 2U, 3U, 4U, 5U, 8U}) {
                    const std::string to = std::string(target) + suffix;
                    const auto ours = stream(to, "GB18030-2000", in, room);
                    const auto theirs = stream(to, "GB18030", in, room);
                    EXPECT_EQ(describe(ours), describe(theirs))
                        << text << " -> " << to << " room " << room;
                }
            }
        }
    }
}

}  // namespace
