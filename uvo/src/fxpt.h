// Fixed-point helpers: S8.23 conversions and the log, exp and sine tables
// (fxpt.cpp, tables generated at build time).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine_state.h"

// Hot per-sample loops get an AVX2 copy beside the baseline one, chosen at
// load time; both give the same numbers. NOTE: not in sanitizer builds, whose
// runtimes are not up yet when the choosing resolvers run.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define UVO_HOT_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define UVO_HOT_LOOP
#endif

// float -> S8.23, saturating; NaN gives 0.
inline int32_t s823(float x) {
  if (!(x == x)) return 0;
  float y = x * 8388608.0f;
  if (y >= 2147483648.0f) return INT32_MAX;
  if (y <= -2147483648.0f) return INT32_MIN;
  return (int32_t)y;
}
// float -> S8.23 limited to +-limit (a level the arithmetic downstream can carry).
inline int32_t s823_limited(float x, float limit) {
  if (!(x == x)) return 0;
  if (x > limit) x = limit;
  if (x < -limit) x = -limit;
  return (int32_t)(x * 8388608.0f);
}
inline float s823_to_float(int32_t x) { return (float)x * (1.0f / 8388608.0f); }

int32_t sin_fxpt(int32_t cycles); // S8.23 fraction of a cycle -> S8.23
int32_t cos_fxpt(int32_t cycles);

extern const int16_t fxpt_log_table[258];
extern const int16_t fxpt_exp_table[258];
extern const int16_t fxpt_qsin_table[258];
extern const int16_t sine_table[257];
extern const lut sine_lutset[];
extern const lut saw_lutset[];
extern const lut triangle_lutset[];

// The helpers the modulation step and the panner call for every oscillator
// and block, inline so their callers keep them in registers.
//
// Each table has 257 entries over the argument range 0 .. 1.0 in steps of
// 2^15 (S8.23) plus a trailing 0, and is read with one linear interpolation:
// the value at a in 0 .. 0x800000, in S8.23 (entries are 1/32768 units).
inline int32_t fxpt_interp(const int16_t* t, int32_t a) {
  int32_t i = a >> 15;
  int32_t f = (2 * a) & 0xFFFE;
  return t[i] * 256 + (((t[i + 1] - t[i]) * f) >> 8);
}

// S8.23 -> S8.23; x raised to at least 8.
inline int32_t log2_fxpt(int32_t x) {
  if (x < 8) x = 8;
  // Doubled or halved into 1.0 .. 2.0, counting the exponent e.
  int32_t e = 31 - __builtin_clz((uint32_t)x) - 23;
  x = e >= 0 ? x >> e : x << -e;
  return e * S823_ONE - fxpt_interp(fxpt_log_table, x - S823_ONE);
}

// S8.23 -> S8.23, saturating at INT32_MAX.
inline int32_t exp2_fxpt(int32_t x) {
  int32_t m = S823_ONE - fxpt_interp(fxpt_exp_table, x & 0x7FFFFF);
  int32_t shift = x >> 23;
  // m lies in 1.0 .. 2.0, so a shift left of 8 or more leaves 32 bits.
  if (shift >= 8) return INT32_MAX;
  if (shift >= 0) return m << shift;
  if (shift <= -31) return 0;
  return m >> -shift;
}

// On the float's bits.
inline float fast_sqrt(float x) {
  int32_t bits;
  memcpy(&bits, &x, 4);
  bits = (bits >> 1) + 0x1FBB4000;
  float r;
  memcpy(&r, &bits, 4);
  return r;
}
