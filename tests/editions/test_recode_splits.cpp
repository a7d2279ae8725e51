// recode() between every pair of editions on a text that mixes ASCII, runs of
// two-byte codes with and without the moved lead bytes, moved codes of both
// lengths and a supplementary code, cut at every byte and given every output
// size: it writes exactly the whole codes that fit, each as the target
// edition codes the character the source edition reads, and stops in front
// of the first that does not, with the error of the contract. The reference
// decodes each code by the editions' rows and encodes it by encode().
// Then runs of four-byte codes, between every pair of code sets, against a
// model of one code at a time: across every edge of recode()'s windows, and
// with a moved, nearly moved or ill-formed code in every place of the run;
// decode_as(), which skips unchanged codes by the same windows, on the same
// texts; long ASCII stretches around the blocks that recode() copies as it
// checks them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "code_sets.h"

namespace {

using icv::core::code_set;

const std::string text = std::string("a\xA8\xBC\xB0\xA1\xB0\xA1\xB0\xA1\xB0\xA1\x81\x35\xF4\x37\xA6\xD9\xFE\x59"
                                     "\x82\x35\x90\x37xyz\xC4\xE3\xC4\xE3\xC4\xE3\xC4\xE3\xC4\xE3\xA8\xA1"
                                     "\xA6\xD9\xA8\xBC\xFE\x59\xA6\xDA\x90\x30\x81\x30\xB0\xA1");

struct Code {
    std::size_t at, length;
    std::string to;  // its bytes in the target
};

std::vector<Code> reference(code_set from, code_set to)
{
    std::vector<Code> codes;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const auto seq = icv::core::decode::read(p + at, text.size() - at);
        char32_t cp = seq.code_point;
        const icv::core::edition e = icv::core::edition_of(from);
        if (seq.length == 2) {
            if (const auto *row = icv::core::edition_two_byte(e, p[at], p[at + 1]))
                cp = row->unicode;
        } else if (seq.length == 4 && cp < 0x10000) {
            const std::uint32_t index = ((p[at] - 0x81U) * 10 + (p[at + 1] - 0x30U)) * 1260 +
                                        (p[at + 2] - 0x81U) * 10 + (p[at + 3] - 0x30U);
            if (const auto *row = icv::core::edition_four_byte(e, index))
                cp = row->unicode;
        }
        const icv::core::code k = icv::core::encode(to, cp);
        std::string bytes;
        for (std::size_t i = 0; i < k.length; ++i)
            bytes += static_cast<char>(k.bytes >> (8 * i) & 0xFF);
        codes.push_back({at, seq.length, bytes});
        at += seq.length;
    }
    return codes;
}

TEST(RecodeSplits, EveryPairEveryCutEveryOutputSize)
{
    const code_set sets[] = {code_set::gb18030_2000, code_set::gb18030_2005, code_set::gb18030_2022};
    for (const code_set from : sets) {
        for (const code_set to : sets) {
            const std::vector<Code> codes = reference(from, to);
            std::size_t full = 0;
            for (const Code &c : codes)
                full += c.to.size();
            const auto *in = reinterpret_cast<const unsigned char *>(text.data());
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                for (std::size_t room = 0; room <= full + 1; ++room) {
                    // What fits: whole codes before the cut, while the output lasts.
                    std::string expected;
                    std::size_t consumed = 0;
                    int error = 0;
                    for (const Code &c : codes) {
                        // A full output stops it before the next code is
                        // looked at, whole or cut.
                        if (c.at < cut && expected.size() == room) {
                            error = E2BIG;
                            break;
                        }
                        if (c.at + c.length > cut) {
                            error = c.at < cut ? EINVAL : 0;
                            break;
                        }
                        if (expected.size() + c.to.size() > room) {
                            error = E2BIG;
                            break;
                        }
                        expected += c.to;
                        consumed = c.at + c.length;
                    }
                    std::vector<unsigned char> out(room + 1, 0xEE);
                    icv::core::cursor cur{in, in + cut, out.data(), out.data() + room, 0};
                    const int got = icv::core::recode(from, to, cur);
                    const std::string written(reinterpret_cast<const char *>(out.data()),
                                              static_cast<std::size_t>(cur.out - out.data()));
                    const std::string where = "from " + std::to_string(int(from)) + " to " +
                                              std::to_string(int(to)) + ", cut " + std::to_string(cut) +
                                              ", room " + std::to_string(room);
                    ASSERT_EQ(got, error) << where;
                    ASSERT_EQ(written, expected) << where;
                    ASSERT_EQ(static_cast<std::size_t>(cur.in - in), consumed) << where;
                    ASSERT_EQ(out[room], 0xEE) << where;
                }
            }
        }
    }
}

// What recode() gives for any text, any pair of code sets (GBK included),
// any cut and any output size, one code at a time: a full output stops it in
// front of the next code, cut or whole; a cut code is EINVAL, an ill-formed
// one or one that the target cannot hold (or, from GBK, a four-byte code)
// EILSEQ, and a code that does not fit E2BIG.
struct Result {
    int error;
    std::size_t consumed;
    std::string out;
};

