// icvconv under hostile conditions: all units in one input and the
// boundary units alone, input that arrives a byte at a time, output that
// cannot be written, inputs that are no regular readable files, a reader
// that goes away, a file-size limit, signals during a run, a file that
// changes while it is read, and module folders holding no valid module.
// Every run must end (a run still going after its deadline is killed and
// fails the test), with the right output and exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "conversion_model.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using icv_test::Bytes;

std::string ucs2be(const std::vector<std::uint16_t> &units) { return icv_test::ucs2be<std::string>(units); }

// What icvconv must write for a text: with -c every unit the module
// refuses is dropped; without, the output stops in front of the first one.
std::string expected_output(const std::string &text, bool drop_invalid)
{
    const auto bytes = icv_test::as_bytes(text);
    return icv_test::as_string(drop_invalid ? icv_test::expected_whole(bytes).output
                                            : icv_test::expected_until_illegal(bytes).output);
}

bool has_illegal_unit(const std::string &text) { return icv_test::expected_whole(icv_test::as_bytes(text)).skipped != 0; }

// Which exit status: 0 only when every unit converted and none is cut.
int expected_status(const std::string &text) { return has_illegal_unit(text) || text.size() % 2 != 0 ? 1 : 0; }

std::string describe(const icv_test::ChildResult &r) { return r.describe(); }

std::string code_point(unsigned u)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", u);
    return text;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // We write into pipes that a child may have stopped reading.
        signal(SIGPIPE, SIG_IGN);
    }

    fs::path write_file(const std::string &name, const std::string &bytes) const { return scratch_.file(name, bytes); }

    static std::vector<std::string> command(std::vector<std::string> args)
    {
        args.insert(args.begin(), {ICVCONV, "--module-dir=" MODULE_DIR, "-f", "UCS-2BE", "-t", "GB18030-2000"});
        return args;
    }

    // The names in the scratch folder.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    icv_test::ScratchDir scratch_{"icv-cli-hostile"};
    const fs::path &dir_ = scratch_.path();
};

// A text with every kind of unit, long enough for many reads.
std::string mixed_text(std::size_t units, bool with_illegal)
{
    std::vector<std::uint16_t> u;
    for (std::size_t i = 0; i < units; ++i) {
        switch (i % 11) {
        case 0: u.push_back(0x4E00 + static_cast<std::uint16_t>(i % 500)); break;
        case 3: u.push_back(0x0080 + static_cast<std::uint16_t>(i % 300)); break;
        case 5: u.push_back(0xD800 + static_cast<std::uint16_t>(i % 0x800)); break;
        case 7: u.push_back(with_illegal && i % 3 == 0 ? 0xFFFE : 0xFFFD); break;
        default: u.push_back(0x20 + static_cast<std::uint16_t>(i % 90)); break;
        }
    }
    return ucs2be(u);
}

// --- every unit in one input, the boundary units alone ---------------------

// Every unit alone goes through the transcoder in-process (test_transcoder);
// these runs hold the program to the same with its real buffers and pipes.

// Where the kinds of unit change: ASCII, two- and four-byte codes, the
// surrogates, the private-use rows, the last convertible unit, the refused.
constexpr std::uint16_t boundary_units[] = {0x0000, 0x007F, 0x0080, 0x4E00, 0xD7FF, 0xD800, 0xDFFF,
                                            0xE000, 0xE765, 0xE76C, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF};

TEST_F(Cli, BoundaryUnitsAloneEndWithTheirOutputAndStatus)
{
    for (const std::uint16_t u : boundary_units) {
        const std::string text = ucs2be({u});
        const bool illegal = has_illegal_unit(text);
        const bool replaced = icv_test::unit_from_table(u).kind == icv_test::Kind::replacement;
        for (const bool drop : {false, true}) {
            SCOPED_TRACE("unit " + icv_test::hex(text) + (drop ? " -c" : ""));
            icv_test::ChildOptions how;
            how.input = text;
            const icv_test::ChildResult r = icv_test::run_child(drop ? command({"-c"}) : command({}), how);
            ASSERT_FALSE(r.hung);
            EXPECT_EQ(r.exit_code, illegal ? 1 : 0) << describe(r);
            EXPECT_EQ(r.out, expected_output(text, drop));
            if (replaced)
                EXPECT_EQ(r.err, "icvconv: -: replaced 1 character with '\?\?', the first " + code_point(u) + " at byte 0\n");
            else
                EXPECT_EQ(r.err.empty(), !illegal) << r.err;
        }
    }
}

