// AVX-512VBMI2: the AVX-512 kernels (avx512_kernel.h) on the native
// operations with the byte compress, which packs a step's sixteen codes in
// one instruction. Only the functions of the kernel carry the target, so no
// AVX-512 instruction can leak into code that runs before the CPU is checked.
#if defined(__x86_64__)

#define ICV_AVX512_KERNEL \
    __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")))
#include "avx512_kernel.h"

namespace icv::core {

using avx512vbmi2_set = avx512::kernel_set<vec512::avx512vbmi2_ops>;

int avx512vbmi2_ucs2be(cursor &c) { return avx512vbmi2_set::ucs2be(c); }
int avx512vbmi2_ucs4(cursor &c) { return avx512vbmi2_set::ucs4(c); }
int avx512vbmi2_ucs2le(cursor &c) { return avx512vbmi2_set::ucs2le(c); }
int avx512vbmi2_utf16be(cursor &c) { return avx512vbmi2_set::utf16be(c); }
int avx512vbmi2_utf16le(cursor &c) { return avx512vbmi2_set::utf16le(c); }

}  // namespace icv::core

#endif
