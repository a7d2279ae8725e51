// icvconv as a user meets it: run as a process on pipes and files, judged by
// its output, its messages, its exit status and the files it leaves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "child_process.h"
#include "decode_kernels.h"
#include "kernels.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// Characters with known output: ASCII, a two-byte code, four-byte codes, a
// replaced surrogate.
struct Sample {
    std::string ucs2;
    std::string gbk;
};

const Sample mixed{std::string("\x00\x41\x4e\x00\x00\x80\xd8\x00\xfe\xff\x00\x0a", 12),
                   std::string("\x41\xd2\xbb\x81\x30\x81\x30\x3f\x3f\x84\x31\x95\x33\x0a", 14)};

std::string repeat(const std::string &piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// ASCII text as units of two bytes, for the UCS-2 and UTF-16 targets.
std::string wide(const std::string &ascii, bool big_endian)
{
    std::string out;
    for (const char c : ascii) {
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

const std::string illegal("\xff\xfe", 2);
const std::string time_program = "/usr/bin/time";

using icv_test::read_file;

struct Invocation {
    std::vector<std::string> args;
    std::string input;                 // fed on a pipe unless stdin_path is set
    bool trickle = false;              // one byte per read
    std::optional<fs::path> stdin_path;
    std::optional<fs::path> stdout_path;  // instead of capturing
    int stdout_flags = O_TRUNC;           // O_TRUNC, O_APPEND or 0 (written over from the start)
    bool stdout_at_end = false;           // stdout_path opened at its end
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE for icvconv
    bool stdout_unread_pipe = false;   // stdout is a pipe whose reader is gone
    bool measure_memory = false;       // run under GNU time for the peak RSS
    bool close_stdout = false;         // start icvconv with stdout closed
    bool ignore_sigpipe = false;       // start icvconv with SIGPIPE ignored
    // Without -f and -t icvconv takes the locale's code set.  The runs are
    // given UCS-2BE to GBK first, which their own -f and -t override (the
    // last one counts), unless they are about the locale's defaults.
    bool locale_defaults = false;
};

const std::vector<std::string> ucs2_to_gbk{"-f", "UCS-2BE", "-t", "GB18030-2000"};

// One run of icvconv and what it must give.
struct RunCase {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;  // a part of the message; empty: no message
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peak_rss_kib = 0;
};

class IcvconvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The harness writes into pipes that icvconv may have stopped reading.
        std::signal(SIGPIPE, SIG_IGN);
        // icvconv must find the built module on its own.
        unsetenv("ICV_MODULE_PATH");
    }

    fs::path file(const std::string &name, const std::string &bytes) const { return scratch.file(name, bytes); }

    RunResult run(const Invocation &how) const
    {
        // A forked child's peak RSS includes what it shared with this
        // process before exec, so the peak is taken by GNU time, a small
        // process that starts icvconv itself.
        const fs::path rss_path = scratch.path().string() + ".rss";
        std::vector<std::string> args;
        if (how.measure_memory)
            args = {time_program, "-f", "%M", "-o", rss_path.string()};
        if (how.ignore_sigpipe)
            args = {"/bin/sh", "-c", "trap '' PIPE && exec \"$0\" \"$@\""};
        args.emplace_back(ICVCONV);
        if (!how.locale_defaults)
            args.insert(args.end(), ucs2_to_gbk.begin(), ucs2_to_gbk.end());
        args.insert(args.end(), how.args.begin(), how.args.end());

        icv_test::ChildOptions options;
        options.input = how.input;
        options.byte_at_a_time = how.trickle;
        options.close_stdout = how.close_stdout;
        icv_test::Fd in;
        icv_test::Fd out;
        if (how.stdin_path) {
            in.reset(open(how.stdin_path->c_str(), O_RDONLY | O_CLOEXEC));
            options.stdin_fd = in.get();
        }
        if (how.stdout_path) {
            out.reset(open(how.stdout_path->c_str(), O_WRONLY | O_CREAT | how.stdout_flags | O_CLOEXEC, 0600));
            if (how.stdout_at_end && out.get() >= 0)
                lseek(out.get(), 0, SEEK_END);
            options.stdout_fd = out.get();
        } else if (how.stdout_unread_pipe) {
            icv_test::Pipe pipe;
            pipe.read_end.reset();
            out = std::move(pipe.write_end);
            options.stdout_fd = out.get();
        }
        if ((how.stdin_path && in.get() < 0) || (how.stdout_path && out.get() < 0))
            throw std::runtime_error("cannot open the child's standard input or output");
        // The child inherits the limit; this process writes no file meanwhile.
        rlimit old_limit{};
        getrlimit(RLIMIT_FSIZE, &old_limit);
        if (how.file_size_limit) {
            const rlimit limited{*how.file_size_limit, old_limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        const icv_test::ChildResult r = icv_test::run_child(args, options);
        if (how.file_size_limit)
            setrlimit(RLIMIT_FSIZE, &old_limit);
        if (r.hung)
            throw std::runtime_error("icvconv did not end: " + r.describe());
        RunResult result;
        result.status = r.status();
        result.out = r.out;
        result.err = r.err;
        if (how.measure_memory) {
            std::istringstream(read_file(rss_path)) >> result.peak_rss_kib;
            fs::remove(rss_path);
        }
        return result;
    }

    RunResult run(std::vector<std::string> args, std::string input = {}) const
    {
        Invocation how;
        how.args = std::move(args);
        how.input = std::move(input);
        return run(how);
    }

    // `how` with its output into a pipe whose reader is gone: SIGPIPE ends
    // the run without a word; with SIGPIPE ignored from the start, the
    // write fails with EPIPE, which is reported.
    void expect_closed_pipe_ends_the_run(Invocation how) const
    {
        how.stdout_unread_pipe = true;
        auto r = run(how);
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.err, "");
        how.ignore_sigpipe = true;
        r = run(how);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "icvconv: standard output: write error: Broken pipe\n");
    }

    // How expect_runs takes a case's message: as a part of what is said
    // (nothing said when it is empty), or as the whole of it.
    enum class Message { part, whole };

    // Each case run on its own: its status, its exact output, its message.
    void expect_runs(std::span<const RunCase> cases, Message message = Message::part) const
    {
        for (const RunCase &c : cases) {
            std::string shown;
            for (const auto &a : c.args)
                shown += a + " ";
            SCOPED_TRACE(shown);
            const RunResult r = run(c.args, c.input);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(icv_test::hex(r.out), icv_test::hex(c.out));
            if (message == Message::whole)
                EXPECT_EQ(r.err, c.err);
            else if (c.err.empty())
                EXPECT_EQ(r.err, "");
            else
                EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }

    // The names in the scratch folder.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    icv_test::ScratchDir scratch{"icvconv-test"};
    const fs::path &dir = scratch.path();
};

TEST_F(IcvconvTest, Ucs2beToGbkOnAPipe)
{
    const auto r = run({}, repeat(mixed.ucs2, 3));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, repeat(mixed.gbk, 3));
    EXPECT_EQ(r.err, "icvconv: -: replaced 3 characters with '\?\?', the first U+D800 at byte 6\n");
}

// A replaced character is the defined conversion, so the status stays 0;
// how many there were and where the first was is told after the run for
// each input, unless -s, and not for output that was thrown away.
TEST_F(IcvconvTest, ReplacedCharactersAreToldButDoNotFail)
{
    const std::string surrogates = std::string("\x00\x41\xdb\xff\x00\x42\xdc\x00", 8);
    const auto a = file("a.txt", std::string(2000, 'a') + surrogates);
    const auto b = file("b.txt", mixed.ucs2);
    const std::string told = "icvconv: " + a.string() + ": replaced 2 characters with '\?\?', the first U+DBFF at byte 2002\n"
                             "icvconv: -: replaced 1 character with '\?\?', the first U+D800 at byte 6\n";
    auto r = run({a.string(), "-"}, mixed.ucs2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, told);
    r = run({"-s", a.string(), "-"}, mixed.ucs2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = run({"-o", (dir / "out.gbk").string(), a.string(), "-"}, mixed.ucs2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, told);
    // Stopped by an unconvertible character: what was written is told.
    r = run({b.string(), "-"}, std::string("\xd8\x00\xff\xff", 4));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: -: cannot convert U+FFFF at byte 2\n"
                     "icvconv: " + b.string() + ": replaced 1 character with '\?\?', the first U+D800 at byte 6\n"
                     "icvconv: -: replaced 1 character with '\?\?', the first U+D800 at byte 0\n");
    // A failed -o writes nothing, so nothing was replaced.
    r = run({"-o", (dir / "out.gbk").string(), b.string(), (dir / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + (dir / "missing").string() + ": No such file or directory\n");
}

TEST_F(IcvconvTest, ExplicitPairAndDashMeanTheSame)
{
    const auto r = run({"-f", "UCS-2BE", "--to-code=GB18030-2000", "-"}, mixed.ucs2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mixed.gbk);
}

TEST_F(IcvconvTest, SeveralFilesAreConcatenated)
{
    const auto a = file("a.txt", mixed.ucs2);
    const auto b = file("b.txt", std::string("\x4e\x00", 2));
    const auto r = run({a.string(), "-", b.string()}, std::string("\x00\x42", 2));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mixed.gbk + "B" + "\xd2\xbb");
}

// An odd byte at the end of one file is that file's error; it is not
// joined with the first byte of the next.
TEST_F(IcvconvTest, OddByteIsNotCarriedIntoTheNextFile)
{
    const auto a = file("a.txt", std::string("\x00\x41\x4e", 3));
    const auto b = file("b.txt", std::string("\x00\x42", 2));
    const auto r = run({"-c", a.string(), b.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AB");
    EXPECT_EQ(r.err, "icvconv: " + a.string() + ": incomplete character at end of input at byte 2\n");
}

TEST_F(IcvconvTest, IllegalCodePointStopsWithOffsetAfterWritingWhatCameBefore)
{
    // Far enough in to lie beyond the first input buffer, at an odd
    // distance from any power of two.
    const std::size_t units = 150001;
    const std::string before = repeat(std::string("\x00\x61", 2), units);
    const auto a = file("a.txt", before + illegal + mixed.ucs2);
    const auto r = run({a.string(), a.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(units, 'a'));
    EXPECT_EQ(r.err, "icvconv: " + a.string() + ": cannot convert U+FFFE at byte " +
                         std::to_string(2 * units) + "\n");
}

TEST_F(IcvconvTest, StandardInputIsNamedDashInMessages)
{
    const auto r = run({}, std::string("\x00\x41\xff\xff", 4));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "A");
    EXPECT_EQ(r.err, "icvconv: -: cannot convert U+FFFF at byte 2\n");
}

TEST_F(IcvconvTest, OddFinalByteIsReportedWithItsOffset)
{
    const auto r = run({}, mixed.ucs2 + "\x4e");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mixed.gbk);
    EXPECT_EQ(r.err, "icvconv: -: incomplete character at end of input at byte 12\n"
                     "icvconv: -: replaced 1 character with '\?\?', the first U+D800 at byte 6\n");
}

TEST_F(IcvconvTest, DropInvalidGoesOnButStillFails)
{
    const std::string input = mixed.ucs2 + illegal + mixed.ucs2 + std::string("\xff\xff", 2);
    auto r = run({"-c"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mixed.gbk + mixed.gbk);
    EXPECT_EQ(r.err, "icvconv: -: dropped 2 characters that cannot be converted, the first "
                     "U+FFFE at byte 12\n"
                     "icvconv: -: replaced 2 characters with '\?\?', the first U+D800 at byte 6\n");

    r = run({"-c", "-s"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mixed.gbk + mixed.gbk);
    EXPECT_EQ(r.err, "");

    // -s silences warnings only: errors are still told.
    r = run({"-s", "-c", (dir / "missing").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(IcvconvTest, BadInputsAreReportedAndTheOthersStillConverted)
{
    const auto a = file("a.txt", mixed.ucs2);
    fs::create_directory(dir / "sub");
    // Opens fine but fails to read, whoever runs the test.
    const std::string unreadable = "/proc/self/mem";
    const auto r = run({(dir / "missing").string(), a.string(), (dir / "sub").string(), unreadable,
                        a.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mixed.gbk + mixed.gbk);
    std::istringstream lines(r.err);
    std::string line;
    std::vector<std::string> messages;
    while (std::getline(lines, line))
        messages.push_back(line);
    ASSERT_EQ(messages.size(), 5U) << r.err;
    EXPECT_EQ(messages[0], "icvconv: " + (dir / "missing").string() + ": No such file or directory");
    EXPECT_EQ(messages[1], "icvconv: " + (dir / "sub").string() + ": Is a directory");
    EXPECT_EQ(messages[2].rfind("icvconv: /proc/self/mem: read error: ", 0), 0U) << messages[2];
    for (const std::size_t i : {3U, 4U})
        EXPECT_EQ(messages[i], "icvconv: " + a.string() + ": replaced 1 character with '\?\?', the first U+D800 at byte 6");
}

TEST_F(IcvconvTest, PermissionDeniedInputIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";
    const auto a = file("a.txt", mixed.ucs2);
    fs::permissions(a, fs::perms::none);
    const auto r = run({a.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + a.string() + ": Permission denied\n");
}

TEST_F(IcvconvTest, OutputFileIsCreatedOrReplacedKeepingItsMode)
{
    const auto in = file("in.txt", mixed.ucs2);
    auto r = run({"-o", (dir / "new.gbk").string(), in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "new.gbk"), mixed.gbk);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(dir / "new.gbk").permissions(),
              static_cast<fs::perms>(0666 & ~mask));

    const auto old = file("old.gbk", "old contents\n");
    fs::permissions(old, static_cast<fs::perms>(0640));
    r = run({"--output", old.string(), in.string(), in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(old), mixed.gbk + mixed.gbk);
    EXPECT_EQ(fs::status(old).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.txt", "new.gbk", "old.gbk"}));
}

TEST_F(IcvconvTest, OutputThroughASymlinkReplacesItsTarget)
{
    const auto in = file("in.txt", mixed.ucs2);
    const auto target = file("target.gbk", "old\n");
    fs::create_symlink("target.gbk", dir / "link.gbk");
    const auto r = run({"-o", (dir / "link.gbk").string(), in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.gbk"));
    EXPECT_EQ(read_file(target), mixed.gbk);
}

// A failed run leaves an existing target as it was and creates no new one;
// no temporary file is left behind either.
TEST_F(IcvconvTest, FailedRunLeavesOutputFileUntouched)
{
    const auto good = file("good.txt", mixed.ucs2);
    const auto bad = file("bad.txt", mixed.ucs2 + illegal);
    const auto odd = file("odd.txt", mixed.ucs2 + std::string(1, '\0'));
    const auto old = file("old.gbk", "old contents\n");
    const std::vector<std::vector<std::string>> failing = {
        {bad.string()},
        {good.string(), odd.string()},
        {good.string(), (dir / "missing").string()},
        {"-f", "UCS-2BE", "-t", "NOSUCH", good.string()},
    };
    for (const auto &inputs : failing) {
        for (const auto &target : {old, dir / "new.gbk"}) {
            std::vector<std::string> args{"-o", target.string()};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const auto r = run(args);
            EXPECT_EQ(r.status, 1) << inputs.back();
            EXPECT_NE(r.err, "");
        }
        EXPECT_EQ(read_file(old), "old contents\n");
        EXPECT_EQ(listing(), (std::vector<std::string>{"bad.txt", "good.txt", "odd.txt", "old.gbk"}))
            << inputs.back();
    }
}

TEST_F(IcvconvTest, DroppedCharactersStillReplaceTheOutputFile)
{
    const auto bad = file("bad.txt", mixed.ucs2 + illegal);
    const auto old = file("old.gbk", "old contents\n");
    const auto r = run({"-c", "-s", "-o", old.string(), bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(old), mixed.gbk);
}

TEST_F(IcvconvTest, FullDeviceIsAWriteError)
{
    Invocation how;
    how.input = mixed.ucs2;
    how.stdout_path = "/dev/full";
    auto r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: standard output: write error: No space left on device\n");

    r = run({"-o", "/dev/full"}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: /dev/full: write error: No space left on device\n");

    how.args = {"--help"};
    r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("write error"), std::string::npos) << r.err;
}

// With stdout closed the output file's descriptor would be 1 and the
// temporary file's or an input's could be taken for it.
TEST_F(IcvconvTest, ClosedStandardOutputIsAWriteError)
{
    const auto in = file("in.txt", mixed.ucs2);
    Invocation how;
    how.args = {in.string()};
    how.close_stdout = true;
    auto r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: standard output: write error: Bad file descriptor\n");

    how.args = {"-o", (dir / "out.gbk").string(), in.string()};
    r = run(how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out.gbk"), mixed.gbk);
}

// A reader that goes away ends the run as it ends cat(1): by SIGPIPE,
// without a word.  With SIGPIPE ignored from the start, the write fails
// with EPIPE instead, which is reported.
TEST_F(IcvconvTest, ClosedPipeEndsTheRunQuietly)
{
    Invocation how;
    how.stdin_path = file("big.txt", repeat(mixed.ucs2, 100000));
    expect_closed_pipe_ends_the_run(how);
}

// The same text arriving one byte per read converts the same as a whole
// file: every unit, even the four-byte ones, is split across reads.
TEST_F(IcvconvTest, ByteAtATimePipeConvertsTheSame)
{
    Invocation how;
    how.input = repeat(mixed.ucs2, 20) + "\x4e";
    how.trickle = true;
    const auto r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, repeat(mixed.gbk, 20));
    EXPECT_EQ(r.err, "icvconv: -: incomplete character at end of input at byte 240\n"
                     "icvconv: -: replaced 20 characters with '\?\?', the first U+D800 at byte 6\n");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

TEST_F(IcvconvTest, PeakMemoryDoesNotGrowWithTheInput)
{
    if (access(time_program.c_str(), X_OK) != 0)
        GTEST_SKIP() << time_program << " is needed to measure a process's peak memory";
    auto peak = [this](std::size_t repeats) {
        Invocation how;
        how.measure_memory = true;
        how.stdin_path = file("in.txt", repeat(mixed.ucs2, repeats));
        how.stdout_path = "/dev/null";
        const auto r = run(how);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.peak_rss_kib;
    };
    const long small = peak(80'000);      // 1 MB
    const long large = peak(2'000'000);   // 24 MB
    EXPECT_LT(large - small, 2048) << small << " KiB, then " << large << " KiB";
    // The sanitizers' own memory says nothing about icvconv's.
    if (!sanitized) {
        EXPECT_LT(large, 16 * 1024);
    }
}

TEST_F(IcvconvTest, UnknownPairNamesBothCodeSets)
{
    const auto r = run({"-f", "UCS-2BE", "-t", "EBCDIC"}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("icvconv: conversion from 'UCS-2BE' to 'EBCDIC' is not supported: ", 0), 0U)
        << r.err;
}

struct HostileName {
    const char *from;
    const char *to;
    const char *refused;
};

TEST_F(IcvconvTest, HostileCodeSetNamesAreRefused)
{
    // Were names not checked, "../UCS-2BE" would load this module from
    // beside the module directory.
    fs::create_directory(dir / "mods");
    fs::create_symlink(ICV_MODULE, dir / "UCS-2BE%GBK.so");
    const HostileName cases[] = {
        {"../UCS-2BE", "GBK", "../UCS-2BE"}, {"../x", "GBK", "../x"},
        {"/abs", "GBK", "/abs"},             {".hidden", "GBK", ".hidden"},
        {"UCS-2BE", "a%b", "a%b"},           {"UCS-2BE", "a/b", "a/b"},
        {"UCS-2BE", "", ""},                 {"UCS-2BE", "..", ".."},
    };
    for (const auto &c : cases) {
        const auto r = run({"--module-dir", (dir / "mods").string(), "-f", c.from, "-t", c.to},
                           mixed.ucs2);
        EXPECT_EQ(r.status, 1) << c.from << ' ' << c.to;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("icvconv: conversion from '") + c.from + "' to '" + c.to +
                                  "' is not supported: '" + c.refused +
                                  "' is not a valid code-set name",
                              0),
                  0U)
            << r.err;
    }
    // Control characters reach the terminal escaped.
    const auto r = run({"-t", "G\x1b[2JK"}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'G\\x1b[2JK'"), std::string::npos) << r.err;
}

TEST_F(IcvconvTest, ModuleWithoutEntryPointsIsRefused)
{
    fs::create_directory(dir / "mods");
    fs::copy_file(NO_ICONV_MODULE, dir / "mods" / "UCS-2BE%GBK.so");
    const auto r = run({"--module-dir", (dir / "mods").string()}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is not supported: module lacks an entry point"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("_icv_iconv"), std::string::npos) << r.err;
}

TEST_F(IcvconvTest, ModuleThatMakesNoProgressIsAnErrorNotAHang)
{
    const auto r = run({"--module-dir", STUCK_MODULE_DIR, "-f", "STUCK", "-t", "GB18030-2000"}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: -: the module needs more output space than 262144 bytes at byte 0\n");
}

TEST_F(IcvconvTest, ListShowsThePairsOfTheSearchPath)
{
    fs::create_directory(dir / "mods");
    fs::create_symlink(ICV_MODULE, dir / "mods" / "X%Y.so");
    // Named like modules but none: not listed.
    icv_test::write_file(dir / "mods" / "A%B.so", "not a module\n");
    fs::copy_file(NO_ICONV_MODULE, dir / "mods" / "C%D.so");
    fs::copy_file(ICVCONV, dir / "mods" / "E%F.so");
    const auto r = run({"-l", "--module-dir", (dir / "mods").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "X\tY\t" + (dir / "mods" / "X%Y.so").string());
    // Then the built-in module folder's pairs, sorted by file name.
    bool encoder_listed = false;
    for (std::string line; std::getline(lines, line);)
        encoder_listed |= line.rfind("UCS-2BE\tGBK\t", 0) == 0;
    EXPECT_TRUE(encoder_listed) << r.out;
}

// The names users type: aliases from the installed alias file, iconv's
// suffixes on the target, the refused plain GB18030, and names that would
// leave the module directories; each with its status, output and message.
TEST_F(IcvconvTest, NamesUsersType)
{
    const std::string utf8 = "A\xE4\xB8\x80\xF0\x9F\x98\x80";  // A U+4E00 U+1F600
    const std::string gbk = "A\xD2\xBB\x94\x39\xFC\x36";
    const std::string host_unit =
        std::endian::native == std::endian::little ? std::string("A\0", 2) : std::string("\0A", 2);
    const RunCase cases[] = {
        {{"-f", "UTF-8", "-t", "GB18030-2000"}, utf8, 0, gbk, ""},
        {{"-f", "utf8", "-t", "GB18030-2000"}, utf8, 0, gbk, ""},
        {{"-f", "UTF8", "-t", "gb18030:2000"}, utf8, 0, gbk, ""},
        {{"-f", "UTF-8", "-t", "GB18030_2000"}, utf8, 0, gbk, ""},
        {{"-f", "UTF-8", "-t", "zh_CN.GBK"}, utf8, 0, gbk, ""},
        {{"-f", "utf-16le", "-t", "GB18030-2000"}, std::string("A\0\x00\x4E", 4), 0, "A\xD2\xBB", ""},
        {{"-f", "UTF16", "-t", "GB18030-2000"}, std::string("\xFF\xFE" "A\0", 4), 0, "A", ""},
        // UCS-2 is the host's order, ISO-10646-UCS-2 big-endian.
        {{"-f", "UCS-2", "-t", "GB18030-2000"}, host_unit, 0, "A", ""},
        {{"-f", "ucs2", "-t", "GB18030-2000"}, host_unit, 0, "A", ""},
        {{"-f", "ISO-10646-UCS-2", "-t", "GB18030-2000"}, std::string("\0A", 2), 0, "A", ""},
        {{"-f", "UTF-8", "-t", "GB18030-2000//TRANSLIT"}, utf8, 0, gbk, ""},
        {{"-f", "UTF-8", "-t", "GB18030-2000//IGNORE"}, "A\xC0" "B", 1, "AB",
         "-: dropped 1 ill-formed sequence, the first byte 0xC0 at byte 1"},
        {{"-f", "UCS-2BE", "-t", "GB18030-2000//TRANSLIT//IGNORE", "-s"}, std::string("\0A\xFF\xFE\0B", 6), 1, "AB", ""},
        {{"-f", "UCS-2BE", "-t", "GB18030-2000"}, std::string("\0A\xFF\xFE\0B", 6), 1, "A",
         "-: cannot convert U+FFFE at byte 2"},
        {{"-f", "UTF-8", "-t", "GB18030-2000"}, "A\xEF\xBF\xBE" "B", 0, "A\x84\x31\xA4\x38" "B", ""},
        {{"-f", "UTF-8", "-t", "GBK//BOGUS"}, utf8, 1, "", "unknown suffix '//BOGUS'"},
        {{"-f", "UTF-8", "-t", "GB18030"}, utf8, 1, "",
         "GB18030 has editions that differ on a few characters"},
        {{"-f", "UTF-8", "-t", "gb18030//IGNORE"}, utf8, 1, "", "ask for it as GB18030-2000, GB18030-2005 or GB18030-2022"},
        {{"-f", "../UTF-8", "-t", "GB18030-2000"}, utf8, 1, "", "is not a valid code-set name"},
        {{"-f", "UTF-8", "-t", "GBK/../x"}, utf8, 1, "", "is not a valid code-set name"},
    };
    expect_runs(cases);
}

// The way back: GBK input through the decoders, by every name, into each
// form; bad input named by its bytes and dropped whole with -c, as glibc's
// decoder drops it; plain GB18030 refused as a source too.
TEST_F(IcvconvTest, DecodingGbkInput)
{
    // A U+4E00 U+1E3F U+E7C7 U+10000, the last three where the editions differ.
    const std::string gbk = "A\xD2\xBB\x81\x35\xF4\x37\xA8\xBC\x90\x30\x81\x30";
    const std::string utf8 = "A\xE4\xB8\x80\xE1\xB8\xBF\xEE\x9F\x87\xF0\x90\x80\x80";
    const RunCase cases[] = {
        {{"-f", "GB18030-2000", "-t", "UTF-8"}, gbk, 0, utf8, ""},
        {{"-f", "GB18030-2000", "-t", "utf8"}, gbk, 0, utf8, ""},
        {{"-f", "gb18030:2000", "-t", "UTF-8"}, gbk, 0, utf8, ""},
        {{"-f", "zh_CN.gbk", "-t", "UTF-16LE"}, gbk, 0,
         std::string("A\0\x00\x4E\x3F\x1E\xC7\xE7\x00\xD8\x00\xDC", 12), ""},
        {{"-f", "GB18030_2000", "-t", "UCS-2BE"}, gbk, 0,
         std::string("\0A\x4E\x00\x1E\x3F\xE7\xC7\xFF\xFD", 10),
         "-: replaced 1 character with U+FFFD, the first U+10000 at byte 9"},
        {{"-f", "GB18030-2000", "-t", "UTF-8"}, "A\x81\x7F" "B", 1, "A",
         "-: cannot convert bytes 0x81 0x7F at byte 1"},
        {{"-f", "GB18030-2000", "-t", "UTF-8"}, "A\x80" "B", 1, "A", "-: cannot convert byte 0x80 at byte 1"},
        {{"-c", "-f", "GB18030-2000", "-t", "UTF-8"}, "A\x81\x0A" "B\x81\x30\x41\x41" "C", 1, "AB" "AC",
         "-: dropped 2 ill-formed sequences, the first bytes 0x81 0x0A at byte 1"},
        {{"-f", "GB18030-2000", "-t", "UTF-8//IGNORE", "-s"}, "A\x84\x31\xA5\x30" "B", 1, "AB", ""},
        {{"-f", "GB18030-2000", "-t", "UTF-8"}, "A\x81\x30\x81", 1, "A",
         "-: incomplete character at end of input at byte 1"},
        {{"-f", "GB18030", "-t", "UTF-8"}, gbk, 1, "", "GB18030 has editions that differ on a few characters"},
    };
    expect_runs(cases);
}

// The noncharacters both ways: GB18030 84 31 A4 38 and 84 31 A4 39 decode
// to U+FFFE and U+FFFF in every form that carries them, and those forms
// encode them back, so a text goes there and back unchanged; the UCS-2
// forms refuse them.
TEST_F(IcvconvTest, NoncharactersGoThereAndBack)
{
    const std::string gbk = "a\x84\x31\xA4\x38" "b\x84\x31\xA4\x39";
    struct Form {
        const char *name;
        std::string text;
    };
    const Form forms[] = {
        {"UTF-8", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF"},
        {"UTF-16BE", std::string("\0a\xFF\xFE\0b\xFF\xFF", 8)},
        {"UTF-16LE", std::string("a\0\xFE\xFF" "b\0\xFF\xFF", 8)},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const RunResult there = run({"-f", "GB18030-2000", "-t", f.name}, gbk);
        EXPECT_EQ(there.status, 0) << there.err;
        EXPECT_EQ(icv_test::hex(there.out), icv_test::hex(f.text));
        const RunResult back = run({"-f", f.name, "-t", "GB18030-2000"}, there.out);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(icv_test::hex(back.out), icv_test::hex(gbk));
    }
    const RunCase refused[] = {
        {{"-f", "UCS-2BE", "-t", "GBK"}, std::string("\0a\xFF\xFF", 4), 1, "a", "-: cannot convert U+FFFF at byte 2"},
        {{"-f", "UCS-2LE", "-t", "GBK"}, std::string("a\0\xFE\xFF", 4), 1, "a", "-: cannot convert U+FFFE at byte 2"},
    };
    expect_runs(refused);
}

TEST_F(IcvconvTest, ListingNamesTheAliases)
{
    const RunResult r = run({"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> utf8_lines;
    while (std::getline(lines, line))
        if (line.rfind("UTF-8\tGBK\t", 0) == 0)
            utf8_lines.push_back(line);
    ASSERT_EQ(utf8_lines.size(), 1U) << r.out;
    const std::string &l = utf8_lines[0];
    EXPECT_NE(l.find("\taliases: UTF8 = UTF-8; GB18030-2000, GB18030:2000, GB18030_2000, zh_CN.gbk, GB18030-2005"),
              std::string::npos)
        << l;
}

// The locale's variables, set for the children that a test starts and put
// back as they were when it ends; those not named are unset.
class LocaleEnvironment {
public:
    struct Variable {
        const char *name;
        const char *value;
    };
    explicit LocaleEnvironment(const std::vector<Variable> &set)
    {
        for (const char *name : names) {
            const char *old = std::getenv(name);
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        for (const Variable &v : set)
            setenv(v.name, v.value, 1);
    }
    ~LocaleEnvironment()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    LocaleEnvironment(const LocaleEnvironment &) = delete;
    LocaleEnvironment &operator=(const LocaleEnvironment &) = delete;

private:
    static constexpr const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

const std::string iconv_program = "/usr/bin/iconv";

// The system's iconv(1) on the same words and input, as an oracle.
RunResult run_iconv(const std::vector<std::string> &args, const std::string &input)
{
    std::vector<std::string> argv{iconv_program};
    argv.insert(argv.end(), args.begin(), args.end());
    icv_test::ChildOptions options;
    options.input = input;
    const icv_test::ChildResult r = icv_test::run_child(argv, options);
    RunResult result;
    result.status = r.status();
    result.out = r.out;
    result.err = r.err;
    return result;
}

// One run in a locale: the exit status, output and message icvconv must
// give, and whether iconv(1) gives the same status and output.
struct LocaleRun {
    std::vector<LocaleEnvironment::Variable> environment;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;  // a part of the message; empty: no message
    bool as_iconv;
};

// Without -f or -t the locale's code set is taken, as iconv(1) takes it
// (LC_ALL, then LC_CTYPE, then LANG; a locale that is not installed is the
// C locale).  Where no module converts it, the message names the code set
// and the option to give; a named code set is never the locale's.
TEST_F(IcvconvTest, CodeSetsNotNamedAreTheLocales)
{
    const std::string utf8 = "A\xE4\xB8\x80\n";
    const std::string gbk = "A\xD2\xBB\n";
    const std::string no_f = "'ANSI_X3.4-1968' is the locale's code set, taken since no -f was given: "
                             "name the input's code set with -f";
    const LocaleRun cases[] = {
        {{{"LC_ALL", "C.UTF-8"}}, {"-t", "GBK"}, utf8, 0, gbk, "", true},
        {{{"LC_ALL", "C.UTF-8"}}, {"-f", "GBK"}, gbk, 0, utf8, "", true},
        {{{"LANG", "C.UTF-8"}}, {"-t", "GBK"}, utf8, 0, gbk, "", false},
        {{{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, {"-t", "GBK"}, utf8, 0, gbk, "", true},
        {{{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}}, {"-t", "GBK"}, "A", 1, "",
         "icvconv: conversion from 'ANSI_X3.4-1968' to 'GBK' is not supported: no module for this pair (no "
         "ANSI_X3.4-1968%GBK.so in the search path",
         false},
        {{{"LC_ALL", "C"}}, {"-t", "GBK"}, "A", 1, "", no_f, false},
        {{{"LC_ALL", "POSIX"}}, {"-t", "GBK"}, "A", 1, "", no_f, false},
        {{{"LC_ALL", "xx_YY.UTF-8"}}, {"-t", "GBK"}, "A", 1, "", no_f, false},
        {{{"LC_ALL", "C"}}, {"-f", "UTF-8"}, "A", 1, "",
         "'ANSI_X3.4-1968' is the locale's code set, taken since no -t was given: name the output's code set with -t",
         false},
        {{{"LC_ALL", "C.UTF-8"}}, {}, "hi\n", 1, "",
         "icvconv: conversion from 'UTF-8' to 'UTF-8' is not supported: no module for this pair (no "
         "UTF-8%UTF-8.so in the search path",
         false},
        {{{"LC_ALL", "C.UTF-8"}}, {}, "hi\n", 1, "",
         "; 'UTF-8' is the locale's code set, taken since neither -f nor -t was given: name the code sets with -f "
         "and -t\n",
         false},
        {{{"LC_ALL", "C"}}, {}, "hi\n", 1, "",
         "'ANSI_X3.4-1968' is the locale's code set, taken since neither -f nor -t was given", false},
        {{{"LC_ALL", "C.UTF-8"}}, {"-f", "UCS-2BE"}, std::string("\0A", 2), 1, "",
         "'UTF-8' is the locale's code set, taken since no -t was given: name the output's code set with -t", false},
        // Named, they are what they are in any locale.
        {{{"LC_ALL", "C"}}, {"-f", "UTF-8", "-t", "GBK"}, utf8, 0, gbk, "", true},
        {{{"LC_ALL", "C.UTF-8"}}, {"-f", "GBK", "-t", "UTF-8"}, gbk, 0, utf8, "", true},
        // A code set that nothing converts fails as in iconv(1), with
        // status 1, and does not blame the locale.
        {{{"LC_ALL", "C.UTF-8"}}, {"-f", "NOSUCH"}, "A", 1, "", "'NOSUCH' to 'UTF-8' is not supported", true},
        {{{"LC_ALL", "C.UTF-8"}}, {"-t", "GB18030"}, utf8, 1, "", "ask for it as GB18030-2000, GB18030-2005 or GB18030-2022", false},
    };
    for (const LocaleRun &c : cases) {
        std::string shown;
        for (const auto &v : c.environment)
            shown += std::string(v.name) + "=" + v.value + " ";
        for (const auto &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const LocaleEnvironment environment(c.environment);
        Invocation how;
        how.args = c.args;
        how.input = c.input;
        how.locale_defaults = true;
        const RunResult r = run(how);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(icv_test::hex(r.out), icv_test::hex(c.out));
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        if (c.as_iconv) {
            const RunResult oracle = run_iconv(c.args, c.input);
            EXPECT_EQ(oracle.status, r.status) << oracle.err;
            EXPECT_EQ(icv_test::hex(oracle.out), icv_test::hex(r.out));
        }
    }
}

// iconv(1)'s other spellings: -? is --help, -V is --version, and --usage
// is a short usage; each ends the run with status 0 whatever follows, as
// in iconv(1).
TEST_F(IcvconvTest, HelpUsageAndVersionAsInIconv)
{
    const RunResult help = run({"--help"});
    const RunResult version = run({"--version"});
    struct Flag {
        std::vector<std::string> args;
        std::string out_starts;
        std::string iconv_out_starts;
    };
    const Flag flags[] = {
        {{"-?"}, help.out, "Usage: iconv [OPTION...] [FILE...]\n"},
        {{"-?", "-c", "nosuch"}, help.out, "Usage: iconv [OPTION...] [FILE...]\n"},
        {{"-V"}, version.out, "iconv ("},
        {{"-V", "nosuch"}, version.out, "iconv ("},
        {{"--usage"}, "Usage: icvconv [-cls?V] [-f NAME] [-t NAME] [-o FILE] [-j N] [--from-code=NAME]\n",
         "Usage: iconv [-lcs?V] [-f NAME] [-t NAME] [-o FILE] [--from-code=NAME]\n"},
    };
    for (const Flag &f : flags) {
        SCOPED_TRACE(f.args.front());
        const RunResult r = run(f.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(f.out_starts, 0), 0U) << r.out;
        EXPECT_EQ(r.err, "");
        const RunResult oracle = run_iconv(f.args, "");
        EXPECT_EQ(oracle.status, 0);
        EXPECT_EQ(oracle.out.rfind(f.iconv_out_starts, 0), 0U) << oracle.out;
    }
    // The long forms' own lines are listed in the help.
    for (const char *line : {"  -?, --help ", "      --usage ", "  -V, --version "})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    const RunResult r = run({"--usage=x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: option '--usage' doesn't allow an argument\n"
                     "Try 'icvconv --help' for more information.\n");
}

// An ill-formed sequence is counted once and shown with all its bytes, as
// a reader of the text sees it: ED A0 80 (a surrogate) and C0 AF (an
// overlong '/') are one each.  What -c leaves is what iconv(1) -c leaves.
TEST_F(IcvconvTest, IllFormedInputIsCountedBySequences)
{
    const RunCase cases[] = {
        {{"-c", "-f", "UTF-8", "-t", "GBK"}, "A\xED\xA0\x80" "B\xC0\xAF" "C", 1, "ABC",
         "icvconv: -: dropped 2 ill-formed sequences, the first bytes 0xED 0xA0 0x80 at byte 1\n"},
        {{"-f", "UTF-8", "-t", "GBK"}, "A\xED\xA0\x80" "B", 1, "A",
         "icvconv: -: cannot convert bytes 0xED 0xA0 0x80 at byte 1\n"},
        {{"-f", "UTF-8", "-t", "GBK"}, "A\xC0\xAF", 1, "A", "icvconv: -: cannot convert bytes 0xC0 0xAF at byte 1\n"},
        // A sequence is at most four bytes, stray continuation bytes too.
        {{"-c", "-f", "UTF-8", "-t", "GBK"}, "\xF0\x80\x80\x80\x80" "D", 1, "D",
         "icvconv: -: dropped 2 ill-formed sequences, the first bytes 0xF0 0x80 0x80 0x80 at byte 0\n"},
        {{"-c", "-f", "UTF-8", "-t", "GBK"}, "A\xE4\xB8" "B\x80" "C", 1, "ABC",
         "icvconv: -: dropped 2 ill-formed sequences, the first bytes 0xE4 0xB8 at byte 1\n"},
        // U+FFFE is a character of UTF-8, which converts into GB18030-2000;
        // the surrogate after it is ill-formed. GBK has no code for U+FFFE.
        {{"-c", "-f", "UTF-8", "-t", "GB18030-2000"}, "A\xEF\xBF\xBE" "B\xED\xBF\xBF" "C", 1, "A\x84\x31\xA4\x38" "BC",
         "icvconv: -: dropped 1 ill-formed sequence, the first bytes 0xED 0xBF 0xBF at byte 5\n"},
        {{"-c", "-f", "UTF-8", "-t", "GBK"}, "A\xEF\xBF\xBE" "B\xED\xBF\xBF" "C", 1, "ABC",
         "icvconv: -: dropped 1 character that cannot be converted and 1 ill-formed sequence, the first U+FFFE "
         "at byte 1\n"},
        // Characters that cannot be converted are counted as characters.
        {{"-c"}, std::string("\x00\x41\xff\xfe\x00\x42", 6), 1, "AB",
         "icvconv: -: dropped 1 character that cannot be converted, the first U+FFFE at byte 2\n"},
        {{"-c", "-f", "GBK", "-t", "UTF-8"}, "A\x81\x7F\x80" "B", 1, "AB",
         "icvconv: -: dropped 2 ill-formed sequences, the first bytes 0x81 0x7F at byte 1\n"},
    };
    expect_runs(cases, Message::whole);
    // iconv(1) leaves the same bytes with -c, and stops at the same one
    // without it, on the UTF-8 cases.
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<std::string> args = cases[i].args;
        const RunResult oracle = run_iconv(args, cases[i].input);
        EXPECT_EQ(icv_test::hex(oracle.out), icv_test::hex(cases[i].out)) << i;
    }
}

// UCS-2 and UTF-16 without BE or LE mean what they mean to the system's
// iconv(1): the host's order, and for -t UTF-16 a byte-order mark in it
// first (FF FE then little-endian units here); -f UTF-16 takes a mark of
// either order and reads the host's order without one. Each row against
// iconv(1) with glibc's GB18030 for GBK, on characters both editions code
// alike: exit status and output.
TEST_F(IcvconvTest, HostOrderFormsAsIconvHasThem)
{
    const std::string gbk = "A\xD2\xBB\x81\x30\x81\x30\x90\x30\x81\x30\x84\x31\xA4\x38";
    const std::string bmp_gbk = "A\xD2\xBB\x81\x30\x81\x30";
    struct Row {
        const char *from;
        const char *to;
        std::string input;
    };
    const Row rows[] = {
        {"GB18030-2000", "UTF-16", gbk},
        {"GB18030-2000", "UTF-16", ""},
        {"GB18030-2000", "UCS-2", bmp_gbk},
        {"GB18030-2000", "UCS2", bmp_gbk},
        {"UTF-16", "GB18030-2000", std::string("A\0\0N", 4)},
        {"UTF-16", "GB18030-2000", std::string("\0A\x4E\0", 4)},
        {"UTF-16", "GB18030-2000", std::string("\xFF\xFE" "A\0\0N", 6)},
        {"UTF-16", "GB18030-2000", std::string("\xFE\xFF\0A\x4E\0", 6)},
        {"UTF-16", "GB18030-2000", std::string("\xFF\xFE\xFF\xFE", 4)},
        {"UCS-2", "GB18030-2000", std::string("A\0\0N\x80\0", 6)},
        {"ucs2", "GB18030-2000", std::string("\0A\x4E\0", 4)},
    };
    for (const Row &row : rows) {
        const auto glibc_name = [](const char *name) { return std::string_view(name) == "GB18030-2000" ? "GB18030" : name; };
        SCOPED_TRACE(std::string(row.from) + " to " + row.to + ": " + icv_test::hex(row.input));
        const RunResult ours = run({"-f", row.from, "-t", row.to}, row.input);
        const RunResult theirs = run_iconv({"-f", glibc_name(row.from), "-t", glibc_name(row.to)}, row.input);
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.status, theirs.status) << theirs.err;
        EXPECT_EQ(icv_test::hex(ours.out), icv_test::hex(theirs.out));
    }
    // The mark, then the host's order, and a mark per file as iconv(1)
    // writes one per file.
    const std::string mark = std::endian::native == std::endian::little ? "\xFF\xFE" : "\xFE\xFF";
    const std::string a = std::endian::native == std::endian::little ? std::string("A\0", 2) : std::string("\0A", 2);
    const fs::path one = file("one.gbk", "A");
    const RunResult twice = run({"-f", "GBK", "-t", "UTF-16", one.string(), one.string()});
    EXPECT_EQ(icv_test::hex(twice.out), icv_test::hex(mark + a + mark + a));
    EXPECT_EQ(twice.out, run_iconv({"-f", "GB18030", "-t", "UTF-16", one.string(), one.string()}, "").out);
}

TEST_F(IcvconvTest, HelpAndVersion)
{
    auto r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: icvconv [OPTION]... [FILE]...\n", 0), 0U);
    r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("icvconv (icv-gb18030) ", 0), 0U);
    // Then the kernels the core chooses on this CPU, as this process's own
    // copy of the core chooses them.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              std::string("encoding kernel: ") + icv::core::encode_kernels().chosen().name + "\ndecoding kernel: " +
                  icv::core::decode::decode_kernels<icv::core::decode::form::utf8>().chosen().name + "\n");
}

struct UsageError {
    std::vector<std::string> args;
    const char *message;
};

// Worded as getopt_long's own messages, naming the option as it is known.
TEST_F(IcvconvTest, UsageErrorsNameTheOption)
{
    const UsageError cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--bogus=1"}, "unrecognized option '--bogus=1'"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
        {{"--version=1"}, "option '--version' doesn't allow an argument"},
        {{"--list=x"}, "option '--list' doesn't allow an argument"},
        {{"--sil=1"}, "option '--silent' doesn't allow an argument"},
        {{"-x"}, "invalid option -- 'x'"},
        // optind still points at "-xc" here, after a long option.
        {{"--silent", "-xc"}, "invalid option -- 'x'"},
        {{"-\x01"}, "invalid option -- '\\x01'"},
        {{"-f"}, "option requires an argument -- 'f'"},
        {{"-cso"}, "option requires an argument -- 'o'"},
        {{"--output"}, "option '--output' requires an argument"},
        {{"--from"}, "option '--from-code' requires an argument"},
        {{"--silent", "--module-dir"}, "option '--module-dir' requires an argument"},
    };
    for (const auto &c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("icvconv: ") + c.message +
                             "\nTry 'icvconv --help' for more information.\n");
    }
}

TEST_F(IcvconvTest, OverlongCodeSetNameIsCalledThat)
{
    const std::string longest(100, 'A');
    auto r = run({"-t", longest}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no UCS-2BE%" + longest + ".so in the search path"), std::string::npos)
        << r.err;
    r = run({"-f", longest + "A"}, mixed.ucs2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: conversion from '" + longest + "A' to 'GB18030-2000' is not supported: '" + longest +
                         "A' is not a valid code-set name (code-set names are at most 100 characters long)\n");
}

// --- a large regular file, converted in pieces on several threads --------

// About 6 MB: over the size from which a regular file is cut into pieces
// (of about 1 MiB), with illegal units at and near piece boundaries.
std::string large_text_with_errors()
{
    std::string text = repeat(mixed.ucs2, 500'000);
    for (const std::size_t at : {std::size_t{1} << 20, (std::size_t{3} << 20) - 2, (std::size_t{5} << 20) + 4})
        text.replace(at, 2, illegal);
    return text;
}

TEST_F(IcvconvTest, LargeFileInPiecesWritesAndTellsWhatOneThreadDoes)
{
    const std::string text = large_text_with_errors();
    const auto whole = file("large.txt", text);
    const auto odd = file("odd.txt", text + "\x4e");
    const auto clean = file("clean.txt", repeat(mixed.ucs2, 500'000));
    const std::vector<std::pair<std::vector<std::string>, fs::path>> cases{
        {{}, whole}, {{"-c"}, whole}, {{}, odd}, {{"-c"}, odd}, {{}, clean}};
    for (const auto &[options, in] : cases) {
        std::vector<std::string> args{"-j", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in.string());
        const auto one = run(args);
        for (const std::string jobs : {"2", "8", ""}) {
            SCOPED_TRACE(in.filename().string() + " -j " + jobs + (options.empty() ? "" : " -c"));
            if (jobs.empty())
                args.erase(args.begin(), args.begin() + 2);  // the default
            else
                args[1] = jobs;
            const auto r = run(args);
            EXPECT_EQ(r.status, one.status);
            EXPECT_EQ(r.err, one.err);
            EXPECT_TRUE(r.out == one.out) << r.out.size() << " bytes against " << one.out.size();
        }
    }
    // What one thread says, for the record.
    const auto r = run({"-j", "1", whole.string()});
    EXPECT_EQ(r.err, "icvconv: " + whole.string() + ": cannot convert U+FFFE at byte 1048576\n" +
                         "icvconv: " + whole.string() + ": replaced 87381 characters with '\?\?', the first U+D800 at byte 6\n");
    // 87,381 whole samples, then U+0041 and U+4E00 of the next.
    EXPECT_TRUE(r.out == repeat(mixed.gbk, (std::size_t{1} << 20) / 12) + mixed.gbk.substr(0, 3)) << r.out.size();
}

// Every input form of the built modules, about 6 MB each with ill-formed
// and refused characters at and near piece boundaries: -j 8 writes and
// tells what -j 1 does, with and without -c.
TEST_F(IcvconvTest, LargeFileInPiecesOfEveryFormMatchesOneThread)
{
    auto be16 = [](std::initializer_list<unsigned> units) {
        std::string out;
        for (const unsigned u : units) {
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xFF);
        }
        return out;
    };
    auto swapped = [](std::string be) {
        for (std::size_t i = 0; i + 1 < be.size(); i += 2)
            std::swap(be[i], be[i + 1]);
        return be;
    };
    const std::string utf16_sample = be16({0x61, 0x4E00, 0xD83D, 0xDE00, 0x20, 0x9FA5, 0x0A});  // 14 bytes
    const std::string utf16_bad = be16({0xDC00, 0xFFFE, 0xD800, 0x41});
    struct Form {
        const char *from;
        std::string sample;
        std::string bad;  // put at and near each MiB
        std::string head;
    };
    const std::vector<Form> forms{
        {"UTF-8", "a\xE4\xB8\x80 \xC3\xA9\xF0\x9F\x98\x80\n", "\xE4\xB8" "A\xFF\x80", ""},
        {"UTF-16BE", utf16_sample, utf16_bad, ""},
        {"UTF-16LE", swapped(utf16_sample), swapped(utf16_bad), ""},
        {"UTF-16", utf16_sample, utf16_bad, "\xFE\xFF"},
        {"UTF-16", swapped(utf16_sample), swapped(utf16_bad), "\xFF\xFE"},  // not cut: one thread
        {"UCS-2LE", swapped(mixed.ucs2), swapped(illegal), ""},
        // The decoders: GB18030 with ASCII, two- and four-byte codes; lead
        // bytes followed by bytes that cannot continue them, one of them
        // below 0x30, where pieces are cut.
        {"GB18030-2000", "ab\xD2\xBB\x81\x30\x81\x30 \xB0\xA1\n", "\x81\x30\x20\x81\x0A\xFF\x80", ""},
        // GBK, whose four-byte codes are refused where any read may end
        // inside one; and one edition into another through the recoder.
        {"GBK", "ab\xD2\xBB\x81\x30\x81\x30 \xB0\xA1\n", "\x81\x30\x20\x81\x0A\xFF\x80", ""},
        {"GB18030-2005", "ab\xD2\xBB\x81\x30\x81\x30 \xA8\xBC\x84\x31\x82\x36\n", "\x81\x30\x20\x81\x0A\xFF\x80", ""},
    };
    const auto target = [](const std::string &from) {
        return from == "GB18030-2005" ? "GB18030-2022" : from.starts_with("GB") ? "UTF-8" : "GB18030-2000";
    };
    for (const Form &form : forms) {
        std::string text = form.head + repeat(form.sample, (6U << 20) / form.sample.size());
        for (std::size_t mib = 1; mib < 6; ++mib) {
            const std::size_t at = (mib << 20) - 2 * (mib % 3);
            text.replace(at, form.bad.size(), form.bad);
        }
        const auto in = file("large.txt", text);
        // Stopping, dropping (-c), substituting every problem, and both.
        for (const int mode : {0, 1, 2, 3}) {
            const bool drop = (mode & 1) != 0;
            const bool subst = (mode & 2) != 0;
            SCOPED_TRACE(std::string(form.from) + " " + form.head.substr(0, 1) + (drop ? " -c" : "") +
                         (subst ? " subst" : ""));
            const auto run_with_jobs = [&](const char *jobs) {
                std::vector<std::string> args{"-f", form.from, "-t", target(form.from),
                                              "-j", jobs};
                if (drop)
                    args.emplace_back("-c");
                if (subst)
                    args.insert(args.end(), {"--byte-subst=<%02X>", "--unicode-subst=[U+%X]"});
                args.push_back(in.string());
                return run(args);
            };
            const auto one = run_with_jobs("1");
            EXPECT_NE(one.err, "");
            if (subst) {
                EXPECT_EQ(one.status, 0) << one.err;
            }
            const auto r = run_with_jobs("8");
            EXPECT_EQ(r.status, one.status);
            EXPECT_EQ(r.err, one.err);
            EXPECT_TRUE(r.out == one.out) << r.out.size() << " bytes against " << one.out.size();
        }
    }
}

// Supplementary characters into UCS-2, which are found ahead of the
// decoder, at and near the cuts between pieces.
TEST_F(IcvconvTest, LargeFileInPiecesSubstitutesIntoUcs2AsOneThreadDoes)
{
    std::string text = repeat("ab\xD2\xBB\x81\x30\x81\x30\n", (6U << 20) / 9);
    for (std::size_t mib = 1; mib < 6; ++mib) {
        // Whole samples replaced, at the three nearest the MiB.
        const std::size_t near = (mib << 20) / 9 * 9;
        for (const std::size_t at : {near - 9, near, near + 9})
            text.replace(at, 9, "\x95\x32\x82\x36\xFF" "abcd");
    }
    const auto in = file("large.gbk", text);
    const auto run_with_jobs = [&](const char *jobs) {
        return run({"-f", "GB18030-2000", "-t", "UCS-2LE", "-j", jobs, "--unicode-subst=<%X>", "--byte-subst=(%x)", in.string()});
    };
    const auto one = run_with_jobs("1");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find(": substituted 15 characters that cannot be converted and 15 ill-formed sequences, the first "), std::string::npos) << one.err;
    EXPECT_NE(one.out.find(wide("<20000>(ff)", false)), std::string::npos);
    const auto r = run_with_jobs("8");
    EXPECT_EQ(r.status, one.status);
    EXPECT_EQ(r.err, one.err);
    EXPECT_TRUE(r.out == one.out) << r.out.size() << " bytes against " << one.out.size();
}

TEST_F(IcvconvTest, LargeFileInPiecesStopsOnAFullDeviceAndAClosedPipe)
{
    const auto in = file("large.txt", repeat(mixed.ucs2, 500'000));
    Invocation how;
    how.args = {"-j", "4", in.string()};
    how.stdout_path = "/dev/full";
    auto r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: standard output: write error: No space left on device\n");

    r = run({"-j", "4", "-o", "/dev/full", in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: /dev/full: write error: No space left on device\n");

    // A reader that goes away: SIGPIPE, or with it ignored, EPIPE reported.
    how.stdout_path.reset();
    expect_closed_pipe_ends_the_run(how);
}

// A large file in pieces into every kind of output, which threads write at
// offsets (a regular file that ends where the output starts, -o) or one
// thread writes in order (a pipe, /dev/null, a file opened for appending
// or written over from its start): the bytes, messages and status of one
// thread, -j 1, captured on a pipe (where one thread writes them in order
// whatever the output).
TEST_F(IcvconvTest, LargeFileInPiecesGivesEveryOutputTheBytesOfOneThread)
{
    const auto with_errors = file("large.txt", large_text_with_errors());
    const auto clean = file("clean.txt", repeat(mixed.ucs2, 500'000));
    const std::string head = "already there\n";
    const std::string longer(8U << 20, 'x');  // longer than the output
    const auto out = scratch.path() / "out.gbk";
    const std::vector<std::pair<std::vector<std::string>, fs::path>> inputs{
        {{}, clean}, {{"-c"}, with_errors}, {{}, with_errors}};
    for (const auto &[options, in] : inputs) {
        std::vector<std::string> args{"-j", "1"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in.string());
        const RunResult one = run(args);
        ASSERT_GT(one.out.size(), 1U << 20);
        args[1] = "4";
        {
            SCOPED_TRACE(std::string(options.empty() ? "" : "-c ") + in.filename().string());
            struct Output {
                const char *what;
                std::string before;  // in the file at the start
                int flags;
                bool at_end;
                std::string after;   // the file's expected contents
            };
            const std::vector<Output> outputs{
                {"new file", "", O_TRUNC, false, one.out},
                {"behind what the file holds", head, 0, true, head + one.out},
                {"appended", head, O_APPEND, false, head + one.out},
                {"over an older, longer file", longer, 0, false, one.out + longer.substr(one.out.size())},
            };
            for (const Output &o : outputs) {
                SCOPED_TRACE(o.what);
                std::ofstream(out, std::ios::binary | std::ios::trunc) << o.before;
                Invocation how;
                how.args = args;
                how.stdout_path = out;
                how.stdout_flags = o.flags;
                how.stdout_at_end = o.at_end;
                const RunResult r = run(how);
                EXPECT_EQ(r.status, one.status);
                EXPECT_EQ(r.err, one.err);
                EXPECT_TRUE(read_file(out) == o.after) << "the file holds other bytes";
            }
            auto r = run(args);
            EXPECT_EQ(r.status, one.status);
            EXPECT_EQ(r.err, one.err);
            EXPECT_TRUE(r.out == one.out) << "a pipe gets other bytes";
            Invocation null;
            null.args = args;
            null.stdout_path = "/dev/null";
            r = run(null);
            EXPECT_EQ(r.status, one.status);
            EXPECT_EQ(r.err, one.err);
            std::vector<std::string> to_file{"-o", out.string()};
            to_file.insert(to_file.end(), args.begin(), args.end());
            fs::remove(out);
            r = run(to_file);
            EXPECT_EQ(r.status, one.status);
            // -o names its file in messages; a failed run leaves none.
            const bool kept = one.status == 0 || !options.empty();
            EXPECT_EQ(fs::exists(out), kept);
            if (kept) {
                EXPECT_TRUE(read_file(out) == one.out) << "-o's file holds other bytes";
            }
        }
    }
}

// A file that may grow only so far: the write that crosses the limit
// fails as one thread's would, with the same message and status, and the
// file holds the same bytes, the output up to the limit, whether threads
// write their pieces at offsets or one thread writes them in order.
TEST_F(IcvconvTest, LargeFileInPiecesStopsAtTheFileSizeLimitAsOneThreadDoes)
{
    const auto in = file("large.txt", repeat(mixed.ucs2, 500'000));
    const auto out = scratch.path() / "out.gbk";
    for (const rlim_t limit : {rlim_t{1}, rlim_t{4096}, rlim_t{(3U << 20) + 5}}) {
        std::string first;
        for (const char *jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + ", limit " + std::to_string(limit));
            Invocation how;
            how.args = {"-j", jobs, in.string()};
            how.stdout_path = out;
            how.file_size_limit = limit;
            const RunResult r = run(how);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "icvconv: standard output: write error: File too large\n");
            const std::string bytes = read_file(out);
            EXPECT_EQ(bytes.size(), limit);
            if (first.empty()) {
                first = bytes;
            } else {
                EXPECT_TRUE(bytes == first) << "the files differ";
            }
        }
    }
}

TEST_F(IcvconvTest, LargeFileInPiecesReplacesTheOutputFileOnlyOnSuccess)
{
    const auto bad = file("bad.txt", large_text_with_errors());
    const auto good = file("good.txt", repeat(mixed.ucs2, 500'000));
    const auto old = file("old.gbk", "old contents\n");
    auto r = run({"-j", "4", "-o", old.string(), bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(old), "old contents\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"bad.txt", "good.txt", "old.gbk"}));

    r = run({"-j", "4", "-o", old.string(), good.string(), good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(old) == repeat(mixed.gbk, 1'000'000));
}

// A small file before and after a large one: the writer's blocks go out
// before the pieces do.
TEST_F(IcvconvTest, SmallAndLargeFilesKeepTheirOrder)
{
    const auto small = file("small.txt", repeat(mixed.ucs2, 1000));
    const auto large = file("large.txt", repeat(mixed.ucs2, 500'000));
    const auto r = run({"-j", "4", small.string(), large.string(), small.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == repeat(mixed.gbk, 502'000));
}

TEST_F(IcvconvTest, PeakMemoryInPiecesIsBounded)
{
    if (access(time_program.c_str(), X_OK) != 0)
        GTEST_SKIP() << time_program << " is needed to measure a process's peak memory";
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' own memory says nothing about icvconv's";
    Invocation how;
    how.measure_memory = true;
    how.args = {"-j", "8", file("in.txt", repeat(mixed.ucs2, 4'000'000)).string()};  // 48 MB
    how.stdout_path = "/dev/null";
    const auto r = run(how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.peak_rss_kib, 64 * 1024);
}

TEST_F(IcvconvTest, JobsMustBeAPositiveNumber)
{
    for (const char *bad : {"0", "x", "2x", "", "-1", "99999999999"}) {
        const auto r = run({"-j", bad}, mixed.ucs2);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err.rfind("icvconv: invalid number of threads '", 0), 0U) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto r = run({"--jobs=3"}, mixed.ucs2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, mixed.gbk);
}

// --- substitution ----------------------------------------------------------


const std::string byte_fmt = "--byte-subst=<0x%02X>";
const std::string unicode_fmt = "--unicode-subst=<U+%04X>";

// Each kind of problem in each direction: what the formats cover is
// written in the target code set and leaves the status 0; what they do not
// cover stops the run (or is dropped with -c, which fails) as before.
TEST_F(IcvconvTest, SubstitutionCoversIllFormedBytesAndCharactersTheTargetCannotHold)
{
    const std::vector<std::string> utf8_gbk{"-f", "UTF-8", "-t", "GB18030-2000"};
    const std::vector<std::string> gbk_utf8{"-f", "GB18030-2000", "-t", "UTF-8"};
    const std::vector<std::string> utf8_strict{"-f", "UTF-8", "-t", "GBK"};
    auto with = [](std::vector<std::string> pair, std::initializer_list<std::string> more) {
        pair.insert(pair.end(), more);
        return pair;
    };
    const RunCase cases[] = {
        // Ill-formed UTF-8, one format per byte of each sequence as -c
        // counts them: a cut sequence, a lone byte, an encoded surrogate.
        {with(utf8_gbk, {byte_fmt}), "A\xFF\xFE" "B", 0, "A<0xFF><0xFE>B",
         "icvconv: -: substituted 2 ill-formed sequences, the first byte 0xFF at byte 1\n"},
        {with(utf8_gbk, {byte_fmt}), "A\xE4\xB8" "B", 0, "A<0xE4><0xB8>B",
         "substituted 1 ill-formed sequence, the first bytes 0xE4 0xB8 at byte 1"},
        {with(utf8_gbk, {byte_fmt}), "\xED\xA0\x80", 0, "<0xED><0xA0><0x80>", "the first bytes 0xED 0xA0 0x80 at byte 0"},
        // A character the target refuses (U+00C4 has no GBK code) is the
        // unicode format's.
        {with(utf8_strict, {unicode_fmt}), "A\xC3\x84" "B", 0, "A<U+00C4>B",
         "substituted 1 character that cannot be converted, the first U+00C4 at byte 1"},
        {with(utf8_strict, {byte_fmt}), "A\xC3\x84" "B", 1, "A", "icvconv: -: cannot convert U+00C4 at byte 1\n"},
        {with(utf8_gbk, {unicode_fmt}), "A\xFF" "B", 1, "A", "icvconv: -: cannot convert byte 0xFF at byte 1\n"},
        // Both at once, counted as what they are.
        {with(utf8_strict, {byte_fmt, unicode_fmt}), "\xF0\x9F\x98\x80\xC0" "\xE4\xB8\x80", 0, "<U+1F600><0xC0>\xD2\xBB",
         "substituted 1 character that cannot be converted and 1 ill-formed sequence, the first U+1F600 at byte 0"},
        // -c drops only what no format covers, and still fails.
        {with(utf8_strict, {"-c", byte_fmt}), "A\xC3\x84" "B\xFF", 1, "AB<0xFF>",
         "dropped 1 character that cannot be converted, the first U+00C4 at byte 1"},
        {with(utf8_strict, {"-c", byte_fmt, unicode_fmt}), "A\xC3\x84" "B\xFF", 0, "A<U+00C4>B<0xFF>",
         "substituted 1 character that cannot be converted and 1 ill-formed sequence"},
        // -s: nothing told.
        {with(utf8_gbk, {"-s", byte_fmt}), "\xFF", 0, "<0xFF>", ""},
        // A cut character at the end of the input is no sequence to
        // substitute: the input ends too early.
        {with(utf8_gbk, {byte_fmt}), "A\xE4\xB8", 1, "A", "incomplete character at end of input at byte 1"},
        // UTF-16 and UCS-2 input: a lone surrogate is ill-formed, its two
        // bytes in input order; UCS-2's surrogates, which the encoder
        // replaces with "??", too; a noncharacter is a character.
        {{"-f", "UTF-16BE", "-t", "GB18030-2000", byte_fmt}, std::string("\xD8\x00\x00" "A", 4), 0, "<0xD8><0x00>A",
         "the first U+D800 at byte 0"},
        {{"-f", "UTF-16LE", "-t", "GBK", byte_fmt, unicode_fmt}, std::string("\x00\xDC\xC4\x00", 4), 0,
         "<0x00><0xDC><U+00C4>", "1 character that cannot be converted and 1 ill-formed sequence"},
        {{"-f", "UCS-2BE", "-t", "GB18030-2000", byte_fmt}, std::string("\x00" "A\xDB\xFF\x00" "B", 6), 0, "A<0xDB><0xFF>B",
         "substituted 1 ill-formed sequence, the first U+DBFF at byte 2"},
        {{"-f", "UCS-2LE", "-t", "GB18030-2000", byte_fmt}, std::string("\x00\xD8", 2), 0, "<0x00><0xD8>", "the first U+D800"},
        // Without --byte-subst the encoder's replacement stays.
        {{"-f", "UCS-2BE", "-t", "GB18030-2000", unicode_fmt}, std::string("\xD8\x00", 2), 0, "??",
         "replaced 1 character with '\?\?'"},
        // GB input: an illegal sequence as the decoders read it (0x81 0x20
        // is one), into UTF-8 and into the two-byte units of UTF-16.
        {with(gbk_utf8, {byte_fmt}), "A\x81\x20" "B\xFF", 0, "A<0x81><0x20>B<0xFF>",
         "substituted 2 ill-formed sequences, the first bytes 0x81 0x20 at byte 1"},
        {{"-f", "GB18030-2000", "-t", "UTF-16LE", byte_fmt}, "\xFF" "A", 0, wide("<0xFF>A", false), "the first byte 0xFF"},
        {{"-f", "GB18030-2000", "-t", "UTF-16BE", byte_fmt}, "\xFF", 0, wide("<0xFF>", true), "the first byte 0xFF"},
        // GBK has no four-byte codes: one in GBK input is an ill-formed
        // sequence of four bytes, not the character GB18030 gives it.
        {{"-f", "GBK", "-t", "UTF-8", byte_fmt}, "A\x81\x30\x81\x30" "B", 0, "A<0x81><0x30><0x81><0x30>B",
         "substituted 1 ill-formed sequence, the first bytes 0x81 0x30 0x81 0x30 at byte 1"},
        {{"-f", "GBK", "-t", "UTF-8", unicode_fmt}, "A\x81\x30\x81\x30" "B", 1, "A",
         "icvconv: -: cannot convert bytes 0x81 0x30 0x81 0x30 at byte 1\n"},
        {{"-f", "GBK", "-t", "UTF-8", "-c"}, "A\x95\x32\x82\x36" "B", 1, "AB",
         "dropped 1 ill-formed sequence, the first bytes 0x95 0x32 0x82 0x36 at byte 1"},
        // A later edition's code is named and substituted by what it means
        // there: A6 D9 is U+FE10 in 2022 (U+E78D in 2000), A8 BC U+1E3F in
        // 2005 (U+E7C7 in 2000); GBK holds neither.
        {{"-f", "GB18030-2022", "-t", "GBK", unicode_fmt}, "A\xA6\xD9" "B", 0, "A<U+FE10>B",
         "the first U+FE10 at byte 1"},
        {{"-f", "GB18030-2005", "-t", "GBK"}, "A\xA8\xBC", 1, "A", "icvconv: -: cannot convert U+1E3F at byte 1\n"},
        // A supplementary character into UCS-2, which the decoder would
        // replace with U+FFFD: the unicode format's, in the target's order.
        {{"-f", "GB18030-2000", "-t", "UCS-2BE", unicode_fmt}, "\x95\x32\x82\x36" "A", 0, wide("<U+20000>A", true),
         "substituted 1 character that cannot be converted, the first U+20000 at byte 0"},
        {{"-f", "GB18030-2000", "-t", "UCS-2LE", "--unicode-subst=&#%d;"}, "A\xE3\x32\x9A\x35", 0, wide("A&#1114111;", false),
         "the first U+10FFFF at byte 1"},
        {{"-f", "GB18030-2000", "-t", "UCS-2BE", byte_fmt}, "\x95\x32\x82\x36", 0, std::string("\xFF\xFD", 2),
         "replaced 1 character with U+FFFD"},
        // Into UTF-16 the same character is simply converted.
        {{"-f", "GB18030-2000", "-t", "UTF-16BE", unicode_fmt}, "\x95\x32\x82\x36", 0, std::string("\xD8\x40\xDC\x00", 4), ""},
    };
    expect_runs(cases);
}

// The formats as printf gives them, with flags, width and precision; the
// same output from the system's printf(1) for the same format and value.
TEST_F(IcvconvTest, SubstitutionFormatsAsPrintfDoes)
{
    struct Case {
        std::string format;
        std::string out;  // for U+FFFE (65534)
    };
    const Case cases[] = {
        {"%d", "65534"},        {"%i|", "65534|"},     {"%+8d", "  +65534"}, {"%-8x|", "fffe    |"},
        {"%#o", "0177776"},     {"%#X", "0XFFFE"},     {"%08u", "00065534"}, {"% d", " 65534"},
        {"%.7x", "000fffe"},    {"%%%X%%", "%FFFE%"},  {"&#x%x;", "&#xfffe;"}, {"\\u%04x", "\\ufffe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // U+FFFE in UCS-2BE, which its encoder refuses.
        const auto r = run({"-f", "UCS-2BE", "-t", "GB18030-2000", "-s", "--unicode-subst=" + c.format}, "\xFF\xFE");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// A format that is not one integer conversion in ASCII text is a usage
// error before anything is read or written: no output, -o's file as it was.
TEST_F(IcvconvTest, BadSubstitutionFormatIsRefusedBeforeAnyOutput)
{
    const auto old = file("old.gbk", "old contents\n");
    const std::pair<const char *, const char *> bad[] = {
        {"", "it has no conversion"},
        {"abc", "it has no conversion"},
        {"%%", "it has no conversion"},
        {"%d%x", "it has more than one conversion"},
        {"%s", "'%s' is not an integer conversion"},
        {"%n", "'%n' is not an integer conversion"},
        {"%c", "'%c' is not an integer conversion"},
        {"%5.2f", "'%5.2f' is not an integer conversion"},
        {"%ld", "'%l' is not an integer conversion"},
        {"%*d", "'*' takes an argument of its own"},
        {"%.*d", "'*' takes an argument of its own"},
        {"%1000d", "a width over 255"},
        {"%.256x", "a precision over 255"},
        {"<%", "'%' at its end is no conversion"},
        {"\xC3\xA9%d", "it must be ASCII text"},
    };
    for (const auto &option : {"--byte-subst", "--unicode-subst"}) {
        for (const auto &[format, why] : bad) {
            SCOPED_TRACE(std::string(option) + "=" + format);
            const auto r = run({"-f", "UTF-8", "-t", "GB18030-2000", "-o", old.string(), std::string(option) + "=" + format},
                               "A\xFF");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("icvconv: invalid format '", 0), 0U) << r.err;
            EXPECT_NE(r.err.find(std::string("' for ") + option + ": " + why), std::string::npos) << r.err;
            EXPECT_EQ(read_file(old), "old contents\n");
        }
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"old.gbk"});
}

// Substituted input is a success for -o: the file is replaced.
TEST_F(IcvconvTest, SubstitutedRunReplacesTheOutputFile)
{
    const auto old = file("old.gbk", "old contents\n");
    const auto r = run({"-f", "UTF-8", "-t", "GB18030-2000", "-o", old.string(), byte_fmt}, "A\xFF");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(old), "A<0xFF>");
    EXPECT_NE(r.err.find("substituted 1 ill-formed sequence"), std::string::npos) << r.err;
}

// Python's error handlers give the same text for the same input where they
// apply: backslashreplace for ill-formed UTF-8, xmlcharrefreplace for what
// the target cannot hold.
TEST_F(IcvconvTest, SubstitutionMatchesPythonsErrorHandlers)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is needed as the reference";
    const std::string input = "a\xFF" "b\xE4\xB8" "c\xED\xA0\x80" "d\xC0\xAF" "e\xF4\x90\x80\x80" "f";
    const auto in = file("bad.utf8", input);
    icv_test::ChildOptions how;
    const auto python = icv_test::run_child(
        {"/usr/bin/python3", "-c",
         "import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read().decode('utf-8', 'backslashreplace')"
         ".encode('ascii'))",
         in.string()},
        how);
    ASSERT_EQ(python.status(), 0) << python.err;
    const auto r = run({"-f", "UTF-8", "-t", "GB18030-2000", "-s", "--byte-subst=\\x%02x", in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, python.out);
    // U+20000 and U+10000 into UCS-2, as Python writes them into ASCII.
    const auto gb = file("supplementary.gbk", "x\x95\x32\x82\x36y\x90\x30\x81\x30");
    const auto python_xml = icv_test::run_child(
        {"/usr/bin/python3", "-c", "import sys; sys.stdout.buffer.write('x\\U00020000y\\U00010000'.encode('ascii', "
                                   "'xmlcharrefreplace').decode('ascii').encode('utf-16-be'))"},
        how);
    ASSERT_EQ(python_xml.status(), 0) << python_xml.err;
    const auto x = run({"-f", "GB18030-2000", "-t", "UCS-2BE", "-s", "--unicode-subst=&#%d;", gb.string()});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(icv_test::hex(x.out), icv_test::hex(python_xml.out));
}

// A file of /proc says it holds 0 bytes and holds more: that is no change
// of its size while it is read.
TEST_F(IcvconvTest, ProcFileOfNoSizeIsReadWhole)
{
    const std::string version = read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    ASSERT_EQ(fs::file_size("/proc/version"), 0U);
    const auto r = run({"-f", "UTF-8", "-t", "GB18030-2000", "/proc/version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, version);
    EXPECT_EQ(r.err, "");
}

// Surrogate units of UCS-2 among long runs of other units, in both byte
// orders, each at a different distance behind the one before it, so that
// one falls at every place within and around a run of 32 units that is
// passed over at once; low and high surrogates alike.
TEST_F(IcvconvTest, SurrogateUnitsOfUcs2AreSubstitutedWhereverTheyAre)
{
    std::vector<std::size_t> places{0};
    for (std::size_t gap = 1; gap <= 70; ++gap)
        places.push_back(places.back() + gap);
    const std::size_t units = places.back() + 40;
    for (const bool big_endian : {true, false}) {
        std::string input;
        std::string expected;
        for (std::size_t i = 0; i < units; ++i) {
            const bool surrogate = std::find(places.begin(), places.end(), i) != places.end();
            const unsigned low_bits = static_cast<unsigned>(i % 0x400);
            const unsigned unit = !surrogate ? 0x61U : i % 2 != 0 ? 0xDC00U + low_bits : 0xD800U + low_bits;
            const char hi = static_cast<char>(unit >> 8);
            const char lo = static_cast<char>(unit & 0xFF);
            input += big_endian ? std::string{hi, lo} : std::string{lo, hi};
            if (!surrogate) {
                expected += 'a';
                continue;
            }
            char text[16];
            std::snprintf(text, sizeof text, "<%02X><%02X>", static_cast<unsigned char>(input[input.size() - 2]),
                          static_cast<unsigned char>(input.back()));
            expected += text;
        }
        SCOPED_TRACE(big_endian ? "UCS-2BE" : "UCS-2LE");
        const auto r = run({"-f", big_endian ? "UCS-2BE" : "UCS-2LE", "-t", "GBK", "--byte-subst=<%02X>"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_NE(r.err.find(": substituted 71 ill-formed sequences, the first U+D800 at byte 0"), std::string::npos)
            << r.err;
    }
}

// The same for supplementary characters of GB input into UCS-2, among runs
// of ASCII, which are passed over 64 bytes at once, and two-byte codes.
TEST_F(IcvconvTest, SupplementaryCharactersOfGbAreSubstitutedWhereverTheyAre)
{
    std::string input;
    std::string expected;
    for (std::size_t gap = 0; gap <= 140; ++gap) {
        const std::string filler = gap % 3 == 2 ? repeat("\xD2\xBB", gap / 2) : std::string(gap, 'a');
        input += filler + "\x95\x32\x82\x36";
        expected += gap % 3 == 2 ? repeat(std::string("\x4E\x00", 2), gap / 2) : wide(filler, true);
        expected += wide("<20000>", true);
    }
    const auto r = run({"-f", "GB18030-2000", "-t", "UCS-2BE", "--unicode-subst=<%X>"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(icv_test::hex(r.out), icv_test::hex(expected));
    EXPECT_NE(r.err.find(": substituted 141 characters that cannot be converted, the first U+20000 at byte 0"),
              std::string::npos)
        << r.err;
}

}  // namespace
