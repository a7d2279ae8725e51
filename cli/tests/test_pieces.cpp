// The run in pieces against one run over the same file: cut rules of every
// input form on constructed bytes, and the output and result of the pieces
// against those of one stream, with errors at and around every piece
// boundary, with and without -c, for UCS-2BE through its module and for
// the other forms through small test modules, on files that shrink or grow after the
// pieces were planned, and with output that fails; the replacements the
// module made are counted the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "block_writer.h"
#include "cut_rules.h"
#include "parallel.h"
#include "transcoder.h"

namespace fs = std::filesystem;
using namespace icvconv;

namespace {

// --- cut rules ------------------------------------------------------------

// A form's bytes built from pieces, each with the verdict for a cut right
// in front of it, as worked out by hand from the form's definition; no cut
// falls inside a piece.
struct Piece {
    std::string bytes;
    bool cut_before;
};

struct FormCase {
    std::string code_set;
    std::vector<Piece> pieces;
};

std::string swap_units(const std::string &be)
{
    std::string le = be;
    for (std::size_t i = 0; i + 1 < le.size(); i += 2)
        std::swap(le[i], le[i + 1]);
    return le;
}

std::vector<Piece> utf16be_pieces()
{
    return {
        {std::string("\x00\x41", 2), true},
        {std::string("\xD8\x3D\xDE\x00", 4), true},  // a pair: no cut between its halves
        {std::string("\x4E\x00", 2), true},
        {std::string("\xD8\x00", 2), true},  // a high surrogate alone
        {std::string("\x00\x42", 2), false},  // not behind a high surrogate
        {std::string("\xDC\x00", 2), true},   // a low surrogate alone
        {"\xDB\xFF\xDF\xFF", true},
        {std::string("\x00\x43", 2), true},
        {std::string("\x00\x44", 2), true},
    };
}

std::vector<FormCase> form_cases()
{
    std::vector<FormCase> cases;
    const std::vector<Piece> ucs2{{std::string("\x00\x41", 2), true}, {"\xD8\x3D", true}, {std::string("\xDE\x00", 2), true},
                                  {"\xFF\xFE", true},  {"\xFE\xFF", true}, {std::string("\x4E\x00", 2), true},
                                  {std::string("\x00\x42", 2), true}};
    cases.push_back({"UCS-2BE", ucs2});
    std::vector<Piece> ucs2le;
    for (const Piece &p : ucs2)
        ucs2le.push_back({swap_units(p.bytes), p.cut_before});
    cases.push_back({"ucs-2le", ucs2le});

    cases.push_back({"UTF-16BE", utf16be_pieces()});
    std::vector<Piece> le;
    for (const Piece &p : utf16be_pieces())
        le.push_back({swap_units(p.bytes), p.cut_before});
    cases.push_back({"UTF-16LE", le});
    // UTF-16 with no mark is in the host's order.
    constexpr bool little = std::endian::native == std::endian::little;
    std::vector<Piece> bom = little ? le : utf16be_pieces();
    // U+FEFF and U+FFFE inside the text: a piece starting with either
    // would have its module take it for a byte-order mark.
    const auto unit = [](char low) { return little ? std::string{low, '\0'} : std::string{'\0', low}; };
    bom.insert(bom.begin() + 3, {{"\xFE\xFF", false}, {unit('\x45'), true}, {"\xFF\xFE", false}, {unit('\x46'), true}});
    cases.push_back({"UTF-16", bom});

    cases.push_back({"UTF-8",
                     {{"a", true},
                      {"\xE4\xB8\x80", true},
                      {"\x80", false},  // a stray continuation byte
                      {"\xE4\xB8", true},  // a sequence cut short
                      {"b", true},
                      {"\xF0\x9F\x98\x80", true},
                      {"\xFF", true},
                      {"\xC3\xA9", true},
                      {"\xC0", true},
                      {"\xBF\xBF", false},
                      {"c", true},
                      {"d", true}}});

    cases.push_back({"GBK",
                     {{"A", true},
                      {"\x0A", false},  // behind 'A' (0x41)
                      {"\xD2\xBB", true},  // behind 0x0A
                      {"\x81\x30\x81\x30", false},
                      {"\x20", false},  // behind 0x30, which is not below 0x30
                      {"\x81\x30\x81\x30", true},
                      {"\x2F", false},
                      {"1", true},
                      {"\x80", false},
                      {"\xFE\x40", false},
                      {std::string(1, '\0'), false},
                      {"\x81\x39\xEE\x39", true},
                      {"xy", false},
                      {"\x0D", false}}});  // and 'A' behind it, in the second round
    return cases;
}

TEST(CutRules, KnownFormsAndNothingElse)
{
    struct Row {
        const char *name;
        std::size_t alignment;  // 0: no rule
    };
    for (const Row &row : {Row{"UCS-2BE", 2}, Row{"ucs-2le", 2}, Row{"UTF-16", 2}, Row{"utf-16be", 2},
                           Row{"UTF-16LE", 2}, Row{"UTF-8", 1}, Row{"GBK", 1}, Row{"gb18030-2000", 1},
                           Row{"UCS-4", 0}, Row{"ISO-8859-1", 0}, Row{"UTF-8x", 0}, Row{"", 0}}) {
        SCOPED_TRACE(row.name);
        const CutRule *rule = cut_rule_for(row.name);
        if (row.alignment == 0) {
            EXPECT_EQ(rule, nullptr);
        } else {
            ASSERT_NE(rule, nullptr);
            EXPECT_EQ(rule->alignment, row.alignment);
        }
    }
}

// From every place of each case, the first cut is the first place behind it
// that the hand-made verdicts allow (and where the rule sees its bytes).
TEST(CutRules, FirstCutIsTheFirstPlaceWhereACharacterStarts)
{
    for (const FormCase &c : form_cases()) {
        SCOPED_TRACE(c.code_set);
        const CutRule *rule = cut_rule_for(c.code_set);
        ASSERT_NE(rule, nullptr);
        // Twice over, so that every piece also follows every other.
        std::string text;
        std::vector<bool> allowed;
        for (int round = 0; round < 2; ++round) {
            for (const Piece &p : c.pieces) {
                allowed.push_back(p.cut_before);
                allowed.resize(allowed.size() + p.bytes.size() - 1, false);
                text += p.bytes;
            }
        }
        const auto bytes = std::span(reinterpret_cast<const unsigned char *>(text.data()), text.size());
        for (std::size_t from = 0; from <= text.size(); ++from) {
            std::optional<std::size_t> expected;
            for (std::size_t at = std::max(from, rule->before); at + 2 <= text.size(); ++at) {
                if (allowed[at] && at % rule->alignment == 0) {
                    expected = at;
                    break;
                }
            }
            EXPECT_EQ(find_cut(*rule, bytes, from), expected) << "from " << from;
        }
    }
}

// A file is read in host order from its second piece on: one marked in the
// other order cannot be cut, one marked in the host's order or not at all
// can.
TEST(CutRules, Utf16MarkedInTheOtherOrderIsNotCut)
{
    constexpr bool little = std::endian::native == std::endian::little;
    const CutRule *rule = cut_rule_for("UTF-16");
    ASSERT_NE(rule, nullptr);
    ASSERT_NE(rule->file_may_be_cut, nullptr);
    auto may = [&](const std::string &head) {
        return rule->file_may_be_cut(std::span(reinterpret_cast<const unsigned char *>(head.data()), head.size()));
    };
    EXPECT_EQ(may("\xFF\xFE\x41"), little);
    EXPECT_EQ(may(std::string("\xFE\xFF\x00\x41", 4)), !little);
    EXPECT_TRUE(may(std::string("\x00\x41", 2)));
    EXPECT_TRUE(may(""));
}

// --- runs over files --------------------------------------------------------

struct Outcome {
    std::string out;
    StretchResult result;
};

std::string describe(const StretchResult &r)
{
    return "stop " + std::to_string(static_cast<int>(r.stop)) + " '" + r.message + "' end " +
           std::to_string(r.end) + " incomplete " + std::to_string(r.incomplete) + " dropped " +
           std::to_string(r.dropped) + " first " + r.first_drop + " at " + std::to_string(r.first_drop_offset) +
           " replaced " + std::to_string(r.replaced) + " first at " + std::to_string(r.first_replaced_offset) +
           " '" + r.first_replaced.substr(0, 2) + "'";
}

void expect_same(const Outcome &one, const Outcome &pieces)
{
    EXPECT_EQ(describe(one.result), describe(pieces.result));
    EXPECT_TRUE(one.out == pieces.out) << "outputs of " << one.out.size() << " and " << pieces.out.size()
                                       << " bytes differ";
}

// A thread's output blocks: by default two small ones, so that a piece
// takes several blocks and a thread waits for its turn inside a piece;
// roomy, so that it keeps several converted pieces while the ones before
// them are converted.
struct Blocks {
    std::size_t size = 64;
    std::size_t count = 2;
};
constexpr Blocks roomy{4096, 8};

class Pieces : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "icvconv-pieces-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string &bytes) const
    {
        const fs::path path = dir_ / "input";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    static icv::Module load(const std::string &from, const std::string &to, const std::string &dir)
    {
        icv_status status{};
        std::string detail;
        icv::Module module = icv::Module::load(from, to, {dir}, status, detail);
        EXPECT_TRUE(module) << detail;
        return module;
    }

