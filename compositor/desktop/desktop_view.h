// The SDL2 desktop display: one resizable window, an accelerated renderer
// (software when there is none) and one streaming RGB565 texture of the
// framebuffer's size. The framebuffer is an ordinary RGB565 array that the
// display operations draw into; present uploads only the damaged and moved
// rectangles and lets the renderer scale the texture into the window,
// nearest-neighbour and letterboxed in black.
//
// Environment: SURF_SCALE (integer window scale, 1..8), SURF_NATIVE (one
// framebuffer pixel per physical pixel on displays with more pixels than
// points), SURF_FREE_ASPECT (the window keeps any size), SURF_VIEW_DEBUG
// (prints each view fit to standard error).
#pragma once

#include <SDL.h>

#include <cstdint>

#include "display.h"
#include "motion/input.h"
#include "rect.h"

constexpr int32_t VIEW_TOUCH_RING = 32;
constexpr int32_t VIEW_KEY_RING = 32;
constexpr int32_t VIEW_FINGERS = 5;

struct view_finger {
  int64_t id;        // SDL's finger id
  surf_point point;  // framebuffer pixels
  uint8_t active;
};

// The backend's one state record; all zero while closed.
struct view_state {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  uint32_t texture_format;  // RGB565, or the window's XRGB8888 under SDL's software renderer
  uint16_t* fb;          // RGB565, 64-byte aligned; stride fb_w x 2 bytes
  int16_t fb_w, fb_h;    // pixels
  surf_touch_event touch_ring[VIEW_TOUCH_RING];
  int32_t touch_read, touch_write;  // empty when equal; holds 31 at most
  surf_key_event key_ring[VIEW_KEY_RING];
  int32_t key_read, key_write;      // as the touch ring
  uint8_t mouse_held;
  view_finger fingers[VIEW_FINGERS];
  surf_point last_mouse;  // framebuffer pixels
  surf_rect moved;        // bounding box of pixels moved since the last present
  uint8_t moved_set;
  int16_t win_w, win_h;     // window size in points
  int32_t draw_w, draw_h;   // drawable size in pixels
  int32_t probe_x, probe_y; // mouse scale probe, 1000 = unscaled
  SDL_Rect view;            // where the framebuffer is shown inside the drawable
  void (*interrupt)();      // what Ctrl-C calls
  uint8_t free_aspect;
  uint64_t resize_deadline; // microseconds; 0 = none
  int16_t resize_w0, resize_h0;
};

extern view_state VIEW;

// Opens the window titled title with a fw x fh framebuffer; the display
// operations, or null (everything made so far is released).
const surf_display_ops* view_open(int32_t fw, int32_t fh, const char* title);
// A new framebuffer size (the window follows, without the window scale);
// false leaves the old framebuffer and texture in use.
bool view_resize(int32_t w, int32_t h);
// Destroys everything and shuts SDL down.
void view_close();
// Recomputes the view rectangle from the drawable size, then probes how SDL
// scales mouse coordinates (events.h).
void view_fit();
// Writes the framebuffer as binary PPM at its own size; false when the file
// cannot be written or there is no framebuffer.
bool view_screenshot_ppm(const char* path);

// ---------------------------------------------------------------------------
// Geometry, separate from SDL so that it can be checked by itself
// ---------------------------------------------------------------------------

// The window scale of a SURF_SCALE value: unset, 0 or less gives 1, above 8 gives 8.
int32_t view_scale_from_env(const char* value);
// Window size for the framebuffer at that scale, each axis reduced to the
// usable area when that is known (positive).
void view_window_size(int32_t fw, int32_t fh, int32_t scale, int32_t usable_w, int32_t usable_h,
                      int32_t* w, int32_t* h);
// The largest 16.16 scale that fits (snapped down to a whole number when just
// above one), centred in the drawable.
SDL_Rect view_fit_rect(int32_t dw, int32_t dh, int32_t fw, int32_t fh);

// ---------------------------------------------------------------------------
// The display operations (slots 10, 12 and 13 are null on the desktop)
// ---------------------------------------------------------------------------

void view_fill(surf_rect r, uint16_t color);
void view_blit(const surf_image* img, surf_rect src, surf_point dst);
void view_blit_alpha(const surf_image* img, surf_rect src, surf_point dst, uint8_t opacity);
void view_blit_transform(const surf_image* img, surf_rect src, surf_rect dst, surf_rect clip,
                         uint8_t turns, uint8_t mirror, uint8_t opacity);
void view_present(const surf_rect* rects, int32_t count);
void view_reserved();
uint64_t view_clock_us();
// The oldest queued touch event; false when the ring is empty.
bool view_touch_pop(surf_touch_event* out);
// Active fingers in slot order (id = slot), else the held mouse as id 0.
int32_t view_touches(surf_touch_point* out, int32_t capacity);
void* view_alloc(size_t size);
void view_free(void* p);
uint16_t* view_framebuffer(int32_t* stride_bytes);
void view_scroll_v(surf_rect r, int32_t dy);
void view_move_region(surf_rect r, int32_t dx, int32_t dy);
void view_wait_frame(int32_t divisor);
float view_refresh_hz();
