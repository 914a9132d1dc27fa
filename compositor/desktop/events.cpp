// The SDL2 event pump (see events.h).
#include "events.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

// Turns SDL's queued events into the compositor's own input: touches and keys go into the two
// rings in VIEW, wheel turns go to the scroller, and window size changes start a delayed aspect
// correction. Window coordinates pass through one mapping that follows the rectangle view_fit
// computed, so a touch lands on the pixel shown under it. view_fit in turn calls the mouse probe
// here, whose result corrects mouse positions before they are mapped. view_pump_events is meant to
// run once per frame, as the settling of a resize is also checked there. Held keys are read apart
// from the queue, from the keyboard's current state.
static const uint8_t* sdl_keyboard_state(int* count) { return SDL_GetKeyboardState(count); }
static uint32_t sdl_global_buttons() { return SDL_GetGlobalMouseState(nullptr, nullptr); }
static void sdl_mouse_position(int* x, int* y) { SDL_GetMouseState(x, y); }
static int32_t sdl_touch_device_type(int64_t id) { return SDL_GetTouchDeviceType((SDL_TouchID)id); }

// Initialised by position, so the order must match the fields of view_host_input. Code below reads
// the keyboard, buttons, mouse position, clock and touch device type through this table, so
// replacing an entry redirects its callers.
view_host_input VIEW_INPUT = {sdl_keyboard_state, sdl_global_buttons, sdl_mouse_position, view_clock_us,
                              sdl_touch_device_type};

void view_input_defaults() {
  VIEW_INPUT = view_host_input{sdl_keyboard_state, sdl_global_buttons, sdl_mouse_position, view_clock_us,
                               sdl_touch_device_type};
}

// The size the aspect restore last gave the window: its own size change
// is no new resize gesture.
static int32_t restored_w, restored_h;

// ---------------------------------------------------------------------------
// Rings and mapping
// ---------------------------------------------------------------------------

surf_point view_map_point(int32_t x, int32_t y) {
  // Before the first fit, or with nothing to show, the sizes are 0 and would divide by zero; the
  // point then passes through unchanged.
  if (VIEW.win_w <= 0 || VIEW.win_h <= 0 || VIEW.draw_w <= 0 || VIEW.draw_h <= 0 || VIEW.view.w <= 0 ||
      VIEW.view.h <= 0) {
    return surf_point_make(x, y);
  }
  // Window points become drawable pixels, then framebuffer pixels. With a 320x240 framebuffer in a
  // 1000x600 window of equal drawable size, the view is 800x600 at x 100: x 500 gives (500 - 100)
  // * 320 / 800 = 160. A point in the left bar, x 50, gives -20; results are not clamped, so
  // callers can get positions outside the framebuffer.
  int64_t px = (int64_t)x * VIEW.draw_w / VIEW.win_w, py = (int64_t)y * VIEW.draw_h / VIEW.win_h;
  int64_t fx = VIEW.fb_w * (px - VIEW.view.x) / VIEW.view.w;
  int64_t fy = (py - VIEW.view.y) * VIEW.fb_h / VIEW.view.h;
  return surf_point_make((int32_t)fx, (int32_t)fy);
}

// Takes window points, already unscaled for the mouse, and maps them itself; passing framebuffer
// pixels would map them twice.
void view_touch_push(int32_t x, int32_t y, uint8_t type, uint8_t id) {
  int32_t next = (VIEW.touch_write + 1) % VIEW_TOUCH_RING;
  // One slot stays unused so that equal indices can only mean empty. A full ring drops the new
  // event and keeps the older ones.
  if (next == VIEW.touch_read) return;
  surf_point p = view_map_point(x, y);
  VIEW.touch_ring[VIEW.touch_write] = surf_touch_event{surf_point_x(p), surf_point_y(p), type, id};
  VIEW.touch_write = next;
}

void view_key_push_text(int32_t code, bool shift, bool ctrl, const char* text) {
  int32_t next = (VIEW.key_write + 1) % VIEW_KEY_RING;
  if (next == VIEW.key_read) return;
  VIEW.key_ring[VIEW.key_write] = surf_key_make(code, shift, ctrl, text);
  VIEW.key_write = next;
}

bool view_key_pop(surf_key_event* out) {
  // When empty, out is left untouched.
  if (VIEW.key_read == VIEW.key_write) return false;
  *out = VIEW.key_ring[VIEW.key_read];
  VIEW.key_read = (VIEW.key_read + 1) % VIEW_KEY_RING;
  return true;
}

