// Procedural pictures and filters. Every float a caller gives reaches an
// integer only through the saturating conversions of view.h, and every
// component is clamped at both ends before packing, so no parameter can make
// a conversion undefined or a pixel wrap. The noise generators work four
// pixels at a time (lanes.h).
#include "shade.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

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

uint16_t* blur_ring = nullptr;
int blur_ring_w = 0;

std::vector<uint16_t> scratch;  // src copy when dst and src share memory
std::vector<uint8_t> luma;      // SOBEL's luminance of src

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

// --- generators ---------------------------------------------------------

void gen_static(const fx_view& v, float t, float p1, float p2, uint16_t color) {
  int64_t run = std::max<int64_t>(1, (int64_t)fx_trunc(23.0f * p1) + 1);
  int64_t block = std::max<int64_t>(1, (int64_t)fx_trunc(23.0f * p2) + 1);
  if (palette_color != color) {
    int r, g, b;
    shade_unpack565(color, &r, &g, &b);
    for (int i = 0; i < 256; i++) palette[i] = pack_ints(i * r / 255, i * g / 255, i * b / 255);
    palette_color = color;
  }
  uint32_t s = (uint32_t)((uint64_t)fx_trunc64(t * 65536.0f) & 0xFFFFFFFFu) ^ 0x5BD1E995u;
  if (s == 0) s = 0x9E3779B9u;
  for (int64_t y0 = 0; y0 < v.h; y0 += block) {
    for (int64_t x0 = 0; x0 < v.w; x0 += run) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      uint16_t p = palette[s & 0xFF];
      int64_t x1 = std::min<int64_t>(v.w, x0 + run);
      for (int64_t x = x0; x < x1; x++) fx_put(v, (int)x, (int)y0, p);
    }
    int64_t y1 = std::min<int64_t>(v.h, y0 + block);
    for (int64_t y = y0 + 1; y < y1; y++)
      std::memcpy(v.px + y * v.stride, v.px + y0 * v.stride, 2 * (size_t)v.w);
  }
}

// One layer of VALUE or PERLIN noise for four points (fx4 keeps the scalar
// formulas' exact arithmetic).
using namespace fx4;

[[gnu::always_inline]] inline v4f hash01_4(v4u i, v4u j) { return to_f((v4i)(hash4(i, j) >> 8)) * (1.0f / 16777216.0f); }

[[gnu::always_inline]] inline v4f value_layer(v4f u, v4f w) {
  v4i A = floor4(u), B = floor4(w);
  v4f fx = u - to_f(A), fy = w - to_f(B);
  v4f sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
  v4u a = (v4u)A, b = (v4u)B;
  v4f h00 = hash01_4(a, b), h10 = hash01_4(a + 1, b), h01 = hash01_4(a, b + 1), h11 = hash01_4(a + 1, b + 1);
  v4f top = h00 + (h10 - h00) * sx, bot = h01 + (h11 - h01) * sx;
  return top + (bot - top) * sy;
}

[[gnu::always_inline]] inline v4f perlin_layer(v4f u, v4f w) {
  v4i A = floor4(u), B = floor4(w);
  v4f fx = u - to_f(A), fy = w - to_f(B);
  v4u a = (v4u)A, b = (v4u)B;
  v4f gx, gy;
  grad4(hash4(a, b), &gx, &gy);
  v4f d00 = gx * fx + gy * fy;
  grad4(hash4(a + 1, b), &gx, &gy);
  v4f d10 = gx * (fx - 1.0f) + gy * fy;
  grad4(hash4(a, b + 1), &gx, &gy);
  v4f d01 = gx * fx + gy * (fy - 1.0f);
  grad4(hash4(a + 1, b + 1), &gx, &gy);
  v4f d11 = gx * (fx - 1.0f) + gy * (fy - 1.0f);
  v4f sx = ((6.0f * fx - 15.0f) * fx + 10.0f) * fx * fx * fx;
  v4f sy = ((6.0f * fy - 15.0f) * fy + 10.0f) * fy * fy * fy;
  v4f top = d00 + (d10 - d00) * sx, bot = d01 + (d11 - d01) * sx;
  return (top + (bot - top) * sy) * 0.5f + 0.5f;
}

