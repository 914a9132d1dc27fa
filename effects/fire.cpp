// Procedural fire. The noise runs four pixels at a time in vector types, with no
// allocation; the compiler flags keep the arithmetic unfused so the picture is
// the same on every build.
#include "fire.h"
#include "lanes.h"

#include <chrono>

int64_t fx_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
[[gnu::always_inline]] inline fire_grad hash_grad(uint32_t i, uint32_t j) {
  uint32_t h = (uint32_t)i * 374761393u + (uint32_t)j * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  // Through int32: both halves fit, and signed conversions vectorise.
  return {(float)(int32_t)(h & 0xFFFFu) * (1.0f / 32768.0f) - 1.0f,
          (float)(int32_t)(h >> 16) * (1.0f / 32768.0f) - 1.0f};
}
}  // namespace

fire_grad fire_hash_grad(int32_t i, int32_t j) { return hash_grad((uint32_t)i, (uint32_t)j); }

namespace {
constexpr float F2 = 0.36602542f;
constexpr float G2 = 0.21132487f;
constexpr float G2x2 = 0.42264974f;

// Branch-free: a corner out of reach is weighted 0. Only non-finite offsets
// can then give NaN, and fire_simplex2 turns that into 0, as skipping would.
[[gnu::always_inline]] inline float corner(float x, float y, uint32_t i, uint32_t j) {
  float a = 0.5f - (x * x + y * y);
  a = a > 0.0f ? a : 0.0f;
  fire_grad g = hash_grad(i, j);
  a *= a;
  return a * a * (g.x * x + g.y * y);
}
}  // namespace


namespace {
[[gnu::always_inline]] inline float simplex(float x, float y) {
  float s = (x + y) * F2;
  int32_t i = fx_floor(x + s), j = fx_floor(y + s);
  float t = (float)(int32_t)((uint32_t)i + (uint32_t)j) * G2;  // wraps only for lattice points past 2^30
  float x0 = x - (float)i + t, y0 = y - (float)j + t;
  int32_t i1 = x0 >= y0 ? 1 : 0, j1 = 1 - i1;
  float x1 = x0 - (float)i1 + G2, y1 = y0 - (float)j1 + G2;
  float x2 = x0 - 1.0f + G2x2, y2 = y0 - 1.0f + G2x2;
  uint32_t ui = (uint32_t)i, uj = (uint32_t)j;
  float n = corner(x0, y0, ui, uj) + corner(x1, y1, ui + (uint32_t)i1, uj + (uint32_t)j1) + corner(x2, y2, ui + 1, uj + 1);
  return n == n ? 70.0f * n : 0.0f;
}

// Four octaves, the point turned and grown between them, mapped to about
// 0..1; for one pixel (float) or four (v4f below).
template <class V, class Noise>
[[gnu::always_inline]] inline V octaves(V x, V y, Noise noise) {
  V o0 = noise(x, y);
  V x1 = 1.6f * x + 1.2f * y, y1 = -1.2f * x + 1.6f * y;
  V o1 = noise(x1, y1);
  V x2 = 1.6f * x1 + 1.2f * y1, y2 = -1.2f * x1 + 1.6f * y1;
  V o2 = noise(x2, y2);
  V x3 = 1.6f * x2 + 1.2f * y2, y3 = -1.2f * x2 + 1.6f * y2;
  V o3 = noise(x3, y3);
  return (0.5f * o0 + 0.25f * o1 + 0.125f * o2 + 0.0625f * o3) * 0.5f + 0.5f;
}

inline float fbm(float x, float y) {
  return octaves(x, y, [](float a, float b) { return simplex(a, b); });
}

}  // namespace

float fire_simplex2(float x, float y) { return simplex(x, y); }
float fire_fbm(float x, float y) { return fbm(x, y); }

