// GBK with the four-byte codes of GB18030-2000 to a Unicode form.
//
// The converter source of the decoder modules, named like the encoders'
// source with the pair the other way round. It builds one module per output
// form: GBK%UTF-8.so, GBK%UTF-16BE.so, GBK%UTF-16LE.so, GBK%UCS-2BE.so and
// GBK%UCS-2LE.so, each compiled with ICV_OUTPUT_FORM naming its form. The
// reading of GB18030 and the writing of the form live in the core
// (core/decode.h), its loop in core/decode_loop.h and the call around it in
// decode_call.h; this file only exports the three entry points.

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "code_sets.h"
#include "conv_desc.h"
#include "decode_call.h"
#include "form_registry.h"
#include "module_call.h"
#include "icv_gb18030.h"

namespace {

// The registry's form (forms.txt) as the decoding loop names it.
constexpr icv::core::decode::form decoding_form(icv::forms::form_id id)
{
    using icv::forms::form_id;
    switch (id) {
    case form_id::utf8: return icv::core::decode::form::utf8;
    case form_id::utf16be: return icv::core::decode::form::utf16be;
    case form_id::utf16le: return icv::core::decode::form::utf16le;
    case form_id::ucs2be: return icv::core::decode::form::ucs2be;
    case form_id::ucs2le: return icv::core::decode::form::ucs2le;
    case form_id::utf16: break;  // no decoding loop writes a byte-order mark
    }
    return icv::core::decode::form::internal;
}

constexpr icv::forms::form_id registry_form = icv::forms::form_id::ICV_OUTPUT_FORM;
static_assert(icv::forms::form_of(registry_form).decoder, "the registry has no decoder for this form");
constexpr icv::core::decode::form output_form = decoding_form(registry_form);
static_assert(output_form != icv::core::decode::form::internal, "the decoding loop does not write this form");

}  // namespace

extern "C" {

conv_desc *_icv_open(void) { return icv::module::open_descriptor(); }

conv_desc *_icv_open_code_set(unsigned int set)
{
    if (!icv::core::is_code_set(set))
        return icv::module::failed_open(EINVAL);
    return icv::module::open_descriptor(static_cast<std::uint8_t>(set));
}

void _icv_close(conv_desc *cd) { icv::module::close_descriptor(cd); }

size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft)
{
    return icv::core::decode::convert_call<output_form>(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // extern "C"