// Null turns the hook off. The hook lives in VIEW, which view_close clears, so it has to be set
// again after a close.
void view_set_interrupt_hook(void (*fn)()) { VIEW.interrupt = fn; }

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

struct key_map {
  uint16_t scancode;
  uint8_t code;
};

static const key_map KEY_TABLE[] = {
    {SDL_SCANCODE_RETURN, SURF_KEY_ENTER},    {SDL_SCANCODE_KP_ENTER, SURF_KEY_ENTER},
    {SDL_SCANCODE_ESCAPE, SURF_KEY_ESC},      {SDL_SCANCODE_BACKSPACE, SURF_KEY_BACKSPACE},
    {SDL_SCANCODE_HOME, SURF_KEY_HOME},       {SDL_SCANCODE_PAGEUP, SURF_KEY_PGUP},
    {SDL_SCANCODE_DELETE, SURF_KEY_DELETE},   {SDL_SCANCODE_END, SURF_KEY_END},
    {SDL_SCANCODE_PAGEDOWN, SURF_KEY_PGDN},   {SDL_SCANCODE_RIGHT, SURF_KEY_RIGHT},
    {SDL_SCANCODE_LEFT, SURF_KEY_LEFT},       {SDL_SCANCODE_DOWN, SURF_KEY_DOWN},
    {SDL_SCANCODE_UP, SURF_KEY_UP},
};

// The held keys reported before the letters and digits, in this order.
static const key_map HELD_TABLE[] = {
    {SDL_SCANCODE_LEFT, SURF_KEY_LEFT},     {SDL_SCANCODE_RIGHT, SURF_KEY_RIGHT},
    {SDL_SCANCODE_UP, SURF_KEY_UP},         {SDL_SCANCODE_DOWN, SURF_KEY_DOWN},
    {SDL_SCANCODE_PAGEUP, SURF_KEY_PGUP},   {SDL_SCANCODE_PAGEDOWN, SURF_KEY_PGDN},
    {SDL_SCANCODE_HOME, SURF_KEY_HOME},     {SDL_SCANCODE_END, SURF_KEY_END},
    {SDL_SCANCODE_RETURN, SURF_KEY_ENTER},  {SDL_SCANCODE_BACKSPACE, SURF_KEY_BACKSPACE},
    {SDL_SCANCODE_DELETE, SURF_KEY_DELETE},
};

static void on_key_down(const SDL_Keysym& k) {
  bool shift = k.mod & KMOD_SHIFT, ctrl = k.mod & KMOD_CTRL, alt = k.mod & KMOD_ALT;
  // Tested before the plain Tab case below, which would otherwise send a tab character.
  if ((ctrl || alt) && k.sym == SDLK_TAB) {
    view_key_push_text(SURF_KEY_TEXT, false, false, "\x1e");  // the app-switch key
    return;
  }
  // k.sym follows the keyboard layout, so these are the letters as labelled. Ctrl-C puts nothing
  // in the ring: the interrupt must work even while nobody reads keys.
  if (ctrl && k.sym >= SDLK_a && k.sym <= SDLK_z) {
    if (k.sym == SDLK_c) {
      if (VIEW.interrupt) VIEW.interrupt();
    } else if (k.sym == SDLK_e) {
      view_key_push_text(SURF_KEY_END, shift, false, nullptr);
    } else if (k.sym == SDLK_a) {
      view_key_push_text(SURF_KEY_HOME, shift, false, nullptr);
    } else {
      // Letters map to control codes 1 to 26: Ctrl-D is 100 - 96 = 4.
      char control[2] = {(char)(k.sym - 96), 0};
      view_key_push_text(SURF_KEY_TEXT, false, false, control);
    }
    return;
  }
  if (k.scancode == SDL_SCANCODE_TAB) {
    // Tab is sent as text from here; on_text drops text that starts with a control character, so
    // it cannot arrive twice.
    view_key_push_text(SURF_KEY_TEXT, shift, ctrl, "\t");
    return;
  }
  // Keys missing from the table, such as letters, add nothing here; their characters arrive
  // through on_text.
  for (const key_map& m : KEY_TABLE) {
    if (m.scancode == k.scancode) view_key_push_text(m.code, shift, ctrl, nullptr);
  }
}