TEST_F(Cli, AllUnitsInOneInput)
{
    std::vector<std::uint16_t> units(0x10000);
    for (std::size_t u = 0; u < units.size(); ++u)
        units[u] = static_cast<std::uint16_t>(u);
    const std::string text = ucs2be(units);
    const fs::path input = write_file("all", text);
    const icv_test::ChildResult stopped = icv_test::run_child(command({input}));
    ASSERT_FALSE(stopped.hung);
    EXPECT_EQ(stopped.exit_code, 1) << describe(stopped);
    EXPECT_TRUE(stopped.out == expected_output(text, false)) << stopped.out.size() << " bytes";
    // The surrogates before U+FFFE are replaced, and the call that stops
    // at U+FFFE has converted them.
    const std::string replaced =
        "icvconv: " + input.string() + ": replaced 2048 characters with '\?\?', the first U+D800 at byte 110592\n";
    EXPECT_EQ(stopped.err, "icvconv: " + input.string() + ": cannot convert U+FFFE at byte 131068\n" + replaced);

    const icv_test::ChildResult dropped = icv_test::run_child(command({"-c", input}));
    ASSERT_FALSE(dropped.hung);
    EXPECT_EQ(dropped.exit_code, 1) << describe(dropped);
    EXPECT_TRUE(dropped.out == expected_output(text, true)) << dropped.out.size() << " bytes";
    EXPECT_EQ(dropped.err, "icvconv: " + input.string() +
                               ": dropped 2 characters that cannot be converted, the first U+FFFE at byte 131068\n" +
                               replaced);
}

// --- input that trickles in --------------------------------------------

TEST_F(Cli, ByteAtATimePipeGivesTheSameOutputAndStatus)
{
    for (const bool illegal : {false, true})
        for (const bool odd : {false, true})
            for (const bool drop : {false, true}) {
                const std::string text = mixed_text(600, illegal) + (odd ? "\x4E" : "");
                icv_test::ChildOptions how;
                how.input = text;
                how.byte_at_a_time = true;
                const icv_test::ChildResult r = icv_test::run_child(drop ? command({"-c"}) : command({}), how);
                SCOPED_TRACE(std::string(illegal ? "illegal " : "") + (odd ? "odd " : "") + (drop ? "-c" : ""));
                ASSERT_FALSE(r.hung);
                EXPECT_EQ(r.exit_code, expected_status(text)) << describe(r);
                EXPECT_EQ(r.out, expected_output(illegal && !drop ? text : text.substr(0, text.size() & ~size_t{1}),
                                                 drop));
            }
}

// --- output that cannot be written ---------------------------------------

TEST_F(Cli, FullDeviceIsAWriteErrorWhetherStdoutOrOutputFile)
{
    const fs::path input = write_file("in", mixed_text(200000, false));
    const icv_test::Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    icv_test::ChildOptions how;
    how.stdout_fd = full.get();
    const icv_test::ChildResult to_stdout = icv_test::run_child(command({input}), how);
    EXPECT_FALSE(to_stdout.hung);
    EXPECT_EQ(to_stdout.exit_code, 1) << describe(to_stdout);
    EXPECT_NE(to_stdout.err.find("No space left"), std::string::npos) << to_stdout.err;

    const icv_test::ChildResult to_file = icv_test::run_child(command({"-o", "/dev/full", input}));
    EXPECT_FALSE(to_file.hung);
    EXPECT_EQ(to_file.exit_code, 1) << describe(to_file);
    EXPECT_NE(to_file.err.find("No space left"), std::string::npos) << to_file.err;
}

// Also a short text whose output fits any buffer: the failure can only
// show when the output is flushed at the end.
TEST_F(Cli, FullDeviceFailsEvenForOneCharacter)
{
    const fs::path input = write_file("in", ucs2be({0x4E00}));
    const icv_test::Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    icv_test::ChildOptions how;
    how.stdout_fd = full.get();
    const icv_test::ChildResult r = icv_test::run_child(command({input}), how);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
}

TEST_F(Cli, ReaderThatClosesThePipeEarlyEndsTheRun)
{
    // Far more output than a pipe holds.
    const fs::path input = write_file("in", mixed_text(2000000, false));
    icv_test::ChildOptions how;
    how.while_running = [](pid_t, icv_test::Fd &out) {
        char some[100];
        [[maybe_unused]] const auto n = read(out.get(), some, sizeof some);
        out.reset();
    };
    const icv_test::ChildResult r = icv_test::run_child(command({input}), how);
    ASSERT_FALSE(r.hung) << "icvconv kept running after its reader left";
    // Quietly, by SIGPIPE, as cat(1) and iconv(1) end.
    EXPECT_EQ(r.signal, SIGPIPE) << describe(r);
    EXPECT_EQ(r.err, "");
}

