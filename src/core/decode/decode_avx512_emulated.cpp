// The AVX-512 decoder kernel on the portable operations: no target
// attribute, so they run on any CPU of any architecture (see
// decode_emulated.h).
#define ICV_AVX512_DECODE
#include "avx512_decode.h"
#include "decode_emulated.h"

namespace icv::core::decode {
namespace {

// The character loop that takes the ends: SSE2's, the x86-64 baseline, or
// the portable one, so that nothing of this build runs an AVX2 or AVX-512
// instruction.
#if defined(__SSE2__)
constexpr kernel_id character_loop = kernel_id::sse2;
#else
constexpr kernel_id character_loop = kernel_id::scalar;
#endif

// The kernel into UTF-8; the other forms have none (decode_kernels.h) and
// run the character loop, so that every form has the same rows.
template <bool Compress, form F>
int emulated(cursor &c)
{
    if constexpr (F == form::utf8)
        return avx512::utf8<vec512::portable_ops<Compress>, decode_chars<F, character_loop>>(c);
    else
        return decode_chars<F, character_loop>(c);
}

template <form F>
constexpr decode_kernel emulated_rows[] = {
    {kernel_id::emulated, "avx512bw_emulated", icv::core::always_runs, emulated<false, F>},
    {kernel_id::emulated, "avx512vbmi2_emulated", icv::core::always_runs, emulated<true, F>},
};

}  // namespace

std::span<const decode_kernel> decode_emulated_kernels_of(form f)
{
    switch (f) {
    case form::utf8: return emulated_rows<form::utf8>;
    case form::utf16be: return emulated_rows<form::utf16be>;
    case form::utf16le: return emulated_rows<form::utf16le>;
    case form::ucs2be: return emulated_rows<form::ucs2be>;
    case form::ucs2le: return emulated_rows<form::ucs2le>;
    case form::internal: return emulated_rows<form::internal>;
    }
    return {};
}

}  // namespace icv::core::decode
