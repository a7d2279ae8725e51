// AVX-512VBMI2: the AVX-512 decoder kernels (avx512_decode.h) on the native
// operations with the byte compress, which packs sixteen characters of
// UTF-8 in one instruction (the other forms have no use for it). Only the kernel's functions carry the target, so no AVX-512
// instruction can leak into code that runs before the CPU is checked. The
// character loop that takes the ends is the AVX2 kernel's, which every CPU
// with AVX-512 runs.
#if defined(__x86_64__)

#define ICV_AVX512_DECODE __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")))
#include "avx512_decode.h"
#include "decode_kernels.h"

namespace icv::core::decode {

template <form F>
int decode_avx512vbmi2(cursor &c)
{
    return avx512::run<vec512::avx512vbmi2_ops, F, decode_loop_avx2<F>>(c);
}

template int decode_avx512vbmi2<form::utf8>(cursor &);
template int decode_avx512vbmi2<form::utf16be>(cursor &);
template int decode_avx512vbmi2<form::utf16le>(cursor &);
template int decode_avx512vbmi2<form::ucs2be>(cursor &);
template int decode_avx512vbmi2<form::ucs2le>(cursor &);
template int decode_avx512vbmi2<form::internal>(cursor &);

}  // namespace icv::core::decode

#endif
