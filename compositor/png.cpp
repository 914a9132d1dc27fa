// The PNG codec: Debian's stb_image and stb_image_write, compiled in here
// for PNG only (no other format is parsed) and from memory only.
//
// NOTE: stb's inflater can hand a corrupt stream's unwritten output bytes to
// the filter stage; its buffers are therefore always zeroed when they are
// made or grown, so that a broken file decodes the same way every time and
// never shows leftover heap contents. And a stream that never ends would
// grow its output without bound: growth stops a little past what the image
// can need.
#include "png.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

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

static uint32_t be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Bytes of filtered image data the header asks for: every row of every
// interlace pass with its filter byte. 0 when the header is not understood.
static int64_t filtered_size(const uint8_t* bytes, size_t len) {
  if (len < 33 || memcmp(bytes + 12, "IHDR", 4) != 0) return 0;
  int64_t w = be32(bytes + 16), h = be32(bytes + 20);
  int depth = bytes[24], type = bytes[25], interlace = bytes[28];
  static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
  if (type > 6 || !channels[type]) return 0;
  int64_t bits = (int64_t)depth * channels[type];
  auto rows = [bits](int64_t pw, int64_t ph) { return pw && ph ? ph * (1 + (pw * bits + 7) / 8) : 0; };
  if (!interlace) return rows(w, h);
  static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  int64_t total = 0;
  for (int p = 0; p < 7; p++)
    total += rows((w - x0[p] + dx[p] - 1) / dx[p], (h - y0[p] + dy[p] - 1) / dy[p]);
  return total;
}

// An IDAT chunk with no data before the first one with data would have the
// decoder copy zero bytes from a buffer it never made; such chunks carry
// nothing, so a copy without them decodes the same image. False when there
// is none to drop.
static bool drop_leading_empty_idat(const uint8_t* bytes, size_t len, std::vector<uint8_t>* out) {
  size_t pos = 8, from = 8;
  bool dropped = false;
  // A chunk counts once its data is there: the decoder reads an empty IDAT
  // whose check word the file cut short all the same.
  while (pos + 8 <= len) {
    uint32_t n = be32(bytes + pos);
    if (n > len - pos - 8) break;
    bool idat = memcmp(bytes + pos + 4, "IDAT", 4) == 0;
    if (idat && n > 0) break;
    if (idat) {
      if (!dropped) out->assign(bytes, bytes + pos);
      else out->insert(out->end(), bytes + from, bytes + pos);
      dropped = true;
      from = std::min(len, pos + 12);
    }
    pos += 12 + (size_t)n;
  }
  if (dropped) out->insert(out->end(), bytes + from, bytes + len);
  return dropped;
}

bool surf_png_size(const uint8_t* bytes, size_t len, int32_t* w, int32_t* h) {
  int iw, ih, comp;
  if (!bytes || len == 0 || len > INT_MAX || !stbi_info_from_memory(bytes, (int)len, &iw, &ih, &comp))
    return false;
  *w = iw;
  *h = ih;
  return true;
}

uint8_t* surf_png_decode_rgba(const uint8_t* bytes, size_t len, int32_t max_side, int32_t* w, int32_t* h) {
  int iw, ih, comp;
  if (!surf_png_size(bytes, len, &iw, &ih)) return nullptr;
  if (iw <= 0 || ih <= 0 || iw > max_side || ih > max_side || surf_image_too_big(iw, ih)) return nullptr;
  if (!data_can_hold(iw, ih, len)) return nullptr;
  std::vector<uint8_t> copy;
  if (drop_leading_empty_idat(bytes, len, &copy)) bytes = copy.data(), len = copy.size();
  // The decoder starts its output at the size of the plain rows and doubles
  // it while the data needs more: interlaced rows need one doubling, and data
  // past what the image needs (which it ignores) is allowed up to as much
  // again and once more. The gathered compressed data doubles too.
  int64_t need = std::max<int64_t>(filtered_size(bytes, len), (int64_t)ih * (8 * (int64_t)iw + 1));
  grow_limit = std::max<size_t>(4 * (size_t)need + 4096, 2 * len + 4096);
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
