// Stock iconv(1) through the gconv module, with GCONV_PATH pointing at the
// build folder that holds it: the program and the framework are glibc's,
// only the last conversion step is ours.

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// Runs iconv(1) on `input` given as a file, as a user would.
RunResult run_iconv(std::vector<std::string> options, const ByteString &input)
{
    const icv_test::ScratchDir dir("gconv-iconv1");
    options.insert(options.begin(), "iconv");  // the name its messages start with
    options.push_back(dir.file("in", input).string());
    const icv_test::Fd no_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    icv_test::ChildOptions how;
    how.program = ICV_ICONV_PROGRAM;
    how.stdin_fd = no_input.get();
    const icv_test::ChildResult r = icv_test::run_child(options, how);
    if (r.hung)
        throw std::runtime_error("iconv(1) did not end");
    return {r.signal == 0 ? r.exit_code : -1, r.out, r.err};
}

ByteString encode_as(const std::string &from, std::u32string_view text)
{
    return from == "UTF-8" ? encode_utf8(text) : encode_ucs2be(text);
}

// Every test runs from both code sets that the issue names: UCS-2BE, which
// the module itself reads, and UTF-8, which only this bridge can offer it.
class GconvIconvProgram : public testing::TestWithParam<std::string> {
protected:
    static const std::u32string &text()
    {
        static const std::u32string t = chinese_text();
        return t;
    }
    RunResult convert(std::u32string_view input, std::vector<std::string> extra = {},
                       const std::string &to = "GB18030-2000") const
    {
        std::vector<std::string> options = std::move(extra);
        options.insert(options.end(), {"-f", GetParam(), "-t", to});
        return run_iconv(options, encode_as(GetParam(), input));
    }
};

TEST_P(GconvIconvProgram, RealChineseTextGivesTheModulesBytes)
{
    ASSERT_GT(text().size(), 100000u) << "the sample should be large enough to refill buffers";
    const RunResult r = convert(text());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), module_convert(text()).size());
    EXPECT_TRUE(r.out == module_convert(text()));
}

// U+FFFE and U+FFFF are characters in both code sets, which glibc's readers
// hand the step as they are: they convert to the BMP's last four-byte codes,
// far enough in that iconv(1) has refilled its output buffer many times.
ByteString noncharacter_code(char32_t c) { return c == U'\xFFFE' ? "\x84\x31\xA4\x38" : "\x84\x31\xA4\x39"; }

TEST_P(GconvIconvProgram, NoncharactersConvertDeepInTheText)
{
    const std::size_t at = std::min<std::size_t>(300000, text().size() / 2);
    for (const char32_t noncharacter : {U'\xFFFE', U'\xFFFF'}) {
        std::u32string input = text();
        input.insert(at, 1, noncharacter);
        const RunResult r = convert(input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const ByteString expected = module_convert(text().substr(0, at)) + noncharacter_code(noncharacter) +
                                    module_convert(text().substr(at));
        EXPECT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);
    }
}

// A run of iconv(1) through the module against one through glibc's own
// converter: same output, message and status (with -c and //IGNORE, in long
// texts too, where glibc stops //IGNORE without -c after the first buffer
// that skipped).
void expect_skipping_like_glibc(const RunResult &got, const RunResult &want,
                                const std::string &label)
{
    EXPECT_EQ(got.status, want.status) << label;
    EXPECT_EQ(got.err, want.err) << label;
    EXPECT_EQ(got.out.size(), want.out.size()) << label;
    EXPECT_TRUE(got.out == want.out) << label;
}

// The noncharacters in ASCII text against glibc's own GB18030, which codes
// them alike, with -c and //IGNORE, in a short text and in one that takes
// many buffers: same output, message and status.
TEST_P(GconvIconvProgram, NoncharactersConvertLikeGlibcsOwnGb18030)
{
    struct Mode {
        std::vector<std::string> options;
        std::string suffix;
    };
    const std::vector<Mode> modes = {{{}, ""}, {{"-c"}, ""}, {{}, "//IGNORE"},
                                     {{"-c"}, "//IGNORE"}};
    for (const std::size_t length : {std::size_t{8}, std::size_t{1200000}}) {
        std::u32string input;
        for (std::size_t i = 0; i < length; ++i) {
            const bool noncharacter = i % 997 == 2 || i == 5;
            input.push_back(noncharacter ? (i % 2 == 0 ? U'\xFFFE' : U'\xFFFF')
                                         : U'a' + static_cast<char32_t>(i % 26));
        }
        for (const Mode &m : modes) {
            const std::string label = (m.options.empty() ? "" : "-c ") + m.suffix +
                                      " length " + std::to_string(length);
            const RunResult got = convert(input, m.options, "GB18030-2000" + m.suffix);
            EXPECT_EQ(got.status, 0) << label;
            expect_skipping_like_glibc(got, convert(input, m.options, "GB18030" + m.suffix), label);
        }
    }
}

