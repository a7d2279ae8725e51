// AVX-512BW: the AVX-512 decoder kernel into UTF-8 (avx512_decode.h) on
// the native operations without the byte compress of VBMI2, for the CPUs
// that have AVX-512BW alone. Only the kernel's functions carry the target,
// so no AVX-512 instruction can leak into code that runs before the CPU is
// checked. The character loop that takes the ends is the AVX2 kernel's,
// which every CPU with AVX-512 runs.
#if defined(__x86_64__)

#define ICV_AVX512_DECODE __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
#include "avx512_decode.h"
#include "decode_kernels.h"

namespace icv::core::decode {

int decode_avx512bw_utf8(cursor &c)
{
    return avx512::utf8<vec512::avx512bw_ops, decode_loop_avx2<form::utf8>>(c);
}

}  // namespace icv::core::decode

#endif
