// The display's pixel operations over a plain RGB565 buffer, shared by every
// display (the SDL2 window and the memory display of the tests), so that all
// of them draw exactly the same pixels.
//
// Blending follows one formula. A destination pixel widens to 8 bits per
// channel by bit replication, a source or tint colour given as RGB565 by
// shifting only; with a weight w of 0..255 each channel becomes
//   R5 = (dR8 (255 - w) + sR8 w + 127) / 2040, G6 = (... + 127) / 1020, B5 like R5.
// An ARGB8888 or A8 source pixel of alpha p at opacity a is drawn when
// p * a >= 255, with w = p * a / 255.
//
// Every operation clips its rectangles to the buffer and its source to the
// image once at entry, so no call writes past a row or the buffer or reads
// outside the image, whatever the edges (odd or not).
#pragma once

#include <cstdint>

#include "rect.h"

struct surf_image;

// An RGB565 framebuffer.
struct surf_pixbuf {
  uint16_t* px;    // first pixel of the first row
  int16_t w, h;    // pixels
  int32_t stride;  // bytes per row, >= 2 w
};

// Fills r with the colour.
void surf_px_fill(const surf_pixbuf* fb, surf_rect r, uint16_t color);
// Copies the source rectangle to dst: RGB565 as is, ARGB8888 by keeping the
// top 5, 6, 5 bits (alpha ignored); an A8 image is blended at opacity 255.
void surf_px_blit(const surf_pixbuf* fb, const surf_image* img, surf_rect src, surf_point dst);
// Blends the source rectangle at dst with the opacity (formula above).
void surf_px_blit_alpha(const surf_pixbuf* fb, const surf_image* img, surf_rect src,
                        surf_point dst, uint8_t opacity);
// The source rectangle scaled (nearest neighbour) to dst, turned and
// mirrored, drawn only inside clip, with the rules of surf_px_blit_alpha.
void surf_px_blit_transform(const surf_pixbuf* fb, const surf_image* img, surf_rect src,
                            surf_rect dst, surf_rect clip, uint8_t turns, uint8_t mirror,
                            uint8_t opacity);
// Moves the pixels inside r by (dx, dy); uncovered pixels keep their content.
// Returns false when nothing moved.
bool surf_px_move_region(const surf_pixbuf* fb, surf_rect r, int32_t dx, int32_t dy);
// Moves the rows of r up by dy (down for negative dy). False when nothing moved.
bool surf_px_scroll_v(const surf_pixbuf* fb, surf_rect r, int32_t dy);

// ---------------------------------------------------------------------------
// The blend formula, one pixel at a time (the fast paths must equal these)
// ---------------------------------------------------------------------------

// Blends source channels (8 bits each) into an RGB565 destination with weight w.
inline uint16_t surf_blend565(uint16_t d, uint32_t sr, uint32_t sg, uint32_t sb, uint32_t w) {
  uint32_t dr = (uint32_t)(d >> 11) << 3 | d >> 13;
  uint32_t dg = (uint32_t)((d >> 5) & 63) << 2 | ((d >> 9) & 3);
  uint32_t db = (uint32_t)(d & 31) << 3 | ((d >> 2) & 7);
  uint32_t iw = 255 - w;
  uint32_t r = (dr * iw + sr * w + 127) / 2040;
  uint32_t g = (dg * iw + sg * w + 127) / 1020;
  uint32_t b = (db * iw + sb * w + 127) / 2040;
  return (uint16_t)(r << 11 | g << 5 | b);
}

// Blends an RGB565 source colour (widened by shifting) with weight w.
inline uint16_t surf_blend565_color(uint16_t d, uint16_t s, uint32_t w) {
  return surf_blend565(d, (uint32_t)(s >> 11) << 3, (uint32_t)((s >> 5) & 63) << 2,
                       (uint32_t)(s & 31) << 3, w);
}

// The weight of a source alpha at an opacity: p * a / 255, or 0 below 255.
inline uint32_t surf_blend_weight(uint32_t alpha, uint32_t opacity) {
  uint32_t p = alpha * opacity;
  return p >= 255 ? p / 255 : 0;
}