// A write beyond the file-size limit fails with EFBIG, reported like any
// write error, instead of SIGXFSZ ending the run without a word.
TEST_F(Cli, FileSizeLimitIsAWriteError)
{
    const fs::path input = write_file("in", mixed_text(300000, false));
    const fs::path old = write_file("old.gbk", "old\n");
    auto limited = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -f 100 && exec \"$0\" \"$@\""});
        return args;
    };
    for (const fs::path &target : {old, dir_ / "new.gbk"}) {
        const icv_test::ChildResult r = icv_test::run_child(limited(command({"-o", target, input})));
        SCOPED_TRACE(target);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err, "icvconv: " + target.string() + ": write error: File too large\n");
        EXPECT_EQ(listing(), (std::vector<std::string>{"in", "old.gbk"}));
    }
    EXPECT_EQ(icv_test::read_file(old), "old\n");

    const icv_test::Fd out(open((dir_ / "out.gbk").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    icv_test::ChildOptions how;
    how.stdout_fd = out.get();
    const icv_test::ChildResult r = icv_test::run_child(limited(command({input})), how);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err, "icvconv: standard output: write error: File too large\n");
}

// --- signals during a run with -o --------------------------------------------

// Runs icvconv -o on a standard input that it waits on until `during` has
// been called, once icvconv holds its output file open.  A child started
// through a shell is the same process, the shell having exec'd it.
icv_test::ChildResult run_with_output_open(const std::vector<std::string> &args, const fs::path &dir,
                                       const std::string &input, const std::function<void(pid_t)> &during)
{
    icv_test::Pipe in;
    icv_test::ChildOptions how;
    how.stdin_fd = in.read_end.get();
    how.while_running = [&](pid_t pid, icv_test::Fd &) {
        [[maybe_unused]] const auto n = ::write(in.write_end.get(), input.data(), input.size());
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        const std::string prefix = dir.string() + "/";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool open_file = false;
        while (!open_file && std::chrono::steady_clock::now() < until) {
            std::error_code error;
            for (const auto &fd : fs::directory_iterator(fds, error)) {
                const std::string target = fs::read_symlink(fd.path(), error).string();
                open_file = open_file || (!error && target.rfind(prefix, 0) == 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(open_file) << "icvconv never opened its output file";
        during(pid);
        in.write_end.reset();
    };
    return icv_test::run_child(args, how);
}

struct SignalCase {
    int signal;
    const char *name;
};

// Every signal that ends a process leaves the target as it was and no
// temporary file; SIGKILL too where the file system has O_TMPFILE, since
// the temporary file then has no name while it is written.
TEST_F(Cli, SignalDuringTheRunLeavesNothingBehind)
{
    const int probe = open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = probe >= 0;
    if (unnamed)
        close(probe);
    const SignalCase cases[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGTERM, "SIGTERM"},
        {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},   {SIGXCPU, "SIGXCPU"},
        {SIGPROF, "SIGPROF"}, {SIGVTALRM, "SIGVTALRM"}, {SIGRTMIN, "SIGRTMIN"}, {SIGKILL, "SIGKILL"},
    };
    const fs::path target = write_file("old.gbk", "old\n");
    // No core files from SIGQUIT and SIGXCPU.
    const std::vector<std::string> args = {"/bin/sh", "-c", "ulimit -c 0 && exec \"$0\" \"$@\"", ICVCONV,
                                           "--module-dir=" MODULE_DIR, "-f", "UCS-2BE", "-t", "GB18030-2000", "-o", target.string()};
    for (const SignalCase &c : cases) {
        if (c.signal == SIGKILL && !unnamed)
            continue;
        SCOPED_TRACE(c.name);
        const icv_test::ChildResult r = run_with_output_open(args, dir_, mixed_text(70000, false), [&](pid_t pid) {
            // While it runs, an unnamed temporary file shows nowhere.
            if (unnamed) {
                EXPECT_EQ(listing(), std::vector<std::string>{"old.gbk"});
            }
            kill(pid, c.signal);
        });
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.signal, c.signal) << describe(r);
        EXPECT_EQ(listing(), std::vector<std::string>{"old.gbk"});
        EXPECT_EQ(icv_test::read_file(target), "old\n");
    }
}

// As under nohup: a signal ignored when icvconv starts stays ignored.
TEST_F(Cli, SignalIgnoredAtStartStaysIgnored)
{
    const fs::path target = dir_ / "out.gbk";
    const std::string text = mixed_text(70000, false);
    const std::vector<std::string> args = {"/bin/sh", "-c", "trap '' HUP INT QUIT TERM USR1 && exec \"$0\" \"$@\"",
                                           ICVCONV, "--module-dir=" MODULE_DIR, "-f", "UCS-2BE", "-t", "GB18030-2000", "-o", target.string()};
    const icv_test::ChildResult r = run_with_output_open(args, dir_, text, [](pid_t pid) {
        for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1})
            kill(pid, s);
    });
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(icv_test::read_file(target) == expected_output(text, false));
}