// The code point of the sequence `seq` at `at` in code set s.
char32_t meaning(code_set s, const unsigned char *at, const icv::core::decode::sequence &seq)
{
    const icv::core::edition e = icv::core::edition_of(s);
    if (seq.length == 2) {
        if (const auto *row = icv::core::edition_two_byte(e, at[0], at[1]))
            return row->unicode;
    } else if (seq.length == 4 && seq.code_point < 0x10000) {
        const std::uint32_t index =
            ((at[0] - 0x81U) * 10 + (at[1] - 0x30U)) * 1260 + (at[2] - 0x81U) * 10 + (at[3] - 0x30U);
        if (const auto *row = icv::core::edition_four_byte(e, index))
            return row->unicode;
    }
    return seq.code_point;
}

Result model(const std::string &in, std::size_t cut, std::size_t room, code_set from, code_set to)
{
    Result r{0, 0, {}};
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    while (r.consumed < cut) {
        if (r.out.size() == room) {
            r.error = E2BIG;
            return r;
        }
        const unsigned char *at = p + r.consumed;
        const auto seq = icv::core::decode::read(at, cut - r.consumed);
        if (seq.what != icv::core::decode::status::character) {
            r.error = seq.what == icv::core::decode::status::incomplete ? EINVAL : EILSEQ;
            return r;
        }
        const char32_t cp = meaning(from, at, seq);
        const icv::core::code k = icv::core::encode_scalar(to, cp);
        // A two-byte code is looked at only with room for two bytes, so
        // that one the target refuses is E2BIG into less.
        if (seq.length == 2 && room - r.out.size() < 2) {
            r.error = E2BIG;
            return r;
        }
        if ((from == code_set::gbk && seq.length == 4) || k.length == 0) {
            r.error = EILSEQ;
            return r;
        }
        if (r.out.size() + k.length > room) {
            r.error = E2BIG;
            return r;
        }
        for (std::size_t i = 0; i < k.length; ++i)
            r.out += static_cast<char>(k.bytes >> (8 * i) & 0xFF);
        r.consumed += seq.length;
    }
    return r;
}

constexpr code_set all_sets[] = {code_set::gb18030_2000, code_set::gb18030_2005, code_set::gb18030_2022,
                                 code_set::gbk};

// recode() against the model at one cut and one output size; the byte after
// the output stays untouched.
void expect_model(const std::string &in, std::size_t cut, std::size_t room, code_set from, code_set to,
                  const std::string &what)
{
    const Result want = model(in, cut, room, from, to);
    std::vector<unsigned char> out(room + 1, 0xEE);
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    icv::core::cursor cur{p, p + cut, out.data(), out.data() + room, 0};
    const int got = icv::core::recode(from, to, cur);
    const std::string where = what + ", from " + std::to_string(int(from)) + " to " + std::to_string(int(to)) +
                              ", cut " + std::to_string(cut) + ", room " + std::to_string(room);
    ASSERT_EQ(got, want.error) << where;
    ASSERT_EQ(static_cast<std::size_t>(cur.in - p), want.consumed) << where;
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(cur.out - out.data())),
              want.out)
        << where;
    ASSERT_EQ(out[room], 0xEE) << where;
}

// Every cut with room for all, and the whole text into every output size.
void expect_model_everywhere(const std::string &in, code_set from, code_set to, const std::string &what)
{
    const std::size_t full = 4 * in.size() + 4;
    for (std::size_t cut = 0; cut <= in.size(); ++cut)
        expect_model(in, cut, full, from, to, what);
    for (std::size_t room = 0; room <= in.size() + 1; ++room)
        expect_model(in, in.size(), room, from, to, what);
}

std::string utf8(char32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// decode_as() into UTF-8 with room for all, which skips unchanged codes by
// the same windows: every code up to the first that is cut (EINVAL),
// ill-formed or, for GBK, four bytes long (EILSEQ), as s reads it.
void expect_decoded(const std::string &in, std::size_t cut, code_set s, const std::string &what)
{
    Result want{0, 0, {}};
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    while (want.consumed < cut) {
        const auto seq = icv::core::decode::read(p + want.consumed, cut - want.consumed);
        if (seq.what != icv::core::decode::status::character) {
            want.error = seq.what == icv::core::decode::status::incomplete ? EINVAL : EILSEQ;
            break;
        }
        if (s == code_set::gbk && seq.length == 4) {
            want.error = EILSEQ;
            break;
        }
        want.out += utf8(meaning(s, p + want.consumed, seq));
        want.consumed += seq.length;
    }
    std::vector<unsigned char> out(4 * cut + 4);
    icv::core::cursor cur{p, p + cut, out.data(), out.data() + out.size(), 0};
    const int got = icv::core::decode_as<icv::core::decode::form::utf8>(s, cur);
    const std::string where = what + ", decoding " + std::to_string(int(s)) + ", cut " + std::to_string(cut);
    ASSERT_EQ(got, want.error) << where;
    ASSERT_EQ(static_cast<std::size_t>(cur.in - p), want.consumed) << where;
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(cur.out - out.data())),
              want.out)
        << where;
}

