// The input half of the SDL2 desktop backend: once per frame, before the
// compositor's tick, the pump takes SDL's events. Keys and typed text go to
// the host key ring, the mouse (as touch 0) and the fingers of direct touch
// screens to the touch ring in framebuffer pixels, wheel notches to the
// compositor's wheel routing; window resizes re-fit the view and, once the
// user lets go of the window edge, restore the framebuffer's aspect ratio.
// Ctrl-C calls the interrupt hook instead of sending a key.
//
// The state that pushed events do not update (held keys, mouse buttons
// anywhere on the desktop, the pointer position, the clock, the kind of a
// touch device) is read through VIEW_INPUT, so tests can stand in for it.
#pragma once

#include <cstdint>

#include "motion/input.h"
#include "rect.h"
#include "desktop_view.h"

constexpr uint64_t VIEW_RESIZE_SETTLE_US = 180000;  // a resize gesture ends this long after its last change
constexpr int32_t VIEW_WHEEL_NOTCH = 48;            // pixels per wheel notch
constexpr int32_t VIEW_MIN_W = 64, VIEW_MIN_H = 48;  // smallest window the aspect restore makes
constexpr uint32_t VIEW_PROBE_MARK = 0x5EB1;        // button state of the mouse scale probe's event

// Host state the pump reads besides the events.
struct view_host_input {
  const uint8_t* (*keyboard_state)(int* count);    // held keys by scancode (SDL_GetKeyboardState)
  uint32_t (*global_buttons)();                    // mouse buttons held anywhere on the desktop
  void (*mouse_position)(int* x, int* y);          // the pointer in the window, points
  uint64_t (*now_us)();                            // the resize deadline's clock
  int32_t (*touch_device_type)(int64_t touch_id);  // SDL_TouchDeviceType of a touch device
};

extern view_host_input VIEW_INPUT;

// Puts SDL's own functions back into VIEW_INPUT.
void view_input_defaults();

// Takes every queued event; false when the window was asked to close (the
// events after that one stay queued).
bool view_pump_events();
// The oldest host key event; false when the ring is empty.
bool view_key_pop(surf_key_event* out);
// The held keys that the key table reports, in its order, up to capacity.
int32_t view_keys_held(surf_key_event* out, int32_t capacity);
// -1 without a window or on-screen keyboard; otherwise 1 shows it (restarts
// text input), 0 hides it (stops text input), anything else only asks;
// returns whether it is shown.
int32_t view_screen_keyboard(int32_t request);
// What Ctrl-C calls (null: nothing).
void view_set_interrupt_hook(void (*fn)());
// A window point (points) in framebuffer pixels; unchanged while any of the
// window, drawable or view sizes is unknown. The letterbox maps outside the
// framebuffer, unclamped.
surf_point view_map_point(int32_t x, int32_t y);
// Queues a touch at a window point; dropped when the ring is full.
void view_touch_push(int32_t x, int32_t y, uint8_t type, uint8_t id);
// Queues a key; the text is cut to 7 bytes on a character boundary.
void view_key_push_text(int32_t code, bool shift, bool ctrl, const char* text);
// Measures how SDL rescales mouse coordinates: a marked motion event to
// (1000, 1000) is pushed and taken out again, and where it landed becomes the
// scale (1000 = none). Other queued events keep their order.
void view_probe_mouse_scale();
