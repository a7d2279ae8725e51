// The alias file on its own: what a line must be to count, which line wins,
// what a name resolves to, and that the installed file's aliases all lead
// to the module names and stay within the name rule.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aliases.h"
#include "form_registry.h"

namespace {

// The loader's rule, restated for the test: letters, digits and ._:+-,
// 1 to 100 of them, no leading dot.
bool valid(std::string_view name)
{
    if (name.empty() || name.size() > 100 || name.front() == '.')
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == ':' || c == '+' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

TEST(AliasFile, KeepsOnlyWellFormedLines)
{
    const auto aliases = icv::aliases::parse(
        "# a comment\n"
        "\n"
        "alias GB18030-2000 GBK\n"
        "   alias\tUTF8   UTF-8  \r\n"
        "alias ONLY-TWO\n"
        "alias A B C\n"
        "Alias X Y\n"
        "alias ../evil GBK\n"
        "alias EVIL ../GBK\n"
        "alias .hidden GBK\n"
        "alias SLASH a/b\n"
        "alias PCT a%b\n"
        "alias zh_CN.gbk GBK",  // no newline at the end
        valid);
    ASSERT_EQ(aliases.size(), 3U);
    EXPECT_EQ(aliases[0].name, "GB18030-2000");
    EXPECT_EQ(aliases[0].canonical, "GBK");
    EXPECT_EQ(aliases[1].name, "UTF8");
    EXPECT_EQ(aliases[1].canonical, "UTF-8");
    EXPECT_EQ(aliases[2].name, "zh_CN.gbk");
}

// A fourth field names the byte order of the hosts a line counts on; the
// other order's line is skipped, so it neither resolves nor loses to the
// first line, and any other fourth field makes the line malformed.
TEST(AliasFile, AnOrderedLineCountsOnItsOwnOrdersHostsOnly)
{
    constexpr bool little = std::endian::native == std::endian::little;
    for (const char *text : {"alias UCS-2 UCS-2BE big-endian\nalias UCS-2 UCS-2LE little-endian\n",
                             "alias UCS-2 UCS-2LE little-endian\nalias UCS-2 UCS-2BE big-endian\n"}) {
        const auto aliases = icv::aliases::parse(std::string(text) + "alias X Y middle-endian\n", valid);
        ASSERT_EQ(aliases.size(), 1U) << text;
        EXPECT_EQ(icv::aliases::resolve(aliases, "ucs-2"), little ? "UCS-2LE" : "UCS-2BE") << text;
        EXPECT_EQ(icv::aliases::resolve(aliases, "X"), "");
    }
}

TEST(AliasFile, ResolvesIgnoringCaseFirstLineWinsNoChains)
{
    const auto aliases = icv::aliases::parse(
        "alias utf8 UTF-8\n"
        "alias UTF8 UTF-16\n"
        "alias GB GB18030-2000\n"
        "alias GB18030-2000 GBK\n",
        valid);
    EXPECT_EQ(icv::aliases::resolve(aliases, "Utf8"), "UTF-8");
    EXPECT_EQ(icv::aliases::resolve(aliases, "gb18030-2000"), "GBK");
    EXPECT_EQ(icv::aliases::resolve(aliases, "GB"), "GB18030-2000");  // not followed on to GBK
    EXPECT_EQ(icv::aliases::resolve(aliases, "UTF-8"), "");
    EXPECT_EQ(icv::aliases::resolve(aliases, ""), "");
    EXPECT_EQ(icv::aliases::aliases_of(aliases, "utf-8"), (std::vector<std::string>{"utf8"}));
    EXPECT_TRUE(icv::aliases::aliases_of(aliases, "UTF-16").empty());  // its line lost to the first
}

TEST(AliasFile, TheInstalledFileNamesEveryModule)
{
    std::ifstream file(ICV_ALIAS_FILE);
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const auto aliases = icv::aliases::parse(text.str(), valid);
    struct Row {
        const char *name;
        const char *canonical;
    };
    // UCS-2 is the host's order, as glibc's iconv has it; ISO-10646-UCS-2
    // stays big-endian.
    const char *const host_ucs2 = std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE";
    const Row rows[] = {
        {"GB18030-2000", "GBK"}, {"gb18030:2000", "GBK"}, {"GB18030_2000", "GBK"},
        {"zh_CN.GBK", "GBK"},    {"utf8", "UTF-8"},       {"UTF16", "UTF-16"},
        {"utf16le", "UTF-16LE"}, {"UTF16BE", "UTF-16BE"}, {"UCS-2", host_ucs2},
        {"ucs2", host_ucs2},     {"ucs2le", "UCS-2LE"},   {"ISO-10646-UCS-2", "UCS-2BE"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(icv::aliases::resolve(aliases, r.name), r.canonical) << r.name;
    // Plain GB18030 is a later edition elsewhere: no alias may take it.
    EXPECT_EQ(icv::aliases::resolve(aliases, "GB18030"), "");
}

// Every alias of the registry survives the parser and leads to its name,
// and the registry's names are themselves no aliases: a line the generator
// wrote in a shape the parser drops would lose an alias without a word.
TEST(AliasFile, TheInstalledFileHoldsTheRegistrysAliases)
{
    std::ifstream file(ICV_ALIAS_FILE);
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const auto aliases = icv::aliases::parse(text.str(), valid);
    std::size_t count = 0;
    for (const icv::forms::form_row &form : icv::forms::forms) {
        EXPECT_EQ(icv::aliases::resolve(aliases, form.name), "") << form.name;
        for (const std::string_view alias : form.aliases) {
            EXPECT_EQ(icv::aliases::resolve(aliases, alias), form.name) << alias;
            ++count;
        }
    }
    for (const icv::forms::code_set_row &code_set : icv::forms::code_sets) {
        // A code set's own name is no alias, unless a variant takes it.
        if (const icv::aliases::alias *own = icv::aliases::find(aliases, code_set.name)) {
            EXPECT_NE(own->code_set, 0u) << code_set.name;
        }
        for (const std::string_view alias : code_set.aliases) {
            EXPECT_EQ(icv::aliases::resolve(aliases, alias), code_set.name) << alias;
            EXPECT_EQ(icv::aliases::find(aliases, alias)->code_set, 0u) << alias;
            ++count;
        }
    }
    // A variant's names lead to its code set's files with its value.
    for (const icv::forms::variant_row &variant : icv::forms::variants) {
        std::vector<std::string_view> names{variant.name};
        names.insert(names.end(), variant.aliases.begin(), variant.aliases.end());
        for (const std::string_view name : names) {
            const icv::aliases::alias *a = icv::aliases::find(aliases, name);
            ASSERT_NE(a, nullptr) << name;
            EXPECT_EQ(a->canonical, variant.code) << name;
            EXPECT_EQ(a->code_set, variant.value) << name;
            ++count;
        }
    }
    for (const icv::forms::host_name_row &host : icv::forms::host_names) {
        EXPECT_EQ(icv::aliases::resolve(aliases, host.name), icv::forms::form_of(icv::forms::host_form(host)).name)
            << host.name;
        ++count;
    }
    EXPECT_EQ(aliases.size(), count) << "the file holds aliases the registry does not";
}

}  // namespace
