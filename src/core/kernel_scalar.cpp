// The portable kernel: the block loop with the word-at-a-time ASCII copier.
// It builds on every architecture and is the reference for the others.
#include "ascii_run.h"
#include "block_loop.h"
#include "forms.h"
#include "kernels.h"

namespace gbk_core {

int scalar_ucs2be(cursor &c) { return block_loop<ucs2be_form, copy_ascii_scalar<ucs2be_form>>(c); }

int scalar_ucs4(cursor &c) { return block_loop<ucs4_form, copy_ascii_scalar<ucs4_form>>(c); }

}  // namespace gbk_core