template <bool gradient>
void gen_noise(const fx_view& v, float t, float p1, float p2, float p3, float cr, float cg, float cb) {
  float k = 0.09f * p1 + 0.004f;
  int32_t octaves = (int32_t)std::min<int64_t>(max_octaves, (int64_t)fx_trunc(4.0f * p2) + 1);
  for (int y = 0; y < v.h; y++) {
    float row = (float)y * k + 0.5f * p3 * t;
    for (int x0 = 0; x0 < v.w; x0 += 4) {
      v4f u = lane_x(x0) * k, w = splat(row), sum = splat(0.0f);
      float amp = 0.5f, total = 0.0f;
      for (int o = 0; o < octaves; o++) {
        v4f n = gradient ? perlin_layer(u, w) : value_layer(u, w);
        sum += n * amp;
        total += amp;
        amp *= 0.5f;
        v4f nu = 1.7f * u + w, nw = 1.7f * w - u;
        u = nu;
        w = nw;
      }
      v4f s = total != 0.0f ? sum / total : splat(0.0f);
      for (int i = 0; i < 4 && x0 + i < v.w; i++)
        fx_put(v, x0 + i, y, shade_pack565(cr * s[i], cg * s[i], cb * s[i], dither(x0 + i, y)));
    }
  }
}

void gen_plasma(const fx_view& v, float t, float p1, float p2, float cr, float cg, float cb) {
  float k = 0.05f * p1 + 0.004f;
  for (int y = 0; y < v.h; y++) {
    float a = (float)y * k;
    float B = shade_sin_turns(0.5f * a + 0.31f * t);
    for (int x = 0; x < v.w; x++) {
      float b = (float)x * k;
      float w = (shade_sin_turns(0.17f * t + b) + B + shade_sin_turns(0.5f * (a + b) + 0.23f * t) +
                 shade_sin_turns((a * a + b * b) * p2 * 0.02f - 0.11f * t)) * 0.125f + 0.5f;
      fx_put(v, x, y,
             shade_pack565((shade_sin_turns(w) * 0.5f + 0.5f) * cr, (shade_sin_turns(w + 0.333f) * 0.5f + 0.5f) * cg,
                           (shade_sin_turns(0.666f + w) * 0.5f + 0.5f) * cb, dither(x, y)));
    }
  }
}

void gen_gradient(const fx_view& v, float p1, float p2, float p3, uint16_t color) {
  int r0, g0, b0, r1, g1, b1;
  shade_unpack565(color, &r0, &g0, &b0);
  shade_unpack565((uint16_t)((uint64_t)fx_trunc64(p3 * 65535.0f) & 0xFFFFu), &r1, &g1, &b1);
  float fr = r0 / 31.0f, fg = g0 / 63.0f, fb = b0 / 31.0f;
  float tr = r1 / 31.0f, tg = g1 / 63.0f, tb = b1 / 31.0f;
  float c = shade_sin_turns(0.25f + p1), s = shade_sin_turns(p1);
  float inv = 1.0f / (float)std::max(v.w, v.h);
  bool linear = p2 < 0.5f;
  for (int y = 0; y < v.h; y++) {
    float dy = (float)y - (float)v.h * 0.5f;
    for (int x = 0; x < v.w; x++) {
      float dx = (float)x - (float)v.w * 0.5f, f;
      if (linear) {
        f = fx_clamp01(dx * c * inv + 0.5f + dy * s * inv);
      } else {
        float ux = dx * inv, uy = dy * inv;
        f = std::min(1.0f, 2.0f * std::sqrt(ux * ux + uy * uy));
      }
      fx_put(v, x, y, shade_pack565(fr + (tr - fr) * f, fg + (tg - fg) * f, fb + (tb - fb) * f, dither(x, y)));
    }
  }
}

