// icvconv --editions as a user meets it: small files in, the report and the
// messages out; then every BMP code point and every code that the 2000
// edition gives them, judged against what icvconv's conversions into and
// out of each edition make of the same text. Last, the migration that the
// audit prepares: recoding between every pair of GB code sets gives what
// encoding the same characters in the target gives, on one thread and in
// pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// One run of --editions: the options, the files in command-line order, and the exact stdout,
// stderr and exit status expected once the scratch folder's path has been taken out of both texts.
struct AuditCase {
    const char *name;
    std::vector<std::string> args;  // before the files
    // A name that begins with "missing" goes on the command line without being created, so its
    // bytes are not used; other names apart from "-" are written to the scratch folder first.
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes; "-" is stdin
    // Sensitive characters are listed by code point for Unicode input and by bytes for GB input,
    // not by where they occur: in the first case U+9FB4 at byte 13 comes before U+E7C7 at byte 9.
    // The summary line of a file follows its list.
    std::string out;
    // Fewer messages than ill-formed sequences can be expected. bad.txt counts three: FF at byte
    // 1, ED A0 80 at byte 7 and the cut E1 B8 at byte 13. Only the first and the cut one at the
    // end have a message.
    std::string err;
    // Ill-formed input leaves this at 0; a file that cannot be opened or a refused option or code
    // set makes it 1.
    int status;
};

// These strings have to stay above audit_cases, which is built from them at start-up: objects in
// one source file are initialised in the order of their definitions. Each of the three characters
// takes three bytes, which is what the offsets in the cases count on.
const std::string u1e3f = "\xE1\xB8\xBF";  // UTF-8 of U+1E3F
const std::string ue7c7 = "\xEE\x9F\x87";
const std::string u9fb4 = "\xE9\xBE\xB4";
// The front part of a report line, up to the codes. A case appends its own "  count N  first at
// byte M", with two spaces between the fields.
const std::string line_1e3f = "U+1E3F  2000: 81 35 F4 37  2005: A8 BC  2022: A8 BC";
const std::string line_e7c7 = "U+E7C7  2000: A8 BC  2005: 81 35 F4 37  2022: 81 35 F4 37";
const std::string line_9fb4 = "U+9FB4  2000: 82 35 90 37  2005: 82 35 90 37  2022: FE 59";

// Runs the program named by the ICVCONV macro, with `input` on its standard input. A failing exit
// status is handed back for the caller to judge, since some cases expect one. A hang is thrown
// instead, which googletest reports as a failure of the running test; ASSERT macros cannot be used
// in a function that returns a value.
icv_test::ChildResult run_icvconv(const std::vector<std::string> &args, const std::string &input = {})
{
    std::vector<std::string> argv{ICVCONV};
    argv.insert(argv.end(), args.begin(), args.end());
    icv_test::ChildOptions options;
    options.input = input;
    const icv_test::ChildResult r = icv_test::run_child(argv, options);
    if (r.hung)
        throw std::runtime_error("icvconv did not end: " + r.describe());
    return r;
}

class EditionsAudit : public ::testing::TestWithParam<AuditCase> {
protected:
    // googletest makes a new fixture object for each case, so each has its own folder and the
    // cases can reuse names such as t.txt.
    icv_test::ScratchDir scratch{"icv-audit"};
};

