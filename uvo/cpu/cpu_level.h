// The processor check every engine's hot kernels choose their path by. The
// kernels are compiled for baseline x86-64 and again for wider instruction
// sets; the features are read once, at first use (__builtin_cpu_supports), and
// each kernel family asks for the level it was built for. Every wide path gives
// the baseline's bits; VORPA_CPU=baseline in the environment keeps the
// baseline everywhere, which the tests and the benchmarks use to compare.
//
// x86-64-v3 here is its vector and bit instructions (AVX2, FMA, BMI1/2,
// POPCNT). A kernel file keeps its kernels in a header of their own, includes
// it once in a namespace of the baseline and once, in another namespace,
// between VORPA_V3_BEGIN and VORPA_V3_END, and calls vorpa_cpu_v3() to choose.
// Such files are built without contracting into fused multiply-adds.
#pragma once

#include <cstdlib>
#include <cstring>

struct vorpa_cpu_features {
  bool avx2 = false;
  bool v3 = false;
  bool avx512f = false;
  bool avx512bw = false;
};

inline const vorpa_cpu_features& vorpa_cpu() {
  static const vorpa_cpu_features f = [] {
    vorpa_cpu_features r;
#if defined(__x86_64__)
    const char* force = std::getenv("VORPA_CPU");
    if (force && std::strcmp(force, "baseline") == 0) return r;
    __builtin_cpu_init();
    r.avx2 = __builtin_cpu_supports("avx2");
    r.v3 = r.avx2 && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
    r.avx512f = __builtin_cpu_supports("avx512f");
    r.avx512bw = r.avx512f && __builtin_cpu_supports("avx512bw");
#endif
    return r;
  }();
  return f;
}

inline bool vorpa_cpu_v3() { return vorpa_cpu().v3; }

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
