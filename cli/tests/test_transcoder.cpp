// icvconv's transcoder in-process, through the real loader and module:
// every unit alone with and without -c, and a mixed text through every
// small input buffer and output block size.  Output, exit status and the
// exact messages are compared with the unit-by-unit model.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "block_writer.h"
#include "bytes.h"
#include "parallel.h"
#include "scratch.h"
#include "sink.h"
#include "conversion_model.h"
#include "icv_loader.h"
#include "transcoder.h"

namespace {

icv::Module load_module(const std::string &from, const std::string &to = "GB18030-2000")
{
    icv_status status{};
    std::string detail;
    icv::Module m = icv::Module::load(from, to, {MODULE_DIR}, status, detail);
    if (!m)
        throw std::runtime_error("cannot load the module: " + detail);
    return m;
}

const icv::Module &module()
{
    static const icv::Module loaded = load_module("UCS-2BE");
    return loaded;
}

// The way icvconv counts the module's replacements, by default the one it
// takes for the pair.
icvconv::ReplacementRule rule_of(const std::string &from, const std::string &to = "GB18030-2000")
{
    return icvconv::replacement_rule(from, to);
}

// One in-memory file whose contents each run replaces.
class InputFile {
public:
    InputFile() : fd_(memfd_create("transcoder-input", MFD_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("memfd_create failed");
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile() { close(fd_); }

    int holding(const std::string &bytes) const
    {
        if (ftruncate(fd_, 0) != 0 ||
            pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
            lseek(fd_, 0, SEEK_SET) != 0)
            throw std::runtime_error("cannot write the input file");
        return fd_;
    }

private:
    int fd_;
};

struct TranscodedRun {
    std::string output;
    bool failed = false;
    std::vector<std::string> messages;
};

TranscodedRun transcode(const std::string &text, bool drop, std::size_t input_size, std::size_t block_size,
                        bool silent = false, const icv::Module &with = module(),
                        const std::string &from = "UCS-2BE", icvconv::ReplacementRule rule = rule_of("UCS-2BE"))
{
    static const InputFile file;
    icv::Converter conv(with);
    icv::Converter recount(with);
    if (!conv || !recount)
        throw std::runtime_error("cannot open a converter");
    icvconv::MemoryBlocks blocks(block_size);
    icvconv::TranscodePolicy policy;
    policy.drop_invalid = drop;
    policy.silent = silent;
    policy.input_buffer_size = input_size;
    policy.replacements = rule;
    TranscodedRun run;
    icvconv::Transcoder transcoder(conv, recount, blocks, icvconv::InputUnits::for_code_set(from), policy,
                                   [&run](const std::string &m) { run.messages.push_back(m); });
    transcoder.convert_fd(file.holding(text), "-");
    transcoder.report_replacements();
    run.output = blocks.text();
    run.failed = transcoder.failed();
    return run;
}

std::string code_point(unsigned u)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", u);
    return text;
}

TEST(Transcoder, EveryUnitAloneWithAndWithoutDropping)
{
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        const std::string text = icv_test::ucs2be<std::string>({static_cast<char16_t>(u)});
        const icv_test::Unit unit = icv_test::unit_from_table(static_cast<std::uint16_t>(u));
        const bool illegal = unit.kind == icv_test::Kind::illegal;
        const std::string expected(unit.bytes.begin(), unit.bytes.begin() + static_cast<std::ptrdiff_t>(unit.length));
        for (const bool drop : {false, true}) {
            const TranscodedRun run = transcode(text, drop, 64, 64);
            std::vector<std::string> messages;
            if (illegal)
                messages.push_back(drop ? "-: dropped 1 character that cannot be converted, the first " +
                                              code_point(u) + " at byte 0"
                                        : "-: cannot convert " + code_point(u) + " at byte 0");
            if (unit.kind == icv_test::Kind::replacement)
                messages.push_back("-: replaced 1 character with '\?\?', the first " + code_point(u) + " at byte 0");
            ASSERT_EQ(icv_test::hex(run.output), icv_test::hex(expected)) << code_point(u) << (drop ? " -c" : "");
            ASSERT_EQ(run.failed, illegal) << code_point(u) << (drop ? " -c" : "");
            ASSERT_EQ(run.messages, messages) << code_point(u) << (drop ? " -c" : "");
        }
    }
}

// Blocks that note what is handed in, for FilledBlocks.
class NotedBlocks final : public icvconv::OutputBlocks {
public:
    explicit NotedBlocks(std::size_t size) : block_(size) {}
    std::span<char> acquire() override
    {
        ++acquired;
        return block_;
    }
    void submit(std::size_t used) override { submitted.push_back(used); }