// Four pixels at a time: the same arithmetic as simplex() and fbm() above, in
// the compiler's vector types (SSE2 on any x86-64), so every pixel equals what
// the scalar functions give for it.
namespace {
using namespace fx4;

[[gnu::always_inline]] inline v4f corner4(v4f x, v4f y, v4u i, v4u j) {
  v4f a = splat(0.5f) - (x * x + y * y);
  a = a > 0.0f ? a : splat(0.0f);
  v4f gx, gy;
  grad4(hash4(i, j), &gx, &gy);
  a *= a;
  return a * a * (gx * x + gy * y);
}

[[gnu::always_inline]] inline v4f simplex4(v4f x, v4f y) {
  v4f s = (x + y) * F2;
  v4i i = floor4(x + s), j = floor4(y + s);
  v4f t = to_f((v4i)((v4u)i + (v4u)j)) * G2;
  v4f x0 = x - to_f(i) + t, y0 = y - to_f(j) + t;
  v4i i1 = (x0 >= y0) & 1, j1 = 1 - i1;
  v4f x1 = x0 - to_f(i1) + G2, y1 = y0 - to_f(j1) + G2;
  v4f x2 = x0 - 1.0f + G2x2, y2 = y0 - 1.0f + G2x2;
  v4u ui = (v4u)i, uj = (v4u)j;
  v4f n = corner4(x0, y0, ui, uj) + corner4(x1, y1, ui + (v4u)i1, uj + (v4u)j1) + corner4(x2, y2, ui + 1, uj + 1);
  return n == n ? 70.0f * n : splat(0.0f);
}

[[gnu::always_inline]] inline v4f fbm4(v4f x, v4f y) {
  return octaves(x, y, [](v4f a, v4f b) { return simplex4(a, b); });
}

inline v4f clamp4(v4f v, float lo, float hi) {  // NaN goes to lo
  v = v > lo ? v : splat(lo);
  return v < hi ? v : splat(hi);
}

// The colours of the four pixels of row m from column x0.
template <bool warp>
v4i fire4(int x0, float m, float t, float fw, float iw, float ih) {
  const float o = 5.0f * m * m;
  v4f r = lane_x(x0) / fw;
  v4f nx = r, ny = splat(m);
  if (warp) {
    v4f p = r - 0.01f * t, q = splat(0.3f * m - 0.3f * t);
    v4f f0 = fbm4(p, q), fx = fbm4(p + iw, q), fy = fbm4(p, q + ih);
    nx = r + clamp4((f0 - fx) * 40.0f * 0.1f, -1.0f, 1.0f);
    ny = m + clamp4((f0 - fy) * 40.0f * 0.1f, -1.0f, 1.0f);
  }
  v4f n = fbm4(8.0f * (nx - 0.01f * t), 8.0f * (0.5f * ny - 0.5f * t));
  v4f n2 = n * n;
  v4f red = clamp4(2.0f * o * n2, 0.0f, 1.0f), green = clamp4(2.0f * o * n2 * n2, 0.0f, 1.0f);
  v4f blue = clamp4(o * n2 * n2 * n, 0.0f, 1.0f);
  return __builtin_convertvector(red * 31.0f + 0.5f, v4i) << 11 |
         __builtin_convertvector(green * 63.0f + 0.5f, v4i) << 5 | __builtin_convertvector(blue * 31.0f + 0.5f, v4i);
}
}  // namespace

void fire_render(const fx_view& v, float t, bool warp) {
  const float fw = (float)v.w, fh = (float)v.h;
  const float iw = 1.0f / fw, ih = 1.0f / fh;
  for (int y = 0; y < v.h; y++) {
    float m = (float)y / fh;
    for (int x0 = 0; x0 < v.w; x0 += 4) {
      v4i px = warp ? fire4<true>(x0, m, t, fw, iw, ih) : fire4<false>(x0, m, t, fw, iw, ih);
      int n = v.w - x0 < 4 ? v.w - x0 : 4;
      for (int k = 0; k < n; k++) fx_put(v, x0 + k, y, (uint16_t)px[k]);
    }
  }
}