// Typed text arrives whole (an input method may send a word at once): it is
// cut into key events of up to 7 bytes, never inside a character.
static void on_text(const char* text) {
  // Also drops empty text, whose first byte is 0. The cast matters: as a signed char, the first
  // byte of a multi-byte character would be negative and be dropped too.
  if ((uint8_t)text[0] < 32) return;
  size_t len = strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
  for (size_t at = 0; at < len;) {
    size_t n = surf_utf8_prefix(text + at, len - at, SURF_KEY_TEXT_MAX);
    // Zeroed and one byte longer than the longest piece, so the copy is always terminated.
    char chunk[SURF_KEY_TEXT_MAX + 1] = {};
    std::memcpy(chunk, text + at, n);
    view_key_push_text(SURF_KEY_TEXT, false, false, chunk);
    at += n;
  }
}

// Reports what is down at this moment, with the same shift and ctrl state on each entry. Beyond
// capacity the later keys are left out, so the table's keys win over space, letters and digits.
int32_t view_keys_held(surf_key_event* out, int32_t capacity) {
  int count = 0;
  const uint8_t* state = VIEW_INPUT.keyboard_state(&count);
  if (!state || capacity <= 0) return 0;
  // The state array has count entries; a scancode past its end counts as not held.
  auto held = [&](int sc) { return sc < count && state[sc]; };
  bool shift = held(SDL_SCANCODE_LSHIFT) || held(SDL_SCANCODE_RSHIFT);
  bool ctrl = held(SDL_SCANCODE_LCTRL) || held(SDL_SCANCODE_RCTRL);
  int32_t n = 0;
  auto add = [&](int32_t code, const char* text) {
    if (n < capacity) out[n++] = surf_key_make(code, shift, ctrl, text);
  };
  for (const key_map& m : HELD_TABLE) {
    if (held(m.scancode)) add(m.code, nullptr);
  }
  if (held(SDL_SCANCODE_SPACE)) add(SURF_KEY_TEXT, " ");
  for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_Z; sc++) {
    char letter[2] = {(char)((shift ? 'A' : 'a') + sc - SDL_SCANCODE_A), 0};
    if (held(sc)) add(SURF_KEY_TEXT, letter);
  }
  // SDL numbers the digit keys 1 to 9 and then 0, hence the order of the string.
  for (int sc = SDL_SCANCODE_1; sc <= SDL_SCANCODE_0; sc++) {
    char digit[2] = {"1234567890"[sc - SDL_SCANCODE_1], 0};
    if (held(sc)) add(SURF_KEY_TEXT, digit);
  }
  return n;
}

