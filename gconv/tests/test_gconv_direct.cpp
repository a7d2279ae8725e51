// The direct steps between UTF-8 and GB18030-2000: that glibc takes them
// for every name of the two code sets, and that they behave exactly as the
// two steps through INTERNAL did (glibc's UTF-8 step and the module's own),
// call by call. The two-step path is kept alive for the comparison in a
// second gconv folder that declares only the steps through INTERNAL.

#include <fcntl.h>
#include <gconv.h>
#include <iconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "child_process.h"
#include "gconv_test_support.h"
#include "iconv_descriptor.h"

namespace {

using namespace icv_test::gconv;
using icv_test::IconvDescriptor;
using icv_test::must_open;

// ---------------------------------------------------------------------------
// Which steps glibc chose: the descriptor is the framework's, whose steps
// name their code sets and say whether a module provides them.

struct Chain {
    std::size_t steps;
    std::string first_from;
    std::string last_to;
    bool from_module;  // every step comes from a module, not from libc
};

Chain chain_of(const std::string &to, const std::string &from)
{
    const IconvDescriptor cd(to, from, must_open);
    const auto *info = static_cast<const __gconv_info *>(cd.get());
    Chain c{info->__nsteps, info->__steps[0].__from_name,
            info->__steps[info->__nsteps - 1].__to_name, true};
    for (std::size_t i = 0; i < info->__nsteps; ++i)
        c.from_module = c.from_module && info->__steps[i].__shlib_handle != nullptr;
    return c;
}

TEST(GconvDirectChoice, GlibcTakesTheDirectStepsForEveryName)
{
    for (const char *utf8 : {"UTF-8", "UTF8", "utf-8", "utf8", "UTF-8//IGNORE"}) {
        for (const char *gb : {"GB18030-2000", "gb18030-2000", "GB18030:2000", "GB18030_2000",
                               "GB18030-2000//IGNORE"}) {
            const Chain encoding = chain_of(gb, utf8);
            EXPECT_EQ(encoding.steps, 1u) << utf8 << " -> " << gb;
            EXPECT_EQ(encoding.first_from, "ISO-10646/UTF8/") << utf8 << " -> " << gb;
            EXPECT_EQ(encoding.last_to, "GB18030-2000//") << utf8 << " -> " << gb;
            EXPECT_TRUE(encoding.from_module) << utf8 << " -> " << gb;

            const Chain decoding = chain_of(utf8, gb);
            EXPECT_EQ(decoding.steps, 1u) << gb << " -> " << utf8;
            EXPECT_EQ(decoding.first_from, "GB18030-2000//") << gb << " -> " << utf8;
            EXPECT_EQ(decoding.last_to, "ISO-10646/UTF8/") << gb << " -> " << utf8;
            EXPECT_TRUE(decoding.from_module) << gb << " -> " << utf8;
        }
    }
}

TEST(GconvDirectChoice, OtherCodeSetsStillGoThroughInternal)
{
    const Chain from_ucs2 = chain_of("GB18030-2000", "UCS-2BE");
    EXPECT_EQ(from_ucs2.steps, 2u);
    EXPECT_FALSE(from_ucs2.from_module);
    EXPECT_EQ(from_ucs2.last_to, "GB18030-2000//");
    const Chain from_wchar = chain_of("GB18030-2000", "WCHAR_T");
    EXPECT_EQ(from_wchar.steps, 1u);
    EXPECT_EQ(from_wchar.first_from, "INTERNAL");
    const Chain to_utf16 = chain_of("UTF-16LE", "GB18030-2000");
    EXPECT_EQ(to_utf16.steps, 2u);
    EXPECT_EQ(to_utf16.first_from, "GB18030-2000//");
}

// ---------------------------------------------------------------------------
// iconv(3), call by call, under the module's folder and under the two-step
// one: the helper prints every call's result, errno, consumed input and
// output, and the number of steps.

struct Case {
    std::string to;
    std::string from;
    std::size_t room;
    ByteString input;
};

// The helper's input line of a case: the bytes as hex digits without
// spaces, then an x, so that an empty input is a field too.
std::string case_line(const Case &c)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string line = c.to + ' ' + c.from + ' ' + std::to_string(c.room) + ' ';
    for (const char ch : c.input) {
        const auto b = static_cast<unsigned char>(ch);
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line + "x\n";
}

std::vector<std::string> run_calls(const std::string &gconv_dir, const std::vector<Case> &cases)
{
    std::string lines;
    for (const Case &c : cases)
        lines += case_line(c);
    icv_test::ChildOptions how;
    how.program = "/usr/bin/env";
    how.input = lines;
    how.deadline = std::chrono::milliseconds(300000);
    const icv_test::ChildResult r =
        icv_test::run_child({"env", "GCONV_PATH=" + gconv_dir, ICV_GCONV_CALLS}, how);
    if (r.hung || r.exit_code != 0)
        throw std::runtime_error("gconv_calls failed: " + r.describe());
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < r.out.size()) {
        const std::size_t end = r.out.find('\n', at);
        out.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string label(const Case &c)
{
    return c.from + " -> " + c.to + " room " + std::to_string(c.room) + " input " +
           icv_test::hex(c.input, 40);
}

// The calls of every case through the direct step and through the two
// steps: identical after the step count, which must be 1 and 2.
void expect_like_two_steps(const std::vector<Case> &cases)
{
    const std::vector<std::string> direct = run_calls(ICV_GCONV_DIR, cases);
    const std::vector<std::string> two_steps = run_calls(ICV_TWO_STEP_DIR, cases);
    ASSERT_EQ(direct.size(), cases.size());
    ASSERT_EQ(two_steps.size(), cases.size());
    std::size_t failures = 0;
    for (std::size_t i = 0; i < cases.size() && failures < 20; ++i) {
        ASSERT_EQ(direct[i].substr(0, 8), "steps 1:") << label(cases[i]);
        ASSERT_EQ(two_steps[i].substr(0, 8), "steps 2:") << label(cases[i]);
        if (direct[i].substr(8) == two_steps[i].substr(8))
            continue;
        ++failures;
        if (direct[i].size() < 400 && two_steps[i].size() < 400) {
            ADD_FAILURE() << label(cases[i]) << "\n direct:    " << direct[i]
                          << "\n two steps: " << two_steps[i];
        } else {
            std::size_t d = 0;
            while (d < direct[i].size() && d < two_steps[i].size() && direct[i][d] == two_steps[i][d])
                ++d;
            ADD_FAILURE() << label(cases[i]) << "\n differ from character " << d
                          << "\n direct:    ..." << direct[i].substr(d > 60 ? d - 60 : 0, 160)
                          << "\n two steps: ..." << two_steps[i].substr(d > 60 ? d - 60 : 0, 160);
        }
    }
}

const char *const suffixes[] = {"", "//IGNORE"};

// Text of every UTF-8 length class, and the code points at the edges of
// each, the noncharacters and the characters the editions disagree on.
std::u32string every_length_class()
{
    std::u32string text = U"a\x7F\x80\x7FF\x800\xD7FF\xE000\xFEFF\xFFFD\xFFFE\xFFFF\x10000\x10FFFF";
    text += U"\x4E00\x1E3F\xE5E5\x20AC";
    for (const CodedRow &row : edition_rows())
        text.push_back(row.code_point);
    for (const CodedRow &row : supplementary_rows)
        text.push_back(row.code_point);
    return text;
}

// Ill-formed and cut UTF-8, and the forms only glibc's reader takes: every
// byte that is not ASCII alone, and every lead byte class followed by the
// continuation bytes at the edges of their ranges, a byte that cannot
// continue, and up to four more continuation bytes.
std::vector<ByteString> utf8_troubles()
{
    std::vector<ByteString> all;
    for (unsigned b = 0x80; b <= 0xFF; ++b)
        all.emplace_back(1, static_cast<char>(b));
    const unsigned leads[] = {0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                              0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    const unsigned seconds[] = {0x80, 0x84, 0x88, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0x41, 0xC0};
    for (const unsigned lead : leads) {
        for (const unsigned second : seconds) {
            for (const unsigned more : {0x80u, 0xBFu}) {
                for (std::size_t n = 0; n <= 4; ++n) {
                    if (n == 0 && more == 0xBF)
                        continue;
                    ByteString s{static_cast<char>(lead), static_cast<char>(second)};
                    s.append(n, static_cast<char>(more));
                    all.push_back(s);
                }
            }
        }
    }
    for (const char32_t c : {U'\xFFFE', U'\xFFFF', U'\xD800', U'\xDFFF'})
        all.push_back(encode_utf8(std::u32string(1, c)));
    return all;
}

TEST(GconvDirectFromUtf8, ValidTextAtEveryOutputSize)
{
    const std::u32string text = chinese_text().substr(0, 3000) + every_length_class();
    std::vector<Case> cases;
    for (const char *suffix : suffixes) {
        const std::string to = std::string("GB18030-2000") + suffix;
        for (const std::size_t room : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 13u, 64u, 100000u})
            cases.push_back({to, "UTF-8", room, encode_utf8(text)});
        // Each character alone, between others, at each room.
        for (const char32_t c : every_length_class())
            for (const std::size_t room : {1u, 2u, 3u, 4u, 5u, 64u}) {
                // Appended, not added up: GCC 12 at -O3 takes "a" + string
                // for an overlapping copy (-Wrestrict).
                std::string input = "a";
                input += encode_utf8(std::u32string(1, c));
                input += "\xE4\xB8\x80";
                cases.push_back({to, "UTF-8", room, input});
            }
    }
    expect_like_two_steps(cases);
}

TEST(GconvDirectFromUtf8, IllFormedAndCutInputAtEveryPosition)
{
    std::vector<Case> cases;
    for (const char *suffix : suffixes) {
        const std::string to = std::string("GB18030-2000") + suffix;
        for (const ByteString &t : utf8_troubles()) {
            cases.push_back({to, "UTF-8", 64, "ab" + t + "cd"});
            cases.push_back({to, "UTF-8", 64, t + "\xC3\xA9" "a"});
            cases.push_back({to, "UTF-8", 64, "\xE4\xB8\x80" + t});
            cases.push_back({to, "UTF-8", 64, t});
            cases.push_back({to, "UTF-8", 64, t + t + "\xF0\x9F\x98\x80"});
            for (const std::size_t room : {1u, 2u, 3u})
                cases.push_back({to, "UTF-8", room, "\xE4\xB8\x80" + t + "\xE4\xB8\x80"});
        }
        // Troubles of both steps in one call, the second cut at the end.
        const ByteString pairs[] = {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE",
                                    "\xF4\x90\x80\x80", "\xE4\xB8", "\xF0\x9F\x98"};
        for (const ByteString &first : pairs)
            for (const ByteString &second : pairs)
                for (const std::size_t room : {2u, 64u})
                    cases.push_back({to, "UTF-8", room, "a" + first + "\xE4\xB8\x80" + second});
    }
    expect_like_two_steps(cases);
}

// Long input with //IGNORE: the framework's rounds show in where each call
// stops and what it returns. Bad input and refused characters before, on
// and after the ends of the first rounds, in text of mixed widths, with
// ample output and with output that fills inside a round.
std::u32string mixed_text(std::size_t n)
{
    const std::u32string chinese = chinese_text();
    std::u32string text;
    for (std::size_t i = 0; text.size() < n; ++i) {
        text.push_back(chinese[i % chinese.size()]);
        if (i % 7 == 0)
            text.push_back(U'a' + static_cast<char32_t>(i % 26));
        if (i % 101 == 0)
            text.push_back(U'\x1F600');
    }
    text.resize(n);
    return text;
}

TEST(GconvDirectFromUtf8, RoundsOfTheFrameworkWithIgnore)
{
    const std::u32string text = mixed_text(20000);
    const std::vector<ByteString> bad = {"\xFF", "\xE4\xB8", "\xEF\xBF\xBE", "\xF4\x90\x80\x80",
                                         "\xED\xA0\x80", "\xFC\x84\x80\x80\x80\x80"};
    std::vector<Case> cases;
    for (const std::size_t at : {0u, 5u, 8158u, 8159u, 8160u, 8161u, 16319u, 16320u, 16321u,
                                 19999u, 20000u}) {
        for (const ByteString &b : bad) {
            const ByteString input =
                encode_utf8(text.substr(0, at)) + b + encode_utf8(text.substr(at));
            for (const std::size_t room : {1000000u, 30000u, 4099u}) {
                cases.push_back({"GB18030-2000//IGNORE", "UTF-8", room, input});
                if (room == 30000)
                    cases.push_back({"GB18030-2000", "UTF-8", room, input});
            }
            // Two troubles of different steps in one round.
            cases.push_back({"GB18030-2000//IGNORE", "UTF-8", 1000000u,
                             "\xFF" + input + "\xEF\xBF\xBF" "a"});
        }
    }
    // A trouble in a round that ends with the input, one or two rounds
    // long or a character either side, the characters after the trouble
    // in one run of the core's loop: a skip is still reported there.
    for (const std::size_t length : {8159u, 8160u, 8161u, 16320u})
        for (const ByteString &b : bad)
            cases.push_back({"GB18030-2000//IGNORE", "UTF-8", 1000000u,
                             b + encode_utf8(text.substr(0, length))});
    expect_like_two_steps(cases);
}

// ---------------------------------------------------------------------------
// The way back: GB18030-2000 into UTF-8.

std::vector<ByteString> gb18030_troubles()
{
    std::vector<ByteString> all;
    for (unsigned b = 0x80; b <= 0xFF; ++b)
        all.emplace_back(1, static_cast<char>(b));
    const unsigned leads[] = {0x81, 0x84, 0x8F, 0x90, 0xA1, 0xD2, 0xE3, 0xFE};
    const unsigned seconds[] = {0x00, 0x0A, 0x30, 0x31, 0x32, 0x39, 0x3A, 0x40, 0x7E, 0x7F, 0x80, 0xFE, 0xFF};
    const unsigned thirds[] = {0x00, 0x30, 0x41, 0x80, 0x81, 0x9A, 0xA4, 0xA5, 0xFE, 0xFF};
    const unsigned fourths[] = {0x00, 0x2F, 0x30, 0x35, 0x36, 0x39, 0x3A, 0x80};
    for (const unsigned lead : leads) {
        for (const unsigned second : seconds) {
            all.push_back({static_cast<char>(lead), static_cast<char>(second)});
            if (second < 0x30 || second > 0x39)
                continue;
            for (const unsigned third : thirds) {
                all.push_back({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)});
                for (const unsigned fourth : fourths)
                    all.push_back({static_cast<char>(lead), static_cast<char>(second),
                                   static_cast<char>(third), static_cast<char>(fourth)});
            }
        }
    }
    return all;
}

TEST(GconvDirectToUtf8, ValidTextAtEveryOutputSize)
{
    const ByteString coded = module_convert(chinese_text().substr(0, 3000)) +
                             "\x81\x30\x81\x30\x84\x31\xA4\x38\x84\x31\xA4\x39\x90\x30\x81\x30"
                             "\xE3\x32\x9A\x35\xA1\xA1\x80" "a";
    ByteString codes = coded.substr(0, coded.size() - 2);
    std::vector<Case> cases;
    for (const char *suffix : suffixes) {
        const std::string to = std::string("UTF-8") + suffix;
        for (const std::size_t room : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 13u, 64u, 100000u})
            cases.push_back({to, "GB18030-2000", room, codes});
        for (const std::size_t room : {1u, 2u, 3u, 4u, 64u})
            cases.push_back({to, "GB18030-2000", room, coded});
    }
    expect_like_two_steps(cases);
}

