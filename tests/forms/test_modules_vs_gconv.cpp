// The encoder modules and the gconv step (glibc's iconv(3) from the same
// form to GB18030-2000, with GCONV_PATH at the build's gconv folder) agree
// byte for byte on every character both accept.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "forms_reference.h"
#include "forms_support.h"

namespace {

using namespace icv_test::forms;

// Converts the whole input in one iconv call with a descriptor opened just for it. A failed open
// throws, but a failed conversion only records a test failure, and the bytes written up to that
// point are still returned.
Bytes through_gconv(const char *from, const Bytes &input)
{
    iconv_t cd = iconv_open("GB18030-2000", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv_open GB18030-2000 from ") + from);
    // Twice the input covers the worst growth, a two-byte character that becomes four GB18030
    // bytes: U+0080 is C2 80 in UTF-8 and 81 30 81 30 here.
    Bytes out(input.size() * 2 + 16);
    char *in_ptr = reinterpret_cast<char *>(const_cast<std::uint8_t *>(input.data()));
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t in_left = input.size(), out_left = out.size();
    const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    EXPECT_NE(result, static_cast<std::size_t>(-1)) << from << ": errno " << errno << " with "
                                                    << in_left << " bytes left";
    iconv_close(cd);
    // out_left counts the unused tail, so this keeps just what was written: 10 input bytes give a
    // 36-byte buffer, and 20 bytes left over leave 16.
    out.resize(out.size() - out_left);
    return out;
}

Bytes through_module(Form form, const Bytes &input)
{
    // The order matters: locals are destroyed in reverse, so cd goes before the module it was made
    // from.
    const Module m(form);
    const Descriptor cd(m);
    Bytes out(input.size() * 2 + 16);
    char *in_ptr = reinterpret_cast<char *>(const_cast<std::uint8_t *>(input.data()));
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t in_left = input.size(), out_left = out.size();
    const std::size_t result = m.iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    EXPECT_NE(result, failed) << form_name(form) << ": errno " << errno;
    out.resize(out.size() - out_left);
    return out;
}

// UCS-2 without the surrogates, which glibc's UCS-2 readers refuse.
Bytes ucs2_without_surrogates(bool big_endian)
{
    Bytes out;
    // The bound also drops U+FFFE and U+FFFF, which the UCS-2 readers report as illegal; one
    // refused unit would end the single iconv call early.
    for (std::uint32_t u = 0; u < 0xFFFE; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u);
        out.push_back(big_endian ? hi : lo);
        out.push_back(big_endian ? lo : hi);
    }
    return out;
}

TEST(ModulesAndGconv, AgreeOnEveryCharacter)
{
    struct Case {
        Form form;
        const char *glibc;
        Bytes input;
    };
    const Case cases[] = {
        {Form::utf8, "UTF-8", reference_file("scalars.utf-8")},
        {Form::utf16be, "UTF-16BE", reference_file("scalars.utf-16be")},
        {Form::utf16le, "UTF-16LE", reference_file("scalars.utf-16le")},
        {Form::utf16, "UTF-16", reference_file("scalars.utf-16")},
        {Form::ucs2be, "UCS-2BE", ucs2_without_surrogates(true)},
        {Form::ucs2le, "UCS-2LE", ucs2_without_surrogates(false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(form_name(c.form));
        const Bytes module = through_module(c.form, c.input);
        const Bytes gconv = through_gconv(c.glibc, c.input);
        EXPECT_EQ(module.size(), gconv.size());
        // Comparing inside EXPECT_TRUE keeps the buffers' contents out of the failure message; the
        // size check above gives the numbers.
        EXPECT_TRUE(module == gconv);
    }
}

}  // namespace
