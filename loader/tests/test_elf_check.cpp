// The check that a module file is a whole shared object before dlopen sees
// it: the real module passes; each way a file can be cut short or damaged is
// refused with its reason.
#include <gtest/gtest.h>

#include <link.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "elf_check.h"
#include "scratch.h"

namespace {

using Ehdr = ElfW(Ehdr);

// Works on its own copy of the bytes, so the caller's module stays whole for the next row. The
// header is copied out and back because the string's storage is not an Ehdr object; bytes must
// hold at least a full header.
std::string patched_header(std::string bytes, const std::function<void(Ehdr &)> &patch)
{
    Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    patch(header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(ElfCheck, TheBuiltModuleIsComplete)
{
    std::string detail;
    EXPECT_TRUE(icv::elf_is_complete(ICV_TEST_MODULE, detail)) << detail;
}

TEST(ElfCheck, CutOrDamagedFilesAreRefusedWithTheirReason)
{
    const std::string module = icv_test::read_file(ICV_TEST_MODULE);
    // The cut at 4096 and the patched headers need a file larger than that; a smaller one would
    // make the rows below meaningless.
    ASSERT_GT(module.size(), 8192U);
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;
    };
    // Each reason is only a part of the message. The cuts at a page and in half ask just for
    // "outside the file", leaving open which part is found missing first. An offset of 1U << 30 is
    // 1 GiB, far past the end of the module.
    const Case cases[] = {
        {"empty", "", "not a shared object"},
        {"text", "not a shared object\n", "not a shared object"},
        {"header cut", module.substr(0, 40), "not a shared object"},
        {"header only", module.substr(0, sizeof(Ehdr)), "program headers outside the file"},
        {"cut at a page", module.substr(0, 4096), "outside the file"},
        {"cut in half", module.substr(0, module.size() / 2), "outside the file"},
        {"last byte missing", module.substr(0, module.size() - 1), "section headers outside the file"},
        {"other class", patched_header(module, [](Ehdr &h) { h.e_ident[EI_CLASS] = ELFCLASS32; }),
         "another kind of machine"},
        {"other byte order", patched_header(module, [](Ehdr &h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }),
         "another kind of machine"},
        {"an executable", patched_header(module, [](Ehdr &h) { h.e_type = ET_EXEC; }), "not a shared object"},
        {"program headers far out", patched_header(module, [](Ehdr &h) { h.e_phoff = 1U << 30; }),
         "program headers outside the file"},
        {"section headers far out", patched_header(module, [](Ehdr &h) { h.e_shoff = 1U << 30; }),
         "section headers outside the file"},
    };
    const icv_test::ScratchDir scratch("icv-elf-check");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = scratch.file("module.so", c.bytes);
        std::string detail;
        EXPECT_FALSE(icv::elf_is_complete(path.string(), detail));
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path.
        EXPECT_EQ(detail.rfind(path.string() + ": ", 0), 0U) << detail;
        EXPECT_NE(detail.find(c.reason), std::string::npos) << detail;
    }
    std::string detail;
    // Nothing writes this file, so the reason must be the system's own error text.
    EXPECT_FALSE(icv::elf_is_complete((scratch / "missing.so").string(), detail));
    EXPECT_NE(detail.find("No such file"), std::string::npos) << detail;
}

}  // namespace
