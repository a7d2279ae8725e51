// Which decoding kernels this CPU runs, and the choice among them. Made on
// the first conversion from CPUID and kept, as the encoders' choice is: no
// constructor, and a race on the first call only makes two threads choose
// the same kernel.
#include <atomic>

#include "cpu_features.h"
#include "decode_loop.h"

namespace gbk_decode {
namespace {

decode_kernel choose()
{
    decode_kernel best = decode_kernel::scalar;
    for (const decode_kernel k : decode_kernels)
        if (can_run(k))
            best = k;
    return best;
}

// scalar is 0, so "not chosen yet" needs a value of its own.
constexpr int unchosen = -1;
constinit std::atomic<int> chosen{unchosen};

}  // namespace

bool can_run(decode_kernel k)
{
    switch (k) {
    case decode_kernel::scalar: return true;
#if defined(__SSE2__)
    case decode_kernel::sse2: return true;  // the target has it; this file is built for it
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    case decode_kernel::popcnt: return gbk_core::cpu_has_popcnt();
    case decode_kernel::avx2: return gbk_core::cpu_runs_avx2();
#endif
    default: return false;
    }
}

decode_kernel chosen_decode_kernel()
{
    int k = chosen.load(std::memory_order_relaxed);
    if (k == unchosen) {
        k = static_cast<int>(choose());
        chosen.store(k, std::memory_order_relaxed);
    }
    return static_cast<decode_kernel>(k);
}

}  // namespace gbk_decode
