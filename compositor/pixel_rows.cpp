// Row kernels (see pixel_rows.h). Each has a plain form; on x86-64 the fills
// and blends also have SSE2 forms that handle eight pixels at a time and
// leave the tail to the plain form.
//
// The SSE2 blend divides exactly with one multiply: for x <= 65152,
// x / 2040 = (x * 0x8081) >> 26, x / 1020 = (x * 0x8081) >> 25, and for
// x <= 65025, x / 255 = (x * 0x8081) >> 23 (high 16 bits of the product,
// then the rest of the shift). A weight of 0 leaves a pixel exactly as it
// was, so no lane needs a branch.
#include "pixel_rows.h"

#include <cstring>

#include "image.h"
#include "pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define SURF_SSE2 1
#endif

static inline uint16_t argb_to_565(uint32_t p) {
  return (uint16_t)((p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F));
}

static inline uint16_t blend_argb(uint16_t d, uint32_t p, uint32_t opacity) {
  uint32_t w = surf_blend_weight(p >> 24, opacity);
  if (w == 0) return d;
  return surf_blend565(d, p >> 16 & 255, p >> 8 & 255, p & 255, w);
}

#if SURF_SSE2
namespace {

inline __m128i k16(int v) { return _mm_set1_epi16((short)v); }

// Eight blends of 8-bit source channels into RGB565 with weights w (0..255).
inline __m128i blend8(__m128i d, __m128i sr, __m128i sg, __m128i sb, __m128i w) {
  const __m128i iw = _mm_sub_epi16(k16(255), w), half = k16(127), recip = k16(0x8081);
  __m128i dr = _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(d, 11), 3), _mm_srli_epi16(d, 13));
  __m128i dg = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(d, 5), k16(63)), 2),
                            _mm_and_si128(_mm_srli_epi16(d, 9), k16(3)));
  __m128i db = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(d, k16(31)), 3),
                            _mm_and_si128(_mm_srli_epi16(d, 2), k16(7)));
  __m128i r = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, iw), _mm_mullo_epi16(sr, w)), half);
  __m128i g = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dg, iw), _mm_mullo_epi16(sg, w)), half);
  __m128i b = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(db, iw), _mm_mullo_epi16(sb, w)), half);
  r = _mm_srli_epi16(_mm_mulhi_epu16(r, recip), 10);
  g = _mm_srli_epi16(_mm_mulhi_epu16(g, recip), 9);
  b = _mm_srli_epi16(_mm_mulhi_epu16(b, recip), 10);
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), b);
}

// alpha x opacity / 255 for eight lanes (0 below 255).
inline __m128i weight8(__m128i alpha, uint32_t opacity) {
  if (opacity == 255) return alpha;
  __m128i p = _mm_mullo_epi16(alpha, k16((int)opacity));
  return _mm_srli_epi16(_mm_mulhi_epu16(p, k16(0x8081)), 7);
}

// Eight ARGB pixels split into 16-bit channel lanes.
struct argb8 {
  __m128i a, r, g, b;
};

inline argb8 load_argb8(const uint32_t* s) {
  __m128i lo = _mm_loadu_si128((const __m128i*)s), hi = _mm_loadu_si128((const __m128i*)(s + 4));
  const __m128i byte = _mm_set1_epi32(255);
  argb8 c;
  c.a = _mm_packs_epi32(_mm_srli_epi32(lo, 24), _mm_srli_epi32(hi, 24));
  c.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte), _mm_and_si128(_mm_srli_epi32(hi, 16), byte));
  c.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte));
  c.b = _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte));
  return c;
}

// The top 5, 6, 5 bits of eight ARGB pixels.
inline __m128i argb8_to_565(const argb8& c) {
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(c.r, 3), 11),
                                   _mm_slli_epi16(_mm_srli_epi16(c.g, 2), 5)),
                      _mm_srli_epi16(c.b, 3));
}

}  // namespace
#endif

