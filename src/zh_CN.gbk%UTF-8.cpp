// GBK with the four-byte codes of GB18030-2000 to a Unicode form.
//
// The converter source of the decoder modules, named like the encoders'
// source with the pair the other way round. It builds one module per output
// form: GBK%UTF-8.so, GBK%UTF-16.so, GBK%UTF-16BE.so, GBK%UTF-16LE.so,
// GBK%UCS-2BE.so and GBK%UCS-2LE.so, each compiled with ICV_OUTPUT_FORM
// naming its form. GBK%UTF-16.so writes a byte-order mark and then the
// host's order, as glibc's iconv -t UTF-16 does (FF FE on this kind of
// host); the mark and its state are this file's, the rest is the core's. The
// reading of GB18030 and the writing of the form live in the core
// (core/decode.h), its loop in core/decode_loop.h and the call around it in
// decode_call.h; this file only exports the three entry points.

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "code_sets.h"
#include "conv_desc.h"
#include "decode_call.h"
#include "form_registry.h"
#include "module_call.h"
#include "icv_gb18030.h"

namespace {

constexpr icv::core::decode::form host_utf16 =
    std::endian::native == std::endian::little ? icv::core::decode::form::utf16le : icv::core::decode::form::utf16be;

// The registry's form (forms.txt) as the decoding loop names it; UTF-16
// with a mark is the loop of the host's order behind the mark.
constexpr icv::core::decode::form decoding_form(icv::forms::form_id id)
{
    using icv::forms::form_id;
    switch (id) {
    case form_id::utf8: return icv::core::decode::form::utf8;
    case form_id::utf16be: return icv::core::decode::form::utf16be;
    case form_id::utf16le: return icv::core::decode::form::utf16le;
    case form_id::ucs2be: return icv::core::decode::form::ucs2be;
    case form_id::ucs2le: return icv::core::decode::form::ucs2le;
    case form_id::utf16: return host_utf16;
    }
    return icv::core::decode::form::internal;
}

constexpr icv::forms::form_id registry_form = icv::forms::form_id::ICV_OUTPUT_FORM;
static_assert(icv::forms::form_of(registry_form).decoder, "the registry has no decoder for this form");
constexpr icv::core::decode::form output_form = decoding_form(registry_form);
static_assert(output_form != icv::core::decode::form::internal, "the decoding loop does not write this form");
constexpr bool writes_mark = icv::forms::form_of(registry_form).order == icv::forms::byte_order::mark;

// The descriptor's state of a module that writes a mark: 0 until the mark
// has gone out (and again after a reset, which sends it again).
constexpr std::int16_t mark_written = 1;
constexpr std::size_t mark_size = 2;

// The byte-order mark goes out in front of the first character, the two
// whole or not at all: the loop writes two bytes in, and the mark goes in
// front of what it wrote. When it wrote nothing (no room for the mark and a
// character, a bad or cut first code) neither is written and the mark waits
// for the next call; the loop's error stands, E2BIG when the room is less
// than the mark.
int decode_with_mark(conv_desc *cd, icv::core::decode::cursor &c)
{
    if (cd->state == mark_written)
        return icv::core::decode::decode<output_form>(c);
    if (c.in == c.in_end)
        return 0;
    if (static_cast<std::size_t>(c.out_end - c.out) < mark_size)
        return E2BIG;
    unsigned char *const start = c.out;
    c.out += mark_size;
    const int error = icv::core::decode::decode<output_form>(c);
    if (c.out == start + mark_size) {
        c.out = start;
        return error;
    }
    // U+FEFF in the host's order.
    const std::uint16_t mark = 0xFEFF;
    std::memcpy(start, &mark, mark_size);
    cd->state = mark_written;
    return error;
}

}  // namespace

extern "C" {

conv_desc *_icv_open(void) { return icv::module::open_descriptor(); }

conv_desc *_icv_open_code_set(unsigned int set) { return icv::module::open_code_set(set); }

void _icv_close(conv_desc *cd) { icv::module::close_descriptor(cd); }

size_t _icv_iconv(conv_desc *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft)
{
    if constexpr (writes_mark)
        return icv::module::convert_call<icv::core::decode::cursor>(
            cd, inbuf, inbytesleft, outbuf, outbytesleft,
            [cd](icv::core::decode::cursor &c) { return decode_with_mark(cd, c); });
    else
        return icv::core::decode::convert_call<output_form>(cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // extern "C"