// --- inputs that are no readable regular file -----------------------------

TEST_F(Cli, DirectoryAndUnreadableInputsAreReportedAndTheRestConverted)
{
    const std::string good = mixed_text(50, false);
    const fs::path good_file = write_file("good", good);
    // Reading /proc/self/mem at offset 0 fails with EIO: a file that opens
    // but cannot be read, even for root.
    for (const std::string &bad : {dir_.string(), std::string("/proc/self/mem"), (dir_ / "missing").string()}) {
        const icv_test::ChildResult r = icv_test::run_child(command({bad, good_file}));
        SCOPED_TRACE(bad);
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
        EXPECT_EQ(r.out, expected_output(good, false));
    }
}

TEST_F(Cli, FileWithoutReadPermissionIsReported)
{
    const fs::path input = write_file("secret", mixed_text(10, false));
    fs::permissions(input, fs::perms::none);
    std::vector<std::string> args = command({input});
    if (geteuid() == 0) {
        // Root reads anything; run as nobody when that is possible.
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root without setpriv";
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
    }
    const icv_test::ChildResult r = icv_test::run_child(args);
    ASSERT_FALSE(r.hung);
    if (r.exit_code == 127 || r.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "cannot run icvconv as another user here: " << r.err;
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// --- a file that changes while it is read --------------------------------

// Keeps icvconv's output unread, through a pipe of one page, so that it is
// stuck writing its first output block with its blocks in flight full;
// changes the file then; and reads the rest.  The files are larger than all
// that it holds in flight (about 1 MiB of input) and smaller than a file
// it would convert in pieces.
icv_test::ChildResult convert_while_changing(const std::vector<std::string> &args, const std::function<void()> &change)
{
    icv_test::ChildOptions how;
    how.while_running = [&](pid_t, icv_test::Fd &out) {
        fcntl(out.get(), F_SETPIPE_SZ, 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        change();
    };
    return icv_test::run_child(args, how);
}

TEST_F(Cli, FileThatGrowsWhileReadIsConvertedToItsNewEnd)
{
    const std::string first = mixed_text(1500000, false);
    const std::string more = mixed_text(30001, false);
    const fs::path input = write_file("growing", first);
    const icv_test::ChildResult r =
        convert_while_changing(command({input}), [&] { std::ofstream(input, std::ios::app | std::ios::binary) << more; });
    ASSERT_FALSE(r.hung);
    // Converted to the new end, and told as a change: status 1.
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find(": the file changed size while it was read ("), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == expected_output(first + more, false)) << "output of " << r.out.size() << " bytes";
}

// Whatever was read before the cut and whatever is left after it: the
// output is the conversion of some prefix of the text, at least as long as
// what is left.  A cut inside a unit is an incomplete character; any other
// end is told as a change of the file's size; either way the status is 1.
void expect_whole_prefix(const icv_test::ChildResult &r, const std::string &text, std::size_t new_size)
{
    const std::string shortest = expected_output(text.substr(0, new_size & ~std::size_t{1}), false);
    EXPECT_GE(r.out.size(), shortest.size());
    EXPECT_TRUE(r.out == expected_output(text, false).substr(0, r.out.size())) << "output of " << r.out.size()
                                                                               << " bytes";
    bool told = false;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        const bool cut = line.find(": incomplete character at end of input at byte ") != std::string::npos;
        const bool changed = line.find(": the file changed size while it was read (") != std::string::npos;
        EXPECT_TRUE(cut || changed || line.find(": replaced ") != std::string::npos) << line;
        told = told || cut || changed;
    }
    EXPECT_TRUE(told) << r.err;
    EXPECT_EQ(r.exit_code, 1) << describe(r);
}

TEST_F(Cli, FileThatShrinksWhileReadEndsWithAWholePrefix)
{
    const std::string text = mixed_text(1500000, false);
    for (const std::size_t new_size : {std::size_t{0}, std::size_t{1001}, std::size_t{300000}, std::size_t{2000001}}) {
        SCOPED_TRACE("truncated to " + std::to_string(new_size));
        const fs::path input = write_file("shrinking", text);
        const icv_test::ChildResult r = convert_while_changing(command({input}), [&] { fs::resize_file(input, new_size); });
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.signal, 0) << describe(r);
        expect_whole_prefix(r, text, new_size);
    }
}