TEST_P(EditionsAudit, ReportsAsTabled)
{
    const AuditCase &c = GetParam();
    std::vector<std::string> args{"--editions"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string input;
    // The arguments keep the order of the table, because the expected summaries follow the order
    // of the files.
    for (const auto &[name, bytes] : c.files) {
        if (name == "-") {
            input = bytes;
            args.push_back("-");
        } else if (name.starts_with("missing")) {
            args.push_back((scratch / name).string());
        } else {
            icv_test::write_file(scratch / name, bytes);
            args.push_back((scratch / name).string());
        }
    }
    icv_test::ChildResult r = run_icvconv(args, input);
    // The report names the files as given: show them without the folder.
    const std::string dir = scratch.path().string() + "/";
    // Each round erases one occurrence, slash included, so the search ends when none is left.
    // "<folder>/t.txt: 4 edition-sensitive" becomes "t.txt: 4 edition-sensitive", in the report
    // and in the messages alike.
    for (std::string *text : {&r.out, &r.err})
        for (auto at = text->find(dir); at != std::string::npos; at = text->find(dir))
            text->erase(at, dir.size());
    // EXPECT, not ASSERT, so that a wrong report still shows the messages and the status that came
    // with it.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status(), c.status);
}

std::string big_utf8()
{
    // U+1E3F across the end of the 128 KiB that the audit reads at a time,
    // and once more near the end.
    std::string text(131071, 'a');
    // Its first byte is at offset 131071, the last of the first 131072 bytes, and the other two
    // fall into the next read. Changing the run of 'a' moves the character off that boundary and
    // the case no longer tests it.
    text += u1e3f;
    // In all 131071 + 3 + 5000 + 3 + 1 = 136078 bytes, the size that the expected summary names.
    text += std::string(5000, 'b') + u1e3f + "\n";
    return text;
}

// Offsets are in bytes from the start of the file, a byte order mark included: in le.txt the mark
// takes bytes 0 and 1, 'A' 2 and 3, so U+1E3F is at 4. Strings that hold a zero byte are given
// with their length, or they would end there. A literal is split where a hex escape is followed by
// a letter such as 'c', which would otherwise be read as one more digit of the escape.
const AuditCase audit_cases[] = {
    {"utf8_counts_each_and_keeps_the_first_offset", {"-f", "UTF-8"},
     {{"t.txt", "ab" + u1e3f + "c" + u1e3f + ue7c7 + " " + u9fb4 + "\n"}},
     line_1e3f + "  count 2  first at byte 2\n" + line_9fb4 + "  count 1  first at byte 13\n" + line_e7c7 +
         "  count 1  first at byte 9\n"
         "t.txt: 4 edition-sensitive characters, 3 distinct, in 17 bytes of UTF-8; 0 ill-formed\n",
     "", 0},
    {"alias_and_standard_input", {"-f", "utf8"}, {{"-", u9fb4}},
     line_9fb4 + "  count 1  first at byte 0\n-: 1 edition-sensitive character, 1 distinct, in 3 bytes of UTF-8; 0 ill-formed\n",
     "", 0},
    {"nothing_sensitive_and_empty", {"-f", "UTF-8"}, {{"plain.txt", "hello \xE4\xB8\xAD\n"}, {"empty.txt", ""}},
     "plain.txt: 0 edition-sensitive characters, 0 distinct, in 10 bytes of UTF-8; 0 ill-formed\n"
     "empty.txt: 0 edition-sensitive characters, 0 distinct, in 0 bytes of UTF-8; 0 ill-formed\n",
     "", 0},
    {"utf16_with_a_little_endian_mark", {"-f", "UTF-16"}, {{"le.txt", std::string("\xFF\xFE\x41\x00\x3F\x1E", 6)}},
     line_1e3f + "  count 1  first at byte 4\nle.txt: 1 edition-sensitive character, 1 distinct, in 6 bytes of UTF-16; 0 ill-formed\n",
     "", 0},
    {"ucs2le", {"-f", "UCS-2LE"}, {{"u.txt", std::string("\xC7\xE7\x3F\x1E", 4)}},
     line_1e3f + "  count 1  first at byte 2\n" + line_e7c7 +
         "  count 1  first at byte 0\nu.txt: 2 edition-sensitive characters, 2 distinct, in 4 bytes of UCS-2LE; 0 ill-formed\n",
     "", 0},
    {"ill_formed_utf8_reported_as_a_conversion_and_skipped", {"-f", "UTF-8"},
     {{"bad.txt", "a\xFF" + u1e3f + "\xC3\xA9\xED\xA0\x80" + u1e3f + "\xE1\xB8"}},
     line_1e3f + "  count 2  first at byte 2\nbad.txt: 2 edition-sensitive characters, 1 distinct, in 15 bytes of UTF-8; 3 ill-formed\n",
     "icvconv: bad.txt: cannot convert byte 0xFF at byte 1\n"
     "icvconv: bad.txt: incomplete character at end of input at byte 13\n",
     0},
    {"a_character_across_reads", {"-f", "UTF-8"}, {{"big.txt", big_utf8()}},
     line_1e3f + "  count 2  first at byte 131071\nbig.txt: 2 edition-sensitive characters, 1 distinct, in 136078 bytes of UTF-8; 0 ill-formed\n",
     "", 0},
    {"gb_codes_with_their_meaning_in_each_edition", {"-f", "GB18030-2000"},
     {{"g.txt", "ab\x81\x35\xF4\x37" "c\x81\x35\xF4\x37\xA8\xBC \x82\x35\x90\x37\xFE\x59\xB0\xA1\n"}},
     "81 35 F4 37  2000: U+1E3F  2005: U+E7C7  2022: U+E7C7  count 2  first at byte 2\n"
     "82 35 90 37  2000: U+9FB4  2005: U+9FB4  2022: U+E81E  count 1  first at byte 14\n"
     "A8 BC  2000: U+E7C7  2005: U+1E3F  2022: U+1E3F  count 1  first at byte 11\n"
     "FE 59  2000: U+E81E  2005: U+E81E  2022: U+9FB4  count 1  first at byte 18\n"
     "g.txt: 5 edition-sensitive codes, 4 distinct, in 23 bytes of GB18030-2000; 0 ill-formed\n",
     "", 0},
    {"gb_read_as_2022_by_an_alias", {"-f", "GB18030:2022"}, {{"g.txt", "\xA6\xD9"}},
     "A6 D9  2000: U+E78D  2005: U+E78D  2022: U+FE10  count 1  first at byte 0\n"
     "g.txt: 1 edition-sensitive code, 1 distinct, in 2 bytes of GB18030-2022; 0 ill-formed\n",
     "", 0},
    {"gbk_refuses_four_byte_codes", {"-f", "GBK"}, {{"k.txt", "\xA8\xBC\x81\x35\xF4\x37\x81"}},
     "A8 BC  2000: U+E7C7  2005: U+1E3F  2022: U+1E3F  count 1  first at byte 0\n"
     "k.txt: 1 edition-sensitive code, 1 distinct, in 7 bytes of GBK; 2 ill-formed\n",
     "icvconv: k.txt: cannot convert bytes 0x81 0x35 0xF4 0x37 at byte 2\n"
     "icvconv: k.txt: incomplete character at end of input at byte 6\n",
     0},
    {"a_missing_file_fails_the_run_not_the_others", {"-f", "UTF-8"}, {{"missing.txt", ""}, {"t.txt", u1e3f}},
     line_1e3f + "  count 1  first at byte 0\nt.txt: 1 edition-sensitive character, 1 distinct, in 3 bytes of UTF-8; 0 ill-formed\n",
     "icvconv: missing.txt: No such file or directory\n", 1},
    {"plain_gb18030_is_refused", {"-f", "GB18030"}, {{"t.txt", ""}}, "",
     "icvconv: conversion from 'GB18030' is not supported: GB18030 has editions that differ on a few "
     "characters; ask for it as GB18030-2000, GB18030-2005 or GB18030-2022\n",
     1},
    {"an_unknown_code_set", {"-f", "LATIN1"}, {{"t.txt", ""}}, "",
     "icvconv: cannot audit the editions in 'LATIN1': not a Unicode form or a GB code set that icvconv converts\n",
     1},
    {"no_output_options", {"-f", "UTF-8", "-t", "GB18030-2022"}, {{"t.txt", ""}}, "",
     "icvconv: --editions writes a report of the input and converts nothing: it takes no -t, -o, -c or -l\n"
     "Try 'icvconv --help' for more information.\n",
     1},
};

// The case's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, EditionsAudit, ::testing::ValuesIn(audit_cases),
                         [](const ::testing::TestParamInfo<AuditCase> &p) { return std::string(p.param.name); });

