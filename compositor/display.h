// The display operations: the one table through which the compositor draws,
// presents, allocates pixel memory, reads time and touches, and paces frames.
//
// The host fills a surf_display_ops table and hands it to surf_init; the
// compositor never touches a window itself. Coordinates are framebuffer
// pixels, rectangles are packed surf_rect values (rect.h). The drawing slots
// are fed rectangles already clipped to the framebuffer. A slot may be null
// where its comment says what null means.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rect.h"

struct surf_image;

// Touch event types.
enum { SURF_TOUCH_DOWN = 0, SURF_TOUCH_MOVE = 1, SURF_TOUCH_UP = 2 };

// One touch event in framebuffer pixels; the mouse is id 0, fingers 0 to 4.
struct surf_touch_event {
  int16_t x, y;  // framebuffer pixels
  uint8_t type;  // SURF_TOUCH_DOWN, _MOVE or _UP
  uint8_t id;    // which touch
};

// One touch point that is down now; laid out at the spacing of surf_touch_event.
struct surf_touch_point {
  int16_t x, y;    // framebuffer pixels
  uint8_t id;      // which touch
  uint8_t unused;  // keeps the spacing of surf_touch_event
};
static_assert(sizeof(surf_touch_point) == sizeof(surf_touch_event));

// The 19 display operations, in slot order.
struct surf_display_ops {
  // 0: fill the rectangle with an RGB565 colour. Required.
  void (*fill)(surf_rect r, uint16_t color);
  // 1: copy the source rectangle of an opaque image to the point. Required.
  void (*blit)(const surf_image* img, surf_rect src, surf_point dst);
  // 2: blend the source rectangle onto the framebuffer at opacity 0..255. Required.
  void (*blit_alpha)(const surf_image* img, surf_rect src, surf_point dst, uint8_t opacity);
  // 3: the source rectangle scaled to dst, turned by quarter turns, mirrored
  // (bit 0 in x, bit 1 in y, in source space), drawn only inside clip. Required.
  void (*blit_transform)(const surf_image* img, surf_rect src, surf_rect dst, surf_rect clip,
                         uint8_t turns, uint8_t mirror, uint8_t opacity);
  // 4: make the framebuffer inside the rectangles visible. Required.
  void (*present)(const surf_rect* rects, int32_t count);
  // 5: never called by the compositor.
  void (*reserved)();
  // 6: monotonic microseconds. Null: tweens apply at once, filmstrips do not play.
  uint64_t (*clock_us)();
  // 7: takes the oldest queued touch event; false when none. Required by the tick.
  bool (*touch_pop)(surf_touch_event* out);
  // 8: the touch points down now, up to capacity; returns the count. Null: none.
  int32_t (*touches)(surf_touch_point* out, int32_t capacity);
  // 9: pixel memory, 64-byte aligned. Required.
  void* (*alloc)(size_t size);
  // 10: optional fast pixel memory; a null result falls back to alloc.
  void* (*alloc_fast)(size_t size);
  // 11: releases memory of alloc or alloc_fast. Required.
  void (*free)(void* p);
  // 12: optional accelerated scaled copy between images of one format; false
  // makes the caller scale in software.
  bool (*image_copy)(surf_image* dst, const surf_image* src);
  // 13: write back caches after the CPU changed pixels. Null: nothing to do.
  void (*flush)(void* p, size_t bytes);
  // 14: the framebuffer and its row stride in bytes. Null: no framebuffer reads.
  uint16_t* (*framebuffer)(int32_t* stride_bytes);
  // 15: move the pixels inside r up by dy rows (down for negative dy).
  // Null: copy scrolling of scroll views and text grids is off.
  void (*scroll_v)(surf_rect r, int32_t dy);
  // 16: move the pixels inside r by (dx, dy). Null: copy scrolling of sprites
  // and layers is off.
  void (*move_region)(surf_rect r, int32_t dx, int32_t dy);
  // 17: pace to one frame per divisor refresh ticks. Null: no pacing.
  void (*wait_frame)(int32_t divisor);
  // 18: refresh rate in Hz. Null: 60.0.
  float (*refresh_hz)();
};

// Frame pacing shared by the displays: one frame per divisor ticks of a
// 60 Hz refresh (16667 microseconds each). A frame late by a whole budget or
// more restarts the schedule instead of causing a burst of unpaced frames.
struct surf_pacer {
  uint64_t deadline;  // microseconds of the display clock; 0 = none yet
};

// What the pacer needs from its display.
struct surf_pacer_clock {
  uint64_t (*now_us)();
  void (*sleep_until)(uint64_t deadline_us);  // returns at or after the deadline of now_us
};

// Waits until the pacer's deadline (see the struct); divisor <= 0 returns at once.
void surf_pacer_wait(surf_pacer* p, int32_t divisor, const surf_pacer_clock* clock);
