#include "cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace gbk_core {

// AVX2 needs the CPU to have it and the operating system to save the YMM
// registers (OSXSAVE, and XCR0 with the SSE and AVX state bits).
bool cpu_runs_avx2()
{
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    constexpr unsigned osxsave = 1U << 27, avx = 1U << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx))
        return false;
    std::uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6)
        return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ebx & (1U << 5)) != 0;
#else
    return false;
#endif
}

bool cpu_has_popcnt()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & (1U << 23)) != 0;
#else
    return false;
#endif
}

}  // namespace gbk_core