// The length of the GB18030 code at the front of `bytes`.
std::size_t gb_length(const std::string &bytes, std::size_t at)
{
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    if (b0 < 0x80)
        return 1;
    // The second byte decides: a digit 0x30 to 0x39 begins the rest of a four-byte code, while the
    // second byte of a two-byte code is 0x40 or more. So 81 35 F4 37 gives 4 and A8 BC gives 2.
    // Nothing is validated; `at` must be the start of a whole code.
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    return b1 >= 0x30 && b1 <= 0x39 ? 4 : 2;
}

// Goes by the lead byte alone, so `at` must be the start of a well-formed character: E1 gives 3,
// F0 gives 4. The signature matches gb_length's, so that split can take either.
std::size_t utf8_length(const std::string &bytes, std::size_t at)
{
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    return b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
}

std::string hex_code(const std::string &bytes)
{
    std::string text;
    // Room for a space, two digits and the terminating zero. The cast to unsigned char below keeps
    // a byte such as A8 from being sign-extended to eight digits where char is signed.
    char part[4];
    for (const char b : bytes) {
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", unsigned{static_cast<unsigned char>(b)});
        text += part;
    }
    return text;
}

// Good up to U+FFFF only, as there is no four-byte branch. For U+1E3F the parts are 1, 0x38 and
// 0x3F, which give E1 B8 BF.
std::string utf8_of(char32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The inverse of utf8_of, for one whole character of one to three bytes. EE 9F 87 gives 0xE000 +
// 0x7C0 + 0x07 = U+E7C7.
char32_t code_point_of(const std::string &u)
{
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(u[i])); };
    if (u.size() == 1)
        return b(0);
    if (u.size() == 2)
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

