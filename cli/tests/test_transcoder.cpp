// icvconv's transcoder in-process, through the real loader and module:
// every unit alone with and without -c, and a mixed text through every
// small input buffer and output block size.  Output, exit status and the
// exact messages are compared with the unit-by-unit model.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_writer.h"
#include "bytes.h"
#include "conversion_model.h"
#include "icv_loader.h"
#include "transcoder.h"

namespace {

const icv::Module &module()
{
    static const icv::Module loaded = [] {
        icv_status status{};
        std::string detail;
        icv::Module m = icv::Module::load("UCS-2BE", "GBK", {MODULE_DIR}, status, detail);
        if (!m)
            throw std::runtime_error("cannot load the module: " + detail);
        return m;
    }();
    return loaded;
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
                        bool silent = false)
{
    static const InputFile file;
    icv::Converter conv(module());
    icv::Converter recount(module());
    if (!conv || !recount)
        throw std::runtime_error("cannot open a converter");
    icvconv::MemoryBlocks blocks(block_size);
    icvconv::TranscodePolicy policy;
    policy.drop_invalid = drop;
    policy.silent = silent;
    policy.input_buffer_size = input_size;
    TranscodedRun run;
    icvconv::Transcoder transcoder(conv, recount, blocks, icvconv::InputUnits::for_code_set("UCS-2BE"), policy,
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

}  // namespace
