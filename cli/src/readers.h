// How icvconv reads one character of its input where a module stopped or a
// piece may be cut: the Unicode forms with the readers the modules use, the
// GB side with the structure of GB18030. Shared by the transcoder and the
// editions audit, so that both name and measure what they see alike.
#ifndef ICVCONV_READERS_H
#define ICVCONV_READERS_H

#include "code_sets.h"
#include "decode.h"
#include "form_registry.h"
#include "unicode_forms.h"

namespace icvconv {

// A character of `form` at the start of `in`. Without a mark's choice,
// UTF-16 is read big-endian, as its module does.
inline icv::core::unicode::read_result read_form(const icv::forms::form_row &form, icv::core::unicode::bytes in)
{
    using icv::core::unicode::byte_order;
    const bool little = form.order == icv::forms::byte_order::little;
    switch (form.reader) {
    case icv::forms::reader_id::ucs2:
        return little ? icv::core::unicode::read_ucs2<byte_order::little>(in)
                      : icv::core::unicode::read_ucs2<byte_order::big>(in);
    case icv::forms::reader_id::utf16:
        return little ? icv::core::unicode::read_utf16<byte_order::little>(in)
                      : icv::core::unicode::read_utf16<byte_order::big>(in);
    case icv::forms::reader_id::utf8: return icv::core::unicode::read_utf8(in);
    }
    return icv::core::unicode::illegal(1);
}

// A GB sequence at the start of `in`, read with the structure of GB18030:
// a character with the meaning its code has in code set `s`, an illegal
// sequence or a cut one. GBK has no four-byte codes, so one in GBK input is
// an ill-formed sequence of four bytes, as its conversion refuses it: shown
// and substituted as bytes, and skipped whole.
inline icv::core::unicode::read_result read_gb(icv::core::code_set s, icv::core::unicode::bytes in)
{
    if (in.empty())
        return icv::core::unicode::incomplete(0);
    const icv::core::decode::sequence q = icv::core::read(s, in.data(), in.size());
    if (q.what == icv::core::decode::status::character) {
        if (s == icv::core::code_set::gbk && q.length == 4)
            return icv::core::unicode::illegal(4);
        return icv::core::unicode::character(q.code_point, q.length);
    }
    if (q.what == icv::core::decode::status::illegal)
        return icv::core::unicode::illegal(q.length);
    return icv::core::unicode::incomplete(in.size());
}

}  // namespace icvconv

#endif
