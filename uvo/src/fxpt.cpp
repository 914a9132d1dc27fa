// Fixed-point helpers: log2, exp2, sine and cosine in S8.23, and the fast
// square root on a float's bits.
//
// Each table has 257 entries over the argument range 0 .. 1.0 in steps of
// 2^15 (S8.23) plus a trailing 0, and is read with one linear interpolation.
#include "engine.h"

namespace {

// Table value at a in 0 .. 0x800000, in S8.23 (entries are 1/32768 units).
inline int32_t interp(const int16_t* t, int32_t a) {
  int32_t i = a >> 15;
  int32_t f = (2 * a) & 0xFFFE;
  return t[i] * 256 + (((t[i + 1] - t[i]) * f) >> 8);
}

}  // namespace

int32_t log2_fxpt(int32_t x) {
  if (x < 8) x = 8;
  // Doubled or halved into 1.0 .. 2.0, counting the exponent e.
  int32_t e = 31 - __builtin_clz((uint32_t)x) - 23;
  x = e >= 0 ? x >> e : x << -e;
  return e * S823_ONE - interp(fxpt_log_table, x - S823_ONE);
}

int32_t exp2_fxpt(int32_t x) {
  int32_t m = S823_ONE - interp(fxpt_exp_table, x & 0x7FFFFF);
  int32_t shift = x >> 23;
  // m lies in 1.0 .. 2.0, so a shift left of 8 or more leaves 32 bits.
  if (shift >= 8) return INT32_MAX;
  if (shift >= 0) return m << shift;
  if (shift <= -31) return 0;
  return m >> -shift;
}

int32_t sin_fxpt(int32_t cycles) {
  int32_t b = 4 * cycles;
  int32_t r = b & 0x7FFFFC;
  if (b & 0x800000) r = S823_ONE - r;  // odd quarter
  int32_t v = interp(fxpt_qsin_table, r);
  return (b & 0x1000000) ? v : -v;     // the table holds -sin
}

int32_t cos_fxpt(int32_t cycles) { return sin_fxpt(cycles + 0x200000); }

float fast_sqrt(float x) {
  int32_t bits;
  memcpy(&bits, &x, 4);
  bits = (bits >> 1) + 0x1FBB4000;
  float r;
  memcpy(&r, &bits, 4);
  return r;
}
