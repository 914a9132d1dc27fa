// The PNG codec: Debian's stb_image and stb_image_write, compiled in here
// for PNG only (no other format is parsed) and from memory only.
//
// NOTE: stb's inflater can hand a corrupt stream's unwritten output bytes to
// the filter stage; its buffers are therefore always zeroed when they are
// made or grown, so that a broken file decodes the same way every time and
// never shows leftover heap contents. And a stream that never ends would
// grow its output without bound: growth stops at what the image can need.
#include "png.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "image.h"

// Largest buffer the decoder may grow to; set around each decode (the
// compositor runs on one thread).
static size_t grow_limit = SIZE_MAX;

static void* zeroed_realloc(void* p, size_t old_size, size_t size) {
  if (size > grow_limit) return nullptr;
  uint8_t* q = (uint8_t*)std::realloc(p, size);
  if (q && size > old_size) std::memset(q + old_size, 0, size - old_size);
  return q;
}

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS SURF_PNG_MAX_SIDE
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC_SIZED(p, old_size, size) zeroed_realloc(p, old_size, size)
#define STBI_FREE(p) std::free(p)
#include <stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

// Deflate turns at most 2 bits into 258 bytes, so no stream expands more than
// 1032 times. The filtered rows of a w x h image take at least 1 + w / 8 bytes
// each (one bit per pixel); a header claiming more than the data can hold is
// refused before the decoder allocates its output for it.
static bool data_can_hold(int64_t w, int64_t h, size_t len) {
  int64_t rows = h * (1 + (w + 7) / 8);
  return rows <= (int64_t)len * 1032;
}

uint8_t* surf_png_decode_rgba(const uint8_t* bytes, size_t len, int32_t max_side, int32_t* w, int32_t* h) {
  if (!bytes || len == 0 || len > INT_MAX) return nullptr;
  int iw, ih, comp;
  if (!stbi_info_from_memory(bytes, (int)len, &iw, &ih, &comp)) return nullptr;
  if (iw <= 0 || ih <= 0 || iw > max_side || ih > max_side) return nullptr;
  if (!data_can_hold(iw, ih, len)) return nullptr;
  // The filtered rows of the widest pixels (16-bit RGBA, 8 bytes) with their
  // filter bytes, interlaced or not, or the compressed data gathered up.
  grow_limit = std::max<size_t>((size_t)ih * (8 * (size_t)iw + 16) + 4096, 2 * len + 4096);
  uint8_t* rgba = stbi_load_from_memory(bytes, (int)len, &iw, &ih, &comp, 4);
  grow_limit = SIZE_MAX;
  if (!rgba) return nullptr;
  if (iw <= 0 || ih <= 0 || iw > max_side || ih > max_side) {
    stbi_image_free(rgba);
    return nullptr;
  }
  *w = iw;
  *h = ih;
  return rgba;
}

void surf_png_rgba_free(uint8_t* rgba) { stbi_image_free(rgba); }

uint8_t* surf_png_encode_rgba(const uint8_t* rgba, int32_t w, int32_t h, size_t* len) {
  int n = 0;
  uint8_t* png = stbi_write_png_to_mem(rgba, w * 4, w, h, 4, &n);
  if (!png) return nullptr;
  if (n <= 0) {
    STBIW_FREE(png);
    return nullptr;
  }
  *len = (size_t)n;
  return png;
}

void surf_png_free(uint8_t* png) { STBIW_FREE(png); }
