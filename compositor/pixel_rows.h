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
// Blends RGB565 source pixels with the one weight w (1..254).
void surf_row_blend_565(uint16_t* d, const uint16_t* s, int32_t n, uint32_t w);
// Blends ARGB8888 source pixels, each with weight alpha x opacity / 255.
void surf_row_blend_argb(uint16_t* d, const uint32_t* s, int32_t n, uint32_t opacity);
// Blends the tint with weight coverage x opacity / 255 per pixel.
void surf_row_blend_a8(uint16_t* d, const uint8_t* cov, int32_t n, uint16_t tint, uint32_t opacity);
// Transformed rows: pixel i comes from base + offset[i] (bytes) in the given
// image format, written as a copy (RGB565 at opacity 255) or blended.
void surf_row_gather(uint16_t* d, const uint8_t* base, const ptrdiff_t* offset, int32_t n,
                     uint8_t format, uint16_t tint, uint32_t opacity);
// A band of rows rows of a transformed blit whose source column is fixed per
// row: pixel i of row k comes from base[k] + offset[i]. Walking the band
// column by column reads the source along its rows (quarter turns).
void surf_rows_gather_band(uint16_t* const* d, const uint8_t* const* base, int32_t rows,
                           const ptrdiff_t* offset, int32_t n, uint8_t format, uint16_t tint,
                           uint32_t opacity);
