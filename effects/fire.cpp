// Procedural fire. The noise runs four pixels at a time in vector types, with no
// allocation; the compiler flags keep the arithmetic unfused so the picture is
// the same on every build.
#include "fire.h"

#include "cpu_level.h"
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

namespace fire_base {
#include "fire_kernels.h"
}  // namespace fire_base

VORPA_V3_BEGIN
namespace fire_v3 {
#include "fire_kernels.h"
}  // namespace fire_v3
VORPA_V3_END

void fire_render(const fx_view& v, float t, bool warp) { fire_render_at(vorpa_cpu_v3(), v, t, warp); }
void fire_render_at(bool v3, const fx_view& v, float t, bool warp) {
  v3 ? fire_v3::render(v, t, warp) : fire_base::render(v, t, warp);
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