    // One stream over the file, through buffers of the CLI's kind.
    static Outcome one_run(const icv::Module &module, const InputUnits &units, bool drop, const fs::path &path)
    {
        icv::Converter conv(module);
        icv::Converter recount(module);
        ReplacementTally replaced(recount);
        MemoryBlocks blocks(4096);
        AlignedBuffer buffer(input_buffer_bytes(1024));
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        StreamReader reader(fd);
        Outcome o;
        o.result = convert_stretch(conv, replaced, blocks, units, drop, reader, buffer.span(), 0, "in", nullptr);
        o.out = blocks.text();
        close(fd);
        return o;
    }

    // Pieces of piece_size on `threads` threads, through small buffers, so
    // that a piece takes several reads.  `plan_size` stands for the size the
    // file had when the pieces were planned.
    static Outcome in_pieces(const icv::Module &module, const InputUnits &units, bool drop, const fs::path &path,
                             const CutRule &rule, std::size_t piece_size, unsigned threads,
                             std::uint64_t plan_size, const std::vector<std::uint64_t> &planned = {},
                             Blocks blocks = {})
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const auto cuts = planned.empty() ? plan_pieces(fd, plan_size, piece_size, rule) : planned;
        PieceSettings settings;
        settings.threads = threads;
        settings.piece_size = piece_size;
        settings.input_buffer_size = 24;
        settings.block_size = blocks.size;
        settings.blocks_per_thread = blocks.count;
        Outcome o;
        const auto result = convert_in_pieces(module, units, drop, fd, cuts, "in", settings, [&](std::span<const char> b) {
            o.out.append(b.data(), b.size());
            return true;
        });
        EXPECT_TRUE(result.has_value());
        o.result = result.value_or(StretchResult{});
        // The same pieces written by the threads themselves, behind a few
        // bytes already in the file: the same result and bytes.
        const std::string before = "head:";
        const fs::path written = write_output(before);
        const int out_fd = open(written.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(out_fd, 0);
        PositionedOutput out;
        out.fd = out_fd;
        out.base = before.size();
        const auto placed = convert_in_pieces(module, units, drop, fd, cuts, "in", settings, out);
        close(out_fd);
        EXPECT_TRUE(placed.has_value());
        EXPECT_EQ(describe(placed.value_or(StretchResult{})), describe(o.result));
        EXPECT_EQ(out.error, 0);
        EXPECT_EQ(out.end, before.size() + o.out.size());
        EXPECT_TRUE(read_output(written) == before + o.out) << "the file written at offsets differs";
        close(fd);
        return o;
    }

