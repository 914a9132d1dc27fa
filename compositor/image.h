// Images: pixel buffers in four formats, PNG decode and encode, fill,
// compositing (also by quarter turns), scaling, flush, and the cache of 1-bit
// hit masks derived from image alpha.
//
// Rows of every image allocated here are padded to a multiple of 64 bytes and
// start on a 64-byte boundary; every operation goes through the stride, so
// built-in images may use any stride of at least one row. Pixels come from the
// display's alloc (or alloc_fast) slot and go back through the free slot of
// the display that gave them.
//
// NOTE: a node that shows an image holds a reference to it (surf_image_ref).
// Freeing an image that is still referenced releases its pixels at once and
// keeps the record, with null pixels, until the last reference goes; nodes
// then draw nothing where it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rect.h"

struct surf_display_ops;

// Pixel formats.
enum {
  SURF_RGB565 = 0,    // 2 bytes, red in bits 15-11, green 10-5, blue 4-0
  SURF_ARGB8888 = 1,  // 4 bytes, A << 24 | R << 16 | G << 8 | B, straight alpha
  SURF_A8 = 2,        // 1 byte of coverage, drawn in the tint
  SURF_BITS1 = 3,     // 1 bit, most significant first; built-in font atlases only
};

struct surf_image {
  uint8_t* pixels;   // first byte of the first row; null once freed
  int16_t w, h;      // pixels, > 0 for every usable image
  int32_t stride;    // bytes from one row to the next
  uint8_t format;    // SURF_RGB565 .. SURF_BITS1
  uint8_t opaque;    // 1 when no pixel is transparent (not updated by writes)
  uint16_t tint;     // RGB565 colour of an A8 image
  int32_t refs;      // nodes that show the image
  uint8_t freed;     // surf_image_free ran; the record waits for its last reference
  const surf_display_ops* owner;  // display whose free slot takes the pixels; null: built in
};

// Row pointers (no checks).
inline uint16_t* surf_image_row16(const surf_image* img, int32_t y) {
  return (uint16_t*)(img->pixels + (ptrdiff_t)y * img->stride);
}
inline uint32_t* surf_image_row32(const surf_image* img, int32_t y) {
  return (uint32_t*)(img->pixels + (ptrdiff_t)y * img->stride);
}
inline uint8_t* surf_image_row8(const surf_image* img, int32_t y) {
  return img->pixels + (ptrdiff_t)y * img->stride;
}

// Bytes per row of a new image of that format and width: the row rounded up to 64.
int32_t surf_image_stride_for(int32_t w, int32_t format);

// ---------------------------------------------------------------------------
// Life cycle (all of these need the compositor's display operations)
// ---------------------------------------------------------------------------

// A new zero-filled image (formats 0..2), or null for a size that is not
// positive as signed 16 bits, another format, no display, or no memory.
surf_image* surf_image_new(int32_t w, int32_t h, int32_t format);
// The same, asking the display's alloc_fast first.
surf_image* surf_image_new_fast(int32_t w, int32_t h, int32_t format);
// The common body of the two above.
surf_image* surf_image_create(int32_t w, int32_t h, int32_t format, bool fast);
// Frees pixels and record and drops the hit mask; while nodes still show the
// image only the pixels go (see the note above) and those nodes are damaged.
// Null is ignored.
void surf_image_free(surf_image* img);
// A node starts / stops showing the image.
void surf_image_ref(surf_image* img);
void surf_image_unref(surf_image* img);

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

// Largest width or height a PNG may have: it must fit the 16-bit fields.
constexpr int32_t SURF_PNG_MAX_SIDE = 32767;
// Most pixels a decoded or text image may have; a few bytes of PNG or font
// must not take gigabytes. Bigger ones are refused before any memory is taken.
constexpr int64_t SURF_IMAGE_MAX_PIXELS = (int64_t)1 << 26;
inline bool surf_image_too_big(int64_t w, int64_t h) { return w * h > SURF_IMAGE_MAX_PIXELS; }

// Decodes PNG bytes into a new ARGB8888 image (opaque when every alpha is
// 255, tint 0), or null. Sizes beyond SURF_PNG_MAX_SIDE or SURF_IMAGE_MAX_PIXELS
// are refused before any pixel memory is taken.
surf_image* surf_image_decode_png(const uint8_t* bytes, size_t len);
// The same into an A8 image holding the alpha channel (tint 0xFFFF).
surf_image* surf_image_decode_png_a8(const uint8_t* bytes, size_t len);
// Encodes the image as RGBA PNG bytes (RGB565 expanded by bit replication, A8
// as white with its coverage as alpha); release with surf_png_free. Null on failure.
uint8_t* surf_image_encode_png(const surf_image* img, size_t* out_len);
void surf_png_free(uint8_t* png);

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

// The pixel as 0xRRGGBB (RGB565 widened by shifting only) and its alpha.
// Needs a valid image and coordinates inside it.
uint32_t surf_image_read_pixel(const surf_image* img, int32_t x, int32_t y, uint8_t* alpha);
// Fills the part of r inside the image: RGB565 as is, ARGB8888 opaque; A8 and
// 1-bit images are left unchanged.
void surf_image_fill(surf_image* img, surf_rect r, uint16_t color);
// Composites the source rectangle of src onto dst with its corner at (x, y),
// blending by the source alpha in the destination's format.
void surf_image_blit(surf_image* dst, const surf_image* src, surf_rect src_rect, int32_t x, int32_t y);
// The same turned by quarter turns (1 counter-clockwise on screen, 2 a half
// turn, 3 clockwise).
void surf_image_blit_rot(surf_image* dst, const surf_image* src, surf_rect src_rect, int32_t x,
                         int32_t y, int32_t turns);
// Scales src into dst (same format). Returns true only when the display's
// image_copy slot did it; RGB565 is otherwise scaled bilinearly in software.
bool surf_image_scale(surf_image* dst, const surf_image* src);
// Drops the hit mask and lets the display write back caches.
void surf_image_flush(surf_image* img);
// Expands a 1-bit atlas to A8 in place (true for every other format); on
// failure the image becomes an empty 0 x 0 A8 image and false is returned.
bool surf_image_unpack_1bit(surf_image* img);

// ---------------------------------------------------------------------------
// Hit masks: one bit per pixel, set where alpha >= 128; bit x % 32 of word
// x / 32 of the row; (w + 31) / 32 words per row.
// ---------------------------------------------------------------------------

// The image's mask, built on first use, or null when the image counts as
// solid (RGB565, 1-bit, opaque, every alpha >= 128, or out of memory).
const uint32_t* surf_mask_get(const surf_image* img, int32_t* words_per_row);
// Forgets the image's mask; every pixel write calls it.
void surf_mask_invalidate(const surf_image* img);
// Frees every mask (compositor shutdown).
void surf_mask_cache_free();
