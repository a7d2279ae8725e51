// The alias file on its own: what a line must be to count, which line wins,
// what a name resolves to, and that the installed file's aliases all lead
// to the module names and stay within the name rule.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aliases.h"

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
    const auto aliases = icv_aliases::parse(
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

TEST(AliasFile, ResolvesIgnoringCaseFirstLineWinsNoChains)
{
    const auto aliases = icv_aliases::parse(
        "alias utf8 UTF-8\n"
        "alias UTF8 UTF-16\n"
        "alias GB GB18030-2000\n"
        "alias GB18030-2000 GBK\n",
        valid);
    EXPECT_EQ(icv_aliases::resolve(aliases, "Utf8"), "UTF-8");
    EXPECT_EQ(icv_aliases::resolve(aliases, "gb18030-2000"), "GBK");
    EXPECT_EQ(icv_aliases::resolve(aliases, "GB"), "GB18030-2000");  // not followed on to GBK
    EXPECT_EQ(icv_aliases::resolve(aliases, "UTF-8"), "");
    EXPECT_EQ(icv_aliases::resolve(aliases, ""), "");
    EXPECT_EQ(icv_aliases::aliases_of(aliases, "utf-8"), (std::vector<std::string>{"utf8"}));
    EXPECT_TRUE(icv_aliases::aliases_of(aliases, "UTF-16").empty());  // its line lost to the first
}

TEST(AliasFile, TheInstalledFileNamesEveryModule)
{
    std::ifstream file(ICV_ALIAS_FILE);
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const auto aliases = icv_aliases::parse(text.str(), valid);
    struct Row {
        const char *name;
        const char *canonical;
    };
    const Row rows[] = {
        {"GB18030-2000", "GBK"}, {"gb18030:2000", "GBK"}, {"GB18030_2000", "GBK"},
        {"zh_CN.GBK", "GBK"},    {"utf8", "UTF-8"},       {"UTF16", "UTF-16"},
        {"utf16le", "UTF-16LE"}, {"UTF16BE", "UTF-16BE"}, {"UCS-2", "UCS-2BE"},
        {"ucs2le", "UCS-2LE"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(icv_aliases::resolve(aliases, r.name), r.canonical) << r.name;
    // Plain GB18030 is a later edition elsewhere: no alias may take it.
    EXPECT_EQ(icv_aliases::resolve(aliases, "GB18030"), "");
}

}  // namespace