void surf_row_fill(uint16_t* d, int32_t n, uint16_t color) {
  // Aligned wide stores once the pointer allows, and never past the row's end.
#if SURF_SSE2
  while (n > 0 && ((uintptr_t)d & 15)) { *d++ = color; n--; }
  __m128i v = _mm_set1_epi16((short)color);
  for (; n >= 32; n -= 32, d += 32) {
    _mm_store_si128((__m128i*)d, v);
    _mm_store_si128((__m128i*)(d + 8), v);
    _mm_store_si128((__m128i*)(d + 16), v);
    _mm_store_si128((__m128i*)(d + 24), v);
  }
  for (; n >= 8; n -= 8, d += 8) _mm_store_si128((__m128i*)d, v);
#endif
  for (int32_t i = 0; i < n; i++) d[i] = color;
}

void surf_row_argb_to_565(uint16_t* d, const uint32_t* s, int32_t n) {
  int32_t i = 0;
#if SURF_SSE2
  for (; i + 8 <= n; i += 8) _mm_storeu_si128((__m128i*)(d + i), argb8_to_565(load_argb8(s + i)));
#endif
  for (; i < n; i++) d[i] = argb_to_565(s[i]);
}

void surf_row_565_to_x8888(uint32_t* d, const uint16_t* s, int32_t n) {
  int32_t i = 0;
#if SURF_SSE2
  for (; i + 8 <= n; i += 8) {
    __m128i p = _mm_loadu_si128((const __m128i*)(s + i));
    __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(p, 11), 3), _mm_srli_epi16(p, 13));
    __m128i g = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(p, 5), k16(63)), 2),
                             _mm_and_si128(_mm_srli_epi16(p, 9), k16(3)));
    __m128i b = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(p, k16(31)), 3),
                             _mm_and_si128(_mm_srli_epi16(p, 2), k16(7)));
    __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
    _mm_storeu_si128((__m128i*)(d + i), _mm_unpacklo_epi16(gb, r));
    _mm_storeu_si128((__m128i*)(d + i + 4), _mm_unpackhi_epi16(gb, r));
  }
#endif
  for (; i < n; i++) {
    uint32_t p = s[i], r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    d[i] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
  }
}

void surf_row_blend_565(uint16_t* d, const uint16_t* s, int32_t n, uint32_t w) {
  int32_t i = 0;
#if SURF_SSE2
  __m128i wv = k16((int)w);
  for (; i + 8 <= n; i += 8) {
    __m128i sv = _mm_loadu_si128((const __m128i*)(s + i));
    __m128i sr = _mm_slli_epi16(_mm_srli_epi16(sv, 11), 3);
    __m128i sg = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(sv, 5), k16(63)), 2);
    __m128i sb = _mm_slli_epi16(_mm_and_si128(sv, k16(31)), 3);
    __m128i dv = _mm_loadu_si128((const __m128i*)(d + i));
    _mm_storeu_si128((__m128i*)(d + i), blend8(dv, sr, sg, sb, wv));
  }
#endif
  for (; i < n; i++) d[i] = surf_blend565_color(d[i], s[i], w);
}

void surf_row_blend_argb(uint16_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
  int32_t i = 0;
#if SURF_SSE2
  for (; i + 8 <= n; i += 8) {
    argb8 c = load_argb8(s + i);
    __m128i w = weight8(c.a, opacity);
    // Fully clear runs stay as they are; fully opaque ones are plain copies.
    int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(w, _mm_setzero_si128()));
    if (zero == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(w, k16(255))) == 0xFFFF) {
      _mm_storeu_si128((__m128i*)(d + i), argb8_to_565(c));
      continue;
    }
    __m128i dv = _mm_loadu_si128((const __m128i*)(d + i));
    _mm_storeu_si128((__m128i*)(d + i), blend8(dv, c.r, c.g, c.b, w));
  }
#endif
  for (; i < n; i++) d[i] = blend_argb(d[i], s[i], opacity);
}