// Cuts the text into its characters so that results can be compared index by index. `length` must
// return at least 1, or the loop would not end; a last character that is cut short becomes a
// shorter part.
std::vector<std::string> split(const std::string &bytes, std::size_t (*length)(const std::string &, std::size_t))
{
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = length(bytes, at);
        parts.push_back(bytes.substr(at, n));
        at += n;
    }
    return parts;
}

std::string code_point_text(char32_t cp)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// The order matters: both tests below take index 0 as 2000, 1 as 2005 and 2 as 2022 when they
// build the report's columns.
const char *const editions[] = {"GB18030-2000", "GB18030-2005", "GB18030-2022"};

// Every BMP code point but the surrogates and U+FFFE, U+FFFF: the audit
// lists exactly those whose codes in the three conversions differ, with
// those codes. The conversions run the modules' kernels and edition rows;
// the audit reads the rows on its own path.
TEST(EditionsAuditEvery, CodePointListsWhatTheConversionsCodeDifferently)
{
    icv_test::ScratchDir scratch{"icv-audit"};
    std::string text;
    std::vector<char32_t> points;
    std::vector<std::size_t> offsets;
    // Starts at 1, so U+0000 is not in the text either.
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if ((cp >= 0xD800 && cp < 0xE000) || cp >= 0xFFFE)
            continue;
        points.push_back(cp);
        // Taken before the character is appended, so it is the offset of its first byte, which the
        // report names.
        offsets.push_back(text.size());
        text += utf8_of(cp);
    }
    const fs::path file = scratch / "bmp.txt";
    icv_test::write_file(file, text);
    std::vector<std::vector<std::string>> codes;
    for (const char *edition : editions) {
        const icv_test::ChildResult r = run_icvconv({"-f", "UTF-8", "-t", edition, file.string()});
        ASSERT_EQ(r.status(), 0) << edition << ": " << r.describe();
        codes.push_back(split(r.out, gb_length));
        // Equal counts are what lets index i mean the same character in `points`, `offsets` and
        // all three lists of codes; the loop below indexes them without a check, so the test has
        // to stop here otherwise.
        ASSERT_EQ(codes.back().size(), points.size()) << edition;
    }
    std::string expected;
    std::size_t sensitive = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (codes[0][i] == codes[1][i] && codes[0][i] == codes[2][i])
            continue;
        // Each code point is in the text once, so this one number serves as both the total and the
        // distinct count, and each line says "count 1".
        ++sensitive;
        expected += code_point_text(points[i]) + "  2000: " + hex_code(codes[0][i]) + "  2005: " +
                    hex_code(codes[1][i]) + "  2022: " + hex_code(codes[2][i]) + "  count 1  first at byte " +
                    std::to_string(offsets[i]) + "\n";
    }
    expected += "bmp.txt: " + std::to_string(sensitive) + " edition-sensitive characters, " +
                std::to_string(sensitive) + " distinct, in " + std::to_string(text.size()) + " bytes of UTF-8; 0 ill-formed\n";
    icv_test::ChildResult r = run_icvconv({"--editions", "-f", "UTF-8", file.string()});
    const std::string dir = scratch.path().string() + "/";
    // One erase is enough, since the path stands only in the one summary line. Were it absent,
    // find would return npos and erase would throw, which fails the test.
    r.out.erase(r.out.find(dir), dir.size());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status(), 0);
}

