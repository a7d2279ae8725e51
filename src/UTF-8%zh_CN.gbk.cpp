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
#include "code_sets.h"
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

using icv::core::code_set;
using icv::core::unicode::byte_order;

// The kernel of a form, run as the descriptor's code set codes (a plain call
// for GB18030-2000).
template <icv::core::read_fn Read>
int convert_as(const conv_desc *cd, icv::core::cursor &c, icv::core::kernel_fn kernel)
{
    return icv::core::encode_as<Read>(static_cast<code_set>(cd->code_set), c, kernel);
}

// UCS-2: the kernels take whole units; an odd byte left over is the
// incomplete character.
template <icv::core::read_fn Read>
int convert_units(const conv_desc *cd, icv::core::cursor &c, icv::core::kernel_fn kernel)
{
    const unsigned char *const end = c.in_end;
    c.in_end -= (c.in_end - c.in) & 1;
    const int error = convert_as<Read>(cd, c, kernel);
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
    using icv::core::unicode::read_utf16;
    return choice == utf16_choice::little
               ? convert_as<read_utf16<byte_order::little>>(cd, c, icv::core::convert_utf16le)
               : convert_as<read_utf16<byte_order::big>>(cd, c, icv::core::convert_utf16be);
}

// Converts from the cursor as the module's form says; returns 0 or the
// errno value of the failure, EINVAL for an incomplete character at the
// end, with the cursor in front of what failed.
int convert(conv_desc *cd, icv::core::cursor &c)
{
    using namespace icv::core::unicode;
    switch (module_form) {
    case input_form::ucs2be: return convert_units<read_ucs2<byte_order::big>>(cd, c, icv::core::convert_ucs2be);
    case input_form::ucs2le: return convert_units<read_ucs2<byte_order::little>>(cd, c, icv::core::convert_ucs2le);
    case input_form::utf16: return convert_utf16(cd, c);
    case input_form::utf16be: return convert_as<read_utf16<byte_order::big>>(cd, c, icv::core::convert_utf16be);
    case input_form::utf16le: return convert_as<read_utf16<byte_order::little>>(cd, c, icv::core::convert_utf16le);
    case input_form::utf8: break;
    }
    return convert_as<read_utf8>(cd, c, icv::core::convert_utf8);
}

}  // namespace

extern "C" {

conv_desc *_icv_open(void) { return icv::module::open_descriptor(); }

conv_desc *_icv_open_code_set(unsigned int set) { return icv::module::open_code_set(set); }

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