// A large Chinese text with a noncharacter every 997 characters, through
// -c: nothing is dropped, every noncharacter has its code.
TEST_P(GconvIconvProgram, MinusCInALargeChineseFileKeepsTheNoncharacters)
{
    std::u32string input;
    ByteString expected;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text().size(); ++i) {
        if (i % 997 == 0) {
            const char32_t noncharacter = i % 2 == 0 ? U'\xFFFE' : U'\xFFFF';
            expected += module_convert(text().substr(run_start, i - run_start)) + noncharacter_code(noncharacter);
            run_start = i;
            input.push_back(noncharacter);
        }
        input.push_back(text()[i]);
    }
    expected += module_convert(text().substr(run_start));
    const RunResult r = convert(input, {"-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
}

INSTANTIATE_TEST_SUITE_P(From, GconvIconvProgram, testing::Values("UCS-2BE", "UTF-8"),
                         [](const testing::TestParamInfo<std::string> &p) {
                             std::string name = p.param;
                             std::erase(name, '-');
                             return name;
                         });

// A lone surrogate in UCS-4BE, which glibc's decoder passes on to the step:
// refused, against glibc's own GB18030 as a black box on ASCII text (whose
// bytes both write alike): exit status, output and message, at the start,
// in the middle and at the end, with -c and //IGNORE, in a short text and
// in one that takes many buffers.
ByteString encode_ucs4be(std::u32string_view text)
{
    ByteString out;
    for (const char32_t c : text)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((c >> shift) & 0xFF));
    return out;
}

TEST(GconvIconvProgramSurrogates, RefusedLikeGlibcsOwnGb18030)
{
    struct Mode {
        std::vector<std::string> options;
        std::string suffix;
    };
    const std::vector<Mode> modes = {{{}, ""}, {{"-c"}, ""}, {{}, "//IGNORE"},
                                     {{"-c"}, "//IGNORE"}};
    for (const std::size_t length : {std::size_t{6}, std::size_t{1200000}}) {
        std::u32string ascii;
        for (std::size_t i = 0; i < length; ++i)
            ascii.push_back(U'a' + static_cast<char32_t>(i % 26));
        const std::vector<std::u32string> texts = {
            U"\xD800" + ascii, ascii.substr(0, length / 2) + U"\xDBFF\xDC00" + ascii.substr(length / 2),
            ascii + U"\xDFFF"};
        for (const std::u32string &text : texts) {
            for (const Mode &m : modes) {
                auto run = [&](const std::string &to) {
                    std::vector<std::string> options = m.options;
                    options.insert(options.end(), {"-f", "UCS-4BE", "-t", to + m.suffix});
                    return run_iconv(options, encode_ucs4be(text));
                };
                const std::string label = (m.options.empty() ? "" : "-c ") + m.suffix + " length " +
                                          std::to_string(text.size());
                const RunResult got = run("GB18030-2000");
                expect_skipping_like_glibc(got, run("GB18030"), label);
            }
        }
    }
}

// UCS-2 cannot carry the planes above the BMP; UTF-8 can.
TEST(GconvIconvProgramUtf8, SupplementaryCharactersInChineseText)
{
    // A line of song lyrics with U+21D53 in it, and the other samples.
    const std::u32string before = U"愁愤徒满胸，嵘";
    const std::u32string after = U"不能齐。\n";
    std::u32string input = before + U'\x21D53' + after;
    ByteString expected = module_convert(before) + "\x95\x37\xFB\x33" + module_convert(after);
    for (const CodedRow &row : supplementary_rows) {
        input.push_back(row.code_point);
        expected += row.code;
    }
    const RunResult r =
        run_iconv({"-f", "UTF-8", "-t", "GB18030-2000"}, encode_utf8(input));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(hex(r.out), hex(expected));
}

