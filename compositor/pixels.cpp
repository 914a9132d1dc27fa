// Pixel operations over an RGB565 buffer (see pixels.h).
//
// Each operation clips once at entry and then runs row kernels without
// checks. The kernels are the only place that knows about pixel formats.
#include "pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "pixel_rows.h"

// ---------------------------------------------------------------------------
// Clipping
// ---------------------------------------------------------------------------

static surf_rect fb_bounds(const surf_pixbuf* fb) { return surf_rect_make(0, 0, fb->w, fb->h); }

static bool image_drawable(const surf_image* img) {
  return img && img->pixels && img->w > 0 && img->h > 0 && img->format <= SURF_A8;
}

// Clips a blit: the source to the image, then the destination to the buffer,
// moving the other side along. False when nothing is left.
static bool clip_blit(const surf_pixbuf* fb, const surf_image* img, surf_rect* src, int32_t* dx,
                      int32_t* dy) {
  surf_rect s = surf_rect_intersect(*src, surf_rect_make(0, 0, img->w, img->h));
  if (s == 0) return false;
  int32_t x = *dx + (surf_rect_x(s) - surf_rect_x(*src));
  int32_t y = *dy + (surf_rect_y(s) - surf_rect_y(*src));
  surf_rect d = surf_rect_intersect(surf_rect_make(x, y, surf_rect_w(s), surf_rect_h(s)), fb_bounds(fb));
  if (d == 0) return false;
  *src = surf_rect_make(surf_rect_x(s) + surf_rect_x(d) - x, surf_rect_y(s) + surf_rect_y(d) - y,
                        surf_rect_w(d), surf_rect_h(d));
  *dx = surf_rect_x(d);
  *dy = surf_rect_y(d);
  return true;
}