TEST(GconvDirectToUtf8, IllegalAndCutInputAtEveryPosition)
{
    std::vector<Case> cases;
    for (const char *suffix : suffixes) {
        const std::string to = std::string("UTF-8") + suffix;
        for (const ByteString &t : gb18030_troubles()) {
            cases.push_back({to, "GB18030-2000", 64, "ab" + t + "cd"});
            cases.push_back({to, "GB18030-2000", 64, t + "\x81\x30\x81\x30" "a"});
            cases.push_back({to, "GB18030-2000", 64, "\xD2\xBB" + t});
            for (const std::size_t room : {1u, 2u, 3u, 4u})
                cases.push_back({to, "GB18030-2000", room, "\xD2\xBB" + t + "\x90\x30\x81\x30"});
        }
        // Two troubles in one call, the second cut at the end.
        const ByteString pairs[] = {"\x80", "\x81\x7F", "\x84\x31\xA5\x30", "\x81\x30\x41",
                                    "\x81", "\x81\x30\x81"};
        for (const ByteString &first : pairs)
            for (const ByteString &second : pairs)
                for (const std::size_t room : {2u, 64u})
                    cases.push_back({to, "GB18030-2000", room, "a" + first + "\xD2\xBB" + second});
    }
    expect_like_two_steps(cases);
}