// Every code that 2000 gives a BMP code point, in the order of the code
// points: the audit of that text as 2000 lists exactly the codes that the
// decoding conversions of the three editions read differently, with their
// readings, and every other code is left out.
TEST(EditionsAuditEvery, CodeListsWhatTheConversionsReadDifferently)
{
    icv_test::ScratchDir scratch{"icv-audit"};
    std::string text;
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if ((cp >= 0xD800 && cp < 0xE000) || cp >= 0xFFFE)
            continue;
        text += utf8_of(cp);
    }
    const fs::path utf8 = scratch / "bmp.txt";
    icv_test::write_file(utf8, text);
    // The 2000 codes are made by the program itself, so the offsets and the byte count expected
    // below are those of its output, not of the UTF-8 text.
    const icv_test::ChildResult gb = run_icvconv({"-f", "UTF-8", "-t", "GB18030-2000", utf8.string()});
    ASSERT_EQ(gb.status(), 0) << gb.describe();
    const fs::path file = scratch / "bmp.gb";
    icv_test::write_file(file, gb.out);
    const std::vector<std::string> written = split(gb.out, gb_length);
    std::vector<std::vector<std::string>> read;
    for (const char *edition : editions) {
        const icv_test::ChildResult r = run_icvconv({"-f", edition, "-t", "UTF-8", file.string()});
        ASSERT_EQ(r.status(), 0) << edition << ": " << r.describe();
        read.push_back(split(r.out, utf8_length));
        // Each code has to read as one character in each edition; only then does read[e][i] belong
        // to written[i].
        ASSERT_EQ(read.back().size(), written.size()) << edition;
    }
    // std::string compares its bytes as unsigned values, so 81 35 F4 37 sorts before A8 BC, and
    // that before FE 59.
    std::map<std::string, std::string> lines;  // by bytes, as the report orders them
    std::size_t offset = 0;
    // The offset is advanced before i, so it grows by the size of the code just handled, and it
    // does so for skipped codes too because `continue` still runs this step.
    for (std::size_t i = 0; i < written.size(); offset += written[i].size(), ++i) {
        if (read[0][i] == read[1][i] && read[0][i] == read[2][i])
            continue;
        lines[written[i]] = hex_code(written[i]) + "  2000: " + code_point_text(code_point_of(read[0][i])) +
                            "  2005: " + code_point_text(code_point_of(read[1][i])) + "  2022: " +
                            code_point_text(code_point_of(read[2][i])) + "  count 1  first at byte " +
                            std::to_string(offset) + "\n";
    }
    std::string expected;
    for (const auto &[bytes, line] : lines)
        expected += line;
    expected += "bmp.gb: " + std::to_string(lines.size()) + " edition-sensitive codes, " +
                std::to_string(lines.size()) + " distinct, in " + std::to_string(gb.out.size()) +
                " bytes of GB18030-2000; 0 ill-formed\n";
    icv_test::ChildResult r = run_icvconv({"--editions", "-f", "GB18030-2000", file.string()});
    const std::string dir = scratch.path().string() + "/";
    r.out.erase(r.out.find(dir), dir.size());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status(), 0);
}

// Every BMP code point but the surrogates and U+FFFE, U+FFFF, and a few
// beyond; with two_byte, only those whose 2000 code has at most two bytes,
// which GBK holds.
std::string code_points_utf8(bool two_byte)
{
    std::string text;
    std::vector<char32_t> points;
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if ((cp >= 0xD800 && cp < 0xE000) || cp >= 0xFFFE)
            continue;
        points.push_back(cp);
        text += utf8_of(cp);
    }
    // The three characters beyond the BMP are U+10000, U+20000 and U+10FFFF, written as bytes
    // because utf8_of stops at U+FFFF.
    if (!two_byte)
        return text + "\xF0\x90\x80\x80\xF0\xA0\x80\x80\xF4\x8F\xBF\xBF\n";
    const icv_test::ChildResult gb = run_icvconv({"-f", "UTF-8", "-t", "GB18030-2000"}, text);
    if (gb.status() != 0)
        throw std::runtime_error("cannot encode the code points: " + gb.describe());
    const std::vector<std::string> codes = split(gb.out, gb_length);
    std::string kept;
    // Kept or dropped by the 2000 code: U+E7C7 (A8 BC) stays and U+1E3F (81 35 F4 37) goes. at()
    // throws if there are fewer codes than code points, instead of reading past the end.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (codes.at(i).size() <= 2)
            kept += utf8_of(points[i]);
    return kept;
}

