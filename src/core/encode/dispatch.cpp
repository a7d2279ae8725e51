// The kernel table and the choice of kernel. The choice is made on the
// first conversion, from CPUID, and kept; loading the code does nothing
// (no constructor, no reading of the environment), and a race on the first
// call only makes two threads choose the same kernel.
#include <atomic>

#include "cpu_features.h"
#include "kernels.h"

namespace gbk_core {
namespace {

#if defined(__x86_64__)
constexpr kernel all_kernels[] = {
    {kernel_id::scalar, "scalar", scalar_ucs2be, scalar_ucs4, scalar_ucs2le, scalar_utf16be, scalar_utf16le},
    {kernel_id::sse2, "sse2", sse2_ucs2be, sse2_ucs4, sse2_ucs2le, sse2_utf16be, sse2_utf16le},
    {kernel_id::avx2, "avx2", avx2_ucs2be, avx2_ucs4, avx2_ucs2le, avx2_utf16be, avx2_utf16le},
    {kernel_id::avx512bw, "avx512bw", avx512bw_ucs2be, avx512bw_ucs4, avx512bw_ucs2le, avx512bw_utf16be,
     avx512bw_utf16le},
    {kernel_id::avx512vbmi2, "avx512vbmi2", avx512vbmi2_ucs2be, avx512vbmi2_ucs4, avx512vbmi2_ucs2le,
     avx512vbmi2_utf16be, avx512vbmi2_utf16le},
};
#else
constexpr kernel all_kernels[] = {
    {kernel_id::scalar, "scalar", scalar_ucs2be, scalar_ucs4, scalar_ucs2le, scalar_utf16be, scalar_utf16le},
};
#endif

const kernel *choose()
{
    const kernel *best = &all_kernels[0];
    for (const kernel &k : all_kernels)
        if (can_run(k.id))
            best = &k;
    return best;
}

constinit std::atomic<const kernel *> chosen{nullptr};

}  // namespace

std::span<const kernel> kernels() { return all_kernels; }

bool can_run(kernel_id id)
{
    switch (id) {
    case kernel_id::scalar: return true;
#if defined(__x86_64__)
    case kernel_id::sse2: return true;  // the x86-64 baseline; this file is built for it
    case kernel_id::avx2: return cpu_runs_avx2();
    case kernel_id::avx512bw: return cpu_runs_avx512bw();
    case kernel_id::avx512vbmi2: return cpu_runs_avx512vbmi2();
#endif
    case kernel_id::emulated: return true;
    default: return false;
    }
}

const kernel &chosen_kernel()
{
    const kernel *k = chosen.load(std::memory_order_relaxed);
    if (k == nullptr) {
        k = choose();
        chosen.store(k, std::memory_order_relaxed);
    }
    return *k;
}

int convert_ucs2be(cursor &c) { return chosen_kernel().ucs2be(c); }

int convert_ucs4(cursor &c) { return chosen_kernel().ucs4(c); }

int convert_ucs2le(cursor &c) { return chosen_kernel().ucs2le(c); }

int convert_utf16be(cursor &c) { return chosen_kernel().utf16be(c); }

int convert_utf16le(cursor &c) { return chosen_kernel().utf16le(c); }

}  // namespace gbk_core