    // The UCS-2BE inputs with errors at and around every boundary, with and
    // without -c, at every thread count, with the threads' output blocks
    // `blocks`: the output, the message and the counts of one run.
    void expect_ucs2_errors_as_one_run(Blocks blocks) const;

    static fs::path write_output(const std::string &bytes)
    {
        const fs::path path = fs::temp_directory_path() / ("icvconv-pieces-out-" + std::to_string(getpid()));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    static std::string read_output(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(path);
        return text;
    }

    fs::path dir_;
};

// UCS-2BE text of the sample characters: ASCII, ideographs, symbols, a
// surrogate (which the module replaces).
std::string ucs2_text(std::size_t units)
{
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint16_t u = 0;
        switch (i % 7) {
        case 0: u = static_cast<std::uint16_t>(0x4E00 + i % 300); break;
        case 2: u = static_cast<std::uint16_t>(0x00A0 + i % 100); break;
        case 4: u = 0xD800; break;
        default: u = static_cast<std::uint16_t>(0x20 + i % 90); break;
        }
        text += static_cast<char>(u >> 8);
        text += static_cast<char>(u & 0xFF);
    }
    return text;
}

constexpr std::size_t small_piece = 64;
constexpr unsigned thread_counts[] = {1, 2, 3, 8};

// UCS-2BE text of 700 units, whole and cut short, with an illegal unit
// at and around every multiple of small_piece, and at all of them at once.
std::vector<std::string> ucs2_inputs_with_errors()
{
    const std::string base = ucs2_text(700);
    const std::string illegal("\xFF\xFE", 2);
    std::vector<std::string> inputs{base, base + "\x4E"};
    for (std::size_t b = small_piece; b < base.size(); b += small_piece) {
        for (const long delta : {-4L, -2L, 0L, 2L, 4L}) {
            std::string text = base;
            text.replace(static_cast<std::size_t>(static_cast<long>(b) + delta), 2, illegal);
            inputs.push_back(text);
        }
    }
    // Errors at every boundary at once, for -c's count and first position.
    std::string many = base;
    for (std::size_t b = small_piece; b < base.size(); b += small_piece)
        many.replace(b - 2, 4, illegal + illegal);
    inputs.push_back(many);
    inputs.push_back(many + "\x4E");
    return inputs;
}

void Pieces::expect_ucs2_errors_as_one_run(Blocks blocks) const
{
    const icv::Module module = load("UCS-2BE", "GB18030-2000", ICV_MODULE_DIR);
    ASSERT_TRUE(module);
    const CutRule &rule = *cut_rule_for("UCS-2BE");
    const InputUnits units = InputUnits::for_code_set("UCS-2BE");
    const std::vector<std::string> inputs = ucs2_inputs_with_errors();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const fs::path path = write(inputs[i]);
        for (const bool drop : {false, true}) {
            const Outcome one = one_run(module, units, drop, path);
            for (const unsigned threads : thread_counts) {
                SCOPED_TRACE("input " + std::to_string(i) + (drop ? " -c" : "") + ", " + std::to_string(threads) +
                             " threads");
                expect_same(one, in_pieces(module, units, drop, path, rule, small_piece, threads, inputs[i].size(),
                                           {}, blocks));
            }
        }
    }
}

