// SSE2, the x86-64 baseline: the block loop (the character loop for UTF-16
// and UTF-8) with ASCII runs copied sixteen units at a time. SSE2 has no
// byte shuffle, so the other units go through the table one at a time, as
// in the scalar kernel.
#if defined(__x86_64__)

#include "ascii_run.h"
#include "block_loop.h"
#include "form_loop.h"
#include "forms.h"
#include "kernels.h"

namespace icv::core {

int sse2_ucs2be(cursor &c) { return block_loop<ucs2be_form, copy_ascii_sse2<ucs2be_form>>(c); }

int sse2_ucs4(cursor &c) { return block_loop<ucs4_form, copy_ascii_sse2<ucs4_form>>(c); }

int sse2_ucs2le(cursor &c) { return block_loop<ucs2le_form, copy_ascii_sse2<ucs2le_form>>(c); }

int sse2_utf16be(cursor &c)
{
    return icv::core::forms::convert_form<icv::core::forms::utf16_form<icv::core::unicode::byte_order::big>>(c);
}

int sse2_utf16le(cursor &c)
{
    return icv::core::forms::convert_form<icv::core::forms::utf16_form<icv::core::unicode::byte_order::little>>(c);
}

int sse2_utf8(cursor &c) { return icv::core::forms::convert_form<icv::core::forms::utf8_form<>>(c); }

}  // namespace icv::core

#endif
