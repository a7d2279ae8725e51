// The encoder modules as the tests see them: each loaded from its file (they
// all export the same names, so no test can link more than one), one call
// with all its effects, and a model of a call built from the readers, the
// exported lookup functions and the four-byte numbering written out plainly.
#ifndef ICV_TESTS_FORMS_SUPPORT_H
#define ICV_TESTS_FORMS_SUPPORT_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "module_file.h"
#include "unicode_forms.h"

namespace icv_test::forms {

using Bytes = std::vector<std::uint8_t>;
constexpr auto failed = static_cast<std::size_t>(-1);

inline Bytes hex(std::string_view text) { return icv_test::from_hex(text); }

// All of the bytes: the comparisons made on these strings must see every one.
inline std::string to_hex(std::span<const std::uint8_t> bytes)
{
    return icv_test::hex(bytes, ~std::size_t{0});
}

enum class Form { ucs2be, ucs2le, utf16, utf16be, utf16le, utf8 };

struct FormInfo {
    Form form;
    const char *from;  // the module is <from>%GBK.so
};

inline constexpr FormInfo all_forms[] = {
    {Form::ucs2be, "UCS-2BE"}, {Form::ucs2le, "UCS-2LE"},   {Form::utf16, "UTF-16"},
    {Form::utf16be, "UTF-16BE"}, {Form::utf16le, "UTF-16LE"}, {Form::utf8, "UTF-8"},
};

inline const char *form_name(Form form)
{
    for (const FormInfo &f : all_forms)
        if (f.form == form)
            return f.from;
    return "?";
}

// The encoder module of a form, from the build tree.
class Module : public icv_test::ModuleFile {
public:
    explicit Module(Form form)
        : ModuleFile(std::string(ICV_MODULE_DIR) + "/" + form_name(form) + "%GBK.so")
    {
    }
};

using Descriptor = icv_test::ModuleDescriptor;

constexpr std::uint8_t canary = 0xA5;
constexpr std::size_t slack = 16;

struct Call {
    std::size_t result = 0;
    int error = 0;  // errno after the call; 0 when it succeeded
    std::size_t consumed = 0;
    Bytes output;
    bool in_step = true;           // pointers and counts moved together
    bool wrote_uncounted = false;  // a byte past the reported output changed
    int last_errno = 0;

    friend bool operator==(const Call &, const Call &) = default;
};

inline Call convert(const Descriptor &cd, std::span<const std::uint8_t> input, std::size_t space)
{
    // One byte at least, so that the pointer is not null even for no input.
    Bytes in(std::max<std::size_t>(input.size(), 1));
    std::ranges::copy(input, in.begin());
    Bytes out(space + slack, canary);
    char *in_ptr = reinterpret_cast<char *>(in.data());
    char *out_ptr = reinterpret_cast<char *>(out.data());
    std::size_t in_left = input.size(), out_left = space;
    errno = 0;
    Call call;
    call.result = cd.module().iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    call.error = call.result == failed ? errno : 0;
    call.consumed = static_cast<std::size_t>(in_ptr - reinterpret_cast<char *>(in.data()));
    const auto written = static_cast<std::size_t>(out_ptr - reinterpret_cast<char *>(out.data()));
    call.in_step = call.consumed + in_left == input.size() && written + out_left == space;
    for (std::size_t i = written; i < out.size(); ++i)
        call.wrote_uncounted |= out[i] != canary;
    call.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    call.last_errno = cd.get()->last_errno;
    return call;
}

// The GB18030-2000 bytes of one code point: ASCII as itself, the BMP through
// the exported lookup and emission, the planes above it by their four-byte
// numbering (U+10000 is linear index 189000). Empty: refused. U+FFFE and
// U+FFFF, which the exported lookup refuses, are the BMP's last four-byte
// codes: the forms that read them as characters (UTF-16, UTF-8) convert
// them; the UCS-2 readers refuse them before they get here.
inline Bytes model_code(char32_t u, bool &replaced)
{
    replaced = false;
    if (u < 0x80)
        return {static_cast<std::uint8_t>(u)};
    if (u == 0xFFFE || u == 0xFFFF)
        return {0x84, 0x31, 0xA4, static_cast<std::uint8_t>(u == 0xFFFE ? 0x38 : 0x39)};
    if (u <= 0xFFFF) {
        int index = 0;
        unsigned long code = 0;
        if (get_gbk_by_unicode(u, &index, &code) == -1)
            return {};
        char out[4];
        int counter = 0;
        const int n = unicode_to_gbk(index, code, out, sizeof out, &counter);
        replaced = counter != 0;
        return Bytes(out, out + n);
    }
    unsigned linear = 189000 + (u - 0x10000);
    const unsigned b4 = linear % 10;
    linear /= 10;
    const unsigned b3 = linear % 126;
    linear /= 126;
    const unsigned b2 = linear % 10;
    const unsigned b1 = linear / 10;
    return {static_cast<std::uint8_t>(0x81 + b1), static_cast<std::uint8_t>(0x30 + b2),
            static_cast<std::uint8_t>(0x81 + b3), static_cast<std::uint8_t>(0x30 + b4)};
}

// One call of a module, character by character: what it must return, write
// and consume. `state` is the descriptor's, which only UTF-16 uses.
inline Call model_convert(Form form, std::int16_t &state, std::span<const std::uint8_t> in,
                          std::size_t space)
{
    using namespace icv::core::unicode;
    Call call;
    std::size_t pos = 0, replaced = 0;
    auto fail = [&](int error) {
        if (error == EINVAL && call.output.size() == space)
            error = E2BIG;
        call.result = failed;
        call.error = error;
        call.consumed = pos;
        call.last_errno = error == EILSEQ ? EILSEQ : 0;
        return call;
    };
    if (form == Form::utf16 && state == 0 && !in.empty()) {
        const bom_result bom = read_utf16_bom(in);
        if (bom.choice == utf16_choice::undecided)
            return fail(EINVAL);
        state = static_cast<std::int16_t>(bom.choice);
        pos = bom.length;
    }
    while (pos < in.size()) {
        if (call.output.size() == space)
            return fail(E2BIG);
        const bytes rest = in.subspan(pos);
        read_result r{};
        switch (form) {
        case Form::ucs2be: r = read_ucs2<byte_order::big>(rest); break;
        case Form::ucs2le: r = read_ucs2<byte_order::little>(rest); break;
        case Form::utf16be: r = read_utf16<byte_order::big>(rest); break;
        case Form::utf16le: r = read_utf16<byte_order::little>(rest); break;
        case Form::utf8: r = read_utf8(rest); break;
        case Form::utf16:
            r = state == static_cast<std::int16_t>(utf16_choice::little)
                    ? read_utf16<byte_order::little>(rest)
                    : read_utf16<byte_order::big>(rest);
            break;
        }
        if (r.status == read_status::incomplete)
            return fail(EINVAL);
        if (r.status == read_status::illegal)
            return fail(EILSEQ);
        bool was_replaced = false;
        const Bytes code = model_code(r.code_point, was_replaced);
        if (code.empty())
            return fail(EILSEQ);
        if (call.output.size() + code.size() > space)
            return fail(E2BIG);
        call.output.insert(call.output.end(), code.begin(), code.end());
        replaced += was_replaced ? 1 : 0;
        pos += r.length;
    }
    call.result = replaced;
    call.consumed = pos;
    return call;
}

}  // namespace icv_test::forms

#endif
