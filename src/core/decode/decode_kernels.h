// The decoders' kernels and their tables.
//
// A kernel converts GB18030 from a cursor into one output form until the
// input ends or a character fails, exactly as reading one sequence at a
// time with read() and writing it with encode<F>() would (decode_loop.h).
// It returns 0, E2BIG (the next character does not fit), EILSEQ (the next
// bytes are illegal) or EINVAL (the input ends inside a code), with the
// cursor in front of that character.
//
// Each output form has a table of the same rows, one per kernel built for
// this target; decode<F>() uses the row the CPU runs best, chosen on the
// first call and kept. The table of a form is instantiated where that form
// is used, so that a decoder module holds the header-only loops of its own
// form only; the AVX-512 kernel into UTF-8, compiled in files of its own
// for its target, comes with every decoder, and with the pair table it
// reads. The AVX2 row has a kernel of its own into UTF-8 (avx2_utf8.h),
// header-only like the loops. A new kernel
// is a line in decode_rows. The AVX-512 kernels in emulation, for the
// tests, are rows of their own (decode_emulated.h), which no call chooses
// from.
#ifndef ICV_CORE_DECODE_KERNELS_H
#define ICV_CORE_DECODE_KERNELS_H

#include <span>

#include "avx2_utf8.h"
#include "cpu_features.h"
#include "cursor.h"
#include "decode.h"
#include "decode_loop.h"
#include "kernel_table.h"

namespace icv::core::decode {

using decode_kernel = icv::core::kernel_entry<icv::core::kernel_fn>;

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// The AVX2 kernel's test: AVX2 (with the operating system's YMM state) and
// POPCNT.
inline bool cpu_runs_avx2_popcnt() { return icv::core::cpu_runs_avx2() && icv::core::cpu_has_popcnt(); }
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// The AVX2 row: the kernel of its own into UTF-8 (avx2_utf8.h), with the
// AVX2 character loop for the ends; the loop alone for the other forms.
template <form F>
constexpr icv::core::kernel_fn avx2_kernel()
{
    if constexpr (F == form::utf8)
        return avx2::utf8<decode_loop_avx2<form::utf8>>;
    else
        return decode_loop_avx2<F>;
}
#endif

#if defined(__x86_64__)
// The AVX-512 kernels into UTF-8 (avx512_decode.h, decode_avx512bw.cpp,
// decode_avx512vbmi2.cpp). The AVX-512 rows of the other forms run the
// AVX2 loop, which every CPU with AVX-512 runs and which measured faster
// there on mixed Chinese text.
int decode_avx512bw_utf8(cursor &c);
int decode_avx512vbmi2_utf8(cursor &c);

template <form F>
constexpr icv::core::kernel_fn avx512_loop(icv::core::kernel_fn into_utf8)
{
    return F == form::utf8 ? into_utf8 : decode_loop_avx2<F>;
}
#endif

// The rows of form F, portable scalar first.
template <form F>
inline constexpr decode_kernel decode_rows[] = {
    {kernel_id::scalar, "scalar", icv::core::always_runs, decode_chars<F, kernel_id::scalar>},
#if defined(__SSE2__)
    // The target has SSE2.
    {kernel_id::sse2, "sse2", icv::core::always_runs, decode_chars<F, kernel_id::sse2>},
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    // The loop compiled for POPCNT itself, not decode_chars in front of it:
    // behind that forwarding call GCC laid the UTF-8 loop out otherwise,
    // and it ran 4 to 6 % slower.
    {kernel_id::popcnt, "popcnt", icv::core::cpu_has_popcnt, decode_loop_popcnt<F>},
    // Every CPU with AVX2 has POPCNT, which the kernel's windows use too;
    // the row checks both rather than rely on it.
    {kernel_id::avx2, "avx2", cpu_runs_avx2_popcnt, avx2_kernel<F>()},
#endif
#if defined(__x86_64__)
    {kernel_id::avx512bw, "avx512bw", icv::core::cpu_runs_avx512bw, avx512_loop<F>(decode_avx512bw_utf8)},
    {kernel_id::avx512vbmi2, "avx512vbmi2", icv::core::cpu_runs_avx512vbmi2, avx512_loop<F>(decode_avx512vbmi2_utf8)},
#endif
};

template <form F>
inline constinit icv::core::kernel_table<icv::core::kernel_fn> decode_table{decode_rows<F>};

template <form F>
const icv::core::kernel_table<icv::core::kernel_fn> &decode_kernels()
{
    return decode_table<F>;
}

// The rows of form f, for the tests, fuzzers and benchmarks that go
// through every form; a caller of one form names it.
inline std::span<const decode_kernel> decode_kernels_of(form f)
{
    switch (f) {
    case form::utf8: return decode_kernels<form::utf8>().entries();
    case form::utf16be: return decode_kernels<form::utf16be>().entries();
    case form::utf16le: return decode_kernels<form::utf16le>().entries();
    case form::ucs2be: return decode_kernels<form::ucs2be>().entries();
    case form::ucs2le: return decode_kernels<form::ucs2le>().entries();
    case form::internal: return decode_kernels<form::internal>().entries();
    }
    return {};
}

// Converts with the best kernel this CPU runs: the row is fetched once a
// call.
template <form F>
int decode(cursor &c)
{
    return decode_table<F>.chosen().functions(c);
}

}  // namespace icv::core::decode

#endif