// The same for a file large enough to be converted in pieces (12 MB, on two
// threads, whose blocks in flight hold about 4 MiB of its output): the
// pieces that find the file shorter end the input there, the last piece
// reads to the file's new end.
TEST_F(Cli, FileInPiecesThatShrinksWhileReadEndsWithAWholePrefix)
{
    const std::string text = mixed_text(6000000, false);
    for (const std::size_t new_size : {std::size_t{0}, std::size_t{5000001}, std::size_t{9000000}}) {
        SCOPED_TRACE("truncated to " + std::to_string(new_size));
        const fs::path input = write_file("shrinking", text);
        const icv_test::ChildResult r =
            convert_while_changing(command({"-j", "2", input}), [&] { fs::resize_file(input, new_size); });
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.signal, 0) << describe(r);
        expect_whole_prefix(r, text, new_size);
    }
}

TEST_F(Cli, FileInPiecesThatGrowsWhileReadIsConvertedToItsNewEnd)
{
    const std::string first = mixed_text(6000000, false);
    const std::string more = mixed_text(30001, false);
    const fs::path input = write_file("growing", first);
    const icv_test::ChildResult r = convert_while_changing(
        command({"-j", "2", input}), [&] { std::ofstream(input, std::ios::app | std::ios::binary) << more; });
    ASSERT_FALSE(r.hung);
    // Converted to the new end, and told as a change: status 1.
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find(": the file changed size while it was read ("), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == expected_output(first + more, false)) << "output of " << r.out.size() << " bytes";
}

// --- module folders without a valid module ---------------------------------

TEST_F(Cli, ModuleDirectoryWithAnInvalidModuleIsRefused)
{
    const std::string module_name = "UCS-2BE%GBK.so";
    const std::string module_bytes = icv_test::read_file(MODULE_FILE);
    ASSERT_GT(module_bytes.size(), 8192U);

    struct BadModule {
        const char *name;
        std::function<void(const fs::path &)> make;
    };
    const BadModule bad_modules[] = {
        {"text file", [&](const fs::path &p) { std::ofstream(p) << "not a shared object\n"; }},
        {"empty file", [&](const fs::path &p) { std::ofstream{p}; }},
        {"ELF header only", [&](const fs::path &p) { std::ofstream(p, std::ios::binary) << module_bytes.substr(0, 64); }},
        {"directory", [&](const fs::path &p) { fs::create_directory(p); }},
        {"dangling symlink", [&](const fs::path &p) { fs::create_symlink("/nonexistent/module.so", p); }},
        {"symlink loop", [&](const fs::path &p) { fs::create_symlink(p.filename(), p); }},
        {"a program, not a library", [&](const fs::path &p) { fs::copy_file(ICVCONV, p); }},
    };
    const fs::path input = write_file("in", ucs2be({0x41, 0x4E00}));
    for (const BadModule &bad : bad_modules) {
        SCOPED_TRACE(bad.name);
        const fs::path modules = dir_ / "modules";
        fs::remove_all(modules);
        fs::create_directory(modules);
        bad.make(modules / module_name);
        const icv_test::ChildResult r =
            icv_test::run_child({ICVCONV, "--module-dir=" + modules.string(), "-f", "UCS-2BE", "-t", "GB18030-2000", input.string()});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
}

// The module file cut short: its segments reach past the end of the file,
// and mapping them as they are faults with SIGBUS inside dlopen itself, so
// the file must be checked before it is handed to the dynamic loader.
TEST_F(Cli, TruncatedModuleIsRefusedNotACrash)
{
    const std::string module_bytes = icv_test::read_file(MODULE_FILE);
    const fs::path input = write_file("in", ucs2be({0x41, 0x4E00}));
    for (const std::size_t cut : {std::size_t{4096}, module_bytes.size() / 2, module_bytes.size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(module_bytes.size()) + " bytes");
        const fs::path modules = dir_ / "modules";
        fs::remove_all(modules);
        fs::create_directory(modules);
        std::ofstream(modules / "UCS-2BE%GBK.so", std::ios::binary) << module_bytes.substr(0, cut);
        const icv_test::ChildResult r = icv_test::run_child({ICVCONV, "--module-dir=" + modules.string(), "-f", "UCS-2BE", "-t", "GB18030-2000", input.string()});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
