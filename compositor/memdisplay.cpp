// The memory display (see memdisplay.h).
#include "memdisplay.h"

#include <cstdlib>
#include <cstring>

// Keeps the whole display in one static record, which the functions in the operations table read
// and change without a context. surf_memdisplay_open resets that record, allocates the pixels and
// fills the table; drawing then goes through surf_px_* into MEM.fb, while presents, waits and
// moves leave traces for the caller to inspect. The display's own buffer is also held in own_px,
// because MEM.fb.px can be pointed elsewhere.
static surf_memdisplay MEM;
static uint16_t* own_px;

static void mem_fill(surf_rect r, uint16_t c) { surf_px_fill(&MEM.fb, r, c); }

static void mem_blit(const surf_image* img, surf_rect src, surf_point dst) {
  surf_px_blit(&MEM.fb, img, src, dst);
}

static void mem_blit_alpha(const surf_image* img, surf_rect src, surf_point dst, uint8_t a) {
  surf_px_blit_alpha(&MEM.fb, img, src, dst, a);
}

static void mem_blit_transform(const surf_image* img, surf_rect src, surf_rect dst, surf_rect clip,
                               uint8_t turns, uint8_t mirror, uint8_t a) {
  surf_px_blit_transform(&MEM.fb, img, src, dst, clip, turns, mirror, a);
}

static void mem_present(const surf_rect* rects, int32_t n) {
  MEM.present_count++;
  // The moved box covers one present interval, so it starts empty again here.
  MEM.moved = 0;
  if (MEM.record_presents) MEM.presents.emplace_back(rects, rects + n);
}

static void mem_reserved() {}

static uint64_t mem_clock() { return MEM.clock_us; }

static bool mem_touch_pop(surf_touch_event* out) {
  if (MEM.touch_queue.empty()) return false;
  *out = MEM.touch_queue.front();
  MEM.touch_queue.erase(MEM.touch_queue.begin());
  return true;
}

static int32_t mem_touches(surf_touch_point* out, int32_t capacity) {
  int32_t n = 0;
  for (const surf_touch_point& p : MEM.touch_points) {
    if (n >= capacity) break;
    out[n++] = p;
  }
  return n;
}

static void* mem_alloc(size_t size) {
  // A count of 2 lets two allocations through, then fails every later one, since 0 is never
  // decremented. A negative count turns the failures off.
  if (MEM.alloc_fail_after == 0) return nullptr;
  if (MEM.alloc_fail_after > 0) MEM.alloc_fail_after--;
  // aligned_alloc wants a multiple of the alignment: 100 bytes become 128.
  size_t rounded = (size + 63) & ~(size_t)63;
  void* p = std::aligned_alloc(64, rounded);
  if (!p) return nullptr;
  // Fresh memory is never zero here, so that a caller that forgets to clear it shows.
  std::memset(p, 0xA5, rounded);
  MEM.live_blocks++;
  return p;
}

static void mem_free(void* p) {
  if (!p) return;
  MEM.live_blocks--;
  std::free(p);
}

static uint16_t* mem_framebuffer(int32_t* stride) {
  if (stride) *stride = MEM.fb.stride;
  return MEM.fb.px;
}

static void mem_scroll_v(surf_rect r, int32_t dy) {
  // Only a scroll that reports true widens the box.
  if (surf_px_scroll_v(&MEM.fb, r, dy)) MEM.moved = surf_rect_union(MEM.moved, r);
}

static void mem_move_region(surf_rect r, int32_t dx, int32_t dy) {
  if (surf_px_move_region(&MEM.fb, r, dx, dy)) MEM.moved = surf_rect_union(MEM.moved, r);
}

// The pacer's wait moves the clock on by itself.
static uint64_t pacer_now() { return MEM.clock_us; }
static void pacer_sleep_until(uint64_t deadline_us) {
  // A deadline already past leaves the clock alone, so waiting never turns it back.
  if (MEM.clock_us < deadline_us) MEM.clock_us = deadline_us;
}

static void mem_wait_frame(int32_t divisor) {
  MEM.waits.push_back(divisor);
  static const surf_pacer_clock clock = {pacer_now, pacer_sleep_until};
  surf_pacer_wait(&MEM.pacer, divisor, &clock);
}

static float mem_refresh_hz() { return 60.0f; }

surf_display_ops* surf_memdisplay_open(int32_t w, int32_t h) {
  // Releases the previous buffer and resets every field, so only non-zero settings follow.
  surf_memdisplay_close();
  MEM.fb.w = (int16_t)w;
  MEM.fb.h = (int16_t)h;
  // The stride is in bytes, two per pixel.
  MEM.fb.stride = w * 2;
  own_px = (uint16_t*)std::calloc((size_t)w * h, 2);
  MEM.fb.px = own_px;
  MEM.record_presents = true;
  // The reset left 0 here, which would fail every allocation.
  MEM.alloc_fail_after = -1;
  MEM.ops = surf_display_ops{mem_fill,      mem_blit,        mem_blit_alpha, mem_blit_transform,
                             mem_present,   mem_reserved,    mem_clock,      mem_touch_pop,
                             mem_touches,   mem_alloc,       nullptr,        mem_free,
                             nullptr,       nullptr,         mem_framebuffer, mem_scroll_v,
                             mem_move_region, mem_wait_frame, mem_refresh_hz};
  return &MEM.ops;
}

void surf_memdisplay_close() {
  // MEM.fb.px may be a caller's buffer, so only own_px is freed.
  std::free(own_px);
  own_px = nullptr;
  MEM = surf_memdisplay{};
}

surf_memdisplay* surf_memdisplay_get() { return &MEM; }

// Width, height and stride stay as they are, so the new buffer must share the layout.
void surf_memdisplay_set_target(uint16_t* px) { MEM.fb.px = px ? px : own_px; }

uint16_t surf_memdisplay_pixel(int32_t x, int32_t y) {
  // Steps in bytes because the stride is in bytes; x and y must lie inside the buffer.
  return *(const uint16_t*)((const uint8_t*)MEM.fb.px + (ptrdiff_t)y * MEM.fb.stride + x * 2);
}
