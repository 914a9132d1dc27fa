// The hit-mask cache: one growable array of {image, mask, state}, built
// lazily per image and dropped whenever the image's pixels are written.
#include <cstring>

#include "alloc.h"
#include "image.h"

// Answers hit tests on an image with one bit per pixel. surf_mask_get looks the image up by
// pointer, and on the first request appends an entry and scans the pixels; later requests reuse
// that outcome, even when it was "solid". A null result means there is no mask to consult, not
// necessarily an error. Returned masks belong to the cache and last until surf_mask_invalidate or
// surf_mask_cache_free.
enum { MASK_BUILT = 1, MASK_SOLID = 2 };

struct mask_entry {
  const surf_image* image;
  uint32_t* mask;
  uint8_t state;
};

static mask_entry* entries;
static int32_t count, capacity;

static mask_entry* find(const surf_image* img) {
  for (int32_t i = 0; i < count; i++) {
    if (entries[i].image == img) return &entries[i];
  }
  return nullptr;
}

static bool grow() {
  int32_t cap = capacity ? capacity * 2 : 8;
  mask_entry* e = (mask_entry*)surf_mem_realloc(entries, sizeof(mask_entry) * (size_t)cap);
  if (!e) return false;
  // The old array stays in place until realloc succeeds, so a failure loses no entries.
  entries = e;
  capacity = cap;
  return true;
}

static uint8_t alpha_at(const surf_image* img, int32_t x, int32_t y) {
  if (img->format == SURF_A8) return surf_image_row8(img, y)[x];
  return (uint8_t)(surf_image_row32(img, y)[x] >> 24);
}

// Sets the bit of every pixel with alpha >= 128; false when every pixel is solid.
static bool build(const surf_image* img, uint32_t* mask, int32_t words) {
  bool any_clear = false;
  for (int32_t y = 0; y < img->h; y++) {
    uint32_t* row = mask + (size_t)y * words;
    for (int32_t x = 0; x < img->w; x++) {
      if (alpha_at(img, x, y) >= 128) {
        // Pixel 37 lands in word 1, bit 5. Bits are only ever set, so the mask must arrive zeroed.
        row[x >> 5] |= 1u << (x & 31);
      } else {
        any_clear = true;
      }
    }
  }
  return any_clear;
}

const uint32_t* surf_mask_get(const surf_image* img, int32_t* words_per_row) {
  if (!img || !img->pixels || img->w <= 0 || img->h <= 0 || img->opaque) return nullptr;
  if (img->format != SURF_ARGB8888 && img->format != SURF_A8) return nullptr;
  // Rounds up to whole words: a width of 33 takes 2.
  int32_t words = (img->w + 31) / 32;
  if (mask_entry* e = find(img)) {
    // A solid entry answers at once, without a new scan.
    if (e->state != MASK_BUILT) return nullptr;
    if (words_per_row) *words_per_row = words;
    return e->mask;
  }
  if (count == capacity && !grow()) return nullptr;
  // Solid until built: a failed allocation leaves it counting as solid.
  mask_entry* e = &entries[count++];
  *e = mask_entry{img, nullptr, MASK_SOLID};
  uint32_t* mask = (uint32_t*)surf_mem_calloc((size_t)words * img->h, sizeof(uint32_t));
  if (!mask) return nullptr;
  if (!build(img, mask, words)) {
    surf_mem_free(mask);
    return nullptr;
  }
  e->mask = mask;
  e->state = MASK_BUILT;
  if (words_per_row) *words_per_row = words;
  return mask;
}

void surf_mask_invalidate(const surf_image* img) {
  mask_entry* e = find(img);
  if (!e) return;
  // The last entry fills the gap; find scans the whole array, so order doesn't matter.
  surf_mem_free(e->mask);
  *e = entries[--count];
}

void surf_mask_cache_free() {
  for (int32_t i = 0; i < count; i++) surf_mem_free(entries[i].mask);
  surf_mem_free(entries);
  entries = nullptr;
  count = capacity = 0;
}
