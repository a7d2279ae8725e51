#include "cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace icv::core {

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

// AVX-512 needs, besides the CPU's flags, XCR0 with the SSE and AVX state
// (bits 1, 2) and the opmask, upper ZMM0-15 and ZMM16-31 state (bits 5, 6,
// 7): an operating system that does not save them leaves the instructions
// faulting or the registers clobbered. vbmi2 also asks for VBMI2.
namespace {

// A ThreadSanitizer build leaves the AVX-512 rows out. GCC 12's
// instrumentation of their masked stores crashes in store_group and
// miscounts replacements, while the same kernels pass every test natively
// (Debug, Release, ASan with UBSan) and in their emulated build. The TSan
// build is there for the threads, which the other kernels exercise alike.
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif
#else
constexpr bool thread_sanitized = false;
#endif

bool cpu_runs_avx512(bool vbmi2)
{
    if (thread_sanitized)
        return false;
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    constexpr unsigned osxsave = 1U << 27, popcnt = 1U << 23;
    if ((ecx & (osxsave | popcnt)) != (osxsave | popcnt))
        return false;
    std::uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    constexpr std::uint32_t zmm_state = 0xE6;
    if ((xcr0_low & zmm_state) != zmm_state)
        return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    constexpr unsigned bmi1 = 1U << 3, avx2 = 1U << 5, bmi2 = 1U << 8, avx512f = 1U << 16,
                       avx512bw = 1U << 30, avx512vl = 1U << 31;
    constexpr unsigned needed = bmi1 | avx2 | bmi2 | avx512f | avx512bw | avx512vl;
    if ((ebx & needed) != needed)
        return false;
    constexpr unsigned avx512vbmi2 = 1U << 6;
    return !vbmi2 || (ecx & avx512vbmi2) != 0;
#else
    (void)vbmi2;
    return false;
#endif
}

}  // namespace

bool cpu_runs_avx512bw() { return cpu_runs_avx512(false); }

bool cpu_runs_avx512vbmi2() { return cpu_runs_avx512(true); }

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

}  // namespace icv::core
