// The AVX-512 kernels built on the portable vector operations (vec512.h):
// the same kernel source as the AVX-512BW and AVX-512VBMI2 kernels, run in
// emulation on any CPU. For the tests and fuzzers only: this is a library
// of its own (icv_core_emulated), never linked into a module, and its rows
// are not in encode_kernels(), so they are never dispatched.
#ifndef ICV_CORE_EMULATED_KERNELS_H
#define ICV_CORE_EMULATED_KERNELS_H

#include <span>

#include "kernels.h"

namespace icv::core {

// The rows "avx512bw_emulated" and "avx512vbmi2_emulated", kernel_id::emulated,
// runnable everywhere. Their UTF-8 function is the character loop (SSE2's
// on x86-64, the portable one elsewhere), so that nothing of this build
// runs an AVX2 or AVX-512 instruction.
std::span<const kernel> emulated_kernels();

}  // namespace icv::core

#endif
