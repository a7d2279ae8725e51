// AVX-512VBMI2: the AVX-512 decoder kernel into UTF-8 (avx512_decode.h) on
// the native operations with the byte compress, which packs sixteen
// characters in one instruction. Only the kernel's functions carry the
// target, so no AVX-512 instruction can leak into code that runs before the
// CPU is checked. The character loop that takes the ends is the AVX2
// kernel's, which every CPU with AVX-512 runs.
#if defined(__x86_64__)

#define ICV_AVX512_DECODE __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")))
#include "avx512_decode.h"
#include "decode_kernels.h"

namespace icv::core::decode {

int decode_avx512vbmi2_utf8(cursor &c)
{
    return avx512::utf8<vec512::avx512vbmi2_ops, decode_loop_avx2<form::utf8>>(c);
}

}  // namespace icv::core::decode

#endif
