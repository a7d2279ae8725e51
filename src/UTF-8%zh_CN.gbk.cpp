// The converter source of a family of modules, one per input form, each
// named FROM%TO.so after the code sets it joins; the file carries the name
// of the family (UTF-8 to the zh_CN GBK code set) rather than of one member.
// The build compiles it once per module, with GBK_INPUT_FORM naming the form
// the module reads: UCS-2 in either byte order, UTF-16 in either byte order
// or with a byte-order mark, UTF-8. Each writes GBK with the four-byte codes
// of GB18030-2000.
//
// It holds the modules' entry points, the same in every module. The
// conversion itself is the core's (src/core): the readers of the forms, the
// block loop and its kernels for the fixed-width forms (UCS-2), the
// character loop for the others (form_loop.h, instantiated for UTF-16 in
// the kernels and for UTF-8 here), the derived table they read, and the
// exported lookup,
// emission and table (get_gbk_by_unicode, unicode_to_gbk, unicode_gbk_tab),
// which every module links in whole and exports with these entry points
// (exports.map).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "conv_desc.h"
#include "module_call.h"
#include "form_loop.h"
#include "kernels.h"
#include "ucs2be_gbk.h"
#include "unicode_forms.h"

namespace {

enum class input_form { ucs2be, ucs2le, utf16, utf16be, utf16le, utf8 };

#ifndef GBK_INPUT_FORM
#define GBK_INPUT_FORM ucs2be
#endif
constexpr input_form module_form = input_form::GBK_INPUT_FORM;

// UCS-2: the kernels take whole units; an odd byte left over is the
// incomplete character.
int convert_units(gbk_core::cursor &c, int (*kernel)(gbk_core::cursor &))
{
    const unsigned char *const end = c.in_end;
    c.in_end -= (c.in_end - c.in) & 1;
    const int error = kernel(c);
    c.in_end = end;
    return error == 0 && c.in != c.in_end ? EINVAL : error;
}

// UTF-16 without a stated order: the first call with two bytes of input
// settles the order in the descriptor's state, consuming a byte-order mark
// if there is one; a reset makes it undecided again.
int convert_utf16(conv_desc *cd, gbk_core::cursor &c)
{
    using unicode_forms::utf16_choice;
    auto choice = static_cast<utf16_choice>(cd->state);
    if (choice == utf16_choice::undecided) {
        if (c.in == c.in_end)
            return 0;
        const unicode_forms::bom_result bom =
            unicode_forms::read_utf16_bom({c.in, static_cast<std::size_t>(c.in_end - c.in)});
        if (bom.choice == utf16_choice::undecided)
            return EINVAL;
        choice = bom.choice;
        cd->state = static_cast<std::int16_t>(choice);
        c.in += bom.length;
    }
    return choice == utf16_choice::little ? gbk_core::convert_utf16le(c)
                                          : gbk_core::convert_utf16be(c);
}

// Converts from the cursor as the module's form says; returns 0 or the
// errno value of the failure, EINVAL for an incomplete character at the
// end, with the cursor in front of what failed.
int convert(conv_desc *cd, gbk_core::cursor &c)
{
    switch (module_form) {
    case input_form::ucs2be: return convert_units(c, gbk_core::convert_ucs2be);
    case input_form::ucs2le: return convert_units(c, gbk_core::convert_ucs2le);
    case input_form::utf16: return convert_utf16(cd, c);
    case input_form::utf16be: return gbk_core::convert_utf16be(c);
    case input_form::utf16le: return gbk_core::convert_utf16le(c);
    case input_form::utf8: return gbk_core::convert_utf8(c);
    }
    return EBADF;
}

}  // namespace

extern "C" {

conv_desc *_icv_open(void) { return gbk_module::open_descriptor(); }

void _icv_close(conv_desc *cd) { gbk_module::close_descriptor(cd); }

size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft)
{
    return gbk_module::convert_call<gbk_core::cursor>(
        cd, inbuf, inbytesleft, outbuf, outbytesleft, [cd](gbk_core::cursor &c) {
            const int error = convert(cd, c);
            // An incomplete character is left for the caller to pass again
            // with the bytes that follow; with the output full, that is
            // reported first.
            return error == EINVAL && c.out == c.out_end ? E2BIG : error;
        });
}

}  // extern "C"