TEST_F(Pieces, Ucs2ErrorsAtAndAroundEveryBoundary)
{
    expect_ucs2_errors_as_one_run(Blocks{});
}

// Threads with room for several pieces convert on while the piece before
// theirs is converted elsewhere, and keep what they converted: into a
// file they write each kept piece at its offset once it is known, in the
// order of the caller's writes they hand each one on in turn.  Errors at
// and around every boundary, with and without -c: the output, the
// message and the counts of one run, at every thread count.
TEST_F(Pieces, ThreadsThatKeepConvertedPiecesGiveTheOutputOfOneRun)
{
    expect_ucs2_errors_as_one_run(roomy);
}

// Every other form through the small test modules: sequences that a
// piece's end cuts short (the module must see the bytes behind the cut to
// call them ill-formed), stray and invalid units where a piece would start,
// characters across the nominal boundary (the cut moves behind them).  Each
// form's text is its sample characters repeated, then patched at and
// around every multiple of the piece size.
struct FormRun {
    std::string code_set;  // the module's source and the cut rule's name
    std::string rule;
    const char *dir;
    std::vector<std::string> sample;
    std::vector<std::pair<long, std::string>> patches;
    std::string cut_end;  // an end that cuts a character
};

std::string be16(std::initializer_list<unsigned> units)
{
    std::string out;
    for (const unsigned u : units) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

std::vector<FormRun> form_runs()
{
    FormRun utf8{"UTF-8", "UTF-8", UTF8_TEST_MODULE_DIR,
                 {"a", "\xE4\xB8\x80", "b ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\n"},
                 {{-2, "\xE4\xB8" "A"},  // 3-byte sequence cut at the boundary, then ASCII
                  {-1, "\xF0" "A"},      // 4-byte sequence cut after its lead
                  {-3, "\xF0\x9F\x98" "A"},
                  {0, "\x80\x80" "A"},  // stray continuation bytes where the piece would start
                  {0, "\xFF" "A"},
                  {-1, "\xE4\xB8\x80"},  // a whole character across the boundary
                  {-2, "\xF0\x9F\x98\x80"},
                  {-2, "\xE4\xB8\xE4\xB8\x80"}},  // cut short, then a whole one across
                 "\xE4\xB8"};
    FormRun utf16be{"UTF-16BE", "UTF-16BE", FORM_TEST_MODULE_DIR,
                    {be16({0x61}), be16({0x4E00}), be16({0xD83D, 0xDE00}), be16({0x20, 0x9FA5}), be16({0x0A})},
                    {{-2, be16({0xD800, 0x41})},  // a lone high surrogate before the boundary
                     {0, be16({0xDC00, 0x41})},   // a lone low one where the piece would start
                     {-2, be16({0xD83D, 0xDE00})},  // a pair across the boundary
                     {-4, be16({0xDBFF, 0xDFFF, 0xD800, 0xD800})}},
                    be16({0xD83D})};
    FormRun utf16le = utf16be;
    utf16le.code_set = utf16le.rule = "UTF-16LE";
    for (auto &c : utf16le.sample)
        c = swap_units(c);
    for (auto &p : utf16le.patches)
        p.second = swap_units(p.second);
    utf16le.cut_end = swap_units(utf16le.cut_end);
    FormRun gb{"GB18030", "GBK", FORM_TEST_MODULE_DIR,
               {"ab", "\xD2\xBB", "\x81\x30\x81\x30", " ", "\xB0\xA1\xB0\xA1", "\n", "1"},
               {{-1, "\x0A\xD2\xBB"},  // a line end right before the boundary
                {-2, "\x81\x0A"},      // a lead byte before it, then a line end
                {-1, "\x0A\x81\x30" "A"},  // a four-byte code cut short behind the line end
                {-3, "\x81\x30\x81\x0A"},
                {0, "\xFF\x20"},
                {-1, "\x20\x81\x30\x81\x30"}},
               "\x81\x30\x81"};
    return {utf8, utf16be, utf16le, gb};
}

TEST_F(Pieces, EveryFormWithErrorsAtAndAroundEveryBoundary)
{
    for (const FormRun &form : form_runs()) {
        SCOPED_TRACE(form.code_set);
        const icv::Module module = load(form.code_set, "U32BE", form.dir);
        ASSERT_TRUE(module);
        const CutRule &rule = *cut_rule_for(form.rule);
        const InputUnits units = InputUnits::for_code_set(form.code_set);
        std::string base;
        for (std::size_t i = 0; base.size() < 900; ++i)
            base += form.sample[i % form.sample.size()];
        base.resize(base.size() / 2 * 2);
        std::vector<std::string> inputs{base, base + form.cut_end};
        for (std::size_t b = small_piece; b + 8 < base.size(); b += small_piece) {
            for (const auto &[delta, bytes] : form.patches) {
                std::string text = base;
                text.replace(static_cast<std::size_t>(static_cast<long>(b) + delta), bytes.size(), bytes);
                inputs.push_back(text);
            }
        }
        std::string many = base;
        for (std::size_t b = small_piece; b + 8 < base.size(); b += small_piece)
            many.replace(b - 2, form.patches.front().second.size(), form.patches.front().second);
        inputs.push_back(many);

        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const fs::path path = write(inputs[i]);
            for (const bool drop : {false, true}) {
                // Where -c skips by less than the rule's step, icvconv runs
                // the file on one thread.
                if (drop && units.width % rule.alignment != 0)
                    continue;
                const Outcome one = one_run(module, units, drop, path);
                for (const unsigned threads : thread_counts) {
                    SCOPED_TRACE("input " + std::to_string(i) + (drop ? " -c" : "") + ", " +
                                 std::to_string(threads) + " threads");
                    expect_same(one, in_pieces(module, units, drop, path, rule, small_piece, threads,
                                               inputs[i].size()));
                }
            }
        }
    }
}