std::string repeated(const std::string &piece, std::size_t times)
{
    std::string s;
    for (std::size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Runs of four-byte codes behind every count of ASCII bytes, of two-byte
// codes, and of both, so that every window edge falls at every byte of a
// four-byte code: the valid codes of every first byte (81..83, 84 up to the
// BMP's last code, 90..E2, E3 up to U+10FFFF), a supplementary code, one
// that shares three bytes with a moved code, and two-byte codes between.
TEST(RecodeSplits, FourByteCodesAcrossEveryWindowEdge)
{
    const std::string run = std::string("\x81\x30\x81\x30\x81\x35\xF4\x36\x90\x30\x81\x30\x83\x39\xFE\x39"
                                        "\x84\x31\xA4\x39\xB0\xA1\xE2\x39\xFE\x39\xE3\x32\x9A\x35\x81\x36\xD3\x34"
                                        "\xA1\xC4\x82\x35\x91\x35\x81\x30\x8E\x39");
    const std::string body = repeated(run, 2) + "z";
    struct Lead {
        const char *name;
        std::string piece;
    };
    const Lead leads[] = {{"ASCII", "a"}, {"two-byte codes", "\xC4\xE3"}, {"both", "a\xC4\xE3"}};
    for (const Lead &lead : leads) {
        for (std::size_t count = 0; count * lead.piece.size() <= 100; ++count) {
            const std::string in = repeated(lead.piece, count) + body;
            const std::string what = std::to_string(count) + " x " + lead.name;
            for (const code_set from : all_sets) {
                for (const code_set to : all_sets)
                    expect_model_everywhere(in, from, to, what);
                for (std::size_t cut = 0; cut <= in.size(); ++cut)
                    expect_decoded(in, cut, from, what);
            }
        }
    }
}

// Long ASCII stretches, which recode() copies in the pass that checks them,
// of lengths around its blocks, behind nothing, behind codes it copies and
// behind a moved code, with codes after them: every cut and output size.
TEST(RecodeSplits, LongAsciiStretchesAtEveryCutAndOutputSize)
{
    std::string ascii;
    for (unsigned i = 0; i < 260; ++i)
        ascii += static_cast<char>((i * 7 + 3) % 0x80);
    const std::string fronts[] = {"", "\xC4\xE3\x81\x30\x81\x30", "\xA6\xD9"};
    const std::string back = "\xB0\xA1\x81\x35\xF4\x37z";
    for (const std::string &front : fronts) {
        for (const std::size_t length : {47U, 63U, 64U, 65U, 111U, 127U, 128U, 129U, 191U, 192U, 193U, 260U}) {
            const std::string in = front + ascii.substr(0, length) + back;
            for (const code_set from : all_sets)
                for (const code_set to : all_sets)
                    expect_model_everywhere(in, from, to, std::to_string(length) + " ASCII bytes");
        }
    }
}

// One code in every place of a run of four-byte codes, the run shifted by
// zero to three ASCII bytes: each code that some pair of editions rewrites
// (four-byte ones, and two-byte ones between four-byte codes), codes that
// share their first three bytes with one of them, and four-byte sequences
// that are ill-formed although each byte is in its range. Each is rewritten,
// copied or stopped at exactly as one code at a time would.
TEST(RecodeSplits, AMovedOrIllFormedCodeInEveryPlaceOfAFourByteRun)
{
    const std::string specials[] = {
        "\x81\x35\xF4\x37", "\x84\x31\x82\x36", "\x84\x31\x82\x37", "\x84\x31\x83\x35", "\x82\x35\x90\x37",
        "\x82\x35\x91\x34", "\x81\x35\xF4\x38", "\x82\x35\x90\x36", "\x82\x35\x91\x35", "\x84\x31\x83\x36",
        "\xA8\xBC", "\xA6\xD9", "\xFE\x59", "\xA6\xD8", "\xFE\x51", "\x84\x31\xA5\x30", "\x85\x30\x81\x30",
        "\x8F\x39\xFE\x39", "\xE3\x32\x9A\x36", "\xE4\x30\x81\x30", "\xFE\x39\xFE\x39", "\x81\x30\xFF\x30",
        "\x81\x30\x80\x30", "\x81\x30\x81\x7F", "\x81\x30\x30\x30"};
    const std::string plain = "\x81\x30\x81\x30";
    constexpr std::size_t codes = 24;
    for (const std::string &special : specials) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            for (std::size_t place = 0; place < codes; ++place) {
                const std::string in =
                    std::string(shift, 'a') + repeated(plain, place) + special + repeated(plain, codes - 1 - place) + "z";
                const std::string what = "place " + std::to_string(place) + ", shift " + std::to_string(shift);
                for (const code_set from : all_sets) {
                    for (const code_set to : all_sets) {
                        expect_model(in, in.size(), 4 * in.size(), from, to, what);
                        for (std::size_t room = 4 * place; room < 4 * place + 12; ++room)
                            expect_model(in, in.size(), room + shift, from, to, what);
                    }
                    expect_decoded(in, in.size(), from, what);
                }
            }
        }
    }
}

}  // namespace