// Request 1 shows the keyboard, 0 hides it, and other values only ask. Returns 1 when shown, 0
// when hidden, -1 without a window or screen keyboard support.
int32_t view_screen_keyboard(int32_t request) {
  if (!VIEW.window || !SDL_HasScreenKeyboardSupport()) return -1;
  if (request == 1) {
    // view_open has already started text input, so it is stopped first to make this a fresh start.
    SDL_StopTextInput();
    SDL_StartTextInput();
  } else if (request == 0) {
    SDL_StopTextInput();
  }
  return SDL_IsScreenKeyboardShown(VIEW.window) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Mouse, wheel and fingers
// ---------------------------------------------------------------------------

// Undoes SDL's rescaling of mouse coordinates (see the probe).
static void unscale(int32_t* x, int32_t* y) {
  // The probe sent 1000 and noted what came back. If it came back as 500, SDL halves coordinates,
  // and a mouse x of 200 becomes 200 * 1000 / 500 = 400.
  if (VIEW.probe_x > 0) *x = (int32_t)((int64_t)*x * 1000 / VIEW.probe_x);
  if (VIEW.probe_y > 0) *y = (int32_t)((int64_t)*y * 1000 / VIEW.probe_y);
}

static void on_mouse_motion(const SDL_MouseMotionEvent& m) {
  // SDL also makes mouse events out of touches; on_finger reports those, so they are skipped here
  // to avoid doubles. Motion without the button held is not a touch.
  if (m.which == SDL_TOUCH_MOUSEID || !VIEW.mouse_held) return;
  int32_t x = m.x, y = m.y;
  unscale(&x, &y);
  view_touch_push(x, y, SURF_TOUCH_MOVE, 0);
  VIEW.last_mouse = view_map_point(x, y);
}

static void on_mouse_button(const SDL_MouseButtonEvent& b, bool down) {
  if (b.button != SDL_BUTTON_LEFT || b.which == SDL_TOUCH_MOUSEID) return;
  int32_t x = b.x, y = b.y;
  unscale(&x, &y);
  // view_touches reports last_mouse while mouse_held is set, so a press records its position even
  // if no motion follows.
  VIEW.mouse_held = down;
  view_touch_push(x, y, down ? SURF_TOUCH_DOWN : SURF_TOUCH_UP, 0);
  if (down) VIEW.last_mouse = view_map_point(x, y);
}

// One notch is 48 pixels; turning the wheel up scrolls towards the top.
static void on_wheel(const SDL_MouseWheelEvent& w) {
  int x = 0, y = 0;
  // The position is asked for separately and mapped like a touch, so the scroll goes to what lies
  // under the pointer.
  VIEW_INPUT.mouse_position(&x, &y);
  surf_point p = view_map_point(x, y);
  surf_wheel_inject(surf_point_x(p), surf_point_y(p), -VIEW_WHEEL_NOTCH * w.x, -VIEW_WHEEL_NOTCH * w.y);
}

// Finds the slot of a finger already down; only a press may claim a free one. The slot number is
// the touch id and stays the same until release. A sixth finger, or a move or release of an
// unknown one, gives -1 and is ignored.
static int32_t finger_slot(int64_t id, bool down) {
  for (int32_t i = 0; i < VIEW_FINGERS; i++) {
    if (VIEW.fingers[i].active && VIEW.fingers[i].id == id) return i;
  }
  if (!down) return -1;
  for (int32_t i = 0; i < VIEW_FINGERS; i++) {
    if (VIEW.fingers[i].active) continue;
    VIEW.fingers[i].active = 1;
    VIEW.fingers[i].id = id;
    return i;
  }
  return -1;
}

static void on_finger(const SDL_TouchFingerEvent& f, uint8_t type) {
  // Only touchscreens count; a trackpad's fingers do not point at places in the window.
  if (VIEW_INPUT.touch_device_type((int64_t)f.touchId) != SDL_TOUCH_DEVICE_DIRECT) return;
  int32_t slot = finger_slot((int64_t)f.fingerId, type == SURF_TOUCH_DOWN);
  if (slot < 0) return;
  // SDL gives finger positions as fractions of the window, so 0.5 in an 800 point wide window is
  // 400. The mouse probe does not apply.
  int32_t x = (int32_t)(VIEW.win_w * f.x), y = (int32_t)(VIEW.win_h * f.y);
  VIEW.fingers[slot].point = view_map_point(x, y);
  view_touch_push(x, y, type, (uint8_t)slot);
  // Cleared only after the release is queued, which frees the slot for the next finger.
  if (type == SURF_TOUCH_UP) VIEW.fingers[slot] = view_finger{};
}

// ---------------------------------------------------------------------------
// Window size
// ---------------------------------------------------------------------------

// Brings the window back to the framebuffer's aspect ratio, the axis the
// user changed more leading.
static void restore_aspect() {
  int w = 0, h = 0;
  SDL_GetWindowSize(VIEW.window, &w, &h);
  int64_t fw = VIEW.fb_w, fh = VIEW.fb_h, nw = w, nh = h;
  if (fw <= 0 || fh <= 0) return;
  // With 320x240 pixels, a window dragged from 640x480 to 800x490 changed more in width, so the
  // height becomes (240 * 800 + 160) / 320 = 600. Equal changes let the width lead. The added half
  // divisor rounds to nearest.
  if (std::abs(w - VIEW.resize_w0) < std::abs(h - VIEW.resize_h0)) {
    nw = (fw * h + fh / 2) / fh;
  } else {
    nh = (fh * w + fw / 2) / fw;
  }
  if (nw < VIEW_MIN_W) nw = VIEW_MIN_W;
  if (nh < VIEW_MIN_H) nh = VIEW_MIN_H;
  if (nw == w && nh == h) return;
  // Noted before the call so that on_size_changed recognises the resulting event.
  restored_w = (int32_t)nw;
  restored_h = (int32_t)nh;
  SDL_SetWindowSize(VIEW.window, (int)nw, (int)nh);
}

// The aspect waits until the resize gesture is over: 180 ms after its last
// size change with no mouse button held anywhere.
static void end_resize_gesture() {
  if (VIEW.resize_deadline == 0) return;
  uint64_t now = VIEW_INPUT.now_us();
  if (now < VIEW.resize_deadline) return;
  // A button still down may mean the window edge is being held still; the wait starts over.
  if (VIEW_INPUT.global_buttons() != 0) {
    VIEW.resize_deadline = now + VIEW_RESIZE_SETTLE_US;
    return;
  }
  VIEW.resize_deadline = 0;
  restore_aspect();
}

static void on_size_changed(int32_t w, int32_t h) {
  // The noted size is good for one event only; a later drag to the same size counts as the user's.
  bool own = w == restored_w && h == restored_h;
  restored_w = restored_h = 0;
  if (VIEW.resize_deadline == 0) {
    // Only the first change of a gesture records the starting size, and it must do so before
    // view_fit overwrites win_w and win_h.
    VIEW.resize_w0 = VIEW.win_w;
    VIEW.resize_h0 = VIEW.win_h;
  }
  view_fit();
  // The window never shows stale scaling.
  if (VIEW.renderer && VIEW.texture) {
    SDL_RenderClear(VIEW.renderer);
    SDL_RenderCopy(VIEW.renderer, VIEW.texture, nullptr, &VIEW.view);
    SDL_RenderPresent(VIEW.renderer);
  }
  if (!VIEW.free_aspect && !own) VIEW.resize_deadline = VIEW_INPUT.now_us() + VIEW_RESIZE_SETTLE_US;
}

// ---------------------------------------------------------------------------
// The probe and the pump
// ---------------------------------------------------------------------------

struct probe_result {
  bool seen;
  int32_t x, y;
};

// Takes the marked event out of the queue, wherever it is, and notes where it landed.
static int SDLCALL take_probe(void* data, SDL_Event* e) {
  // Returning 1 keeps an event in the queue, 0 removes it. The mark in the button state tells the
  // probe from real motion waiting there.
  if (e->type != SDL_MOUSEMOTION || e->motion.state != VIEW_PROBE_MARK) return 1;
  probe_result* r = (probe_result*)data;
  *r = probe_result{true, e->motion.x, e->motion.y};
  return 0;
}

// Pushes a motion event at 1000,1000 and reads back what SDL's own event handling made of it. If
// the push fails or the event is not found, the scale stays at 1000, which changes nothing.
void view_probe_mouse_scale() {
  VIEW.probe_x = VIEW.probe_y = 1000;
  if (!VIEW.window) return;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(VIEW.window);
  e.motion.x = e.motion.y = 1000;
  e.motion.state = VIEW_PROBE_MARK;
  if (SDL_PushEvent(&e) != 1) return;
  probe_result r{};
  SDL_FilterEvents(take_probe, &r);
  if (r.seen && r.x > 0 && r.y > 0) {
    VIEW.probe_x = r.x;
    VIEW.probe_y = r.y;
  }
}

bool view_pump_events() {
  end_resize_gesture();
  SDL_Event e;
  // With the key ring full the rest waits in SDL's queue for the next pump: a
  // frame that comes late (a running line, a paste) keeps every key it was sent.
  while ((VIEW.key_write + 1) % VIEW_KEY_RING != VIEW.key_read && SDL_PollEvent(&e)) {
    switch (e.type) {
      // Returns at once; events behind the quit stay in SDL's queue.
      case SDL_QUIT: return false;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) on_size_changed(e.window.data1, e.window.data2);
        break;
      case SDL_KEYDOWN: on_key_down(e.key.keysym); break;
      case SDL_TEXTINPUT: on_text(e.text.text); break;
      case SDL_MOUSEMOTION: on_mouse_motion(e.motion); break;
      case SDL_MOUSEBUTTONDOWN: on_mouse_button(e.button, true); break;
      case SDL_MOUSEBUTTONUP: on_mouse_button(e.button, false); break;
      case SDL_MOUSEWHEEL: on_wheel(e.wheel); break;
      case SDL_FINGERDOWN: on_finger(e.tfinger, SURF_TOUCH_DOWN); break;
      case SDL_FINGERUP: on_finger(e.tfinger, SURF_TOUCH_UP); break;
      case SDL_FINGERMOTION: on_finger(e.tfinger, SURF_TOUCH_MOVE); break;
      default: break;
    }
  }
  return true;
}