// Decoding: the way back through the decoding step, first the pipeline
// that the README and the man page give for viewing the output.
TEST(GconvIconvProgramDecode, TheViewingPipelineGivesBackTheText)
{
    std::u32string text = chinese_text().substr(0, 200000);
    for (const CodedRow &row : edition_rows())
        text.push_back(row.code_point);
    for (const CodedRow &row : supplementary_rows)
        text.push_back(row.code_point);
    const ByteString utf8 = encode_utf8(text);
    const RunResult coded = run_iconv({"-f", "UTF-8", "-t", "GB18030-2000"}, utf8);
    ASSERT_EQ(coded.status, 0);
    const RunResult back = run_iconv({"-f", "GB18030-2000", "-t", "UTF-8"}, coded.out);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.out.size(), utf8.size());
    EXPECT_TRUE(back.out == utf8);
}

// The noncharacters there and back through both steps, as through glibc's
// own GB18030: 84 31 A4 38 and 84 31 A4 39 are U+FFFE and U+FFFF.
TEST(GconvIconvProgramDecode, NoncharactersGoThereAndBack)
{
    const ByteString gbk = "a\x84\x31\xA4\x38" "b\x84\x31\xA4\x39";
    const RunResult there = run_iconv({"-f", "GB18030-2000", "-t", "UTF-8"}, gbk);
    EXPECT_EQ(there.status, 0);
    EXPECT_EQ(hex(there.out), hex(encode_utf8(U"a\xFFFE" "b\xFFFF")));
    EXPECT_TRUE(there.out == run_iconv({"-f", "GB18030", "-t", "UTF-8"}, gbk).out);
    const RunResult back = run_iconv({"-f", "UTF-8", "-t", "GB18030-2000"}, there.out);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(hex(back.out), hex(gbk));
}

// Illegal and cut input, early and deep into a long text, with and without
// -c and //IGNORE: the same output, message (with its position) and exit
// status as glibc's own GB18030 decoder, on text without the codes where its
// later edition differs.
TEST(GconvIconvProgramDecode, BadInputIsHandledLikeGlibcsDecoder)
{
    std::u32string text;
    for (const char32_t c : chinese_text().substr(0, 150000)) {
        bool edition = false;
        for (const CodedRow &row : edition_rows())
            edition |= row.code_point == c;
        if (!edition)
            text.push_back(c);
    }
    const ByteString body = module_convert(text);
    const std::vector<std::string> bad = {"\x80", "\xFF", "\x81\x7F", "\x81\x0A", "\x81\x30\x41",
                                          "\x81\x30\x81\x7F", "\x84\x31\xA5\x30",
                                          "\xE3\x32\x9A\x36"};
    const std::vector<std::string> cut = {"\x81", "\x81\x30", "\x81\x30\x81", "\x84\x32"};
    struct Mode {
        std::vector<std::string> options;
        std::string suffix;
    };
    const std::vector<Mode> modes = {{{}, ""}, {{"-c"}, ""}, {{}, "//IGNORE"}, {{"-c"}, "//IGNORE"}};
    std::vector<std::pair<std::string, ByteString>> inputs;
    for (const std::string &b : bad) {
        inputs.emplace_back("early " + hex(b), "ab" + b + "cd" + body.substr(0, 100));
        inputs.emplace_back("deep " + hex(b), body.substr(0, 200000) + b + body.substr(200000) + b + "z");
    }
    for (const std::string &c : cut)
        inputs.emplace_back("cut " + hex(c), body.substr(0, 100000) + c);
    for (const auto &[label, input] : inputs) {
        // clang 14 cannot capture a structured binding in a lambda.
        const std::string &sample = input;
        for (const Mode &m : modes) {
            auto run = [&](const std::string &from) {
                std::vector<std::string> options = m.options;
                options.insert(options.end(), {"-f", from, "-t", "UTF-8" + m.suffix});
                return run_iconv(options, sample);
            };
            const RunResult ours = run("GB18030-2000");
            const RunResult theirs = run("GB18030");
            const std::string what = label + (m.options.empty() ? "" : " -c") + m.suffix;
            EXPECT_EQ(ours.status, theirs.status) << what;
            EXPECT_EQ(ours.err, theirs.err) << what;
            EXPECT_EQ(ours.out.size(), theirs.out.size()) << what;
            EXPECT_TRUE(ours.out == theirs.out) << what;
        }
    }
}

}  // namespace