void gen_sdf(const fx_view& v, float p1, float p2, float p3, float p4, float cr, float cg, float cb) {
  float R = (float)std::min(v.w, v.h) * 0.5f * (0.85f * p2 + 0.1f);
  float D = p1 < 0.67f ? 0.0f : p3 * R;
  float soft = 24.0f * p4 + 1.0f;
  for (int y = 0; y < v.h; y++) {
    float dy = (float)y - (float)v.h * 0.5f;
    for (int x = 0; x < v.w; x++) {
      float dx = (float)x - (float)v.w * 0.5f, d;
      if (p1 < 0.34f) {
        d = std::sqrt(dx * dx + dy * dy) - R;
      } else {
        float qx = std::fabs(dx) - (R - D), qy = std::fabs(dy) - (R - D);
        float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
        d = std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - D;
      }
      float cov = fx_clamp01(0.5f - d / soft);
      fx_put(v, x, y, shade_pack565(cr * cov, cg * cov, cb * cov, dither(x, y)));
    }
  }
}

// --- filters ------------------------------------------------------------

void filter_bloom(const fx_view& dst, const fx_view& src0, float p1, float p2, float p3) {
  fx_view src = readable_source(dst, src0);
  int32_t T = fx_trunc(31.0f * p1);
  int32_t P = passes_of(p2);
  float G = 2.0f * p3;
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, g, b;
      uint16_t p = fx_get(src, x, y);
      shade_unpack565(p, &r, &g, &b);
      fx_put(dst, x, y, ((g >> 1) + r + b) / 3 > T ? p : 0);
    }
  for (int i = 0; i < P; i++) shade_blur5(dst);
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, g, b, br, bg, bb;
      shade_unpack565(fx_get(src, x, y), &r, &g, &b);
      shade_unpack565(fx_get(dst, x, y), &br, &bg, &bb);
      fx_put(dst, x, y,
             pack_ints(fx_clampi(r + (int64_t)fx_trunc(br * G), 0, 31), fx_clampi(g + (int64_t)fx_trunc(bg * G), 0, 63),
                       fx_clampi(b + (int64_t)fx_trunc(bb * G), 0, 31)));
    }
}

void filter_feedback(const fx_view& dst, const fx_view& src0, float p1) {
  fx_view src = readable_source(dst, src0);
  int k = fx_clampi(fx_trunc(256.0f * p1), 0, 255);
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, g, b, dr, dg, db;
      shade_unpack565(fx_get(src, x, y), &r, &g, &b);
      shade_unpack565(fx_get(dst, x, y), &dr, &dg, &db);
      fx_put(dst, x, y,
             pack_ints(std::min(31, r + ((dr * k) >> 8)), std::min(63, g + ((dg * k) >> 8)),
                       std::min(31, b + ((db * k) >> 8))));
    }
}

void filter_crt(const fx_view& dst, const fx_view& src0, float p1, float p2, float p3) {
  fx_view src = readable_source(dst, src0);
  int64_t s = fx_trunc(4.0f * p3 + 0.5f);
  float hw = (float)dst.w * 0.5f, hh = (float)dst.h * 0.5f;
  float norm = 2.0f * p2 / (hw * hw + hh * hh);
  for (int y = 0; y < dst.h; y++) {
    float dy = (float)y - hh;
    for (int x = 0; x < dst.w; x++) {
      float dx = (float)x - hw;
      float o = 1.0f - (dx * dx + dy * dy) * norm;
      if (!(o > 0.0f)) o = 0.0f;
      if (y & 1) o *= 1.0f - p1;
      int r, g, b, unused;
      shade_unpack565(fx_get(src, fx_clampi(x - s, 0, dst.w - 1), y), &r, &unused, &unused);
      shade_unpack565(fx_get(src, x, y), &unused, &g, &unused);
      shade_unpack565(fx_get(src, fx_clampi(x + s, 0, dst.w - 1), y), &unused, &unused, &b);
      fx_put(dst, x, y,
             pack_ints(fx_clampi(fx_trunc(r * o), 0, 31), fx_clampi(fx_trunc(g * o), 0, 63),
                       fx_clampi(fx_trunc(b * o), 0, 31)));
    }
  }
}

// L levels of a component already held to 0..max; fewer than one level leaves it.
inline int posterise(int c, int64_t L, int range) {
  if (L < 1) return c;
  int64_t lc = L * c;
  return (int)((lc - lc % range) / L);
}