void surf_row_blend_a8(uint16_t* d, const uint8_t* cov, int32_t n, uint16_t tint, uint32_t opacity) {
  int32_t i = 0;
#if SURF_SSE2
  __m128i sr = k16((tint >> 11) << 3), sg = k16(((tint >> 5) & 63) << 2), sb = k16((tint & 31) << 3);
  for (; i + 8 <= n; i += 8) {
    __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(cov + i)), _mm_setzero_si128());
    __m128i w = weight8(c, opacity);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(w, _mm_setzero_si128())) == 0xFFFF) continue;
    __m128i dv = _mm_loadu_si128((const __m128i*)(d + i));
    _mm_storeu_si128((__m128i*)(d + i), blend8(dv, sr, sg, sb, w));
  }
#endif
  for (; i < n; i++) {
    uint32_t w = surf_blend_weight(cov[i], opacity);
    if (w) d[i] = surf_blend565_color(d[i], tint, w);
  }
}

// One source pixel of a transformed blit, written by the rules of its format.
static inline uint16_t gather_one(uint16_t d, const uint8_t* p, uint8_t format, uint16_t tint, uint32_t opacity) {
  switch (format) {
    case SURF_RGB565: {
      uint16_t s;
      std::memcpy(&s, p, 2);
      return opacity == 255 ? s : surf_blend565_color(d, s, opacity);
    }
    case SURF_ARGB8888: {
      uint32_t s;
      std::memcpy(&s, p, 4);
      return blend_argb(d, s, opacity);
    }
    default: {
      uint32_t w = surf_blend_weight(*p, opacity);
      return w ? surf_blend565_color(d, tint, w) : d;
    }
  }
}

surf_run surf_offsets_run(const ptrdiff_t* offset, int32_t n, ptrdiff_t unit) {
  if (n < 2) return SURF_RUN_UP;
  bool up = true, down = true, pairs = true, skip = true;
  // A 2x scale starts either on a pair or on its second half.
  int32_t late = offset[1] != offset[0];
  for (int32_t i = 1; i < n; i++) {
    ptrdiff_t o = offset[i] - offset[0];
    up &= o == i * unit;
    down &= o == -i * unit;
    pairs &= o == ((i + late) >> 1) * unit;
    skip &= o == 2 * i * unit;
  }
  return up ? SURF_RUN_UP : down ? SURF_RUN_DOWN : pairs ? SURF_RUN_PAIRS : skip ? SURF_RUN_SKIP : SURF_RUN_ANY;
}

// d[i] = s[-i].
static void row_copy_reversed(uint16_t* d, const uint16_t* s, int32_t n) {
  int32_t i = 0;
#if SURF_SSE2
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadu_si128((const __m128i*)(s - i - 7));
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    _mm_storeu_si128((__m128i*)(d + i), _mm_shuffle_epi32(v, 0x4E));
  }
#endif
  for (; i < n; i++) d[i] = s[-i];
}

// d[i] = s[i / 2].
static void row_copy_doubled(uint16_t* d, const uint16_t* s, int32_t n) {
  int32_t i = 0;
#if SURF_SSE2
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128((const __m128i*)(s + i / 2));
    _mm_storeu_si128((__m128i*)(d + i), _mm_unpacklo_epi16(v, v));
    _mm_storeu_si128((__m128i*)(d + i + 8), _mm_unpackhi_epi16(v, v));
  }
#endif
  for (; i < n; i++) d[i] = s[i / 2];
}