    std::size_t acquired = 0;
    std::vector<std::size_t> submitted;

private:
    std::vector<char> block_;
};

// A block's rest is offered while it is room enough; a rest the caller
// used none of (a module that needed more) is followed by a whole block,
// and the partly used block goes on; an empty block is not changed for
// another.
TEST(FilledBlocks, OffersEachRestOfRoomEnoughAndAWholeBlockAfterARefusedOne)
{
    NotedBlocks inner(100);
    icvconv::FilledBlocks filled(inner, 30);
    const std::span<char> first = filled.acquire();
    EXPECT_EQ(first.size(), 100U);
    filled.submit(40);
    const std::span<char> rest = filled.acquire();
    EXPECT_EQ(rest.data(), first.data() + 40);
    EXPECT_EQ(rest.size(), 60U);
    filled.submit(25);
    EXPECT_EQ(filled.acquire().size(), 35U);
    filled.submit(0);  // too small for the next character
    EXPECT_EQ(filled.acquire().size(), 100U);
    EXPECT_EQ(inner.submitted, (std::vector<std::size_t>{65}));
    filled.submit(0);  // nothing in a whole block: kept
    EXPECT_EQ(filled.acquire().size(), 100U);
    EXPECT_EQ(inner.acquired, 2U);
    filled.submit(75);
    EXPECT_EQ(filled.acquire().size(), 100U);  // a rest of 25 is too small
    EXPECT_EQ(inner.submitted, (std::vector<std::size_t>{65, 75}));
    filled.submit(10);
    filled.flush();
    EXPECT_EQ(inner.submitted, (std::vector<std::size_t>{65, 75, 10}));

    // By default a rest of half the block.
    NotedBlocks halves(100);
    icvconv::FilledBlocks by_half(halves);
    by_half.acquire();
    by_half.submit(50);
    EXPECT_EQ(by_half.acquire().size(), 50U);
    by_half.submit(1);
    EXPECT_EQ(by_half.acquire().size(), 100U);
    EXPECT_EQ(halves.submitted, (std::vector<std::size_t>{51}));
}

// Reads of a string, at most `chunk` bytes each, noting where each landed
// relative to a page boundary and how much room it had.
class NotingReader final : public icvconv::InputReader {
public:
    NotingReader(const std::string &text, std::size_t chunk) : text_(text), chunk_(chunk) {}
    ssize_t read(std::span<char> buffer) override
    {
        page_offsets.push_back(reinterpret_cast<std::uintptr_t>(buffer.data()) % icvconv::AlignedBuffer::alignment);
        rooms.push_back(buffer.size());
        const std::size_t n = std::min({buffer.size(), chunk_, text_.size() - pos_});
        text_.copy(buffer.data(), n, pos_);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    std::vector<std::size_t> page_offsets;
    std::vector<std::size_t> rooms;

private:
    const std::string &text_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

// Every read lands on a page boundary of the input buffer, also behind the
// bytes of a character that the read before cut and that are carried over
// (the kernel's copy into a buffer a few bytes past a boundary is several
// times slower).  UTF-8 of three-byte characters and ASCII through reads
// that end inside a character at nearly every read, whole and short; the
// output is the module's for the whole text in one call.
TEST(Transcoder, ReadsLandOnAPageBoundaryBehindACarriedCharacter)
{
    const icv::Module utf8 = load_module("UTF-8");
    std::string text;
    for (int i = 0; i < 80000; ++i)  // 208,000 bytes
        text += i % 5 == 0 ? "a" : "\xE4\xB8\xAD";
    std::string expected(2 * text.size(), '\0');
    {
        icv::Converter whole(utf8);
        const icv::Step step = whole.convert(text, expected);
        ASSERT_EQ(step.error, 0);
        expected.resize(step.produced);
    }
    for (const std::size_t read_size : {std::size_t{4096}, std::size_t{4097}, std::size_t{65536}}) {
        for (const std::size_t chunk : {read_size, std::size_t{1000}}) {
            SCOPED_TRACE("reads of " + std::to_string(read_size) + ", at most " + std::to_string(chunk));
            icv::Converter conv(utf8);
            icv::Converter recount(utf8);
            icvconv::ReplacementTally replaced(recount, rule_of("UTF-8"));
            icvconv::MemoryBlocks blocks(2 * read_size);
            icvconv::AlignedBuffer buffer(icvconv::input_buffer_bytes(read_size));
            NotingReader reader(text, chunk);
            const icvconv::StretchResult r =
                icvconv::convert_stretch(conv, replaced, blocks, icvconv::InputUnits::for_code_set("UTF-8"), false,
                                         reader, buffer.span(), 0, "in");
            EXPECT_EQ(r.stop, icvconv::StretchResult::Stop::none);
            EXPECT_EQ(r.end, text.size());
            EXPECT_TRUE(blocks.text() == expected) << "the output differs";
            EXPECT_EQ(std::count(reader.page_offsets.begin(), reader.page_offsets.end(), 0U),
                      static_cast<std::ptrdiff_t>(reader.page_offsets.size()));
            // Some reads came behind carried bytes (less room than a read).
            EXPECT_GT(std::count_if(reader.rooms.begin(), reader.rooms.end(),
                                    [&](std::size_t room) { return room < read_size; }),
                      0);
        }
    }
}

// Units of every kind, two refused ones and an odd byte at the end, through
// input buffers and output blocks as small as they can be: every unit is
// carried across reads at some size, and every code meets a full block.
TEST(Transcoder, EveryBufferAndBlockSizeGivesTheSameRun)
{
    const std::string text = icv_test::ucs2be<std::string>(
        {0x41, 0x4E00, 0x80, 0xFFFE, 0xD800, 0x7F, 0xFFFD, 0xE7C7, 0xFFFF, 0x1E3F, 0x20}) + "\x4E";
    const auto bytes = icv_test::as_bytes(text);
    const std::string whole = icv_test::as_string(icv_test::expected_whole(bytes).output);
    const std::string until = icv_test::as_string(icv_test::expected_until_illegal(bytes).output);
    const std::vector<std::string> dropping = {
        "-: dropped 2 characters that cannot be converted, the first U+FFFE at byte 6",
        "-: incomplete character at end of input at byte 22",
        "-: replaced 1 character with '\?\?', the first U+D800 at byte 8"};
    const std::vector<std::string> stopping = {"-: cannot convert U+FFFE at byte 6"};
    for (std::size_t input_size = 2; input_size <= text.size() + 1; ++input_size) {
        for (std::size_t block_size = 4; block_size <= 9; ++block_size) {
            SCOPED_TRACE("input buffer " + std::to_string(input_size) + ", block " + std::to_string(block_size));
            const TranscodedRun dropped = transcode(text, true, input_size, block_size);
            ASSERT_EQ(icv_test::hex(dropped.output), icv_test::hex(whole));
            ASSERT_TRUE(dropped.failed);
            ASSERT_EQ(dropped.messages, dropping);
            const TranscodedRun stopped = transcode(text, false, input_size, block_size);
            ASSERT_EQ(icv_test::hex(stopped.output), icv_test::hex(until));
            ASSERT_TRUE(stopped.failed);
            ASSERT_EQ(stopped.messages, stopping);
        }
    }
}

// Replaced surrogates before and after a refused unit and an odd end,
// through every small input buffer and output block.  A call that fails
// with E2BIG, EILSEQ or EINVAL after converting some units loses their
// count, which must still come out whole, with the offset of the first.
TEST(Transcoder, ReplacementsAreCountedThroughEveryBufferAndBlockSize)
{
    const std::string text = icv_test::ucs2be<std::string>(
        {0x41, 0x4E00, 0xDBFF, 0x80, 0xD800, 0xFFFE, 0xDC00, 0x7F, 0xDFFF, 0xFFFF, 0xD900}) + "\x4E";
    const std::vector<std::string> dropping = {
        "-: dropped 2 characters that cannot be converted, the first U+FFFE at byte 10",
        "-: incomplete character at end of input at byte 22",
        "-: replaced 5 characters with '\?\?', the first U+DBFF at byte 4"};
    const std::vector<std::string> stopping = {"-: cannot convert U+FFFE at byte 10",
                                               "-: replaced 2 characters with '\?\?', the first U+DBFF at byte 4"};
    for (std::size_t input_size = 2; input_size <= text.size() + 1; ++input_size) {
        for (std::size_t block_size = 4; block_size <= 9; ++block_size) {
            SCOPED_TRACE("input buffer " + std::to_string(input_size) + ", block " + std::to_string(block_size));
            ASSERT_EQ(transcode(text, true, input_size, block_size).messages, dropping);
            ASSERT_EQ(transcode(text, false, input_size, block_size).messages, stopping);
            ASSERT_EQ(transcode(text, true, input_size, block_size, true).messages,
                      std::vector<std::string>{dropping[1]});
            ASSERT_EQ(transcode(text, false, input_size, block_size, true).messages,
                      std::vector<std::string>{stopping[0]});
        }
    }
}

// Each input form: characters of one to four bytes, refused and ill-formed
// ones, a replacement where the form has one, and a character cut by the
// end, through every input buffer size from four bytes (so that each character is carried
// across reads at some size) and small output blocks, with and without -c.
// The messages name the character where the bytes are one, the bytes
// where they are not.
struct FormRun {
    const char *from;
    std::string text;
    const char *stopped_output;  // hex
    std::vector<std::string> stopping;
    const char *dropped_output;  // hex
    std::vector<std::string> dropping;
};

TEST(Transcoder, EveryFormThroughEveryBufferSize)
{
    const FormRun runs[] = {
        {"UTF-8", icv_test::as_string(icv_test::from_hex("41 E4B880 C0 F09F9880 42 EFBFBE E4B8")), "41 D2BB",
         {"-: cannot convert byte 0xC0 at byte 4"}, "41 D2BB 9439FC36 42 8431A438",
         {"-: dropped 1 ill-formed sequence, the first byte 0xC0 at byte 4",
          "-: incomplete character at end of input at byte 13"}},
        {"UTF-8", icv_test::as_string(icv_test::from_hex("41 F0908041 EDA080")), "41",
         {"-: cannot convert bytes 0xF0 0x90 0x80 at byte 1"}, "41 41",
         {"-: dropped 2 ill-formed sequences, the first bytes 0xF0 0x90 0x80 at byte 1"}},
        // A surrogate and an overlong '/' are one ill-formed sequence each,
        // as are stray continuation bytes up to the length of a sequence,
        // however the reads cut them.
        {"UTF-8", icv_test::as_string(icv_test::from_hex("41 EDA080 42 C0AF 43 8080808080 44")), "41",
         {"-: cannot convert bytes 0xED 0xA0 0x80 at byte 1"}, "41 42 43 44",
         {"-: dropped 4 ill-formed sequences, the first bytes 0xED 0xA0 0x80 at byte 1"}},
        {"UTF-16LE", icv_test::as_string(icv_test::from_hex("4100 004E 00DC 3DD800DE 4200 FEFF 3DD8")), "41 D2BB",
         {"-: cannot convert U+DC00 at byte 4"}, "41 D2BB 9439FC36 42 8431A438",
         {"-: dropped 1 character that cannot be converted, the first U+DC00 at byte 4",
          "-: incomplete character at end of input at byte 14"}},
        {"UTF-16", icv_test::as_string(icv_test::from_hex("FFFE 4100 004E 00DC 3DD800DE 4200 FEFF 3DD8")),
         "41 D2BB", {"-: cannot convert U+DC00 at byte 6"}, "41 D2BB 9439FC36 42 8431A438",
         {"-: dropped 1 character that cannot be converted, the first U+DC00 at byte 6",
          "-: incomplete character at end of input at byte 16"}},
        {"UTF-16BE", icv_test::as_string(icv_test::from_hex("0041 D83D 0042 D83DDE00 DB")), "41",
         {"-: cannot convert U+D83D at byte 2"}, "41 42 9439FC36",
         {"-: dropped 1 character that cannot be converted, the first U+D83D at byte 2",
          "-: incomplete character at end of input at byte 10"}},
        {"UCS-2LE", icv_test::as_string(icv_test::from_hex("4100 004E 00D8 FEFF 4200 41")), "41 D2BB 3F3F",
         {"-: cannot convert U+FFFE at byte 6",
          "-: replaced 1 character with '\?\?', the first U+D800 at byte 4"},
         "41 D2BB 3F3F 42",
         {"-: dropped 1 character that cannot be converted, the first U+FFFE at byte 6",
          "-: incomplete character at end of input at byte 10",
          "-: replaced 1 character with '\?\?', the first U+D800 at byte 4"}},
    };
    for (const FormRun &r : runs) {
        const icv::Module with = load_module(r.from);
        // Four bytes, the longest character, is the smallest buffer that can
        // carry every character.
        for (std::size_t input_size = 4; input_size <= r.text.size() + 1; ++input_size) {
            for (std::size_t block_size = 4; block_size <= 6; ++block_size) {
                SCOPED_TRACE(std::string(r.from) + ", input buffer " + std::to_string(input_size) +
                             ", block " + std::to_string(block_size));
                const TranscodedRun stopped = transcode(r.text, false, input_size, block_size, false, with, r.from,
                                                          rule_of(r.from));
                ASSERT_EQ(icv_test::hex(stopped.output), icv_test::hex(icv_test::from_hex(r.stopped_output)));
                ASSERT_TRUE(stopped.failed);
                ASSERT_EQ(stopped.messages, r.stopping);
                const TranscodedRun dropped = transcode(r.text, true, input_size, block_size, false, with, r.from,
                                                          rule_of(r.from));
                ASSERT_EQ(icv_test::hex(dropped.output), icv_test::hex(icv_test::from_hex(r.dropped_output)));
                ASSERT_TRUE(dropped.failed);
                ASSERT_EQ(dropped.messages, r.dropping);
            }
        }
    }
}

// Which pairs can replace at all: only UCS-2 on either side.  Names of
// other pairs (a module from elsewhere) keep the second conversion.
TEST(Transcoder, ReplacementRuleOfEachPair)
{
    using icvconv::ReplacementRule;
    const struct {
        const char *from;
        const char *to;
        ReplacementRule rule;
    } pairs[] = {
        {"UCS-2BE", "GBK", ReplacementRule::ucs2be_surrogates}, {"ucs-2le", "gbk", ReplacementRule::ucs2le_surrogates},
        {"UTF-8", "GBK", ReplacementRule::never},   {"UTF-16", "GBK", ReplacementRule::never},
        {"UTF-16BE", "GBK", ReplacementRule::never}, {"utf-16le", "GBK", ReplacementRule::never},
        {"GBK", "UTF-8", ReplacementRule::never},   {"GBK", "UTF-16BE", ReplacementRule::never},
        {"GBK", "UTF-16LE", ReplacementRule::never}, {"GBK", "UCS-2BE", ReplacementRule::recount},
        {"GBK", "UCS-2LE", ReplacementRule::recount}, {"UTF-8", "UCS-2BE", ReplacementRule::recount},
        {"UCS-2BE", "UTF-8", ReplacementRule::recount}, {"STUCK", "GBK", ReplacementRule::recount},
        {"UTF-32", "GBK", ReplacementRule::recount},
    };
    for (const auto &p : pairs)
        EXPECT_EQ(icvconv::replacement_rule(p.from, p.to), p.rule) << p.from << " to " << p.to;
}

// The count each pair's rule gives against the second conversion of every
// failed call, which any module allows: the same output and messages
// through every small input buffer and output block, with and without -c.
// Each text has replacements where its pair makes any, in calls that fail
// on a refused unit, a full block or a character cut by the read.
TEST(Transcoder, EveryReplacementRuleCountsAsTheRecount)
{
    const struct {
        const char *from;
        const char *to;
        std::string text;
        bool replaces;
    } runs[] = {
        {"UCS-2BE", "GB18030-2000",
         icv_test::ucs2be<std::string>({0xD800, 0x41, 0x4E00, 0xDBFF, 0xFFFE, 0xDC00, 0x7F, 0xDFFF, 0xD900}) + "\x4E",
         true},
        {"UCS-2LE", "GB18030-2000", icv_test::as_string(icv_test::from_hex("4100 00D8 004E FFDB FEFF 00DC 7F00 FFDF 4E")),
         true},
        {"UTF-8", "GB18030-2000", icv_test::as_string(icv_test::from_hex("41 E4B880 C0 F09F9880 42 EFBFBF E4B8")), false},
        {"UTF-16BE", "GB18030-2000", icv_test::as_string(icv_test::from_hex("0041 D83DDE00 4E00 DC00 0042 DB")), false},
        {"GB18030-2000", "UCS-2BE", icv_test::as_string(icv_test::from_hex("41 D2BB 90308130 FF 42 E3329A35 D2")), true},
        {"GB18030-2000", "UTF-8", icv_test::as_string(icv_test::from_hex("41 D2BB 90308130 FF 42 E3329A35 D2")), false},
    };
    for (const auto &r : runs) {
        const icv::Module with = load_module(r.from, r.to);
        // The rule of the module's own names, as icvconv takes it.
        const icvconv::ReplacementRule rule = rule_of(icv_module_from(with.get()), icv_module_to(with.get()));
        bool replaced = false;
        for (std::size_t input_size = 4; input_size <= r.text.size() + 1; ++input_size) {
            for (std::size_t block_size = 4; block_size <= 9; ++block_size) {
                for (const bool drop : {false, true}) {
                    SCOPED_TRACE(std::string(r.from) + " to " + r.to + ", input buffer " +
                                 std::to_string(input_size) + ", block " + std::to_string(block_size) +
                                 (drop ? ", -c" : ""));
                    const TranscodedRun ruled =
                        transcode(r.text, drop, input_size, block_size, false, with, r.from, rule);
                    const TranscodedRun recounted = transcode(r.text, drop, input_size, block_size, false, with,
                                                              r.from, icvconv::ReplacementRule::recount);
                    ASSERT_EQ(icv_test::hex(ruled.output), icv_test::hex(recounted.output));
                    ASSERT_EQ(ruled.messages, recounted.messages);
                    for (const std::string &m : recounted.messages)
                        replaced = replaced || m.find(": replaced ") != std::string::npos;
                }
            }
        }
        EXPECT_EQ(replaced, r.replaces) << r.from << " to " << r.to;
    }
}

// A regular input that changes size once its size is taken, before it is
// read or while the pieces are planned, on one thread and on four: told by
// name, an input error (status 1), and -o's file is not replaced.  An input
// that keeps its size passes.
TEST(Transcoder, InputThatChangesSizeWhileReadIsAnErrorAndKeepsTheOutputFile)
{
    const icv_test::ScratchDir scratch("transcoder-size");
    const std::string text = icv_test::ucs2be<std::string>(std::u16string(3'000'000, u'a'));  // 6 MB
    enum class Change { none, shrink, grow, empty };
    const Change changes[] = {Change::none, Change::shrink, Change::grow, Change::empty};
    for (const unsigned threads : {1U, 4U}) {
        for (const Change change : changes) {
            SCOPED_TRACE(std::to_string(threads) + " threads, change " + std::to_string(static_cast<int>(change)));
            const std::string input = (scratch.path() / "in.ucs2").string();
            const std::string target = (scratch.path() / "out.gbk").string();
            std::ofstream(input, std::ios::binary | std::ios::trunc) << text;
            std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
            icv::Converter conv(module());
            icv::Converter recount(module());
            std::optional<icvconv::Sink> sink = icvconv::Sink::file(target);
            ASSERT_TRUE(sink);
            const auto writer = icvconv::make_sink_blocks(*sink, 4, 256 * 1024);
            icvconv::TranscodePolicy policy;
            policy.input_buffer_size = 128 * 1024;
            policy.replacements = rule_of("UCS-2BE");
            std::vector<std::string> messages;
            const icvconv::InputUnits units = icvconv::InputUnits::for_code_set("UCS-2BE");
            icvconv::Transcoder transcoder(conv, recount, *writer, units, policy,
                                           [&](const std::string &m) { messages.push_back(m); });
            icvconv::PieceSettings pieces;
            pieces.threads = threads;
            pieces.min_file_size = 1 << 20;
            pieces.piece_size = 1 << 20;
            if (auto handler = icvconv::piece_handler(module(), "UCS-2BE", transcoder, *writer, *sink, pieces))
                transcoder.set_file_handler(std::move(handler));
            transcoder.set_opened_hook([&](int) {
                if (change == Change::shrink)
                    std::filesystem::resize_file(input, text.size() - 1000);
                else if (change == Change::empty)
                    std::filesystem::resize_file(input, 0);
                else if (change == Change::grow)
                    std::ofstream(input, std::ios::binary | std::ios::app) << std::string("\0b", 2);
            });
            transcoder.convert(input);
            ASSERT_TRUE(writer->finish());
            ASSERT_TRUE(sink->finish(transcoder.output_may_replace()));
            if (change == Change::none) {
                EXPECT_FALSE(transcoder.failed());
                EXPECT_TRUE(messages.empty());
                EXPECT_EQ(icv_test::read_file(target), std::string(3'000'000, 'a'));
                continue;
            }
            const std::uint64_t now = change == Change::shrink ? text.size() - 1000
                                      : change == Change::grow ? text.size() + 2
                                                               : 0;
            EXPECT_TRUE(transcoder.failed());
            EXPECT_FALSE(transcoder.output_may_replace());
            EXPECT_EQ(messages, std::vector<std::string>{
                                    input + ": the file changed size while it was read (" +
                                    std::to_string(text.size()) + " bytes when opened, " + std::to_string(now) +
                                    " read, " + std::to_string(now) + " now); its output is not complete"});
            EXPECT_EQ(icv_test::read_file(target), "old");
        }
    }
}

// Substitutions between module calls through every small input buffer and
// output block size: the text of each lands in order, whole, however the
// blocks are filled, and the counts stay those of the text.
TEST(Transcoder, SubstitutionsThroughEveryBufferAndBlockSize)
{
    const std::u16string pattern = {u'A', u'\u4E00', u'\xD800', u'\xFFFE', u'B', u'\xDFFF'};
    std::u16string units;
    for (int i = 0; i < 50; ++i)
        units += pattern;
    const std::string text = icv_test::ucs2be<std::string>(units);
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += "A\xD2\xBB<D8><00>[U+FFFE]B<DF><FF>";
    icvconv::Substitution subst;
    subst.bytes = icvconv::SubstFormat::parse("<%02X>").format;
    subst.unicode = icvconv::SubstFormat::parse("[U+%04X]").format;
    subst.set_pair("UCS-2BE", "GBK");
    ASSERT_TRUE(subst.find_surrogate_units);
    static const InputFile file;
    for (std::size_t input_size = 2; input_size <= 40; ++input_size) {
        for (std::size_t block_size = 4; block_size <= 48; ++block_size) {
            icv::Converter conv(module());
            icv::Converter recount(module());
            icvconv::MemoryBlocks blocks(block_size);
            icvconv::TranscodePolicy policy;
            policy.input_buffer_size = input_size;
            policy.replacements = rule_of("UCS-2BE");
            policy.substitution = &subst;
            std::vector<std::string> messages;
            icvconv::Transcoder transcoder(conv, recount, blocks, icvconv::InputUnits::for_code_set("UCS-2BE"),
                                           policy, [&](const std::string &m) { messages.push_back(m); });
            transcoder.convert_fd(file.holding(text), "-");
            transcoder.report_replacements();
            ASSERT_EQ(blocks.text(), expected) << input_size << " " << block_size;
            ASSERT_FALSE(transcoder.failed());
            ASSERT_EQ(messages, std::vector<std::string>{"-: substituted 50 characters that cannot be converted and "
                                                         "100 ill-formed sequences, the first U+D800 at byte 4"})
                << input_size << " " << block_size;
        }
    }
}

}  // namespace