// The module's bytes for text whose only character above the BMP is U+1F600.
ByteString gb18030_of(std::u32string_view text)
{
    ByteString out;
    while (!text.empty()) {
        const std::size_t run = std::min(text.find(U'\x1F600'), text.size());
        out += module_convert(text.substr(0, run));
        if (run < text.size())
            out += "\x94\x39\xFC\x36";
        text.remove_prefix(std::min(run + 1, text.size()));
    }
    return out;
}

TEST(GconvDirectToUtf8, RoundsOfTheFrameworkWithIgnore)
{
    const std::u32string text = mixed_text(20000);
    const std::vector<ByteString> bad = {"\x80", "\x81\x7F", "\x84\x31\xA5\x30", "\x81\x30\x41",
                                         "\xE3\x32\x9A\x36"};
    std::vector<Case> cases;
    for (const std::size_t at : {0u, 5u, 8158u, 8159u, 8160u, 8161u, 16319u, 16320u, 16321u,
                                 19999u, 20000u}) {
        for (const ByteString &b : bad) {
            const ByteString input = gb18030_of(text.substr(0, at)) + b + gb18030_of(text.substr(at));
            for (const std::size_t room : {1000000u, 30000u, 4099u}) {
                cases.push_back({"UTF-8//IGNORE", "GB18030-2000", room, input});
                if (room == 30000)
                    cases.push_back({"UTF-8", "GB18030-2000", room, input});
            }
            cases.push_back({"UTF-8//IGNORE", "GB18030-2000", 1000000u, "\x80" + input + "\x81"});
        }
    }
    // As from UTF-8: a trouble in a round that ends with the input.
    for (const std::size_t length : {8159u, 8160u, 8161u, 16320u})
        for (const ByteString &b : bad)
            cases.push_back({"UTF-8//IGNORE", "GB18030-2000", 1000000u, b + gb18030_of(text.substr(0, length))});
    expect_like_two_steps(cases);
}

