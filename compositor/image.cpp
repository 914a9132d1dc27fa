// Images: life cycle, PNG, fill, compositing and scaling (see image.h). The
// hit-mask cache is in mask.cpp.
#include "image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "pixel_rows.h"
#include "png.h"
#include "state.h"

// Any format that is neither ARGB8888 nor RGB565 counts as one byte. That also covers SURF_BITS1,
// whose pixels are really bits, so callers here pass formats 0 to 2 only.
static int32_t bytes_per_pixel(int32_t format) {
  return format == SURF_ARGB8888 ? 4 : format == SURF_RGB565 ? 2 : 1;
}

// Adding 63 and clearing the low six bits rounds the row up to a multiple of 64. An RGB565 row of
// 33 pixels is 66 bytes and becomes 128; one of 32 pixels is exactly 64 and stays 64. The sum is
// done in 64 bits so that a large width cannot overflow before the rounding.
int32_t surf_image_stride_for(int32_t w, int32_t format) {
  return (int32_t)(((int64_t)bytes_per_pixel(format) * w + 63) & ~(int64_t)63);
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------

// A record around pixels from the display; on failure they go back and the result is null.
static surf_image* image_wrap(uint8_t* pixels, int32_t w, int32_t h, int32_t stride, int32_t format) {
  // The zeroed record starts with no references and not freed, so only the other fields are set
  // below. This function takes over the pixels even when it fails, so a caller that gets null must
  // not free them again.
  surf_image* img = (surf_image*)surf_mem_calloc(1, sizeof(surf_image));
  if (!img) {
    SURF.ops->free(pixels);
    return nullptr;
  }
  img->pixels = pixels;
  img->w = (int16_t)w;
  img->h = (int16_t)h;
  img->stride = stride;
  img->format = (uint8_t)format;
  // Only RGB565 is known to be opaque from its format. The PNG decoder sets the flag itself once
  // it has seen every alpha.
  img->opaque = format == SURF_RGB565;
  img->tint = 0xFFFF;
  // Keeps the table that supplied the pixels, so surf_image_free returns them to the same display
  // even if SURF.ops has changed by then.
  img->owner = SURF.ops;
  return img;
}

surf_image* surf_image_create(int32_t w, int32_t h, int32_t format, bool fast) {
  const surf_display_ops* ops = SURF.ops;
  // The size is cut to 16 bits before it is checked, because the record stores it that way. A
  // width of 40000 turns into -25536 and is refused, while 65546 turns into 10 and is accepted as
  // 10.
  w = (int16_t)w;
  h = (int16_t)h;
  if (!ops || w <= 0 || h <= 0 || format < SURF_RGB565 || format > SURF_A8) return nullptr;
  int32_t stride = surf_image_stride_for(w, format);
  size_t size = (size_t)stride * (size_t)h;
  uint8_t* pixels = nullptr;
  // Fast memory is only a preference: a missing slot or a null result falls through to the
  // ordinary alloc.
  if (fast && ops->alloc_fast) pixels = (uint8_t*)ops->alloc_fast(size);
  if (!pixels) pixels = (uint8_t*)ops->alloc(size);
  if (!pixels) return nullptr;
  surf_image* img = image_wrap(pixels, w, h, stride, format);
  if (img) std::memset(img->pixels, 0, size);
  return img;
}

surf_image* surf_image_new(int32_t w, int32_t h, int32_t format) {
  return surf_image_create(w, h, format, false);
}

surf_image* surf_image_new_fast(int32_t w, int32_t h, int32_t format) {
  return surf_image_create(w, h, format, true);
}

// Damages every node that shows the image: where it was drawn, nothing is now.
static void damage_viewers(const surf_image* img) {
  for (int32_t i = 0; i < SURF.pool_size; i++) {
    const surf_node* n = &SURF.pool[i];
    // The scan covers the whole pool because an image keeps only a count of its nodes, not a list
    // of them. Unused slots are skipped before their image is looked up.
    if (n->kind != SURF_FREE && surf_node_image(n) == img) surf_node_damage(n);
  }
}

// Ends in one of two ways. With no references the record goes too; otherwise it stays with null
// pixels and the freed mark, and the last surf_image_unref releases it. A second call while nodes
// still hold the image finds null pixels and releases nothing twice.
void surf_image_free(surf_image* img) {
  if (!img) return;
  surf_mask_invalidate(img);
  if (img->refs > 0 && img->pixels) damage_viewers(img);
  // A null owner marks built-in pixels, which no display allocated, so they are left alone.
  if (img->pixels && img->owner) img->owner->free(img->pixels);
  img->pixels = nullptr;
  img->opaque = 0;
  img->freed = 1;
  if (img->refs <= 0) surf_mem_free(img);
}

void surf_image_ref(surf_image* img) {
  if (img) img->refs++;
}

void surf_image_unref(surf_image* img) {
  if (!img) return;
  img->refs--;
  // Reaching zero references is not enough to release the record: an image that no node shows is
  // still alive until surf_image_free has marked it.
  if (img->refs <= 0 && img->freed) surf_mem_free(img);
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

// Decoded RGBA, or null when there is no display or the data is no PNG
// whose size fits the image fields.
static uint8_t* decode_rgba(const uint8_t* bytes, size_t len, int32_t* w, int32_t* h) {
  // image_for_decode uses SURF.ops without a check of its own and relies on this one.
  if (!SURF.ops) return nullptr;
  return surf_png_decode_rgba(bytes, len, SURF_PNG_MAX_SIDE, w, h);
}

// A new image of the format for decoded pixels, rows padded with zeros.
static surf_image* image_for_decode(int32_t w, int32_t h, int32_t format) {
  int32_t stride = surf_image_stride_for(w, format);
  size_t size = (size_t)stride * (size_t)h;
  uint8_t* pixels = (uint8_t*)SURF.ops->alloc(size);
  if (!pixels) return nullptr;
  surf_image* img = image_wrap(pixels, w, h, stride, format);
  if (!img) return nullptr;
  // Only the padding is cleared, since the decoders overwrite every pixel. An ARGB8888 row of 10
  // pixels has 40 bytes of pixels and 24 of padding.
  size_t row = (size_t)bytes_per_pixel(format) * w;
  for (int32_t y = 0; y < h; y++) std::memset(surf_image_row8(img, y) + row, 0, (size_t)stride - row);
  return img;
}

surf_image* surf_image_decode_png(const uint8_t* bytes, size_t len) {
  int32_t w, h;
  uint8_t* rgba = decode_rgba(bytes, len, &w, &h);
  if (!rgba) return nullptr;
  surf_image* img = image_for_decode(w, h, SURF_ARGB8888);
  if (!img) {
    surf_png_rgba_free(rgba);
    return nullptr;
  }
  bool opaque = true;
  for (int32_t y = 0; y < h; y++) {
    const uint8_t* s = rgba + (size_t)y * w * 4;
    uint32_t* d = surf_image_row32(img, y);
    for (int32_t x = 0; x < w; x++, s += 4) {
      // The decoder delivers bytes in the order R, G, B, A, and this packs them into one word with
      // alpha on top: 12 34 56 FF in hex becomes 0xFF123456.
      d[x] = (uint32_t)s[3] << 24 | (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | s[2];
      opaque = opaque && s[3] == 255;
    }
  }
  img->opaque = opaque;
  img->tint = 0;
  surf_png_rgba_free(rgba);
  return img;
}

surf_image* surf_image_decode_png_a8(const uint8_t* bytes, size_t len) {
  int32_t w, h;
  uint8_t* rgba = decode_rgba(bytes, len, &w, &h);
  if (!rgba) return nullptr;
  surf_image* img = image_for_decode(w, h, SURF_A8);
  if (!img) {
    surf_png_rgba_free(rgba);
    return nullptr;
  }
  for (int32_t y = 0; y < h; y++) {
    const uint8_t* s = rgba + (size_t)y * w * 4;
    uint8_t* d = surf_image_row8(img, y);
    // Keeps the fourth byte of each RGBA pixel and drops the colour; the image is later drawn in
    // the tint that image_wrap set.
    for (int32_t x = 0; x < w; x++) d[x] = s[x * 4 + 3];
  }
  surf_png_rgba_free(rgba);
  return img;
}

// RGB565 to 8-bit channels by bit replication.
static void expand565(uint16_t p, uint8_t* out) {
  // Copying the top bits of a field into its empty low bits makes the full range reachable: red 31
  // gives 248 | 7 = 255, red 16 gives 128 | 4 = 132, and 0 stays 0.
  uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  out[0] = (uint8_t)(r << 3 | r >> 2);
  out[1] = (uint8_t)(g << 2 | g >> 4);
  out[2] = (uint8_t)(b << 3 | b >> 2);
}

uint8_t* surf_image_encode_png(const surf_image* img, size_t* out_len) {
  if (!img || !img->pixels || img->w <= 0 || img->h <= 0) return nullptr;
  int32_t w = img->w, h = img->h;
  // The buffer is packed without row padding, because the encoder is given a width and height but
  // no stride.
  uint8_t* rgba = (uint8_t*)surf_mem_alloc((size_t)w * h * 4);
  if (!rgba) return nullptr;
  for (int32_t y = 0; y < h; y++) {
    uint8_t* d = rgba + (size_t)y * w * 4;
    for (int32_t x = 0; x < w; x++, d += 4) {
      if (img->format == SURF_ARGB8888) {
        uint32_t p = surf_image_row32(img, y)[x];
        d[0] = (uint8_t)(p >> 16);
        d[1] = (uint8_t)(p >> 8);
        d[2] = (uint8_t)p;
        d[3] = (uint8_t)(p >> 24);
      } else if (img->format == SURF_A8) {
        d[0] = d[1] = d[2] = 255;
        d[3] = surf_image_row8(img, y)[x];
      } else {
        expand565(surf_image_row16(img, y)[x], d);
        d[3] = 255;
      }
    }
  }
  size_t len = 0;
  uint8_t* png = surf_png_encode_rgba(rgba, w, h, &len);
  surf_mem_free(rgba);
  // The length is written only on success, so on failure the caller's variable keeps its old
  // value.
  if (png && out_len) *out_len = len;
  return png;
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

// RGB565 to 0xRRGGBB by shifting only.
static uint32_t widen565(uint16_t p) {
  // The low bits stay zero, so white reads as 0xF8FCF8 and not 0xFFFFFF. Shifting the channels
  // back down gives the original RGB565 value exactly.
  return (uint32_t)(p >> 11) << 19 | (uint32_t)((p >> 5) & 63) << 10 | (uint32_t)(p & 31) << 3;
}

uint32_t surf_image_read_pixel(const surf_image* img, int32_t x, int32_t y, uint8_t* alpha) {
  switch (img->format) {
    case SURF_ARGB8888: {
      uint32_t p = surf_image_row32(img, y)[x];
      if (alpha) *alpha = (uint8_t)(p >> 24);
      return p & 0xFFFFFF;
    }
    case SURF_A8:
      if (alpha) *alpha = surf_image_row8(img, y)[x];
      // An A8 pixel has no colour of its own; the image's tint stands in for it and the stored
      // byte is only the alpha.
      return widen565(img->tint);
    default:
      if (alpha) *alpha = 255;
      return widen565(surf_image_row16(img, y)[x]);
  }
}

void surf_image_fill(surf_image* img, surf_rect r, uint16_t color) {
  if (!img || !img->pixels) return;
  surf_mask_invalidate(img);
  r = surf_rect_intersect(r, surf_rect_make(0, 0, img->w, img->h));
  if (r == 0) return;
  int32_t x = surf_rect_x(r), y = surf_rect_y(r), w = surf_rect_w(r), h = surf_rect_h(r);
  if (img->format == SURF_RGB565 && w < 8) {
    // Narrow columns (plot outlines, scrolling strips): plain stores cost less than a wide
    // row fill called for every row.
    for (int32_t i = 0; i < h; i++) std::fill_n(surf_image_row16(img, y + i) + x, w, color);
  } else if (img->format == SURF_RGB565) {
    for (int32_t i = 0; i < h; i++) surf_row_fill(surf_image_row16(img, y + i) + x, w, color);
  } else if (img->format == SURF_ARGB8888) {
    // The colour is widened by shifting, as in widen565, under full alpha, so 0xFFFF is stored as
    // 0xFFF8FCF8.
    uint32_t p = 0xFF000000u | (uint32_t)(color >> 11) << 19 | (uint32_t)((color >> 5) & 63) << 10 |
                 (uint32_t)(color & 31) << 3;
    for (int32_t i = 0; i < h; i++) std::fill_n(surf_image_row32(img, y + i) + x, w, p);
  }
}

// Composites one source colour (0xRRGGBB) of alpha a > 0 into pixel (x, y) of dst.
static void blend_into(surf_image* dst, int32_t x, int32_t y, uint32_t c, uint32_t a) {
  uint32_t sr = c >> 16 & 255, sg = c >> 8 & 255, sb = c & 255;
  switch (dst->format) {
    case SURF_RGB565: {
      uint16_t* p = surf_image_row16(dst, y) + x;
      uint8_t d[3];
      expand565(*p, d);
      // Adding 127 before dividing by 255 rounds to the nearest value. At alpha 255 the result is
      // exactly the source channel, so an RGB565 to RGB565 blit copies pixels unchanged.
      uint32_t r = (d[0] * (255 - a) + sr * a + 127) / 255;
      uint32_t g = (d[1] * (255 - a) + sg * a + 127) / 255;
      uint32_t b = (d[2] * (255 - a) + sb * a + 127) / 255;
      *p = (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
      break;
    }
    case SURF_A8: {
      uint8_t* p = surf_image_row8(dst, y) + x;
      *p = (uint8_t)(*p * (255 - a) / 255 + a);
      break;
    }
    case SURF_ARGB8888: {
      uint32_t* p = surf_image_row32(dst, y) + x;
      // Straight-alpha "over": da is the part of the old alpha that still shows through, and each
      // channel is a mean weighted by a and da, divided by their sum. Red 200 at alpha 128 over an
      // empty pixel gives da 0, oa 128 and red 200 * 128 / 128 = 200, so the colour is not
      // darkened.
      uint32_t da = (*p >> 24) * (255 - a) / 255;
      uint32_t oa = a + da, div = std::max<uint32_t>(oa, 1);
      uint32_t r = std::min<uint32_t>((sr * a + (*p >> 16 & 255) * da) / div, 255);
      uint32_t g = std::min<uint32_t>((sg * a + (*p >> 8 & 255) * da) / div, 255);
      uint32_t b = std::min<uint32_t>((sb * a + (*p & 255) * da) / div, 255);
      *p = oa << 24 | r << 16 | g << 8 | b;
      break;
    }
    default:
      break;
  }
}

// Both images usable for compositing. A 1-bit source is never read: its rows
// are bits, not pixels (built-in atlases are unpacked before any use).
static bool blit_usable(const surf_image* dst, const surf_image* src) {
  return dst && src && dst->pixels && src->pixels && src->format <= SURF_A8 &&
         dst->format <= SURF_A8;
}

void surf_image_blit(surf_image* dst, const surf_image* src, surf_rect src_rect, int32_t x, int32_t y) {
  if (!blit_usable(dst, src)) return;
  surf_mask_invalidate(dst);
  surf_rect s = surf_rect_intersect(src_rect, surf_rect_make(0, 0, src->w, src->h));
  int32_t sx = surf_rect_x(s), sy = surf_rect_y(s), sw = surf_rect_w(s), sh = surf_rect_h(s);
  // Cutting off the left or top moves the source start by the same amount, so the remaining pixels
  // keep their place. With x = -3 and sw = 10, three columns are skipped and seven start at x = 0.
  // The right and bottom cuts below rely on x and y no longer being negative.
  if (x < 0) { sx -= x; sw += x; x = 0; }
  if (y < 0) { sy -= y; sh += y; y = 0; }
  if (x + sw > dst->w) sw = dst->w - x;
  if (y + sh > dst->h) sh = dst->h - y;
  if (s == 0 || sw <= 0 || sh <= 0) return;
  for (int32_t r = 0; r < sh; r++) {
    for (int32_t k = 0; k < sw; k++) {
      uint8_t a;
      uint32_t c = surf_image_read_pixel(src, sx + k, sy + r, &a);
      if (a) blend_into(dst, x + k, y + r, c, a);
    }
  }
}

void surf_image_blit_rot(surf_image* dst, const surf_image* src, surf_rect src_rect, int32_t x,
                         int32_t y, int32_t turns) {
  // Masking folds any count into 0 to 3, negative ones included: -1 becomes 3 and 5 becomes 1.
  turns &= 3;
  if (turns == 0) {
    surf_image_blit(dst, src, src_rect, x, y);
    return;
  }
  if (!blit_usable(dst, src)) return;
  surf_mask_invalidate(dst);
  surf_rect s = surf_rect_intersect(src_rect, surf_rect_make(0, 0, src->w, src->h));
  int32_t sx = surf_rect_x(s), sy = surf_rect_y(s), sw = surf_rect_w(s), sh = surf_rect_h(s);
  // An odd number of quarter turns swaps the sides, so the destination has as many rows as the
  // source has columns.
  int32_t rows = (turns & 1) ? sw : sh, cols = (turns & 1) ? sh : sw;
  if (s == 0 || rows <= 0) return;
  for (int32_t r = 0; r < rows; r++) {
    if (y + r < 0 || y + r >= dst->h) continue;
    for (int32_t k = 0; k < cols; k++) {
      if (x + k < 0 || x + k >= dst->w) continue;
      int32_t px, py;
      switch (turns) {
        // The loops walk the destination and look up the source pixel for each place, so a turn
        // leaves no holes. For a 3 x 2 source and one turn, the top left destination pixel reads
        // source (2, 0), the top right corner, which is the counter-clockwise turn.
        case 1: px = sx + sw - 1 - r; py = sy + k; break;
        case 2: px = sx + sw - 1 - k; py = sy + sh - 1 - r; break;
        default: px = sx + r; py = sy + sh - 1 - k; break;
      }
      uint8_t a;
      uint32_t c = surf_image_read_pixel(src, px, py, &a);
      if (a) blend_into(dst, x + k, y + r, c, a);
    }
  }
}

// Bilinear sample positions along one axis: first and second index and the
// weight of the second in 1/256. Sources one pixel wide keep both samples on it.
struct axis_sample {
  int32_t i0, i1, w;
};

static axis_sample sample_axis(int32_t i, int32_t src_n, int32_t dst_n) {
  // Maps pixel centres onto pixel centres. Scaling 4 pixels to 8, index 1 gives 1.5 * 4 / 8 - 0.5
  // = 0.25: samples 0 and 1 with weight 64. Index 0 gives -0.25 and takes pixel 0 alone.
  float f = ((float)i + 0.5f) * (float)src_n / (float)dst_n - 0.5f;
  axis_sample s;
  if (f < 0) {
    s = {0, 1, 0};
  } else {
    int32_t fl = (int32_t)f;
    s.i0 = fl;
    s.i1 = fl + 1;
    s.w = std::clamp((int32_t)((f - (float)fl) * 256.0f), 0, 256);
  }
  // At the far edge both samples are held on the last pixel: in the same 4 to 8 scale, index 7
  // lands on 3.25 and its second index 4 becomes 3.
  s.i0 = std::min(s.i0, src_n - 1);
  s.i1 = std::min(s.i1, src_n - 1);
  return s;
}

// One RGB565 field of four samples, weighted, packed back in place.
static inline uint32_t lerp_field(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t shift,
                                  uint32_t mask, uint32_t wx, uint32_t wy) {
  uint32_t fa = a >> shift & mask, fb = b >> shift & mask, fc = c >> shift & mask, fd = d >> shift & mask;
  // The four weights add up to 256 * 256 = 65536, which the shift by 16 divides out again. Fields
  // 10 and 20 at wx 128 and wy 0 give 3840 * 256 >> 16 = 15. The largest sum, 63 * 65536, fits
  // easily in 32 bits.
  uint32_t v = ((fa * (256 - wx) + fb * wx) * (256 - wy) + (fc * (256 - wx) + fd * wx) * wy) >> 16;
  return v << shift;
}

// Software bilinear scale of RGB565 (see surf_image_scale).
static void scale565(surf_image* dst, const surf_image* src) {
  int32_t dw = dst->w, dh = dst->h;
  axis_sample stack_cols[256];
  // The column positions are the same for every row, so they are computed once, on the stack up to
  // 256 columns. If the allocation for a wider image fails, cols is null and each pixel computes
  // its position instead: slower, with the same result.
  axis_sample* cols = dw <= 256 ? stack_cols : (axis_sample*)surf_mem_alloc(sizeof(axis_sample) * dw);
  for (int32_t j = 0; cols && j < dw; j++) cols[j] = sample_axis(j, src->w, dw);
  for (int32_t i = 0; i < dh; i++) {
    axis_sample sy = sample_axis(i, src->h, dh);
    const uint16_t* r0 = surf_image_row16(src, sy.i0);
    const uint16_t* r1 = surf_image_row16(src, sy.i1);
    uint16_t* out = surf_image_row16(dst, i);
    for (int32_t j = 0; j < dw; j++) {
      axis_sample sx = cols ? cols[j] : sample_axis(j, src->w, dw);
      uint32_t a = r0[sx.i0], b = r0[sx.i1], c = r1[sx.i0], d = r1[sx.i1];
      uint32_t wx = (uint32_t)sx.w, wy = (uint32_t)sy.w;
      out[j] = (uint16_t)(lerp_field(a, b, c, d, 11, 31, wx, wy) | lerp_field(a, b, c, d, 5, 63, wx, wy) |
                          lerp_field(a, b, c, d, 0, 31, wx, wy));
    }
  }
  if (cols != stack_cols) surf_mem_free(cols);
}

bool surf_image_scale(surf_image* dst, const surf_image* src) {
  if (!dst || !src || dst->format != src->format) return false;
  if (dst->w <= 0 || dst->h <= 0 || src->w <= 0 || src->h <= 0) return false;
  // Dropped before the display gets its turn, because image_copy changes the pixels of dst just as
  // the software path does.
  surf_mask_invalidate(dst);
  const surf_display_ops* ops = SURF.ops;
  if (ops && ops->image_copy && ops->image_copy(dst, src)) return true;
  if (dst->format != SURF_RGB565 || !dst->pixels || !src->pixels) return false;
  scale565(dst, src);
  // False follows a finished software scale as well as a refusal above, so it must not be read as
  // an error.
  return false;
}

void surf_image_flush(surf_image* img) {
  if (!img || !img->pixels) return;
  surf_mask_invalidate(img);
  if (SURF.ops && SURF.ops->flush) SURF.ops->flush(img->pixels, (size_t)img->stride * (size_t)img->h);
}

bool surf_image_unpack_1bit(surf_image* img) {
  if (!img || img->format != SURF_BITS1) return true;
  int32_t w = img->w, h = img->h;
  int32_t stride = surf_image_stride_for(w, SURF_A8);
  uint8_t* pixels = SURF.ops && w > 0 && h > 0 ? (uint8_t*)SURF.ops->alloc((size_t)stride * h) : nullptr;
  // On failure the image turns into an empty A8 one, so its bits are never read as coverage bytes.
  // Its format is then no longer SURF_BITS1, and a repeated call returns true without trying
  // again.
  if (!pixels) {
    img->w = img->h = 0;
    img->stride = 0;
    img->format = SURF_A8;
    return false;
  }
  // Eight pixels a byte through a table: the start-up expands every
  // built-in atlas, some 3 million pixels.
  static_assert(std::endian::native == std::endian::little, "the table's words are stored low byte first");
  // Built once, on the first call that gets here. Each entry holds eight coverage bytes for one
  // byte of bits: 0x80 sets only the lowest byte, the leftmost pixel, and 0x01 only the highest.
  static const auto spread = [] {
    std::array<uint64_t, 256> t{};
    for (int32_t v = 0; v < 256; v++)
      for (int32_t i = 0; i < 8; i++)
        if (v & (0x80 >> i)) t[v] |= (uint64_t)0xFF << (8 * i);  // the first pixel at the lowest address
    return t;
  }();
  for (int32_t y = 0; y < h; y++) {
    const uint8_t* bits = img->pixels + (ptrdiff_t)y * img->stride;
    uint8_t* row = pixels + (ptrdiff_t)y * stride;
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) std::memcpy(row + x, &spread[bits[x >> 3]], 8);
    // The last w % 8 pixels are done one by one, since a full eight-byte copy would write past the
    // row's width. For w = 10, pixels 8 and 9 come from the top two bits of the second byte.
    for (; x < w; x++) row[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0x00;
    std::memset(row + w, 0, (size_t)(stride - w));
  }
  // The old bits are the program's data and stay where they are.
  img->pixels = pixels;
  img->stride = stride;
  img->format = SURF_A8;
  // The new pixels came from this display, so from here on surf_image_free has to return them to
  // it.
  img->owner = SURF.ops;
  return true;
}
