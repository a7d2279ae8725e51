// The AVX-512 decoder kernel built on the portable vector operations
// (vec512.h): the same kernel source as the UTF-8 function of the
// AVX-512BW and AVX-512VBMI2 decoder rows, run in emulation on any CPU. For the tests and fuzzers
// only: they are in the icv_core_emulated library, never linked into a
// module, and in no table a call chooses from.
#ifndef ICV_CORE_DECODE_EMULATED_H
#define ICV_CORE_DECODE_EMULATED_H

#include <span>

#include "decode_kernels.h"

namespace icv::core::decode {

// The rows "avx512bw_emulated" and "avx512vbmi2_emulated" of form f,
// kernel_id::emulated, runnable everywhere. For the forms other than UTF-8,
// which have no AVX-512 kernel, their function is the character loop
// (SSE2's on x86-64, the portable one elsewhere).
std::span<const decode_kernel> decode_emulated_kernels_of(form f);

}  // namespace icv::core::decode

#endif