TEST_F(Pieces, PlanCutsWhereCharactersStartNearEveryMultiple)
{
    const CutRule &rule = *cut_rule_for("UTF-8");
    std::string text;
    while (text.size() < 5000)
        text += "\xE4\xB8\x80\xF0\x9F\x98\x80z";
    const fs::path path = write(text);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto cuts = plan_pieces(fd, text.size(), 100, rule);
    close(fd);
    ASSERT_GE(cuts.size(), 3U);
    EXPECT_EQ(cuts.front(), 0U);
    EXPECT_EQ(cuts.back(), text.size());
    for (std::size_t i = 1; i + 1 < cuts.size(); ++i) {
        EXPECT_GT(cuts[i], cuts[i - 1]);
        EXPECT_NE(static_cast<unsigned char>(text[cuts[i]]) & 0xC0, 0x80) << cuts[i];
        EXPECT_LT(cuts[i] % 100, 4U) << "a cut is within a character of its multiple";
    }

    // A UTF-16 file marked in the other order than the host's has no plan.
    const fs::path marked =
        write((std::endian::native == std::endian::little ? "\xFE\xFF" : "\xFF\xFE") + std::string(4000, 'a'));
    const int fd2 = open(marked.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(plan_pieces(fd2, 4002, 100, *cut_rule_for("UTF-16")).empty());
    close(fd2);
}

// The file changes between planning and reading: it ends where it ends when
// the pieces read it, as in one run over what is there.
TEST_F(Pieces, FileThatShrinksOrGrowsAfterPlanningEndsAsOneRunWould)
{
    const icv::Module module = load("UCS-2BE", "GB18030-2000", ICV_MODULE_DIR);
    ASSERT_TRUE(module);
    const CutRule &rule = *cut_rule_for("UCS-2BE");
    const InputUnits units = InputUnits::for_code_set("UCS-2BE");
    const std::string text = ucs2_text(500);
    std::vector<std::size_t> sizes{0, 1, text.size() - 1};
    for (std::size_t b = small_piece; b < text.size(); b += 3 * small_piece) {
        for (const long delta : {-1L, 0L, 1L, 2L})
            sizes.push_back(static_cast<std::size_t>(static_cast<long>(b) + delta));
    }
    for (const std::size_t size : sizes) {
        const fs::path path = write(text);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto planned = plan_pieces(fd, text.size(), small_piece, rule);
        close(fd);
        fs::resize_file(path, size);
        const Outcome one = one_run(module, units, false, path);
        for (const unsigned threads : thread_counts) {
            SCOPED_TRACE("shrunk to " + std::to_string(size) + ", " + std::to_string(threads) + " threads");
            expect_same(one, in_pieces(module, units, false, path, rule, small_piece, threads, text.size(), planned));
        }
    }
    // Grown: the last piece reads to the new end.
    const fs::path path = write(text);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto planned = plan_pieces(fd, text.size(), small_piece, rule);
    close(fd);
    std::ofstream(path, std::ios::binary | std::ios::app) << text << "\x4E";
    const Outcome one = one_run(module, units, false, path);
    EXPECT_EQ(one.result.end, 2 * text.size());
    for (const unsigned threads : thread_counts)
        expect_same(one, in_pieces(module, units, false, path, rule, small_piece, threads, text.size(), planned));
}

// A write that fails stops the run: no write after it, every thread
// joined, the result says the output is lost.
TEST_F(Pieces, FailedWriteStopsEveryThread)
{
    const icv::Module module = load("UCS-2BE", "GB18030-2000", ICV_MODULE_DIR);
    ASSERT_TRUE(module);
    const std::string text = ucs2_text(200000);
    const fs::path path = write(text);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto cuts = plan_pieces(fd, text.size(), 4096, *cut_rule_for("UCS-2BE"));
    ASSERT_GT(cuts.size(), 50U);
    for (const std::size_t fail_at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{40}}) {
        PieceSettings settings;
        settings.threads = 8;
        settings.input_buffer_size = 512;
        settings.block_size = 1024;
        settings.blocks_per_thread = 2;
        std::size_t calls = 0;
        bool wrote_after_failure = false;
        const std::optional<StretchResult> r = convert_in_pieces(
            module, InputUnits::for_code_set("UCS-2BE"), false, fd, cuts, "in", settings,
            [&](std::span<const char>) {
                wrote_after_failure = wrote_after_failure || calls > fail_at;
                return calls++ < fail_at;
            });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->stop, StretchResult::Stop::output_lost) << fail_at;
        EXPECT_EQ(calls, fail_at + 1);
        EXPECT_FALSE(wrote_after_failure);
    }
    close(fd);
}

