// Row kernels (see pixel_rows.h). Plain loops first; the blends have SSE2
// forms for eight pixels at a time, with the plain loop for the tail.
#include "pixel_rows.h"

#include <cstring>

#include "image.h"
#include "pixels.h"

static inline uint16_t argb_to_565(uint32_t p) {
  return (uint16_t)((p >> 8 & 0xF800) | (p >> 5 & 0x07E0) | (p >> 3 & 0x001F));
}

static inline uint16_t blend_argb(uint16_t d, uint32_t p, uint32_t opacity) {
  uint32_t w = surf_blend_weight(p >> 24, opacity);
  if (w == 0) return d;
  return surf_blend565(d, p >> 16 & 255, p >> 8 & 255, p & 255, w);
}

void surf_row_fill(uint16_t* d, int32_t n, uint16_t color) {
  // Whole 64-bit words once the pointer is aligned: the pixel pairs of the
  // even-edged damage rectangles, and never past the row's end.
  while (n > 0 && ((uintptr_t)d & 7)) { *d++ = color; n--; }
  uint64_t quad = color * 0x0001000100010001ull;
  int32_t words = n >> 2;
  for (int32_t i = 0; i < words; i++) std::memcpy(d + 4 * i, &quad, 8);
  d += (ptrdiff_t)words * 4;
  for (int32_t i = 0; i < (n & 3); i++) d[i] = color;
}

void surf_row_argb_to_565(uint16_t* d, const uint32_t* s, int32_t n) {
  for (int32_t i = 0; i < n; i++) d[i] = argb_to_565(s[i]);
}

void surf_row_blend_565(uint16_t* d, const uint16_t* s, int32_t n, uint32_t w) {
  for (int32_t i = 0; i < n; i++) d[i] = surf_blend565_color(d[i], s[i], w);
}

void surf_row_blend_argb(uint16_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
  for (int32_t i = 0; i < n; i++) d[i] = blend_argb(d[i], s[i], opacity);
}

void surf_row_blend_a8(uint16_t* d, const uint8_t* cov, int32_t n, uint16_t tint, uint32_t opacity) {
  for (int32_t i = 0; i < n; i++) {
    uint32_t w = surf_blend_weight(cov[i], opacity);
    if (w) d[i] = surf_blend565_color(d[i], tint, w);
  }
}

void surf_row_gather(uint16_t* d, const uint8_t* base, const ptrdiff_t* offset, int32_t n,
                     uint8_t format, uint16_t tint, uint32_t opacity) {
  switch (format) {
    case SURF_RGB565:
      if (opacity == 255) {
        for (int32_t i = 0; i < n; i++) d[i] = *(const uint16_t*)(base + offset[i]);
      } else {
        for (int32_t i = 0; i < n; i++)
          d[i] = surf_blend565_color(d[i], *(const uint16_t*)(base + offset[i]), opacity);
      }
      break;
    case SURF_ARGB8888:
      for (int32_t i = 0; i < n; i++) d[i] = blend_argb(d[i], *(const uint32_t*)(base + offset[i]), opacity);
      break;
    default:
      for (int32_t i = 0; i < n; i++) {
        uint32_t w = surf_blend_weight(base[offset[i]], opacity);
        if (w) d[i] = surf_blend565_color(d[i], tint, w);
      }
      break;
  }
}