void filter_grade(const fx_view& dst, const fx_view& src0, float p1, float p2) {
  fx_view src = readable_source(dst, src0);
  float g = 1.5f * p2 + 0.5f;
  int64_t L = (int64_t)fx_trunc(14.0f * p1) + 1;
  for (int y = 0; y < dst.h; y++)
    for (int x = 0; x < dst.w; x++) {
      int r, gr, b;
      shade_unpack565(fx_get(src, x, y), &r, &gr, &b);
      r = posterise(fx_clampi(fx_trunc(r * g), 0, 31), L, 32);
      gr = posterise(fx_clampi(fx_trunc(gr * g), 0, 63), L, 64);
      b = posterise(fx_clampi(fx_trunc(b * g), 0, 31), L, 32);
      fx_put(dst, x, y, pack_ints(r, gr, b));
    }
}

void filter_sobel(const fx_view& dst, const fx_view& src, float p1) {
  // Luminance of all of src first: dst may be src.
  const int w = src.w, h = src.h;
  luma.resize((size_t)w * h);
  for (int y = 0; y < h; y++) {
    const uint8_t* in = src.px + y * src.stride;
    uint8_t* out = &luma[(size_t)y * w];
    for (int x = 0; x < w; x++) {
      uint16_t p;
      std::memcpy(&p, in + 2 * x, 2);
      out[x] = (uint8_t)((p >> 11) + ((p >> 6) & 31) + (p & 31));  // red, green >> 1, blue
    }
  }
  float scale = 0.5f * p1 + 0.05f;
  for (int y = 0; y < h; y++) {
    const uint8_t* up = &luma[(size_t)std::max(0, y - 1) * w];
    const uint8_t* mid = &luma[(size_t)y * w];
    const uint8_t* dn = &luma[(size_t)std::min(h - 1, y + 1) * w];
    uint8_t* row = dst.px + y * dst.stride;
    auto edge = [&](int x, int l, int r) {
      int gx = (up[r] + 2 * mid[r] + dn[r]) - (up[l] + 2 * mid[l] + dn[l]);
      int gy = (dn[l] + 2 * dn[x] + dn[r]) - (up[l] + 2 * up[x] + up[r]);
      // Held to 0..31 before the conversion (NaN to 0): the same as
      // truncating first, without a branch.
      float f = (float)(std::abs(gx) + std::abs(gy)) * scale;
      f = f > 0.0f ? (f < 31.0f ? f : 31.0f) : 0.0f;
      int v = (int)f;
      uint16_t grey = (uint16_t)(v << 11 | v << 6 | v);
      std::memcpy(row + 2 * x, &grey, 2);
    };
    // The columns at either end clamp their neighbours; the ones between
    // need no clamping, which keeps that loop simple enough to vectorise.
    edge(0, 0, std::min(w - 1, 1));
    for (int x = 1; x < w - 1; x++) edge(x, x - 1, x + 1);
    if (w > 1) edge(w - 1, w - 2, w - 1);
  }
}

}  // namespace

uint16_t shade_pack565(float r, float g, float b, int d) {
  float e = ((float)d - 7.5f) * 0.0625f;
  int red = fx_clampi(fx_trunc(r * 31.0f + e + 0.5f), 0, 31);
  int green = fx_clampi(fx_trunc(g * 63.0f + 2.0f * e + 0.5f), 0, 63);
  int blue = fx_clampi(fx_trunc(b * 31.0f + e + 0.5f), 0, 31);
  return pack_ints(red, green, blue);
}

void shade_unpack565(uint16_t w, int* r, int* g, int* b) {
  *r = (w >> 11) & 31;
  *g = (w >> 5) & 63;
  *b = w & 31;
}

float shade_hash01(int32_t i, int32_t j) { return (float)(hash(i, j) >> 8) * (1.0f / 16777216.0f); }

void shade_hash_grad(int32_t i, int32_t j, float* gx, float* gy) {
  uint32_t h = hash(i, j);
  *gx = (float)(h & 0xFFFFu) * (1.0f / 32768.0f) - 1.0f;
  *gy = (float)(h >> 16) * (1.0f / 32768.0f) - 1.0f;
}

float shade_sin_turns(float x) {
  if (!std::isfinite(x)) return 0.0f;
  build_sine();
  float f = (x - std::floor(x)) * 256.0f;
  int a = fx_clampi(fx_trunc(f), 0, 256);
  if (a >= 256) {  // a fraction that rounded up to a whole turn
    a = 0;
    f = 0.0f;
  }
  return sine_table[a] + (f - (float)a) * (sine_table[a + 1] - sine_table[a]);
}

