// AVX-512BW: the AVX-512 decoder kernels (avx512_decode.h) on the native
// operations without the byte compress of VBMI2, for the CPUs that have
// AVX-512BW alone. Only the kernel's functions carry the target, so no AVX-512
// instruction can leak into code that runs before the CPU is checked. The
// character loop that takes the ends is the AVX2 kernel's, which every CPU
// with AVX-512 runs.
#if defined(__x86_64__)

#define ICV_AVX512_DECODE __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
#include "avx512_decode.h"
#include "decode_kernels.h"

namespace icv::core::decode {

template <form F>
int decode_avx512bw(cursor &c)
{
    return avx512::run<vec512::avx512bw_ops, F, decode_loop_avx2<F>>(c);
}

template int decode_avx512bw<form::utf8>(cursor &);
template int decode_avx512bw<form::utf16be>(cursor &);
template int decode_avx512bw<form::utf16le>(cursor &);
template int decode_avx512bw<form::ucs2be>(cursor &);
template int decode_avx512bw<form::ucs2le>(cursor &);
template int decode_avx512bw<form::internal>(cursor &);

}  // namespace icv::core::decode

#endif
