// The PNG codec under the image module: 8-bit RGBA in and out.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the size from the header, refuses a side of 0 or beyond max_side,
// then decodes (any PNG colour type and depth) to rows of 4w RGBA bytes.
// Null on failure; release with surf_png_rgba_free.
uint8_t* surf_png_decode_rgba(const uint8_t* bytes, size_t len, int32_t max_side, int32_t* w, int32_t* h);
void surf_png_rgba_free(uint8_t* rgba);
// The size the PNG header gives, without decoding; false for no PNG.
bool surf_png_size(const uint8_t* bytes, size_t len, int32_t* w, int32_t* h);
// Encodes rows of 4w RGBA bytes as PNG; null on failure; release with surf_png_free.
uint8_t* surf_png_encode_rgba(const uint8_t* rgba, int32_t w, int32_t h, size_t* len);
