// The -o output file driven in-process, with each kind of temporary file:
// what the directory holds while it is written, after the run is committed
// and after it is thrown away, and what the replacement inherits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sink.h"

namespace fs = std::filesystem;
using icvconv::Sink;
using icvconv::TempFile;

namespace {

class SinkTest : public ::testing::TestWithParam<TempFile> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "icvconv-sink-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

    static std::string contents(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The names in dir, with a named temporary file shown as ".icvconv-*".
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            names.push_back(name.rfind(".icvconv-", 0) == 0 ? ".icvconv-*" : name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<Sink> open_writing(const fs::path &target, const std::string &text) const
    {
        auto sink = Sink::file(target.string(), GetParam());
        EXPECT_TRUE(sink);
        if (sink) {
            EXPECT_TRUE(sink->write(std::span<const char>(text.data(), text.size())));
        }
        return sink;
    }

    // Whether the temporary file shows in the directory while it is written:
    // the named one, and the fallback where the file system has no O_TMPFILE.
    bool temp_is_named() const
    {
        if (GetParam() == TempFile::named)
            return true;
        const int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe >= 0)
            close(probe);
        return probe < 0;
    }

    fs::path dir;
};

TEST_P(SinkTest, TargetIsReplacedOnlyWhenCommitted)
{
    const fs::path old = put("old", "old contents\n");
    fs::permissions(old, static_cast<fs::perms>(0640));
    const std::vector<std::string> before = {"old"};
    const std::vector<std::string> writing =
        temp_is_named() ? std::vector<std::string>{".icvconv-*", "old"} : before;
    for (const fs::path &target : {old, dir / "new"}) {
        SCOPED_TRACE(target);
        {
            auto sink = open_writing(target, "thrown away");
            EXPECT_EQ(listing(), writing);
            EXPECT_TRUE(sink->finish(false));
        }
        { auto sink = open_writing(target, "dropped without a finish"); }
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(contents(old), "old contents\n");
    }

    EXPECT_TRUE(open_writing(old, "new contents")->finish(true));
    EXPECT_EQ(contents(old), "new contents");
    EXPECT_EQ(fs::status(old).permissions(), static_cast<fs::perms>(0640));

    EXPECT_TRUE(open_writing(dir / "new", "made")->finish(true));
    EXPECT_EQ(contents(dir / "new"), "made");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(dir / "new").permissions(), static_cast<fs::perms>(0666 & ~mask));
    EXPECT_EQ(listing(), (std::vector<std::string>{"new", "old"}));
}

// The target is replaced by a new file, not rewritten: another link to the
// old one keeps the old contents.
TEST_P(SinkTest, HardLinkKeepsTheOldContents)
{
    const fs::path old = put("old", "old contents\n");
    fs::create_hard_link(old, dir / "other");
    auto sink = open_writing(old, "new contents");
    EXPECT_TRUE(sink->finish(true));
    EXPECT_EQ(contents(old), "new contents");
    EXPECT_EQ(contents(dir / "other"), "old contents\n");
}

TEST_P(SinkTest, ReplacementKeepsOwnerAndGroupWherePermitted)
{
    const fs::path old = put("old", "old contents\n");
    uid_t owner = geteuid();
    gid_t group = getegid();
    if (geteuid() == 0) {
        owner = 65534;
        group = 65534;
    } else {
        // Without privilege only the group can be kept, and only one the
        // user belongs to.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
        groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != getegid(); });
        if (other == groups.end())
            GTEST_SKIP() << "not root and in no second group";
        group = *other;
    }
    ASSERT_EQ(chown(old.c_str(), owner, group), 0);
    // Set-group-ID survives as well where the group does (chown clears it).
    ASSERT_EQ(chmod(old.c_str(), 02750), 0);
    auto sink = open_writing(old, "new contents");
    EXPECT_TRUE(sink->finish(true));
    struct stat st {};
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 02750U);
}

// A signal that ends the run leaves the target as it was and no temporary
// file, whichever kind it is.
TEST_P(SinkTest, SignalEndingTheRunLeavesNothingBehind)
{
    const fs::path old = put("old", "old contents\n");
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(s));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            icvconv::install_signal_handlers();
            auto sink = Sink::file(old.string(), GetParam());
            if (!sink || !sink->write(std::span<const char>("new", 3)))
                _exit(2);
            raise(s);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << status;
        EXPECT_EQ(listing(), std::vector<std::string>{"old"});
        EXPECT_EQ(contents(old), "old contents\n");
    }
}

// Writes into a regular file go into space allocated just before, which
// lies behind the file's end until the write lands there: after a run in
// parts, and after one that a limit on the file's size cut short, nothing
// may stay allocated behind the end.  Cutting a file to its own size frees
// exactly that.
std::uint64_t blocks_behind_end(int fd)
{
    struct stat before {};
    struct stat after {};
    if (fsync(fd) != 0 || fstat(fd, &before) != 0 || ftruncate(fd, before.st_size) != 0 || fstat(fd, &after) != 0)
        return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(before.st_blocks - after.st_blocks);
}

TEST(SinkSpace, WritesInPartsLeaveNoSpaceBehindTheEnd)
{
    std::string pattern = (fs::temp_directory_path() / "icvconv-space-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += "line " + std::to_string(i) + " of the output\n";
    // Parts of uneven sizes, as blocks of output are.
    const auto write_parts = [&text](Sink &sink) {
        bool ok = true;
        for (std::size_t at = 0; ok && at < text.size();) {
            std::vector<iovec> parts;
            for (const std::size_t size : {std::size_t{70'000}, std::size_t{1}, std::size_t{200'001}}) {
                const std::size_t n = std::min(size, text.size() - at);
                parts.push_back({text.data() + at, n});
                at += n;
            }
            ok = sink.write(parts);
        }
        return ok;
    };
    {
        auto sink = Sink::file((dir / "out").string(), TempFile::named);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(write_parts(*sink));
        EXPECT_EQ(blocks_behind_end(sink->descriptor()), 0U);
        ASSERT_TRUE(sink->finish(true));
        std::ifstream in(dir / "out", std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text);
    }
    // Standard output is left open when a write fails, so the file can be
    // looked at after the failure.
    const int out = open((dir / "limited").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int saved = dup(STDOUT_FILENO);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    dup2(out, STDOUT_FILENO);
    bool ok = true;
    {
        auto sink = Sink::standard_output();
        const rlimit limited{1'000'000, old_limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
        ok = write_parts(*sink);
        setrlimit(RLIMIT_FSIZE, &old_limit);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_FALSE(ok);
    struct stat st {};
    ASSERT_EQ(fstat(out, &st), 0);
    EXPECT_EQ(st.st_size, 1'000'000);
    EXPECT_EQ(blocks_behind_end(out), 0U);
    close(out);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(TempFiles, SinkTest,
                         ::testing::Values(TempFile::unnamed_where_supported, TempFile::named),
                         [](const ::testing::TestParamInfo<TempFile> &kind) {
                             return kind.param == TempFile::named ? "Named" : "Unnamed";
                         });

}  // namespace
