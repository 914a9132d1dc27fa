// Row kernels of the pixel operations: one row of n pixels, no checks.
// They are the fast paths of the blend formula of pixels.h and must give
// exactly its results (the tests compare them exhaustively).
#pragma once

#include <cstddef>
#include <cstdint>

// d[0..n) = color.
void surf_row_fill(uint16_t* d, int32_t n, uint16_t color);
// d[i] = s[i] reduced to RGB565 by keeping the top 5, 6, 5 bits; alpha ignored.
void surf_row_argb_to_565(uint16_t* d, const uint32_t* s, int32_t n);
// d[i] = s[i] widened to XRGB8888, each channel's top bits repeated below it
// (31 and 63 become 255), as screenshots widen it.
void surf_row_565_to_x8888(uint32_t* d, const uint16_t* s, int32_t n);
// Blends RGB565 source pixels with the one weight w (1..254).
void surf_row_blend_565(uint16_t* d, const uint16_t* s, int32_t n, uint32_t w);
// Blends ARGB8888 source pixels, each with weight alpha x opacity / 255.
void surf_row_blend_argb(uint16_t* d, const uint32_t* s, int32_t n, uint32_t opacity);
// Blends the tint with weight coverage x opacity / 255 per pixel.
void surf_row_blend_a8(uint16_t* d, const uint8_t* cov, int32_t n, uint16_t tint, uint32_t opacity);
// How the offsets of a transformed row advance, found once per blit so that
// plain RGB565 copies can move whole vectors: by one pixel up or down, up by
// one pixel every two (a 2x scale; the first pair may be cut to one), or up
// by two pixels (a half scale).
enum surf_run : uint8_t { SURF_RUN_ANY, SURF_RUN_UP, SURF_RUN_DOWN, SURF_RUN_PAIRS, SURF_RUN_SKIP };
surf_run surf_offsets_run(const ptrdiff_t* offset, int32_t n, ptrdiff_t unit);
// Transformed rows: pixel i comes from base + offset[i] (bytes) in the given
// image format, written as a copy (RGB565 at opacity 255) or blended. run is
// what surf_offsets_run found for the offsets (SURF_RUN_ANY always works).
void surf_row_gather(uint16_t* d, const uint8_t* base, const ptrdiff_t* offset, int32_t n,
                     uint8_t format, uint16_t tint, uint32_t opacity, surf_run run = SURF_RUN_ANY);
// A band of rows rows of a transformed blit whose source column is fixed per
// row: pixel i of row k comes from base[k] + offset[i]. Walking the band
// column by column reads the source along its rows (quarter turns). A band of
// eight RGB565 copies whose bases step by one pixel is moved in 8 x 8 tiles.
void surf_rows_gather_band(uint16_t* const* d, const uint8_t* const* base, int32_t rows,
                           const ptrdiff_t* offset, int32_t n, uint8_t format, uint16_t tint,
                           uint32_t opacity);
