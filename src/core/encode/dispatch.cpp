// The encoders' kernel table and the calls through it.
#include "cpu_features.h"
#include "kernels.h"

namespace icv::core {
namespace {

constexpr kernel rows[] = {
    {kernel_id::scalar, "scalar", always_runs,
     {scalar_ucs2be, scalar_ucs4, scalar_ucs2le, scalar_utf16be, scalar_utf16le, scalar_utf8}},
#if defined(__x86_64__)
    // SSE2 is the x86-64 baseline, which this file is built for.
    {kernel_id::sse2, "sse2", always_runs,
     {sse2_ucs2be, sse2_ucs4, sse2_ucs2le, sse2_utf16be, sse2_utf16le, sse2_utf8}},
    {kernel_id::avx2, "avx2", cpu_runs_avx2,
     {avx2_ucs2be, avx2_ucs4, avx2_ucs2le, avx2_utf16be, avx2_utf16le, avx2_utf8}},
    // The AVX-512 kernels have no UTF-8 function of their own: every CPU
    // that runs them runs AVX2, and so the AVX2 one.
    {kernel_id::avx512bw, "avx512bw", cpu_runs_avx512bw,
     {avx512bw_ucs2be, avx512bw_ucs4, avx512bw_ucs2le, avx512bw_utf16be, avx512bw_utf16le, avx2_utf8}},
    {kernel_id::avx512vbmi2, "avx512vbmi2", cpu_runs_avx512vbmi2,
     {avx512vbmi2_ucs2be, avx512vbmi2_ucs4, avx512vbmi2_ucs2le, avx512vbmi2_utf16be, avx512vbmi2_utf16le,
      avx2_utf8}},
#endif
};

constinit kernel_table<encode_functions> table{rows};

}  // namespace

const kernel_table<encode_functions> &encode_kernels() { return table; }

int convert_ucs2be(cursor &c) { return table.chosen().functions.ucs2be(c); }

int convert_ucs4(cursor &c) { return table.chosen().functions.ucs4(c); }

int convert_ucs2le(cursor &c) { return table.chosen().functions.ucs2le(c); }

int convert_utf16be(cursor &c) { return table.chosen().functions.utf16be(c); }

int convert_utf16le(cursor &c) { return table.chosen().functions.utf16le(c); }

int convert_utf8(cursor &c) { return table.chosen().functions.utf8(c); }

}  // namespace icv::core
