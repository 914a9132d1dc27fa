// Four pixels at a time in the compiler's vector types (SSE2 on any x86-64).
// Each helper does exactly the arithmetic of its scalar twin, so a picture
// drawn four pixels at a time equals one drawn pixel by pixel.
#pragma once
#include <cstdint>

namespace fx4 {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint32_t v4u __attribute__((vector_size(16)));

inline v4f splat(float f) { return v4f{f, f, f, f}; }
inline v4f to_f(v4i i) { return __builtin_convertvector(i, v4f); }
inline v4f lane_x(int x0) { return to_f(v4i{x0, x0 + 1, x0 + 2, x0 + 3}); }

// fx_floor of each lane: held inside int32, NaN to 0.
[[gnu::always_inline]] inline v4i floor4(v4f x) {
  v4f c = x > splat(-2147483648.0f) ? x : splat(-2147483648.0f);
  c = c < splat(2147483520.0f) ? c : splat(2147483520.0f);  // the largest float below 2^31
  v4i i = __builtin_convertvector(c, v4i);
  i = x >= splat(2147483648.0f) ? v4i{} + INT32_MAX : i;
  i = x == x ? i : v4i{};
  return i + ((x < to_f(i)) & (i != INT32_MIN));  // a true mask is -1
}

// The effects' lattice hash (32-bit wrapping).
[[gnu::always_inline]] inline v4u hash4(v4u i, v4u j) {
  v4u h = i * 374761393u + j * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// The gradient in [-1, 1)^2 of a hash (both halves fit an int32).
[[gnu::always_inline]] inline void grad4(v4u h, v4f* gx, v4f* gy) {
  *gx = to_f((v4i)(h & 0xFFFFu)) * (1.0f / 32768.0f) - 1.0f;
  *gy = to_f((v4i)(h >> 16)) * (1.0f / 32768.0f) - 1.0f;
}

}  // namespace fx4
