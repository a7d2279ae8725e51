// The AVX-512 kernels on the portable operations: no target attribute, so
// they run on any CPU of any architecture (see emulated_kernels.h).
#define GBK_AVX512_KERNEL
#include "avx512_kernel.h"
#include "emulated_kernels.h"

namespace gbk_core {
namespace {

template <bool Compress>
using emulated_set = avx512::kernel_set<vec512::portable_ops<Compress>>;

template <bool Compress>
constexpr kernel emulated_row(const char *name)
{
    using set = emulated_set<Compress>;
    return {kernel_id::emulated, name, set::ucs2be, set::ucs4, set::ucs2le, set::utf16be, set::utf16le};
}

constexpr kernel emulated_rows[] = {
    emulated_row<false>("avx512bw_emulated"),
    emulated_row<true>("avx512vbmi2_emulated"),
};

}  // namespace

std::span<const kernel> emulated_kernels() { return emulated_rows; }

}  // namespace gbk_core
