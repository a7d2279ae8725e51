// The portable kernel: the block loop with the word-at-a-time ASCII copier,
// and the character loop (UTF-16, UTF-8) with the unit-at-a-time one.
// It builds on every architecture and is the reference for the others.
#include "ascii_run.h"
#include "block_loop.h"
#include "form_loop.h"
#include "forms.h"
#include "kernels.h"

namespace icv::core {

int scalar_ucs2be(cursor &c) { return block_loop<ucs2be_form, copy_ascii_scalar<ucs2be_form>>(c); }

int scalar_ucs4(cursor &c) { return block_loop<ucs4_form, copy_ascii_scalar<ucs4_form>>(c); }

int scalar_ucs2le(cursor &c) { return block_loop<ucs2le_form, copy_ascii_scalar<ucs2le_form>>(c); }

int scalar_utf16be(cursor &c)
{
    return icv::core::forms::convert_form<icv::core::forms::utf16_form<icv::core::unicode::byte_order::big, false>>(c);
}

int scalar_utf16le(cursor &c)
{
    return icv::core::forms::convert_form<icv::core::forms::utf16_form<icv::core::unicode::byte_order::little, false>>(c);
}

int scalar_utf8(cursor &c) { return icv::core::forms::convert_form<icv::core::forms::utf8_form<false>>(c); }

}  // namespace icv::core
