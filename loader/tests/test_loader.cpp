// The loader: which names it refuses, where it looks, which files it
// refuses to use, and the conversion it wraps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "form_registry.h"
#include "icv_loader.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using icv_test::ScratchDir;

// Every test starts without ICV_MODULE_PATH and restores nothing: CTest
// gives each test its own process.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ICV_MODULE_PATH"); }

    static void place_module(const fs::path &dir, const std::string &file)
    {
        fs::create_symlink(ICV_TEST_MODULE, dir / file);
    }

    static std::pair<icv_status, std::string> load(const std::string &from, const std::string &to,
                                                   const std::vector<std::string> &dirs,
                                                   std::string *path = nullptr)
    {
        icv_status status{};
        std::string detail;
        auto module = icv::Module::load(from, to, dirs, status, detail);
        EXPECT_EQ(static_cast<bool>(module), status == ICV_OK);
        if (path != nullptr && module)
            *path = module.path();
        return {status, detail};
    }

    ScratchDir scratch;
};

struct NameCase {
    const char *name;
    bool valid;
};

TEST(CodeSetNames, OnlyPlainNamesPass)
{
    const std::string longest(100, 'A');
    const NameCase cases[] = {
        {"UCS-2BE", true},        {"GBK", true},          {"GB18030:2000", true},
        {"ISO_8859-1", true},     {"x+y.z", true},        {longest.c_str(), true},
        {"a..b", true},           {"", false},            {".", false},
        {"..", false},            {"../x", false},        {"/abs", false},
        {".hidden", false},       {"a%b", false},         {"a/b", false},
        {"a b", false},           {"a\nb", false},        {"a\\b", false},
        {"caf\xc3\xa9", false},   {"a*", false},          {"-x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(icv_name_is_valid(c.name), c.valid ? 1 : 0) << '"' << c.name << '"';
    EXPECT_EQ(icv_name_is_valid((longest + "A").c_str()), 0);
    EXPECT_EQ(icv_name_is_valid(nullptr), 0);
}

// The one comparison of names that the loader, icvconv and the alias file
// share: ASCII letters fold, nothing else does, and the lengths given (not
// a NUL) end the names.
TEST(CodeSetNames, SameNameFoldsAsciiLettersOnly)
{
    struct Case {
        std::string_view a, b;
        bool same;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"UTF-8", "utf-8", true},
        {"zh_CN.gbk", "ZH_cn.GBK", true},
        {"GB18030:2000", "gb18030:2000", true},
        {"", "", true},
        {"Iz", "iZ", true},              // I and i in every locale
        {"UTF-8", "UTF8", false},        // lengths differ
        {"UTF-8", "UTF-9", false},
        {"GBK", "GBK ", false},
        {"a", "", false},
        {"@", "`", false},               // 0x40 and 0x60: only letters fold, not bit 5
        {"[", "{", false},
        {"^", "~", false},
        {"\xC0", "\xE0", false},         // Latin-1 capital and small A with grave
        {"\xDD", "i", false},             // no locale's capital dotted I
        {"caf\xC3\xA9", "CAF\xC3\x89", false},  // UTF-8 é and É: bytes beyond ASCII as they are
        {"a\0b"sv, "A\0B"sv, true},        // a NUL is one more byte
        {"a\0b"sv, "a\0c"sv, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(icv_same_name(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.same ? 1 : 0)
            << '"' << c.a << "\" \"" << c.b << '"';
        EXPECT_EQ(icv_same_name(c.b.data(), c.b.size(), c.a.data(), c.a.size()), c.same ? 1 : 0)
            << "the other way round";
        EXPECT_EQ(icv::same_name(c.a, c.b), c.same);
    }
    // Only the given lengths are read: what follows does not count.
    EXPECT_EQ(icv_same_name("UTF-8x", 5, "utf-8y", 5), 1);
    EXPECT_EQ(icv_same_name(nullptr, 0, "", 0), 1);
}

// The units of a code set: the fixed-width forms of the registry by their
// module names (an alias is not resolved here), anything else bytes.
TEST(CodeSetNames, UnitsOfCodeSets)
{
    struct Case {
        const char *name;
        std::size_t width;
        int big_endian;
        int code_points;
    };
    const Case cases[] = {
        {"UCS-2BE", 2, 1, 1}, {"ucs-2le", 2, 0, 1}, {"UCS-2", 1, 1, 0},   {"UTF-16", 1, 1, 0},
        {"UTF-16LE", 1, 1, 0}, {"UTF-8", 1, 1, 0},  {"GBK", 1, 1, 0},     {"", 1, 1, 0},
        {"UCS-2BEX", 1, 1, 0}, {nullptr, 1, 1, 0},
    };
    for (const Case &c : cases) {
        const icv_unit_form units = icv_code_set_units(c.name);
        EXPECT_EQ(units.width, c.width) << (c.name ? c.name : "(null)");
        EXPECT_EQ(units.big_endian, c.big_endian) << (c.name ? c.name : "(null)");
        EXPECT_EQ(units.code_points, c.code_points) << (c.name ? c.name : "(null)");
    }
}

// A refused name is refused before any directory is looked at: "../UCS-2BE"
// would otherwise reach a module one level above the given directory.
TEST_F(LoaderTest, HostileNameNeverReachesOutsideTheDirectory)
{
    const auto mods = scratch.sub("mods");
    place_module(scratch.path(), "UCS-2BE%GBK.so");
    for (const char *from : {"../UCS-2BE", "/abs", ".hidden", "a%b", "UCS-2BE/x"}) {
        auto [status, detail] = load(from, "GBK", {mods.string()});
        EXPECT_EQ(status, ICV_BAD_NAME) << from;
    }
    auto [status, detail] = load("UCS-2BE", "../GBK", {mods.string()});
    EXPECT_EQ(status, ICV_BAD_NAME);
}

TEST_F(LoaderTest, GivenDirectoriesComeBeforeTheEnvironment)
{
    const auto first = scratch.sub("first");
    const auto second = scratch.sub("second");
    const auto env = scratch.sub("env");
    place_module(first, "UCS-2BE%GBK.so");
    place_module(second, "UCS-2BE%GBK.so");
    place_module(env, "UCS-2BE%GBK.so");
    setenv("ICV_MODULE_PATH", (":" + env.string() + "::").c_str(), 1);

    std::string path;
    EXPECT_EQ(load("UCS-2BE", "GB18030-2000", {first.string(), second.string()}, &path).first, ICV_OK);
    EXPECT_EQ(path, (first / "UCS-2BE%GBK.so").string());
    EXPECT_EQ(load("UCS-2BE", "GB18030-2000", {}, &path).first, ICV_OK);
    EXPECT_EQ(path, (env / "UCS-2BE%GBK.so").string());
}

TEST_F(LoaderTest, FallsBackToTheModuleDirectoryBesideTheLoader)
{
    std::string path;
    ASSERT_EQ(load("UCS-2BE", "GB18030-2000", {scratch.sub("empty").string()}, &path).first, ICV_OK);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(ICV_TEST_BUILD_MODULE_DIR));

    std::vector<std::string> search;
    icv_search_path(
        nullptr, 0,
        [](void *context, const char *dir) {
            static_cast<std::vector<std::string> *>(context)->push_back(dir);
        },
        &search);
    ASSERT_EQ(search.size(), 1U);
    EXPECT_EQ(fs::path(search[0]), fs::path(ICV_TEST_BUILD_MODULE_DIR));
}

// The build's module folder holds a module for each direction the registry
// declares and nothing else: the build reads the registry's rows itself
// (cmake/forms.cmake), the code reads them through form_registry.h.
TEST_F(LoaderTest, TheBuiltModulesAreTheRegistrysPairs)
{
    using Pair = std::pair<std::string, std::string>;
    std::vector<Pair> expected;
    const std::string gbk(icv::forms::code_sets[0].name);
    for (const icv::forms::form_row &form : icv::forms::forms) {
        if (form.encoder)
            expected.emplace_back(form.name, gbk);
        if (form.decoder)
            expected.emplace_back(gbk, form.name);
    }
    expected.emplace_back(gbk, gbk);  // the recoder between its variants
    std::vector<Pair> built;
    icv_list_pairs(
        nullptr, 0,
        [](void *context, const char *from, const char *to, const char *) {
            static_cast<std::vector<Pair> *>(context)->emplace_back(from, to);
        },
        &built);
    std::sort(expected.begin(), expected.end());
    std::sort(built.begin(), built.end());
    EXPECT_EQ(built, expected);
}

TEST_F(LoaderTest, UnknownPairNamesWhatWasSearched)
{
    const auto mods = scratch.sub("mods");
    auto [status, detail] = load("UCS-2BE", "EBCDIC", {mods.string()});
    EXPECT_EQ(status, ICV_NOT_FOUND);
    EXPECT_NE(detail.find("UCS-2BE%EBCDIC.so"), std::string::npos) << detail;
    EXPECT_NE(detail.find(mods.string()), std::string::npos) << detail;
}

TEST_F(LoaderTest, NameCaseMayDiffer)
{
    const auto mods = scratch.sub("mods");
    place_module(mods, "UCS-2BE%GBK.so");
    std::string path;
    EXPECT_EQ(load("ucs-2be", "gbk", {mods.string()}, &path).first, ICV_OK);
    EXPECT_EQ(path, (mods / "UCS-2BE%GBK.so").string());
}

// The first directory holding the file decides; a broken module there is an
// error rather than a reason to use another directory's.
TEST_F(LoaderTest, UnusableModulesAreRefused)
{
    const auto junk = scratch.sub("junk");
    std::ofstream(junk / "UCS-2BE%GBK.so") << "not a shared object\n";
    const auto as_dir = scratch.sub("dir");
    fs::create_directory(as_dir / "UCS-2BE%GBK.so");
    const auto good = scratch.sub("good");
    place_module(good, "UCS-2BE%GBK.so");

    EXPECT_EQ(load("UCS-2BE", "GB18030-2000", {junk.string(), good.string()}).first, ICV_LOAD_FAILED);
    EXPECT_EQ(load("UCS-2BE", "GB18030-2000", {as_dir.string(), good.string()}).first, ICV_LOAD_FAILED);

    auto [status, detail] = load("NOICONV", "GBK", {ICV_TEST_NO_ICONV_DIR});
    EXPECT_EQ(status, ICV_NO_ENTRY);
    EXPECT_NE(detail.find("_icv_iconv"), std::string::npos) << detail;

    // Its dependency exports all three; they are still not this module's.
    EXPECT_EQ(load("PROXY", "GBK", {ICV_TEST_PROXY_DIR}).first, ICV_NO_ENTRY);
}

// A truncated module must be refused by the loader: handed to the run-time
// linker it would crash this process with SIGBUS.
TEST_F(LoaderTest, TruncatedModuleIsRefused)
{
    const std::string bytes = icv_test::read_file(ICV_TEST_MODULE);
    ASSERT_GT(bytes.size(), 8192U);
    const auto mods = scratch.sub("mods");
    for (const std::size_t cut : {std::size_t{0}, std::size_t{16}, std::size_t{64}, std::size_t{4096},
                                  bytes.size() / 2, bytes.size() - 1}) {
        std::ofstream(mods / "UCS-2BE%GBK.so", std::ios::binary | std::ios::trunc)
            << bytes.substr(0, cut);
        auto [status, detail] = load("UCS-2BE", "GB18030-2000", {mods.string()});
        EXPECT_EQ(status, ICV_LOAD_FAILED) << "cut to " << cut << ": " << detail;
    }
    std::ofstream(mods / "UCS-2BE%GBK.so", std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(load("UCS-2BE", "GB18030-2000", {mods.string()}).first, ICV_OK);
}

TEST_F(LoaderTest, ListingShowsEachPairOnceInSearchOrder)
{
    const auto first = scratch.sub("first");
    const auto second = scratch.sub("second");
    place_module(first, "UCS-2BE%GBK.so");
    place_module(second, "ucs-2be%gbk.so");
    place_module(second, "A%B.so");
    place_module(second, ".x%B.so");
    place_module(second, "A%B%C.so");
    std::ofstream(second / "README") << "not a module\n";
    fs::create_directory(second / "D%E.so");

    // The loader's own module folder comes last and holds the built
    // modules; only what the two folders here add is looked at.
    struct Seen {
        std::string scratch;
        std::vector<std::string> pairs;
    } seen{scratch.path().string(), {}};
    icv_list_pairs(
        std::vector<const char *>{first.c_str(), second.c_str()}.data(), 2,
        [](void *context, const char *from, const char *to, const char *path) {
            auto &s = *static_cast<Seen *>(context);
            if (std::string_view(path).starts_with(s.scratch))
                s.pairs.push_back(std::string(from) + ">" + to);
        },
        &seen);
    EXPECT_EQ(seen.pairs, (std::vector<std::string>{"UCS-2BE>GBK", "A>B"}));
}

// Only what would load is listed; what would not still hides the pair in
// later directories, as loading stops at it.
TEST_F(LoaderTest, ListingShowsOnlyFilesThatLoadAsModules)
{
    const auto first = scratch.sub("first");
    const auto second = scratch.sub("second");
    std::ifstream real(ICV_TEST_MODULE, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(real), std::istreambuf_iterator<char>()};
    std::ofstream(first / "X%Y.so") << "not a module\n";
    std::ofstream(first / "E%F.so");
    std::ofstream(first / "T%U.so", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    fs::copy_file(std::string(ICV_TEST_NO_ICONV_DIR) + "/NOICONV%GBK.so", first / "N%O.so");
    fs::copy_file(std::string(ICV_TEST_PROXY_DIR) + "/PROXY%GBK.so", first / "P%Q.so");
    std::ofstream(first / "UCS-2BE%GBK.so") << "not a module either\n";
    place_module(second, "UCS-2BE%GBK.so");
    place_module(second, "V%W.so");

    // The loader's own module folder comes last and holds the built
    // modules; only what the two folders here add is looked at.
    struct Seen {
        std::string scratch;
        std::vector<std::string> pairs;
        std::size_t others = 0;
    } seen{scratch.path().string(), {}, 0};
    const std::size_t reported = icv_list_pairs(
        std::vector<const char *>{first.c_str(), second.c_str()}.data(), 2,
        [](void *context, const char *from, const char *to, const char *path) {
            auto &s = *static_cast<Seen *>(context);
            if (std::string_view(path).starts_with(s.scratch))
                s.pairs.push_back(std::string(from) + ">" + to);
            else
                ++s.others;
        },
        &seen);
    EXPECT_EQ(seen.pairs, (std::vector<std::string>{"V>W"}));
    EXPECT_EQ(reported, 1U + seen.others);
}

// Aliases from the alias files of the search path: they lead to module
// file names, in either argument, the first directory to name one decides,
// the module tells what its names resolved to, and an alias file cannot
// make a name reach outside the directories.
TEST_F(LoaderTest, AliasesLeadToModuleNames)
{
    const auto first = scratch.sub("first");
    const auto second = scratch.sub("second");
    place_module(second, "UCS-2BE%GBK.so");
    icv_test::write_file(first / "icv-aliases",
                         "alias Wide UCS-2BE\n"
                         "alias ESCAPE ../second/UCS-2BE\n");
    icv_test::write_file(second / "icv-aliases",
                         "alias wide UTF-8\n"  // the first directory's line wins
                         "alias Narrow GBK\n"
                         "alias Later GBK 2\n");
    const std::vector<std::string> dirs = {first.string(), second.string()};
    std::string path;
    EXPECT_EQ(load("WIDE", "narrow", dirs, &path).first, ICV_OK);
    EXPECT_EQ(path, (second / "UCS-2BE%GBK.so").string());
    icv_status status{};
    std::string detail;
    const icv::Module m = icv::Module::load("wide", "GBK", dirs, status, detail);
    ASSERT_TRUE(m) << detail;
    EXPECT_STREQ(icv_module_from(m.get()), "UCS-2BE");
    EXPECT_STREQ(icv_module_to(m.get()), "GBK");
    // The installed alias file makes GBK itself the strict GBK of the GBK
    // files (its value 3); UCS-2BE is the file's own name.
    EXPECT_EQ(icv_module_from_code_set(m.get()), 0u);
    EXPECT_EQ(icv_module_to_code_set(m.get()), 3u);
    // An alias's value picks a code set within the file, and says which.
    const icv::Module later = icv::Module::load("wide", "LATER", dirs, status, detail);
    ASSERT_TRUE(later) << detail;
    EXPECT_STREQ(icv_module_to(later.get()), "GBK");
    EXPECT_EQ(icv_module_to_code_set(later.get()), 2u);
    EXPECT_EQ(icv_module_from_code_set(later.get()), 0u);
    // The line with a path is no alias: ESCAPE stays a name of its own.
    EXPECT_EQ(load("ESCAPE", "GBK", dirs).first, ICV_NOT_FOUND);

    std::vector<std::string> listed;
    icv_list_aliases(
        std::vector<const char *>{first.c_str(), second.c_str()}.data(), 2,
        [](void *context, const char *alias, const char *canonical) {
            static_cast<std::vector<std::string> *>(context)->push_back(std::string(alias) + ">" + canonical);
        },
        &listed);
    // The loader's own folder adds the installed aliases after these.
    ASSERT_GE(listed.size(), 3U);
    EXPECT_EQ(listed[0], "Wide>UCS-2BE");
    EXPECT_EQ(listed[1], "Narrow>GBK");
    EXPECT_EQ(listed[2], "Later>GBK");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "wide>UTF-8"), 0);
}

TEST_F(LoaderTest, RefusedNameIsExplained)
{
    const auto mods = scratch.sub("mods");
    const std::string longest(100, 'A');
    EXPECT_EQ(load(longest, "GBK", {mods.string()}).first, ICV_NOT_FOUND);
    auto [status, detail] = load(longest + "A", "GBK", {mods.string()});
    EXPECT_EQ(status, ICV_BAD_NAME);
    EXPECT_EQ(detail, "code-set names are at most 100 characters long");
    std::tie(status, detail) = load("UCS-2BE", "a/b", {mods.string()});
    EXPECT_EQ(status, ICV_BAD_NAME);
    EXPECT_EQ(detail, "code-set names are letters, digits and ._:+- and do not start with a dot");
    // The first refused name is the one explained.
    std::tie(status, detail) = load("a/b", longest + "A", {mods.string()});
    EXPECT_EQ(detail, "code-set names are letters, digits and ._:+- and do not start with a dot");
}

class ConverterTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        icv_status status{};
        std::string detail;
        module = icv::Module::load("UCS-2BE", "GB18030-2000", {}, status, detail);
        ASSERT_TRUE(module) << detail;
        conv = icv::Converter(module);
        ASSERT_TRUE(conv);
    }
    void TearDown() override { conv = icv::Converter(); }

    icv::Module module;
    icv::Converter conv;
};

