// Procedural fire. The inner noise is written for one pixel at a time with no
// allocation; the compiler flags keep the arithmetic unfused so the picture is
// the same on every build.
#include "fire.h"

#include <chrono>

int64_t fx_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
constexpr float F2 = 0.36602542f;
constexpr float G2 = 0.21132487f;
constexpr float G2x2 = 0.42264974f;

inline float corner(float x, float y, uint32_t i, uint32_t j) {
  float a = 0.5f - (x * x + y * y);
  if (!(a > 0.0f)) return 0.0f;  // also skips NaN, so inf offsets give 0, not NaN
  fire_grad g = fire_hash_grad((int32_t)i, (int32_t)j);
  a *= a;
  return a * a * (g.x * x + g.y * y);
}
}  // namespace

fire_grad fire_hash_grad(int32_t i, int32_t j) {
  uint32_t h = (uint32_t)i * 374761393u + (uint32_t)j * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return {(float)(h & 0xFFFFu) * (1.0f / 32768.0f) - 1.0f, (float)(h >> 16) * (1.0f / 32768.0f) - 1.0f};
}

float fire_simplex2(float x, float y) {
  float s = (x + y) * F2;
  int32_t i = fx_floor(x + s), j = fx_floor(y + s);
  float t = (float)((int64_t)i + j) * G2;
  float x0 = x - (float)i + t, y0 = y - (float)j + t;
  uint32_t i1 = x0 >= y0 ? 1 : 0, j1 = 1 - i1;
  float x1 = x0 - (float)i1 + G2, y1 = y0 - (float)j1 + G2;
  float x2 = x0 - 1.0f + G2x2, y2 = y0 - 1.0f + G2x2;
  uint32_t ui = (uint32_t)i, uj = (uint32_t)j;
  float n = corner(x0, y0, ui, uj) + corner(x1, y1, ui + i1, uj + j1) + corner(x2, y2, ui + 1, uj + 1);
  return 70.0f * n;
}

float fire_fbm(float x, float y) {
  float o[4];
  o[0] = fire_simplex2(x, y);
  for (int k = 1; k < 4; k++) {
    float nx = 1.6f * x + 1.2f * y, ny = -1.2f * x + 1.6f * y;
    x = nx;
    y = ny;
    o[k] = fire_simplex2(x, y);
  }
  return (0.5f * o[0] + 0.25f * o[1] + 0.125f * o[2] + 0.0625f * o[3]) * 0.5f + 0.5f;
}

void fire_render(const fx_view& v, float t, bool warp) {
  const float fw = (float)v.w, fh = (float)v.h;
  const float iw = 1.0f / fw, ih = 1.0f / fh;
  for (int y = 0; y < v.h; y++) {
    float m = (float)y / fh;
    float o = 5.0f * m * m;
    for (int x = 0; x < v.w; x++) {
      float r = (float)x / fw;
      float nx = r, ny = m;
      if (warp) {
        float p = r - 0.01f * t, q = 0.3f * m - 0.3f * t;
        float f0 = fire_fbm(p, q), fx = fire_fbm(p + iw, q), fy = fire_fbm(p, q + ih);
        float dx = (f0 - fx) * 40.0f * 0.1f, dy = (f0 - fy) * 40.0f * 0.1f;
        dx = dx > -1.0f ? (dx < 1.0f ? dx : 1.0f) : -1.0f;
        dy = dy > -1.0f ? (dy < 1.0f ? dy : 1.0f) : -1.0f;
        nx = r + dx;
        ny = m + dy;
      }
      float n = fire_fbm(8.0f * (nx - 0.01f * t), 8.0f * (0.5f * ny - 0.5f * t));
      float n2 = n * n;
      float red = fx_clamp01(2.0f * o * n2), green = fx_clamp01(2.0f * o * n2 * n2);
      float blue = fx_clamp01(o * n2 * n2 * n);
      uint32_t px = (uint32_t)fx_trunc(red * 31.0f + 0.5f) << 11 | (uint32_t)fx_trunc(green * 63.0f + 0.5f) << 5 |
                    (uint32_t)fx_trunc(blue * 31.0f + 0.5f);
      fx_put(v, x, y, (uint16_t)px);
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
