// The later editions of GB18030 through stock iconv(1): the module's steps
// between INTERNAL and GB18030-2005 or GB18030-2022, with glibc's own UTF-8
// steps on the other side. The project's icvconv is the reference: its
// modules convert every edition already and are checked against other
// converters elsewhere, so the two must agree byte for byte on every
// character and every code.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "gconv_test_support.h"
#include "scratch.h"

namespace {

using namespace icv_test::gconv;

struct RunResult {
    int status;  // exit status, or -1 when the program did not exit
    ByteString out;
    std::string err;
};

// Runs `program` with `args` on `input`, given as a file.
RunResult run(const std::string &program, std::vector<std::string> args, const ByteString &input)
{
    const icv_test::ScratchDir dir("gconv-editions");
    args.insert(args.begin(), program);
    args.push_back(dir.file("in", input).string());
    const icv_test::Fd no_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    icv_test::ChildOptions how;
    how.program = program;
    how.stdin_fd = no_input.get();
    const icv_test::ChildResult r = icv_test::run_child(args, how);
    if (r.hung)
        throw std::runtime_error(program + " did not end");
    return {r.signal == 0 ? r.exit_code : -1, r.out, r.err};
}

RunResult iconv(const std::string &from, const std::string &to, const ByteString &input)
{
    return run(ICV_ICONV_PROGRAM, {"-f", from, "-t", to}, input);
}

RunResult icvconv(const std::string &from, const std::string &to, const ByteString &input)
{
    return run(ICVCONV, {"-f", from, "-t", to}, input);
}

// Every BMP code point but the surrogates, U+FFFE and U+FFFF among them,
// and a few beyond.
const ByteString &every_character()
{
    static const ByteString text = [] {
        std::u32string all;
        for (char32_t c = 0; c < 0x10000; ++c)
            if (c < 0xD800 || c > 0xDFFF)
                all.push_back(c);
        for (const CodedRow &row : supplementary_rows)
            all.push_back(row.code_point);
        return encode_utf8(all);
    }();
    return text;
}

// Every code of GB18030: the single bytes, all two-byte codes, all
// four-byte codes of the BMP and a few beyond.
const ByteString &every_code()
{
    static const ByteString text = [] {
        ByteString all;
        for (unsigned b = 0; b < 0x80; ++b)
            all.push_back(static_cast<char>(b));
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F)
                    continue;
                all.push_back(static_cast<char>(lead));
                all.push_back(static_cast<char>(trail));
            }
        }
        for (unsigned b1 = 0x81; b1 <= 0x84; ++b1)
            for (unsigned b2 = 0x30; b2 <= 0x39; ++b2)
                for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3)
                    for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
                        if (b1 == 0x84 && (b2 > 0x31 || (b2 == 0x31 && (b3 > 0xA4 || (b3 == 0xA4 && b4 > 0x39)))))
                            continue;
                        for (const unsigned b : {b1, b2, b3, b4})
                            all.push_back(static_cast<char>(b));
                    }
        for (const CodedRow &row : supplementary_rows)
            all += row.code;
        return all;
    }();
    return text;
}

class GconvEdition : public testing::TestWithParam<std::string> {};

TEST_P(GconvEdition, EveryCharacterFromUtf8AsIcvconvWritesIt)
{
    const RunResult ours = iconv("UTF-8", GetParam(), every_character());
    const RunResult reference = icvconv("UTF-8", GetParam(), every_character());
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.err, "");
    EXPECT_EQ(ours.out.size(), reference.out.size());
    EXPECT_TRUE(ours.out == reference.out);
    // Not GB18030-2000's bytes: the step used the edition's codes.
    EXPECT_FALSE(ours.out == iconv("UTF-8", "GB18030-2000", every_character()).out);
}

TEST_P(GconvEdition, EveryCodeToUtf8AsIcvconvReadsIt)
{
    const RunResult ours = iconv(GetParam(), "UTF-8", every_code());
    const RunResult reference = icvconv(GetParam(), "UTF-8", every_code());
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.err, "");
    EXPECT_EQ(ours.out.size(), reference.out.size());
    EXPECT_TRUE(ours.out == reference.out);
    EXPECT_FALSE(ours.out == iconv("GB18030-2000", "UTF-8", every_code()).out);
}

INSTANTIATE_TEST_SUITE_P(Editions, GconvEdition, testing::Values("GB18030-2005", "GB18030-2022"),
                         [](const auto &param) { return param.param.substr(8); });

struct MovedCase {
    std::string code_set;  // any of its spellings
    char32_t code_point;
    ByteString code;
};

// U+FE10 has a two-byte code in 2022 only, U+1E3F one from 2005 on; 2000 is
// the default and keeps its four-byte codes.
const MovedCase moved_cases[] = {
    {"GB18030-2000", U'\xFE10', "\x84\x31\x82\x36"},
    {"GB18030-2000", U'\x1E3F', "\x81\x35\xF4\x37"},
    {"GB18030-2005", U'\xFE10', "\x84\x31\x82\x36"},
    {"GB18030-2005", U'\x1E3F', "\xA8\xBC"},
    {"GB18030-2022", U'\xFE10', "\xA6\xD9"},
    {"GB18030-2022", U'\x1E3F', "\xA8\xBC"},
    {"GB18030:2005", U'\xFE10', "\x84\x31\x82\x36"},
    {"GB18030_2005", U'\x1E3F', "\xA8\xBC"},
    {"GB18030:2022", U'\xFE10', "\xA6\xD9"},
    {"GB18030_2022", U'\xFE10', "\xA6\xD9"},
    {"GB18030-2022//", U'\xFE10', "\xA6\xD9"},
    {"gb18030_2022", U'\x1E3F', "\xA8\xBC"},
};

TEST(GconvEditionMoved, CharactersTakeTheEditionsCodesBothWays)
{
    for (const MovedCase &c : moved_cases) {
        SCOPED_TRACE(c.code_set + " U+" + std::to_string(static_cast<std::uint32_t>(c.code_point)));
        const ByteString utf8 = encode_utf8(std::u32string(1, c.code_point));
        const RunResult to = iconv("UTF-8", c.code_set, utf8);
        EXPECT_EQ(to.status, 0) << to.err;
        EXPECT_TRUE(to.out == c.code);
        const RunResult from = iconv(c.code_set, "UTF-8", c.code);
        EXPECT_EQ(from.status, 0) << from.err;
        EXPECT_TRUE(from.out == utf8);
    }
}

// Between two editions both steps are the module's, the decoding one handing
// its characters on to the encoding one.
TEST(GconvEditionMoved, OneEditionIntoAnother)
{
    const RunResult r = iconv("GB18030-2022", "GB18030-2005", "a\xA6\xD9\xA8\xBC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == "a\x84\x31\x82\x36\xA8\xBC");
    const RunResult back = iconv("GB18030-2005", "GB18030-2022", r.out);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == "a\xA6\xD9\xA8\xBC");
}

}  // namespace
