// The AVX-512 kernels on the portable operations: no target attribute, so
// they run on any CPU of any architecture (see emulated_kernels.h).
#define ICV_AVX512_KERNEL
#include "avx512_kernel.h"
#include "emulated_kernels.h"

namespace icv::core {
namespace {

template <bool Compress>
using emulated_set = avx512::kernel_set<vec512::portable_ops<Compress>>;

#if defined(__x86_64__)
constexpr kernel_fn character_loop_utf8 = sse2_utf8;
#else
constexpr kernel_fn character_loop_utf8 = scalar_utf8;
#endif

template <bool Compress>
constexpr kernel emulated_row(const char *name)
{
    using set = emulated_set<Compress>;
    return {kernel_id::emulated, name, always_runs,
            {set::ucs2be, set::ucs4, set::ucs2le, set::utf16be, set::utf16le, character_loop_utf8}};
}

constexpr kernel emulated_rows[] = {
    emulated_row<false>("avx512bw_emulated"),
    emulated_row<true>("avx512vbmi2_emulated"),
};

}  // namespace

std::span<const kernel> emulated_kernels() { return emulated_rows; }

}  // namespace icv::core