void shade_blur5(const fx_view& v) {
  const int w = v.w, h = v.h;
  // Rows: the two pixels left of x as they were before the pass.
  for (int y = 0; y < h; y++) {
    uint32_t first = spread(fx_get(v, 0, y));
    uint32_t l2 = first, l1 = first;
    for (int x = 0; x < w; x++) {
      uint32_t c = spread(fx_get(v, x, y));
      uint32_t r1 = spread(fx_get(v, std::min(w - 1, x + 1), y));
      uint32_t r2 = spread(fx_get(v, std::min(w - 1, x + 2), y));
      fx_put(v, x, y, unspread16(kernel(l2, l1, c, r1, r2)));
      l2 = l1;
      l1 = c;
    }
  }
  // Columns through a ring of five rows, filled two rows ahead of the writer.
  if (blur_ring_w < w) {
    void* grown = std::realloc(blur_ring, (size_t)5 * w * sizeof(uint16_t));
    if (!grown) return;
    blur_ring = (uint16_t*)grown;
    blur_ring_w = w;
  }
  auto slot = [&](int row) { return blur_ring + (size_t)(row % 5) * w; };
  auto fill = [&](int row) { std::memcpy(slot(row), v.px + row * v.stride, 2 * (size_t)w); };
  fill(0);
  if (h > 1) fill(1);
  for (int y = 0; y < h; y++) {
    if (y + 2 < h) fill(y + 2);
    const uint16_t* a = slot(std::max(0, y - 2));
    const uint16_t* b = slot(std::max(0, y - 1));
    const uint16_t* c = slot(y);
    const uint16_t* d = slot(std::min(h - 1, y + 1));
    const uint16_t* e = slot(std::min(h - 1, y + 2));
    uint8_t* row = v.px + y * v.stride;
    for (int x = 0; x < w; x++) {
      uint16_t p = unspread16(kernel(spread(a[x]), spread(b[x]), spread(c[x]), spread(d[x]), spread(e[x])));
      std::memcpy(row + 2 * x, &p, 2);
    }
  }
}

bool shade_render(const fx_view& v, int kind, float t, float p1, float p2, float p3, float p4, uint16_t color) {
  if (kind < 0 || kind >= SHADE_GENERATORS) return false;
  build_sine();
  int r, g, b;
  shade_unpack565(color, &r, &g, &b);
  float cr = r / 31.0f, cg = g / 63.0f, cb = b / 31.0f;
  switch (kind) {
    case SHADE_STATIC: gen_static(v, t, p1, p2, color); break;
    case SHADE_VALUE: gen_noise<false>(v, t, p1, p2, p3, cr, cg, cb); break;
    case SHADE_PERLIN: gen_noise<true>(v, t, p1, p2, p3, cr, cg, cb); break;
    case SHADE_PLASMA: gen_plasma(v, t, p1, p2, cr, cg, cb); break;
    case SHADE_GRADIENT: gen_gradient(v, p1, p2, p3, color); break;
    case SHADE_SDF: gen_sdf(v, p1, p2, p3, p4, cr, cg, cb); break;
  }
  return true;
}

bool shade_filter(const fx_view& dst, const fx_view& src, int kind, float p1, float p2, float p3) {
  if (kind < 0 || kind >= SHADE_FILTERS || dst.w != src.w || dst.h != src.h) return false;
  switch (kind) {
    case SHADE_BLUR: {
      copy_into(dst, src);
      int32_t n = passes_of(p1);
      for (int i = 0; i < n; i++) shade_blur5(dst);
      break;
    }
    case SHADE_BLOOM: filter_bloom(dst, src, p1, p2, p3); break;
    case SHADE_FEEDBACK: filter_feedback(dst, src, p1); break;
    case SHADE_CRT: filter_crt(dst, src, p1, p2, p3); break;
    case SHADE_GRADE: filter_grade(dst, src, p1, p2); break;
    case SHADE_SOBEL: filter_sobel(dst, src, p1); break;
  }
  return true;
}