TEST_F(ConverterTest, StepsReportWhatWasConsumedAndWritten)
{
    const std::string input("\x00\x41\x4e\x00\xd8\x00", 6);
    std::string out(16, '\0');
    auto step = conv.convert(input, out);
    EXPECT_EQ(step.error, 0);
    EXPECT_EQ(step.consumed, 6U);
    EXPECT_EQ(step.replaced, 1U);
    EXPECT_EQ(out.substr(0, step.produced), "\x41\xd2\xbb\x3f\x3f");

    step = conv.convert(std::string("\x00\x41\xff\xfe", 4), out);
    EXPECT_EQ(step.error, EILSEQ);
    EXPECT_EQ(step.consumed, 2U);
    EXPECT_EQ(step.produced, 1U);

    step = conv.convert(std::string("\x00\x41\x00", 3), out);
    EXPECT_EQ(step.error, EINVAL);
    EXPECT_EQ(step.consumed, 2U);

    step = conv.convert(std::string("\x4e\x00", 2), std::span<char>(out.data(), 1));
    EXPECT_EQ(step.error, E2BIG);
    EXPECT_EQ(step.consumed, 0U);
    conv.reset();
}

TEST(LoaderNullArguments, AreRefusedNotFollowed)
{
    EXPECT_EQ(icv_conv_open(nullptr), nullptr);
    EXPECT_EQ(errno, EBADF);
    char *in = nullptr;
    std::size_t left = 0;
    EXPECT_EQ(icv_conv_convert(nullptr, &in, &left, &in, &left), static_cast<std::size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    icv_conv_close(nullptr);
    icv_conv_reset(nullptr);
    icv_module_unload(nullptr);
    EXPECT_STREQ(icv_module_path(nullptr), "");
}

}  // namespace
