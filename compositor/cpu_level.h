// The processor level the hot kernels run at. They are compiled twice, for
// baseline x86-64 and for x86-64-v3's vector and bit instructions (AVX2, FMA,
// BMI1/2, POPCNT), and the check below picks one once, at first use, as the
// synthesizer's does (__builtin_cpu_supports). Both paths give the same bits:
// the files holding kernels are built without contracting into fused
// multiply-adds.
//
// A kernel file keeps its kernels in a header of their own, includes it once
// in a namespace of the baseline and once, in another namespace, between
// VORPA_V3_BEGIN and VORPA_V3_END, and calls vorpa_cpu_v3() to choose.
// VORPA_CPU=baseline in the environment keeps the baseline path.
#pragma once

#include <cstdlib>
#include <cstring>

inline bool vorpa_cpu_v3() {
#if defined(__x86_64__)
  static const bool v3 = [] {
    const char* force = std::getenv("VORPA_CPU");
    if (force && std::strcmp(force, "baseline") == 0) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
  }();
  return v3;
#else
  return false;
#endif
}

// Functions defined between these get x86-64-v3's instructions; inline helpers
// defined outside are baseline and may be inlined into them.
// The instruction sets are named one by one rather than as an arch, so the
// baseline helpers still inline into them.
#if defined(__x86_64__) && defined(__clang__)
#define VORPA_V3_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi,bmi2,fma,popcnt\"))), apply_to = function)")
#define VORPA_V3_END _Pragma("clang attribute pop")
#elif defined(__x86_64__)
#define VORPA_V3_BEGIN \
  _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi,bmi2,fma,popcnt\")")
#define VORPA_V3_END _Pragma("GCC pop_options")
#else
#define VORPA_V3_BEGIN
#define VORPA_V3_END
#endif