// d[i] = s[2 i].
static void row_copy_halved(uint16_t* d, const uint16_t* s, int32_t n) {
  int32_t i = 0;
#if SURF_SSE2
  // The even pixels, sign-extended to 32 bits so that the signed pack keeps them.
  for (; i + 8 <= n; i += 8) {
    __m128i lo = _mm_loadu_si128((const __m128i*)(s + 2 * i));
    __m128i hi = _mm_loadu_si128((const __m128i*)(s + 2 * i + 8));
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    _mm_storeu_si128((__m128i*)(d + i), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; i < n; i++) d[i] = s[2 * i];
}

void surf_row_gather(uint16_t* d, const uint8_t* base, const ptrdiff_t* offset, int32_t n,
                     uint8_t format, uint16_t tint, uint32_t opacity, surf_run run) {
  if (format == SURF_RGB565 && opacity == 255) {
    const uint16_t* s = n > 0 ? (const uint16_t*)(base + offset[0]) : nullptr;
    switch (run) {
      case SURF_RUN_UP:
        if (n > 0) std::memcpy(d, s, (size_t)n * 2);
        return;
      case SURF_RUN_DOWN:
        row_copy_reversed(d, s, n);
        return;
      case SURF_RUN_PAIRS:
        if (n > 1 && offset[1] != offset[0]) {  // starts on the second half of a pair
          *d++ = *s++;
          n--;
        }
        row_copy_doubled(d, s, n);
        return;
      case SURF_RUN_SKIP:
        row_copy_halved(d, s, n);
        return;
      default:
        for (int32_t i = 0; i < n; i++) std::memcpy(d + i, base + offset[i], 2);
        return;
    }
  }
  for (int32_t i = 0; i < n; i++) d[i] = gather_one(d[i], base + offset[i], format, tint, opacity);
}

#if SURF_SSE2
// Eight rows of eight pixels turned into eight columns: out[l] lane j = in[j] lane l.
static inline void transpose8(__m128i v[8]) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v[0] = _mm_unpacklo_epi64(b0, b4);
  v[1] = _mm_unpackhi_epi64(b0, b4);
  v[2] = _mm_unpacklo_epi64(b1, b5);
  v[3] = _mm_unpackhi_epi64(b1, b5);
  v[4] = _mm_unpacklo_epi64(b2, b6);
  v[5] = _mm_unpackhi_epi64(b2, b6);
  v[6] = _mm_unpacklo_epi64(b3, b7);
  v[7] = _mm_unpackhi_epi64(b3, b7);
}

// A band of eight copied rows whose bases step by one pixel (step +1 or -1):
// eight source rows of eight pixels at a time, transposed. Returns the
// columns done (a multiple of eight); the caller does the rest.
static int32_t band_copy_tiles(uint16_t* const* d, const uint8_t* const* base, int32_t step,
                               const ptrdiff_t* offset, int32_t n) {
  const uint8_t* first = step > 0 ? base[0] : base[7];  // the band's leftmost source column
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i v[8];
    for (int j = 0; j < 8; j++) v[j] = _mm_loadu_si128((const __m128i*)(first + offset[i + j]));
    transpose8(v);
    for (int k = 0; k < 8; k++) _mm_storeu_si128((__m128i*)(d[k] + i), v[step > 0 ? k : 7 - k]);
  }
  return i;
}
#endif

void surf_rows_gather_band(uint16_t* const* d, const uint8_t* const* base, int32_t rows,
                           const ptrdiff_t* offset, int32_t n, uint8_t format, uint16_t tint,
                           uint32_t opacity) {
  if (format == SURF_RGB565 && opacity == 255) {
    int32_t i = 0;
#if SURF_SSE2
    if (rows == 8) {
      ptrdiff_t step = base[1] - base[0];
      bool even = step == 2 || step == -2;
      for (int k = 2; k < 8 && even; k++) even = base[k] - base[k - 1] == step;
      if (even) i = band_copy_tiles(d, base, (int32_t)step / 2, offset, n);
    }
#endif
    for (; i < n; i++) {
      ptrdiff_t o = offset[i];
      for (int32_t k = 0; k < rows; k++) std::memcpy(d[k] + i, base[k] + o, 2);
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    ptrdiff_t o = offset[i];
    for (int32_t k = 0; k < rows; k++) d[k][i] = gather_one(d[k][i], base[k] + o, format, tint, opacity);
  }
}
