// The conversion core's block loop and its kernels.
//
// A kernel converts whole units of one input form from a cursor into the
// output until the input ends or a unit fails, exactly as converting them
// one at a time would: the same units consumed, the same bytes written,
// nothing of a unit written unless all of its bytes fit, and no byte
// written past the cursor's final output position. It returns 0, E2BIG
// (the next unit does not fit, or the output is full with input left) or
// EILSEQ (the next unit is refused), with the cursor in front of that unit.
//
// Every kernel built for this machine's architecture is listed in
// kernels(); convert_ucs2be() and convert_ucs4() use the best one the CPU
// can run, chosen on the first call and kept.
#ifndef GBK_CORE_KERNELS_H
#define GBK_CORE_KERNELS_H

#include <cstddef>
#include <span>

namespace gbk_core {

struct cursor {
    const unsigned char *in;
    const unsigned char *in_end;  // end of the whole units
    unsigned char *out;
    unsigned char *out_end;
    std::size_t replaced;  // surrogates written as 3F 3F, added up
};

using kernel_fn = int (*)(cursor &);

// emulated: an AVX-512 kernel on portable operations, for the tests
// (emulated_kernels.h); runs everywhere, never in kernels().
enum class kernel_id { scalar, sse2, avx2, avx512bw, avx512vbmi2, emulated };

struct kernel {
    kernel_id id;
    const char *name;
    kernel_fn ucs2be;   // UCS-2 big-endian units
    kernel_fn ucs4;     // UCS-4 host-order units, U+0000..U+10FFFF and beyond (refused)
    kernel_fn ucs2le;   // UCS-2 little-endian units
    kernel_fn utf16be;  // UTF-16 big-endian: also EINVAL, for a character cut by the end
    kernel_fn utf16le;  // UTF-16 little-endian, likewise
};

// The kernels built into this binary, portable scalar first.
std::span<const kernel> kernels();

// Whether this CPU (and its operating system) can run the kernel.
bool can_run(kernel_id id);

// The kernel the dispatched calls use: the last of kernels() that can run.
const kernel &chosen_kernel();

int convert_ucs2be(cursor &c);
int convert_ucs4(cursor &c);
int convert_ucs2le(cursor &c);
int convert_utf16be(cursor &c);
int convert_utf16le(cursor &c);

// The kernels themselves (kernel_*.cpp).
int scalar_ucs2be(cursor &c);
int scalar_ucs4(cursor &c);
int scalar_ucs2le(cursor &c);
int scalar_utf16be(cursor &c);
int scalar_utf16le(cursor &c);
#if defined(__x86_64__)
int sse2_ucs2be(cursor &c);
int sse2_ucs4(cursor &c);
int sse2_ucs2le(cursor &c);
int sse2_utf16be(cursor &c);
int sse2_utf16le(cursor &c);
int avx2_ucs2be(cursor &c);
int avx2_ucs4(cursor &c);
int avx2_ucs2le(cursor &c);
int avx2_utf16be(cursor &c);
int avx2_utf16le(cursor &c);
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

}  // namespace gbk_core

#endif