// ---------------------------------------------------------------------------
// iconv(1), as a user runs it, with either folder: the same output, the
// same messages with their positions, the same exit status.

#if ICV_WITH_ICONV_PROGRAM
struct RunResult {
    int status;
    ByteString out;
    std::string err;
    bool operator==(const RunResult &) const = default;
};

RunResult run_iconv(const std::string &gconv_dir, std::vector<std::string> options,
                    const ByteString &input)
{
    const icv_test::ScratchDir dir("gconv-direct");
    options.insert(options.begin(), {"env", "GCONV_PATH=" + gconv_dir, ICV_ICONV_PROGRAM});
    options.push_back(dir.file("in", input).string());
    const icv_test::Fd no_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    icv_test::ChildOptions how;
    how.program = "/usr/bin/env";
    how.stdin_fd = no_input.get();
    const icv_test::ChildResult r = icv_test::run_child(options, how);
    if (r.hung)
        throw std::runtime_error("iconv(1) did not end");
    return {r.signal == 0 ? r.exit_code : -1, r.out, r.err};
}

void expect_iconv_like_two_steps(const std::string &from, const std::string &to,
                                 const std::vector<std::pair<std::string, ByteString>> &inputs)
{
    struct Mode {
        std::vector<std::string> options;
        std::string suffix;
    };
    const std::vector<Mode> modes = {{{}, ""}, {{"-c"}, ""}, {{}, "//IGNORE"}, {{"-c"}, "//IGNORE"}};
    for (const auto &[name, input] : inputs) {
        const ByteString &sample = input;  // clang 14 cannot capture a structured binding
        for (const Mode &m : modes) {
            std::vector<std::string> options = m.options;
            options.insert(options.end(), {"-f", from, "-t", to + m.suffix});
            const RunResult direct = run_iconv(ICV_GCONV_DIR, options, sample);
            const RunResult two_steps = run_iconv(ICV_TWO_STEP_DIR, options, sample);
            const std::string what = name + (m.options.empty() ? "" : " -c") + m.suffix;
            EXPECT_EQ(direct.status, two_steps.status) << what;
            EXPECT_EQ(direct.err, two_steps.err) << what;
            EXPECT_EQ(direct.out.size(), two_steps.out.size()) << what;
            EXPECT_TRUE(direct.out == two_steps.out) << what;
        }
    }
}

