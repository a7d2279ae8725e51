// The converter source of a family of modules, one per input form, each
// named FROM%TO.so after the code sets it joins; the file carries the name
// of the family (UTF-8 to the zh_CN GBK code set) rather than of one member.
// The build compiles it once per module, with ICV_INPUT_FORM naming the form
// the module reads: UCS-2 in either byte order, UTF-16 in either byte order
// or with a byte-order mark, UTF-8. Each writes GBK with the four-byte codes
// of GB18030-2000.
//
// It holds the modules' entry points, the same in every module. The
// conversion itself is the core's (src/core/encode): the readers of the
// forms, the kernels of every form in their table (the block loop for the
// fixed-width forms, the character loop of form_loop.h for UTF-16 and
// UTF-8), the derived table they read, and the exported lookup, emission
// and table (get_gbk_by_unicode, unicode_to_gbk, unicode_gbk_tab), which
// every module links in whole and exports with these entry points
// (exports.map).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "conv_desc.h"
#include "module_call.h"
#include "form_registry.h"
#include "kernels.h"
#include "icv_gb18030.h"
#include "unicode_forms.h"

namespace {

// The forms are the registry's (forms.txt); a form added there and not
// handled in convert() below stops the build at the switch.
using input_form = icv::forms::form_id;

#ifndef ICV_INPUT_FORM
#define ICV_INPUT_FORM ucs2be
#endif
constexpr input_form module_form = input_form::ICV_INPUT_FORM;

// UCS-2: the kernels take whole units; an odd byte left over is the
// incomplete character.
int convert_units(icv::core::cursor &c, int (*kernel)(icv::core::cursor &))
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
int convert_utf16(conv_desc *cd, icv::core::cursor &c)
{
    using icv::core::unicode::utf16_choice;
    auto choice = static_cast<utf16_choice>(cd->state);
    if (choice == utf16_choice::undecided) {
        if (c.in == c.in_end)
            return 0;
        const icv::core::unicode::bom_result bom =
            icv::core::unicode::read_utf16_bom({c.in, static_cast<std::size_t>(c.in_end - c.in)});
        if (bom.choice == utf16_choice::undecided)
            return EINVAL;
        choice = bom.choice;
        cd->state = static_cast<std::int16_t>(choice);
        c.in += bom.length;
    }
    return choice == utf16_choice::little ? icv::core::convert_utf16le(c)
                                          : icv::core::convert_utf16be(c);
}

// Converts from the cursor as the module's form says; returns 0 or the
// errno value of the failure, EINVAL for an incomplete character at the
// end, with the cursor in front of what failed.
int convert(conv_desc *cd, icv::core::cursor &c)
{
    switch (module_form) {
    case input_form::ucs2be: return convert_units(c, icv::core::convert_ucs2be);
    case input_form::ucs2le: return convert_units(c, icv::core::convert_ucs2le);
    case input_form::utf16: return convert_utf16(cd, c);
    case input_form::utf16be: return icv::core::convert_utf16be(c);
    case input_form::utf16le: return icv::core::convert_utf16le(c);
    case input_form::utf8: break;
    }
    return icv::core::convert_utf8(c);
}

}  // namespace

extern "C" {

conv_desc *_icv_open(void) { return icv::module::open_descriptor(); }

void _icv_close(conv_desc *cd) { icv::module::close_descriptor(cd); }

size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft)
{
    return icv::module::convert_call<icv::core::cursor>(
        cd, inbuf, inbytesleft, outbuf, outbytesleft, [cd](icv::core::cursor &c) {
            const int error = convert(cd, c);
            // An incomplete character is left for the caller to pass again
            // with the bytes that follow; with the output full, that is
            // reported first.
            return error == EINVAL && c.out == c.out_end ? E2BIG : error;
        });
}

}  // extern "C"