// Sinks the timing loops write into, so no loop is dead code.
volatile float fire_sink_f;
volatile int32_t fire_sink_i;

namespace {
// Hides a value from the optimiser: the chains reach fixed points it could
// otherwise see through and fold away.
inline void opaque(float& v) { asm volatile("" : "+x"(v)); }
inline void opaque(uint32_t& v) { asm volatile("" : "+r"(v)); }

template <class F>
double time_loop(F&& body, int64_t n, int64_t ops) {
  int64_t t0 = fx_micros();
  body();
  int64_t t1 = fx_micros();
  return (double)(t1 - t0) * 1000.0 / (double)(n * ops);
}
}  // namespace

void fire_bench(int64_t n, double out[7]) {
  double t[7];
  t[0] = time_loop([&] {
    float x = 1.0001f;
    for (int64_t k = 0; k < n; k++) {
      x = x * 0.9999f + 0.0001f;
      opaque(x);
    }
    fire_sink_f = x;
  }, n, 1);
  t[1] = time_loop([&] {
    float a = 1.0001f, b = 1.0004f, c = 1.0003f, d = 1.0002f;
    for (int64_t k = 0; k < n; k++) {
      a = a * 0.9999f + 0.0001f;
      b = b * 0.9999f + 0.0001f;
      c = c * 0.9999f + 0.0001f;
      d = d * 0.9999f + 0.0001f;
      opaque(a), opaque(b), opaque(c), opaque(d);
    }
    fire_sink_f = a + b + c + d;
  }, n, 4);
  t[2] = time_loop([&] {
    uint32_t y = 65536u;
    for (int64_t k = 0; k < n; k++) {
      y = (uint32_t)((((int64_t)y * 65530) >> 16) + 7);
      opaque(y);
    }
    fire_sink_i = (int32_t)y;
  }, n, 1);
  t[3] = time_loop([&] {
    uint32_t a = 65536u, b = 65537u, c = 65538u, d = 65539u;
    for (int64_t k = 0; k < n; k++) {
      a = (uint32_t)((((int64_t)a * 65530) >> 16) + 7);
      b = (uint32_t)((((int64_t)b * 65530) >> 16) + 7);
      c = (uint32_t)((((int64_t)c * 65530) >> 16) + 7);
      d = (uint32_t)((((int64_t)d * 65530) >> 16) + 7);
      opaque(a), opaque(b), opaque(c), opaque(d);
    }
    fire_sink_i = (int32_t)(a + b + c + d);
  }, n, 4);
  t[4] = time_loop([&] {
    uint32_t a = 65536u, b = 65537u, c = 65538u, d = 65539u;
    for (int64_t k = 0; k < n; k++) {
      a = (a >> 8) * 255u + 7u;
      b = (b >> 8) * 255u + 7u;
      c = (c >> 8) * 255u + 7u;
      d = (d >> 8) * 255u + 7u;
      opaque(a), opaque(b), opaque(c), opaque(d);
    }
    fire_sink_i = (int32_t)(a + b + c + d);
  }, n, 4);
  t[5] = time_loop([&] {
    float x = 3.0f;
    for (int64_t k = 0; k < n; k++) {
      x = 1.0f / x + 1.0f;
      opaque(x);
    }
    fire_sink_f = x;
  }, n, 1);
  t[6] = time_loop([&] {
    float x = 2.0f;
    for (int64_t k = 0; k < n; k++) {
      x = std::sqrt(x) + 1.0f;
      opaque(x);
    }
    fire_sink_f = x;
  }, n, 1);
  // Loops 1..7 in the returned order 1, 2, 3, 4, 6, 7, 5.
  out[0] = t[0];
  out[1] = t[1];
  out[2] = t[2];
  out[3] = t[3];
  out[4] = t[5];
  out[5] = t[6];
  out[6] = t[4];
}