struct RecodeCase {
    const char *name;
    bool two_byte;  // the characters that GBK holds
    // Each is recoded into each, itself included, with two settings of -j: three sets make 18 runs
    // and four make 32.
    std::vector<const char *> code_sets;
};

class EditionRecode : public ::testing::TestWithParam<RecodeCase> {};

// For every pair of the code sets, recoding the text of X gives the text of
// Y, byte for byte: exactly the codes whose meaning moved are rewritten, and
// every character is kept. On one thread the text once; with -j 8 the text
// repeated past the size from which a file is recoded in pieces.
TEST_P(EditionRecode, EveryPairGivesTheTargetsOwnCodes)
{
    const RecodeCase &c = GetParam();
    icv_test::ScratchDir scratch{"icv-recode"};
    const std::string utf8 = code_points_utf8(c.two_byte);
    // The division rounds down by less than one copy and 2 are added, so the repeated text is over
    // 4 MiB when measured in UTF-8. With 100000 bytes it is 41 + 2 copies, 4300000 bytes. One
    // number serves all code sets, so that their long files hold the same characters.
    const std::size_t copies = 4 * 1024 * 1024 / utf8.size() + 2;
    std::map<std::string, std::string> texts;  // by code set, the text once
    for (const char *set : c.code_sets) {
        const icv_test::ChildResult r = run_icvconv({"-f", "UTF-8", "-t", set}, utf8);
        ASSERT_EQ(r.status(), 0) << set << ": " << r.describe();
        texts[set] = r.out;
        std::string many;
        for (std::size_t k = 0; k < copies; ++k)
            many += r.out;
        // The suffix is the value of -j that the file is used with, which is how the loops below
        // find both the input and the expected output.
        icv_test::write_file(scratch / (std::string(set) + ".1"), r.out);
        icv_test::write_file(scratch / (std::string(set) + ".8"), many);
    }
    for (const char *from : c.code_sets) {
        for (const char *to : c.code_sets) {
            for (const char *jobs : {"1", "8"}) {
                const fs::path in = scratch / (std::string(from) + "." + jobs);
                // What the target's own encoder made of the same characters, so lengths may differ
                // from the input's: U+E7C7 is A8 BC in 2000 and 81 35 F4 37 in 2005.
                const std::string expected = icv_test::read_file(scratch / (std::string(to) + "." + jobs));
                const icv_test::ChildResult r = run_icvconv({"-f", from, "-t", to, "-j", jobs, in.string()});
                EXPECT_EQ(r.status(), 0) << from << " -> " << to << " -j " << jobs << ": " << r.describe();
                // Compared as a truth value, so that a mismatch prints the two sizes and not
                // megabytes of text.
                EXPECT_TRUE(r.out == expected) << from << " -> " << to << " -j " << jobs << ": "
                                               << r.out.size() << " bytes, expected " << expected.size();
            }
        }
        // Through Unicode: the text itself.
        const icv_test::ChildResult back = run_icvconv({"-f", from, "-t", "UTF-8"}, texts[from]);
        // Recoding that merely agreed with a wrong encoder would pass the comparison above;
        // decoding back to the starting text shows that no character was lost or swapped on the
        // way.
        EXPECT_TRUE(back.status() == 0 && back.out == utf8) << from << ": " << back.describe();
    }
}

// GBK is only in the second row: the text of the first holds characters whose codes have four
// bytes, and GBK refuses those.
const RecodeCase recode_cases[] = {
    {"editions_on_every_code_point", false, {"GB18030-2000", "GB18030-2005", "GB18030-2022"}},
    {"gbk_and_the_editions_on_two_byte_codes", true, {"GBK", "GB18030-2000", "GB18030-2005", "GB18030-2022"}},
};

INSTANTIATE_TEST_SUITE_P(CodeSets, EditionRecode, ::testing::ValuesIn(recode_cases),
                         [](const ::testing::TestParamInfo<RecodeCase> &p) { return std::string(p.param.name); });

}  // namespace