// While it lives, a write beyond the file-size limit fails with EFBIG
// instead of raising SIGXFSZ; under() runs a call with a lower limit and
// puts the limit back after it. The signal's action is restored at the end.
class FileSizeLimit {
public:
    FileSizeLimit()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action_);
        getrlimit(RLIMIT_FSIZE, &old_limit_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    ~FileSizeLimit() { sigaction(SIGXFSZ, &old_action_, nullptr); }

    // The limit the process had: no lower limit.
    rlim_t original() const { return old_limit_.rlim_cur; }

    template <class Call>
    auto under(rlim_t limit, Call call) const
    {
        const rlimit limited{limit, old_limit_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
        auto result = call();
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        return result;
    }

private:
    struct sigaction old_action_ {};
    rlimit old_limit_{};
};

// Threads that write their pieces themselves, into a file that may grow
// only so far: the write that crosses the limit fails, every piece before
// it is written whole and none after it stops the error from being the
// first; the run says where the bytes written in one piece end (the limit)
// and that the output was lost.  Limits at the start, inside pieces and at
// a piece's end.
TEST_F(Pieces, FailedWriteAtAnOffsetStopsThePiecesBehindIt)
{
    const icv::Module module = load("UCS-2BE", "GB18030-2000", ICV_MODULE_DIR);
    ASSERT_TRUE(module);
    const InputUnits units = InputUnits::for_code_set("UCS-2BE");
    const std::string text = ucs2_text(200000);
    const fs::path path = write(text);
    const Outcome one = one_run(module, units, false, path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto cuts = plan_pieces(fd, text.size(), 4096, *cut_rule_for("UCS-2BE"));
    ASSERT_GT(cuts.size(), 50U);
    // Where piece 10 of the output ends: a limit exactly there fails the
    // first write of piece 11.
    std::uint64_t piece_end = 0;
    {
        const fs::path head = dir_ / "head";
        std::ofstream(head, std::ios::binary) << text.substr(0, cuts[11]);
        piece_end = one_run(module, units, false, head).out.size();
    }
    const FileSizeLimit limits;
    // Blocks for part of a piece, and for several pieces: the threads
    // then keep pieces converted ahead of the failure.
    for (const auto &[block_size, blocks] : {std::pair<std::size_t, std::size_t>{1024, 2}, {64 * 1024, 8}}) {
        for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, piece_end,
                                          piece_end + 1, std::uint64_t{one.out.size() / 2}}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(blocks) + " blocks of " +
                         std::to_string(block_size));
            PieceSettings settings;
            settings.threads = 8;
            settings.input_buffer_size = 512;
            settings.block_size = block_size;
            settings.blocks_per_thread = blocks;
            const fs::path written = dir_ / "out";
            const int out_fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out_fd, 0);
            PositionedOutput out;
            out.fd = out_fd;
            const std::optional<StretchResult> r = limits.under(static_cast<rlim_t>(limit), [&] {
                return convert_in_pieces(module, units, false, fd, cuts, "in", settings, out);
            });
            close(out_fd);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->stop, StretchResult::Stop::output_lost);
            EXPECT_EQ(out.error, EFBIG);
            EXPECT_EQ(out.end, limit);
            std::ifstream in(written, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(bytes.substr(0, limit) == one.out.substr(0, limit)) << "the bytes before the limit differ";
        }
    }
    close(fd);
}

