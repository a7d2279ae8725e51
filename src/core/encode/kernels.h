// The encoders' kernels and their table.
//
// A kernel converts whole units of one input form from a cursor into the
// output until the input ends or a unit fails, exactly as converting them
// one at a time would: the same units consumed, the same bytes written,
// nothing of a unit written unless all of its bytes fit, and no byte
// written past the cursor's final output position. It returns 0, E2BIG
// (the next unit does not fit, or the output is full with input left),
// EILSEQ (the next unit is refused) or, for the variable-width forms,
// EINVAL (a character cut by the end of the input), with the cursor in
// front of that unit.
//
// Every kernel built for this machine's architecture is a row of
// encode_kernels(), with a function for each input form; the convert_*
// calls use the row the CPU runs best, chosen on the first call and kept.
// A new kernel is a row: its functions (kernel_*.cpp) and its line in
// dispatch.cpp. The AVX-512 kernels in emulation, for the tests, are rows
// of their own table (emulated_kernels.h), which no call chooses from.
#ifndef ICV_CORE_KERNELS_H
#define ICV_CORE_KERNELS_H

#include "cursor.h"
#include "kernel_table.h"

namespace icv::core {

struct encode_functions {
    kernel_fn ucs2be;   // UCS-2 big-endian units
    kernel_fn ucs4;     // UCS-4 host-order units, U+0000..U+10FFFF and beyond (refused)
    kernel_fn ucs2le;   // UCS-2 little-endian units
    kernel_fn utf16be;  // UTF-16 big-endian
    kernel_fn utf16le;  // UTF-16 little-endian
    kernel_fn utf8;     // UTF-8
};

using kernel = kernel_entry<encode_functions>;

// The encoders' rows, portable scalar first.
const kernel_table<encode_functions> &encode_kernels();

int convert_ucs2be(cursor &c);
int convert_ucs4(cursor &c);
int convert_ucs2le(cursor &c);
int convert_utf16be(cursor &c);
int convert_utf16le(cursor &c);
int convert_utf8(cursor &c);

// The kernels themselves (kernel_*.cpp).
int scalar_ucs2be(cursor &c);
int scalar_ucs4(cursor &c);
int scalar_ucs2le(cursor &c);
int scalar_utf16be(cursor &c);
int scalar_utf16le(cursor &c);
int scalar_utf8(cursor &c);
#if defined(__x86_64__)
int sse2_ucs2be(cursor &c);
int sse2_ucs4(cursor &c);
int sse2_ucs2le(cursor &c);
int sse2_utf16be(cursor &c);
int sse2_utf16le(cursor &c);
int sse2_utf8(cursor &c);
int avx2_ucs2be(cursor &c);
int avx2_ucs4(cursor &c);
int avx2_ucs2le(cursor &c);
int avx2_utf16be(cursor &c);
int avx2_utf16le(cursor &c);
int avx2_utf8(cursor &c);  // kernel_utf8_avx2.cpp
int avx512bw_ucs2be(cursor &c);
int avx512bw_ucs4(cursor &c);
int avx512bw_ucs2le(cursor &c);
int avx512bw_utf16be(cursor &c);
int avx512bw_utf16le(cursor &c);
int avx512vbmi2_ucs2be(cursor &c);
int avx512vbmi2_ucs4(cursor &c);
int avx512vbmi2_ucs2le(cursor &c);
int avx512vbmi2_utf16be(cursor &c);
int avx512vbmi2_utf16le(cursor &c);
#endif

}  // namespace icv::core

#endif
