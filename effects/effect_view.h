// The pixel view the effects draw into: RGB565 words, rows `stride` bytes apart.
// Engines see only this record; the modules build it from any buffer object.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

struct fx_view {
  uint8_t* px;     // first pixel of row 0
  int w, h;        // in pixels, both at least 1
  int64_t stride;  // bytes per row, at least 2 * w
};

// Loads and stores by memcpy: a caller's stride may be odd.
inline uint16_t fx_get(const fx_view& v, int x, int y) {
  uint16_t p;
  std::memcpy(&p, v.px + y * v.stride + 2 * (int64_t)x, 2);
  return p;
}
inline void fx_put(const fx_view& v, int x, int y, uint16_t p) {
  std::memcpy(v.px + y * v.stride + 2 * (int64_t)x, &p, 2);
}

// Float to integer toward zero, held at the ends of the range (NaN gives 0):
// a caller's float never makes a conversion undefined.
inline int32_t fx_trunc(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return (int32_t)f;
}
inline int64_t fx_trunc64(float f) {
  if (!(f == f)) return 0;
  if (f >= 9223372036854775808.0f) return INT64_MAX;
  if (f <= -9223372036854775808.0f) return INT64_MIN;
  return (int64_t)f;
}
// Truncation, one lower when x lies below it (held like fx_trunc).
inline int32_t fx_floor(float x) {
  int32_t i = fx_trunc(x);
  return (x < (float)i && i != INT32_MIN) ? i - 1 : i;
}
inline float fx_clamp01(float f) { return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f; }
inline int fx_clampi(int64_t v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : (int)v); }

// Microsecond clock for the elapsed times the modules return.
int64_t fx_micros();