// The threads allocate the file's space just before each write, beyond
// its end until the write lands there: after a run nothing may stay
// allocated behind the last byte, where no one would free it.  With a
// limit on the file's size the writes fail part way, and cutting the file
// back to the end reported (as the sink does) leaves nothing behind either.
TEST_F(Pieces, NoSpaceStaysAllocatedBehindTheOutput)
{
    const icv::Module module = load("UCS-2BE", "GB18030-2000", ICV_MODULE_DIR);
    ASSERT_TRUE(module);
    const InputUnits units = InputUnits::for_code_set("UCS-2BE");
    const std::string text = ucs2_text(1500000);
    const fs::path path = write(text);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto cuts = plan_pieces(fd, text.size(), 64 * 1024, *cut_rule_for("UCS-2BE"));
    ASSERT_GT(cuts.size(), 20U);
    const FileSizeLimit limits;
    for (const unsigned threads : {2U, 8U}) {
        for (const rlim_t limit : {limits.original(), rlim_t{1000000}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(limit));
            PieceSettings settings;
            settings.threads = threads;
            settings.block_size = 64 * 1024;
            settings.blocks_per_thread = 4;
            const fs::path written = dir_ / "out";
            const int out_fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out_fd, 0);
            PositionedOutput out;
            out.fd = out_fd;
            const std::optional<StretchResult> r = limits.under(limit, [&] {
                return convert_in_pieces(module, units, false, fd, cuts, "in", settings, out);
            });
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(out.error, limit == limits.original() ? 0 : EFBIG);
            if (out.error != 0) {
                ASSERT_EQ(ftruncate(out_fd, static_cast<off_t>(out.end)), 0);
            }
            ASSERT_EQ(fsync(out_fd), 0);  // the allocation settled, for st_blocks
            struct stat st {};
            ASSERT_EQ(fstat(out_fd, &st), 0);
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), out.end);
            // Cutting a file to its own size frees what lies behind its
            // end, and nothing else.
            ASSERT_EQ(ftruncate(out_fd, st.st_size), 0);
            struct stat cut {};
            ASSERT_EQ(fstat(out_fd, &cut), 0);
            close(out_fd);
            EXPECT_EQ(cut.st_blocks, st.st_blocks) << "space allocated behind the end of the output";
        }
    }
    close(fd);
}

}  // namespace
