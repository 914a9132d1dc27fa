// Procedural pictures and filters. Every float a caller gives reaches an
// integer only through the saturating conversions of view.h, and every
// component is clamped at both ends before packing, so no parameter can make
// a conversion undefined or a pixel wrap. The noise generators work four
// pixels at a time (lanes.h). The kernels are in shade_kernels.h, built for
// two processor levels.
#include "shade.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cpu_level.h"
#include "lanes.h"

namespace {

const uint8_t bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
inline int dither(int x, int y) { return bayer[(x & 3) + 4 * (y & 3)]; }

// A huge pass count would never return; more passes than this are not asked
// for by any picture.
constexpr int32_t max_passes = 256;
// Later octaves change no 16-bit pixel.
constexpr int32_t max_octaves = 24;

float sine_table[257];
bool sine_ready = false;

uint16_t palette[256];
int32_t palette_color = -1;  // the colour the palette was built for; none yet

// The blur's five filtered rows and its widened row; SOBEL's three rows of
// luminance and two of column sums. Each grows to the widest view seen.
uint32_t* blur_ring = nullptr;
uint32_t* blur_pad = nullptr;
int blur_w = 0;
int16_t* sobel_luma = nullptr;
int16_t* sobel_sum = nullptr;  // two rows of column sums
int sobel_w = 0;

std::vector<uint16_t> scratch;  // src copy when dst and src share memory

template <class T>
bool grow(T** p, size_t n) {
  void* q = std::realloc(*p, n * sizeof(T));
  if (!q) return false;
  *p = (T*)q;
  return true;
}
bool blur_buffers(int w) {
  if (blur_w >= w) return true;
  if (!grow(&blur_ring, (size_t)5 * w) || !grow(&blur_pad, (size_t)w + 4)) return false;
  blur_w = w;
  return true;
}
bool sobel_rows(int w) {
  if (sobel_w >= w) return true;
  if (!grow(&sobel_luma, (size_t)3 * (w + 2)) || !grow(&sobel_sum, (size_t)2 * (w + 2))) return false;
  sobel_w = w;
  return true;
}

// SOBEL's |gx| + |gy| (0..744) to its level 0..31 as the float formula gives
// it, in sixteen-bit integers that twice the lanes hold:
// min(31, (s * hi + (s * lo >> 16)) >> shift), the sum wrapping at sixteen
// bits. The numbers are searched near the scale and kept only when they give
// the formula's level for every sum; else the formula runs.
constexpr int kSobelMax = 2 * 4 * 93;
struct sobel_steps {
  uint16_t hi = 0, lo = 0;
  int shift = 0;
  bool found = false;
};
int sobel_level(int s, float scale) {
  // Held to 0..31 before the conversion (NaN to 0): the same as truncating
  // first, without a branch.
  float f = (float)s * scale;
  f = f > 0.0f ? f : 0.0f;
  f = f < 31.0f ? f : 31.0f;
  return (int)f;
}
inline uint16_t sobel_fixed(uint16_t s, uint16_t hi, uint16_t lo, int shift) {
  uint16_t q = (uint16_t)((uint16_t)(s * hi) + (uint16_t)(((uint32_t)s * lo) >> 16)) >> shift;
  return q < 31 ? q : 31;
}
sobel_steps sobel_search(float scale);
sobel_steps sobel_fit(float scale) {  // the last scale's, kept: a scene asks each frame
  static uint32_t last_bits = 0;
  static sobel_steps last;
  uint32_t bits;
  std::memcpy(&bits, &scale, 4);
  if (!last.found || bits != last_bits) {
    last = sobel_search(scale);
    last_bits = bits;
  }
  return last;
}
sobel_steps sobel_search(float scale) {
  uint16_t want[kSobelMax + 1];
  for (int s = 0; s <= kSobelMax; s++) want[s] = (uint16_t)sobel_level(s, scale);
  auto fits = [&](uint16_t hi, uint16_t lo, int shift) {
    for (int s = 0; s <= kSobelMax; s++)
      if (sobel_fixed((uint16_t)s, hi, lo, shift) != want[s]) return false;
    return true;
  };
  if (fits(31, 0, 0)) return {31, 0, 0, true};  // every edge at full strength
  for (int shift = 15; shift >= 0; shift--) {
    double m = std::floor((double)scale * (double)(1u << (16 + shift)));
    if (!(m >= 0.0)) m = 0.0;
    for (int d = -2; d <= 2; d++) {
      double c = m + d;
      if (c < 0.0 || c > 4294967295.0) continue;
      uint32_t M = (uint32_t)c;
      if (fits((uint16_t)(M >> 16), (uint16_t)M, shift)) return {(uint16_t)(M >> 16), (uint16_t)M, shift, true};
    }
  }
  return {};
}

void build_sine() {
  if (sine_ready) return;
  for (int i = 0; i < 257; i++) sine_table[i] = std::sin((float)i * 0.024543693f);
  sine_ready = true;
}

uint32_t hash(int32_t i, int32_t j) {
  uint32_t h = (uint32_t)i * 374761393u + (uint32_t)j * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// 565 spread over 32 bits with room for a x16 sum per component:
// blue bits 0..8, red 11..19, green 21..30.
inline uint32_t spread(uint16_t p) { return (p & 0xF81Fu) | ((uint32_t)(p & 0x07E0u) << 16); }
inline uint16_t unspread16(uint32_t s) {  // a x16 sum back to a pixel
  s >>= 4;
  return (uint16_t)((s & 0xF81Fu) | ((s >> 16) & 0x07E0u));
}
inline uint32_t kernel(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return a + 4 * b + 6 * c + 4 * d + e;
}

int64_t last_byte(const fx_view& v) { return (int64_t)(v.h - 1) * v.stride + 2 * (int64_t)v.w; }
bool overlap(const fx_view& a, const fx_view& b) {
  return a.px < b.px + last_byte(b) && b.px < a.px + last_byte(a);
}

// src itself, or a packed copy of it when writing dst would change it.
fx_view readable_source(const fx_view& dst, const fx_view& src) {
  if (!overlap(dst, src)) return src;
  scratch.resize((size_t)src.w * src.h);
  for (int y = 0; y < src.h; y++)
    std::memcpy(&scratch[(size_t)y * src.w], src.px + y * src.stride, 2 * (size_t)src.w);
  return fx_view{(uint8_t*)scratch.data(), src.w, src.h, 2 * (int64_t)src.w};
}

void copy_into(const fx_view& dst, const fx_view& src) {
  if (dst.px == src.px && dst.stride == src.stride) return;
  fx_view s = readable_source(dst, src);
  for (int y = 0; y < dst.h; y++) std::memcpy(dst.px + y * dst.stride, s.px + y * s.stride, 2 * (size_t)dst.w);
}

int32_t passes_of(float p) {
  int64_t n = (int64_t)fx_trunc(3.0f * p) + 1;
  return (int32_t)std::clamp<int64_t>(n, 0, max_passes);
}

inline uint16_t pack_ints(int r, int g, int b) { return (uint16_t)(r << 11 | g << 5 | b); }


[[gnu::always_inline]] inline uint16_t pack565(float r, float g, float b, int d) {
  float e = ((float)d - 7.5f) * 0.0625f;
  int red = fx_clampi(fx_trunc(r * 31.0f + e + 0.5f), 0, 31);
  int green = fx_clampi(fx_trunc(g * 63.0f + 2.0f * e + 0.5f), 0, 63);
  int blue = fx_clampi(fx_trunc(b * 31.0f + e + 0.5f), 0, 31);
  return pack_ints(red, green, blue);
}

[[gnu::always_inline]] inline void unpack565(uint16_t w, int* r, int* g, int* b) {
  *r = (w >> 11) & 31;
  *g = (w >> 5) & 63;
  *b = w & 31;
}

// The sine table is built before any kernel runs.
[[gnu::always_inline]] inline float sin_turns(float x) {
  if (!std::isfinite(x)) return 0.0f;
  float f = (x - std::floor(x)) * 256.0f;
  int a = fx_clampi(fx_trunc(f), 0, 256);
  if (a >= 256) {  // a fraction that rounded up to a whole turn
    a = 0;
    f = 0.0f;
  }
  return sine_table[a] + (f - (float)a) * (sine_table[a + 1] - sine_table[a]);
}

}  // namespace

namespace shade_base {
#include "shade_kernels.h"
}  // namespace shade_base

VORPA_V3_BEGIN
namespace shade_v3 {
#include "shade_kernels.h"
}  // namespace shade_v3
VORPA_V3_END

uint16_t shade_pack565(float r, float g, float b, int d) { return pack565(r, g, b, d); }

void shade_unpack565(uint16_t w, int* r, int* g, int* b) { unpack565(w, r, g, b); }

float shade_hash01(int32_t i, int32_t j) { return (float)(hash(i, j) >> 8) * (1.0f / 16777216.0f); }

void shade_hash_grad(int32_t i, int32_t j, float* gx, float* gy) {
  uint32_t h = hash(i, j);
  *gx = (float)(h & 0xFFFFu) * (1.0f / 32768.0f) - 1.0f;
  *gy = (float)(h >> 16) * (1.0f / 32768.0f) - 1.0f;
}

float shade_sin_turns(float x) {
  build_sine();
  return sin_turns(x);
}

void shade_blur5(const fx_view& v) { shade_blur5_at(vorpa_cpu_v3(), v); }
void shade_blur5_at(bool v3, const fx_view& v) { v3 ? shade_v3::blur5(v) : shade_base::blur5(v); }

bool shade_render(const fx_view& v, int kind, float t, float p1, float p2, float p3, float p4, uint16_t color) {
  return shade_render_at(vorpa_cpu_v3(), v, kind, t, p1, p2, p3, p4, color);
}
bool shade_render_at(bool v3, const fx_view& v, int kind, float t, float p1, float p2, float p3, float p4,
                     uint16_t color) {
  build_sine();
  return v3 ? shade_v3::render(v, kind, t, p1, p2, p3, p4, color) : shade_base::render(v, kind, t, p1, p2, p3, p4, color);
}

bool shade_filter(const fx_view& dst, const fx_view& src, int kind, float p1, float p2, float p3) {
  return shade_filter_at(vorpa_cpu_v3(), dst, src, kind, p1, p2, p3);
}
bool shade_filter_at(bool v3, const fx_view& dst, const fx_view& src, int kind, float p1, float p2, float p3) {
  return v3 ? shade_v3::filter(dst, src, kind, p1, p2, p3) : shade_base::filter(dst, src, kind, p1, p2, p3);
}