TEST(GconvDirectProgram, FromUtf8LikeTheTwoSteps)
{
    const ByteString body = encode_utf8(mixed_text(150000));
    std::vector<std::pair<std::string, ByteString>> inputs = {{"valid", body}};
    for (const ByteString &b : {ByteString("\xFF"), ByteString("\xE4\xB8"), ByteString("\xEF\xBF\xBE"),
                                ByteString("\xF4\x90\x80\x80"), ByteString("\xED\xA0\x80"),
                                ByteString("\xF8\x88\x80\x80\x80")}) {
        std::size_t deep = 200000;
        while ((static_cast<unsigned char>(body[deep]) & 0xC0) == 0x80)
            ++deep;
        inputs.emplace_back("early " + hex(b), "ab" + b + body.substr(0, 1000));
        inputs.emplace_back("deep " + hex(b), body.substr(0, deep) + b + body.substr(deep) + b + "z");
        ByteString every;
        std::size_t from = 0;
        for (std::size_t next = 40000; next < body.size(); next += 40000) {
            std::size_t at = next;
            while (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80)
                ++at;
            every += body.substr(from, at - from) + b;
            from = at;
        }
        inputs.emplace_back("every 40000 " + hex(b), every + body.substr(from));
    }
    for (const ByteString &cut : {ByteString("\xE4"), ByteString("\xE4\xB8"), ByteString("\xF0\x9F\x98"),
                                  ByteString("\xED\xA0"), ByteString("\xFC\x84\x80\x80\x80")})
        inputs.emplace_back("cut " + hex(cut), body.substr(0, 100000) + cut);
    expect_iconv_like_two_steps("UTF-8", "GB18030-2000", inputs);
}

TEST(GconvDirectProgram, IntoUtf8LikeTheTwoSteps)
{
    const ByteString body = module_convert(chinese_text().substr(0, 150000));
    std::vector<std::pair<std::string, ByteString>> inputs = {{"valid", body}};
    for (const ByteString &b : {ByteString("\x80"), ByteString("\x81\x7F"), ByteString("\x84\x31\xA5\x30"),
                                ByteString("\xE3\x32\x9A\x36"), ByteString("\x81\x30\x41")}) {
        inputs.emplace_back("early " + hex(b), "ab" + b + body.substr(0, 1000));
        inputs.emplace_back("deep " + hex(b), body.substr(0, 200000) + b + body.substr(200000) + b + "z");
    }
    for (const ByteString &cut : {ByteString("\x81"), ByteString("\x81\x30"), ByteString("\x81\x30\x81")})
        inputs.emplace_back("cut " + hex(cut), body.substr(0, 100000) + cut);
    expect_iconv_like_two_steps("GB18030-2000", "UTF-8", inputs);
}
#endif

}  // namespace