static uint16_t* fb_row(const surf_pixbuf* fb, int32_t y) {
  return (uint16_t*)((uint8_t*)fb->px + (ptrdiff_t)y * fb->stride);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

void surf_px_fill(const surf_pixbuf* fb, surf_rect r, uint16_t color) {
  r = surf_rect_intersect(r, fb_bounds(fb));
  if (r == 0) return;
  int32_t x = surf_rect_x(r), y = surf_rect_y(r), w = surf_rect_w(r), h = surf_rect_h(r);
  if (w == fb->w && fb->stride == 2 * w) {  // whole rows back to back: one run
    surf_row_fill(fb_row(fb, y), w * h, color);
    return;
  }
  for (int32_t i = 0; i < h; i++) surf_row_fill(fb_row(fb, y + i) + x, w, color);
}

void surf_px_blit(const surf_pixbuf* fb, const surf_image* img, surf_rect src, surf_point dst) {
  if (!image_drawable(img)) return;
  if (img->format == SURF_A8) {
    surf_px_blit_alpha(fb, img, src, dst, 255);
    return;
  }
  int32_t dx = surf_point_x(dst), dy = surf_point_y(dst);
  if (!clip_blit(fb, img, &src, &dx, &dy)) return;
  int32_t sx = surf_rect_x(src), sy = surf_rect_y(src), w = surf_rect_w(src), h = surf_rect_h(src);
  for (int32_t i = 0; i < h; i++) {
    uint16_t* d = fb_row(fb, dy + i) + dx;
    if (img->format == SURF_RGB565) {
      std::memcpy(d, surf_image_row16(img, sy + i) + sx, (size_t)w * 2);
    } else {
      surf_row_argb_to_565(d, surf_image_row32(img, sy + i) + sx, w);
    }
  }
}

void surf_px_blit_alpha(const surf_pixbuf* fb, const surf_image* img, surf_rect src,
                        surf_point dst, uint8_t opacity) {
  if (!image_drawable(img) || opacity == 0) return;
  if (img->format == SURF_RGB565 && opacity == 255) {
    surf_px_blit(fb, img, src, dst);
    return;
  }
  int32_t dx = surf_point_x(dst), dy = surf_point_y(dst);
  if (!clip_blit(fb, img, &src, &dx, &dy)) return;
  int32_t sx = surf_rect_x(src), sy = surf_rect_y(src), w = surf_rect_w(src), h = surf_rect_h(src);
  for (int32_t i = 0; i < h; i++) {
    uint16_t* d = fb_row(fb, dy + i) + dx;
    switch (img->format) {
      case SURF_RGB565:
        surf_row_blend_565(d, surf_image_row16(img, sy + i) + sx, w, opacity);
        break;
      case SURF_ARGB8888:
        surf_row_blend_argb(d, surf_image_row32(img, sy + i) + sx, w, opacity);
        break;
      default:
        surf_row_blend_a8(d, surf_image_row8(img, sy + i) + sx, w, img->tint, opacity);
        break;
    }
  }
}

// Column offsets of a transformed blit: one entry per clipped column.
// NOTE: static scratch (the compositor runs on one thread); 32767 columns at most.
static ptrdiff_t column_offsets[32768];

// For destination offset t along one axis, the source index is
// base + q * size / extent with q = q0 + step * t (step is +1 or -1). Fills
// out[0..n) with that index times unit, by an exact running division.
static void fill_source_offsets(ptrdiff_t* out, int32_t n, int32_t base, int32_t q0, int32_t step,
                                int32_t size, int32_t extent, ptrdiff_t unit) {
  int64_t whole = size / extent, part = size % extent;
  int64_t num = (int64_t)q0 * size;
  int64_t idx = num / extent, rem = num % extent;
  for (int32_t i = 0; i < n; i++) {
    out[i] = (ptrdiff_t)(base + idx) * unit;
    if (step > 0) {
      idx += whole;
      rem += part;
      if (rem >= extent) { rem -= extent; idx++; }
    } else {
      idx -= whole;
      rem -= part;
      if (rem < 0) { rem += extent; idx--; }
    }
  }
}

void surf_px_blit_transform(const surf_pixbuf* fb, const surf_image* img, surf_rect src,
                            surf_rect dst, surf_rect clip, uint8_t turns, uint8_t mirror,
                            uint8_t opacity) {
  if (!image_drawable(img) || opacity == 0) return;
  turns &= 3;
  src = surf_rect_intersect(src, surf_rect_make(0, 0, img->w, img->h));
  clip = surf_rect_intersect(surf_rect_intersect(clip, dst), fb_bounds(fb));
  if (src == 0 || clip == 0) return;
  int32_t dw = surf_rect_w(dst), dh = surf_rect_h(dst);
  int32_t ew = (turns & 1) ? dh : dw, eh = (turns & 1) ? dw : dh;
  int32_t sw = surf_rect_w(src), sh = surf_rect_h(src);
  int32_t bpp = img->format == SURF_ARGB8888 ? 4 : img->format == SURF_RGB565 ? 2 : 1;
  int32_t cx = surf_rect_x(clip) - surf_rect_x(dst), cy = surf_rect_y(clip) - surf_rect_y(dst);
  int32_t cw = surf_rect_w(clip), ch = surf_rect_h(clip);
  // u runs along the source x axis, v along y. Along a destination row one of
  // them is fixed and the other moves by +-1 per column; mirroring flips one.
  bool mu = mirror & 1, mv = mirror & 2;
  // (u, v) at the first clipped column of destination row ddy, and their steps per column.
  auto start = [&](int32_t ddy, int32_t* u0, int32_t* v0, int32_t* du, int32_t* dv) {
    *du = *dv = 0;
    switch (turns) {
      case 0: *u0 = cx; *v0 = ddy; *du = 1; break;
      case 1: *u0 = dh - 1 - ddy; *v0 = cx; *dv = 1; break;
      case 2: *u0 = dw - 1 - cx; *v0 = dh - 1 - ddy; *du = -1; break;
      default: *u0 = ddy; *v0 = dw - 1 - cx; *dv = -1; break;
    }
    if (mu) { *u0 = ew - 1 - *u0; *du = -*du; }
    if (mv) { *v0 = eh - 1 - *v0; *dv = -*dv; }
  };
  int32_t u0, v0, du, dv;
  start(cy, &u0, &v0, &du, &dv);
  if (du != 0) {
    // Even turns: one source row per destination row, columns from the table.
    fill_source_offsets(column_offsets, cw, surf_rect_x(src), u0, du, sw, ew, bpp);
    surf_run run = surf_offsets_run(column_offsets, cw, bpp);
    int32_t v_first = v0, v_step = (turns == 0) != mv ? 1 : -1;  // v moves by one per row
    for (int32_t row = 0; row < ch; row++) {
      int32_t v = v_first + v_step * row;
      int32_t sy = surf_rect_y(src) + (int32_t)((int64_t)v * sh / eh);
      uint16_t* d = fb_row(fb, surf_rect_y(clip) + row) + surf_rect_x(clip);
      surf_row_gather(d, img->pixels + (ptrdiff_t)sy * img->stride, column_offsets, cw, img->format, img->tint, opacity, run);
    }
    return;
  }
  // Odd turns: one source column per destination row. Bands of rows are
  // drawn column by column, so that the source is read along its rows.
  fill_source_offsets(column_offsets, cw, surf_rect_y(src), v0, dv, sh, eh, img->stride);
  constexpr int32_t BAND = 8;
  for (int32_t row = 0; row < ch; row += BAND) {
    int32_t rows = std::min(BAND, ch - row);
    uint16_t* d[BAND];
    const uint8_t* base[BAND];
    for (int32_t k = 0; k < rows; k++) {
      start(cy + row + k, &u0, &v0, &du, &dv);
      int32_t sx = surf_rect_x(src) + (int32_t)((int64_t)u0 * sw / ew);
      base[k] = img->pixels + (ptrdiff_t)sx * bpp;
      d[k] = fb_row(fb, surf_rect_y(clip) + row + k) + surf_rect_x(clip);
    }
    surf_rows_gather_band(d, base, rows, column_offsets, cw, img->format, img->tint, opacity);
  }
}

bool surf_px_move_region(const surf_pixbuf* fb, surf_rect r, int32_t dx, int32_t dy) {
  r = surf_rect_intersect(r, fb_bounds(fb));
  int32_t bw = surf_rect_w(r) - std::abs(dx), bh = surf_rect_h(r) - std::abs(dy);
  if ((dx == 0 && dy == 0) || bw <= 0 || bh <= 0) return false;
  int32_t sx = surf_rect_x(r) + std::max(0, -dx), sy = surf_rect_y(r) + std::max(0, -dy);
  // Moving down copies bottom-up so that no source row is overwritten unread.
  for (int32_t k = 0; k < bh; k++) {
    int32_t i = dy > 0 ? bh - 1 - k : k;
    std::memmove(fb_row(fb, sy + i + dy) + sx + dx, fb_row(fb, sy + i) + sx, (size_t)bw * 2);
  }
  return true;
}

bool surf_px_scroll_v(const surf_pixbuf* fb, surf_rect r, int32_t dy) {
  r = surf_rect_intersect(r, fb_bounds(fb));
  int32_t h = surf_rect_h(r);
  if (dy == 0 || std::abs(dy) >= h) return false;
  int32_t x = surf_rect_x(r), y = surf_rect_y(r);
  size_t bytes = (size_t)surf_rect_w(r) * 2;
  if (dy > 0) {
    for (int32_t i = 0; i + dy < h; i++) std::memmove(fb_row(fb, y + i) + x, fb_row(fb, y + i + dy) + x, bytes);
  } else {
    for (int32_t i = h - 1; i + dy >= 0; i--) std::memmove(fb_row(fb, y + i) + x, fb_row(fb, y + i + dy) + x, bytes);
  }
  return true;
}
