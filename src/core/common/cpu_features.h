// What this CPU runs beyond the baseline the core is built for, asked of
// CPUID on each call: the callers choose their kernels once and keep them.
#ifndef ICV_CORE_CPU_FEATURES_H
#define ICV_CORE_CPU_FEATURES_H

namespace icv::core {

// AVX2 with the YMM state saved by the operating system; false off x86-64.
bool cpu_runs_avx2();

// AVX-512 F, BW and VL (with AVX2, BMI1, BMI2 and POPCNT), the opmask and
// ZMM state saved by the operating system; false off x86-64.
bool cpu_runs_avx512bw();

// The same and AVX-512 VBMI2 (the byte compress and expand).
bool cpu_runs_avx512vbmi2();

// The POPCNT instruction; false off x86.
bool cpu_has_popcnt();

}  // namespace icv::core

#endif
