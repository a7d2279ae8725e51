// icvconv under hostile conditions: every single unit on its own, input
// that arrives a byte at a time, output that cannot be written, inputs that
// are no regular readable files, a reader that goes away, a file that
// changes while it is read, and module folders holding no valid module.
// Every run must end (a run still going after its deadline is killed and
// fails the test), with the right output and exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "conversion_model.h"

namespace fs = std::filesystem;

namespace {

using gbk_model::Bytes;

std::string as_string(const Bytes &bytes) { return {bytes.begin(), bytes.end()}; }

std::string ucs2be(const std::vector<std::uint16_t> &units)
{
    std::string text;
    for (const std::uint16_t u : units) {
        text += static_cast<char>(u >> 8);
        text += static_cast<char>(u & 0xFF);
    }
    return text;
}

// What icvconv must write for a text: with -c every unit the module
// refuses is dropped; without, the output stops in front of the first one.
std::string expected_output(const std::string &text, bool drop_invalid)
{
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    if (drop_invalid)
        return as_string(gbk_model::expected_whole(bytes).output);
    std::size_t end = 0;
    while (end + 1 < text.size() && gbk_model::unit_from_table(gbk_model::unit_at(bytes, end)).kind !=
                                        gbk_model::Kind::illegal)
        end += 2;
    return as_string(gbk_model::expected_whole(bytes.first(end)).output);
}

bool has_illegal_unit(const std::string &text)
{
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    return gbk_model::expected_whole(bytes).skipped != 0;
}

// Which exit status: 0 only when every unit converted and none is cut.
int expected_status(const std::string &text) { return has_illegal_unit(text) || text.size() % 2 != 0 ? 1 : 0; }

std::string describe(const gbk_child::Result &r)
{
    return "hung " + std::to_string(r.hung) + ", exit " + std::to_string(r.exit_code) + ", signal " +
           std::to_string(r.signal) + ", stderr: " + r.err;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // We write into pipes that a child may have stopped reading.
        signal(SIGPIPE, SIG_IGN);
        std::string pattern = (fs::temp_directory_path() / "gbk-cli-hostile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_file(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    static std::vector<std::string> command(std::vector<std::string> args)
    {
        args.insert(args.begin(), {ICVCONV, "--module-dir=" MODULE_DIR});
        return args;
    }

    fs::path dir_;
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

// --- every unit alone ---------------------------------------------------

constexpr std::uint32_t shard_count = 32;
constexpr std::uint32_t shard_size = 0x10000 / shard_count;
#ifdef GBK_SANITIZED
// A sanitized icvconv takes many times as long to start; every 29th unit
// and the boundaries then.
constexpr std::uint32_t unit_stride = 29;
#else
constexpr std::uint32_t unit_stride = 1;
#endif

bool is_boundary(std::uint32_t u)
{
    for (const std::uint32_t b : {0x0000U, 0x007FU, 0x0080U, 0x4E00U, 0xD7FFU, 0xD800U, 0xDFFFU, 0xE000U, 0xE765U,
                                  0xE76CU, 0xFEFFU, 0xFFFDU, 0xFFFEU, 0xFFFFU})
        if (u == b)
            return true;
    return false;
}

class EveryUnit : public Cli, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(EveryUnit, EndsWithItsOutputAndStatusWithAndWithoutDropping)
{
    const std::uint32_t first = GetParam() * shard_size;
    for (std::uint32_t u = first; u < first + shard_size; ++u) {
        if (u % unit_stride != 0 && !is_boundary(u))
            continue;
        const std::string text = ucs2be({static_cast<std::uint16_t>(u)});
        for (const bool drop : {false, true}) {
            gbk_child::Options how;
            how.input = text;
            how.deadline = std::chrono::seconds(10);
            const gbk_child::Result r = gbk_child::run(drop ? command({"-c"}) : command({}), how);
            const bool illegal = has_illegal_unit(text);
            ASSERT_FALSE(r.hung) << "U+" << std::hex << u << (drop ? " -c" : "");
            ASSERT_EQ(r.exit_code, illegal ? 1 : 0) << "U+" << std::hex << u << (drop ? " -c: " : ": ") << describe(r);
            ASSERT_EQ(r.out, expected_output(text, drop)) << "U+" << std::hex << u << (drop ? " -c" : "");
            ASSERT_EQ(r.err.empty(), !illegal) << "U+" << std::hex << u << (drop ? " -c: " : ": ") << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryUnit, ::testing::Range(0U, shard_count));

// --- input that trickles in --------------------------------------------

TEST_F(Cli, ByteAtATimePipeGivesTheSameOutputAndStatus)
{
    for (const bool illegal : {false, true})
        for (const bool odd : {false, true})
            for (const bool drop : {false, true}) {
                const std::string text = mixed_text(600, illegal) + (odd ? "\x4E" : "");
                gbk_child::Options how;
                how.input = text;
                how.byte_at_a_time = true;
                const gbk_child::Result r = gbk_child::run(drop ? command({"-c"}) : command({}), how);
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
    const gbk_child::Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    gbk_child::Options how;
    how.stdout_fd = full.get();
    const gbk_child::Result to_stdout = gbk_child::run(command({input}), how);
    EXPECT_FALSE(to_stdout.hung);
    EXPECT_EQ(to_stdout.exit_code, 1) << describe(to_stdout);
    EXPECT_NE(to_stdout.err.find("No space left"), std::string::npos) << to_stdout.err;

    const gbk_child::Result to_file = gbk_child::run(command({"-o", "/dev/full", input}));
    EXPECT_FALSE(to_file.hung);
    EXPECT_EQ(to_file.exit_code, 1) << describe(to_file);
    EXPECT_NE(to_file.err.find("No space left"), std::string::npos) << to_file.err;
}

// Also a short text whose output fits any buffer: the failure can only
// show when the output is flushed at the end.
TEST_F(Cli, FullDeviceFailsEvenForOneCharacter)
{
    const fs::path input = write_file("in", ucs2be({0x4E00}));
    const gbk_child::Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    gbk_child::Options how;
    how.stdout_fd = full.get();
    const gbk_child::Result r = gbk_child::run(command({input}), how);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
}

TEST_F(Cli, ReaderThatClosesThePipeEarlyEndsTheRun)
{
    // Far more output than a pipe holds.
    const fs::path input = write_file("in", mixed_text(2000000, false));
    gbk_child::Options how;
    how.while_running = [](pid_t, gbk_child::Fd &out) {
        char some[100];
        [[maybe_unused]] const auto n = read(out.get(), some, sizeof some);
        out.reset();
    };
    const gbk_child::Result r = gbk_child::run(command({input}), how);
    ASSERT_FALSE(r.hung) << "icvconv kept running after its reader left";
    // Either death by SIGPIPE or a reported EPIPE with status 1.
    if (r.signal != 0) {
        EXPECT_EQ(r.signal, SIGPIPE) << describe(r);
    } else {
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
    }
}

// --- inputs that are no readable regular file -----------------------------

TEST_F(Cli, DirectoryAndUnreadableInputsAreReportedAndTheRestConverted)
{
    const std::string good = mixed_text(50, false);
    const fs::path good_file = write_file("good", good);
    // Reading /proc/self/mem at offset 0 fails with EIO: a file that opens
    // but cannot be read, even for root.
    for (const std::string &bad : {dir_.string(), std::string("/proc/self/mem"), (dir_ / "missing").string()}) {
        const gbk_child::Result r = gbk_child::run(command({bad, good_file}));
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
    const gbk_child::Result r = gbk_child::run(args);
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
gbk_child::Result convert_while_changing(const std::vector<std::string> &args, const std::function<void()> &change)
{
    gbk_child::Options how;
    how.while_running = [&](pid_t, gbk_child::Fd &out) {
        fcntl(out.get(), F_SETPIPE_SZ, 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        change();
    };
    return gbk_child::run(args, how);
}

TEST_F(Cli, FileThatGrowsWhileReadIsConvertedToItsNewEnd)
{
    const std::string first = mixed_text(1500000, false);
    const std::string more = mixed_text(30001, false);
    const fs::path input = write_file("growing", first);
    const gbk_child::Result r =
        convert_while_changing(command({input}), [&] { std::ofstream(input, std::ios::app | std::ios::binary) << more; });
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_TRUE(r.out == expected_output(first + more, false)) << "output of " << r.out.size() << " bytes";
}

TEST_F(Cli, FileThatShrinksWhileReadEndsWithAWholePrefix)
{
    const std::string text = mixed_text(1500000, false);
    for (const std::size_t new_size : {std::size_t{0}, std::size_t{1001}, std::size_t{300000}, std::size_t{2000001}}) {
        SCOPED_TRACE("truncated to " + std::to_string(new_size));
        const fs::path input = write_file("shrinking", text);
        const gbk_child::Result r = convert_while_changing(command({input}), [&] { fs::resize_file(input, new_size); });
        ASSERT_FALSE(r.hung);
        ASSERT_EQ(r.signal, 0) << describe(r);
        // Whatever was read before the cut and whatever is left after it:
        // the output is the conversion of some prefix of the text, at least
        // as long as what is left.
        const std::string shortest = expected_output(text.substr(0, new_size & ~std::size_t{1}), false);
        EXPECT_GE(r.out.size(), shortest.size());
        EXPECT_EQ(r.out, expected_output(text, false).substr(0, r.out.size()));
        // A cut inside a unit is an incomplete character; any other end is
        // a clean one.
        EXPECT_EQ(r.exit_code, r.err.empty() ? 0 : 1) << describe(r);
    }
}

// --- module folders without a valid module ---------------------------------

TEST_F(Cli, ModuleDirectoryWithAnInvalidModuleIsRefused)
{
    const std::string module_name = "UCS-2BE%GBK.so";
    std::ifstream real(MODULE_FILE, std::ios::binary);
    const std::string module_bytes{std::istreambuf_iterator<char>(real), std::istreambuf_iterator<char>()};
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
        const gbk_child::Result r =
            gbk_child::run({ICVCONV, "--module-dir=" + modules.string(), input.string()});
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
    std::ifstream real(MODULE_FILE, std::ios::binary);
    const std::string module_bytes{std::istreambuf_iterator<char>(real), std::istreambuf_iterator<char>()};
    const fs::path input = write_file("in", ucs2be({0x41, 0x4E00}));
    for (const std::size_t cut : {std::size_t{4096}, module_bytes.size() / 2, module_bytes.size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(module_bytes.size()) + " bytes");
        const fs::path modules = dir_ / "modules";
        fs::remove_all(modules);
        fs::create_directory(modules);
        std::ofstream(modules / "UCS-2BE%GBK.so", std::ios::binary) << module_bytes.substr(0, cut);
        const gbk_child::Result r = gbk_child::run({ICVCONV, "--module-dir=" + modules.string(), input.string()});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0) << describe(r);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
