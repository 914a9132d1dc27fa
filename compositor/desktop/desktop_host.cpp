// The desktop host hooks (see host.h).
#include "desktop_host.h"

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>

#include "events.h"
#include "motion/input.h"
#include "desktop_view.h"

// Connects the compositor's host hooks to a desktop window and SDL's game controller input. Each
// poll pumps the window's events, then hands on queued keys, the keys held down and the state of
// one controller, which feeds pad 0. Processor load is worked out separately, from the difference
// between two readings of the process and wall clocks, so it depends on the values kept from the
// call before.
static void (*interrupt_hook)();
static SDL_GameController* controller;
static uint64_t last_busy, last_wall;  // 100 ns units

// A window that fails to open returns null before the controller subsystem is started. The
// interrupt hook may have been set earlier, so the stored one is installed here.
const surf_display_ops* surf_host_display_open(int32_t w, int32_t h) {
  const surf_display_ops* ops = view_open(w, h, "Vorpa 2");
  if (!ops) return nullptr;
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  view_set_interrupt_hook(interrupt_hook);
  return ops;
}

void surf_host_display_close() {
  if (controller) SDL_GameControllerClose(controller);
  controller = nullptr;
  view_close();
}

void surf_host_set_interrupt_hook(void (*fn)()) {
  // Kept even without a window, so that a later open can install it.
  interrupt_hook = fn;
  if (VIEW.window) view_set_interrupt_hook(fn);
}

bool surf_host_set_size(int32_t w, int32_t h) { return view_resize(w, h); }

// SDL's -32768..32767 as 16.16 (the pad holds it to -1.0..1.0).
static int32_t stick(SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(controller, a) * 2; }

static bool pressed(SDL_GameControllerButton b) { return SDL_GameControllerGetButton(controller, b) != 0; }

// Finds, keeps or drops the first game controller; true while one is open.
static bool attach_controller() {
  if (controller && !SDL_GameControllerGetAttached(controller)) {
    // With no controller left, read_controller stops running, so pad 0 is reset here rather than
    // left with the last reported input.
    SDL_GameControllerClose(controller);
    controller = nullptr;
    surf_pad_reset(0);
  }
  // Stops at the first controller that opens; a failed open leaves null and the search goes on to
  // the next index.
  for (int i = 0; !controller && i < SDL_NumJoysticks(); i++) {
    if (SDL_IsGameController(i)) controller = SDL_GameControllerOpen(i);
  }
  return controller != nullptr;
}

// Needs an open controller. Sends the full current state each time, so a released button shows up
// as a cleared bit.
static void read_controller() {
  int32_t dpad = (pressed(SDL_CONTROLLER_BUTTON_DPAD_UP) ? SURF_DPAD_UP : 0) |
                 (pressed(SDL_CONTROLLER_BUTTON_DPAD_DOWN) ? SURF_DPAD_DOWN : 0) |
                 (pressed(SDL_CONTROLLER_BUTTON_DPAD_LEFT) ? SURF_DPAD_LEFT : 0) |
                 (pressed(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ? SURF_DPAD_RIGHT : 0);
  int32_t buttons = (pressed(SDL_CONTROLLER_BUTTON_A) ? SURF_BTN_A : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_B) ? SURF_BTN_B : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_X) ? SURF_BTN_X : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_Y) ? SURF_BTN_Y : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) ? SURF_BTN_L : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) ? SURF_BTN_R : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_START) ? SURF_BTN_START : 0) |
                    (pressed(SDL_CONTROLLER_BUTTON_BACK) ? SURF_BTN_SELECT : 0);
  surf_pad_set_dpad_src(0, SURF_PAD_CONTROLLER, dpad);
  surf_pad_set_buttons_src(0, SURF_PAD_CONTROLLER, buttons);
  surf_pad_set_axis(0, 0, 0, stick(SDL_CONTROLLER_AXIS_LEFTX));
  surf_pad_set_axis(0, 0, 1, stick(SDL_CONTROLLER_AXIS_LEFTY));
  surf_pad_set_axis(0, 1, 0, stick(SDL_CONTROLLER_AXIS_RIGHTX));
  surf_pad_set_axis(0, 1, 1, stick(SDL_CONTROLLER_AXIS_RIGHTY));
}

bool surf_host_poll() {
  bool open = view_pump_events();
  surf_key_event k;
  while (view_key_pop(&k)) surf_key_push(&k);
  surf_key_event held[SURF_KEYS_HELD_MAX];
  // The held keys are passed as a whole snapshot on each poll, apart from the queue of single key
  // events above.
  surf_keys_held_set(held, view_keys_held(held, SURF_KEYS_HELD_MAX));
  if (attach_controller()) read_controller();
  return open;
}

static bool read_times(uint64_t* busy, uint64_t* wall) {
  rusage u{};
  timespec now{};
  if (getrusage(RUSAGE_SELF, &u) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  // One second is 10,000,000 ticks and one microsecond is 10, so 2 s and 500,000 us give
  // 25,000,000.
  auto ticks = [](const timeval& t) { return (uint64_t)t.tv_sec * 10000000 + (uint64_t)t.tv_usec * 10; };
  *busy = ticks(u.ru_utime) + ticks(u.ru_stime);
  *wall = (uint64_t)now.tv_sec * 10000000 + (uint64_t)now.tv_nsec / 100;
  return true;
}

bool (*surf_host_read_times)(uint64_t* busy, uint64_t* wall) = read_times;

// The first call measures against zero and so reports about 0.
int32_t surf_host_cpu_percent(float* out, int32_t capacity) {
  uint64_t busy = 0, wall = 0;
  // A failed reading leaves the stored values alone, so the next good call measures over the
  // longer span.
  if (!out || capacity <= 0 || !surf_host_read_times(&busy, &wall)) return 0;
  int64_t d_busy = (int64_t)(busy - last_busy), d_wall = (int64_t)(wall - last_wall);
  last_busy = busy;
  last_wall = wall;
  // The wall clock can be set back, which makes the difference negative. The new readings are
  // already stored, so the next call measures from them.
  if (d_wall <= 0) return 0;
  // Busy time adds up all threads and can exceed wall time: 15,000,000 busy ticks in 10,000,000
  // give 150, cut to 100.
  out[0] = (float)std::clamp((double)d_busy * 100.0 / (double)d_wall, 0.0, 100.0);
  return 1;
}

bool surf_host_screenshot(const char* path) { return view_screenshot_ppm(path); }

void surf_host_noop(const void*) {}

void surf_host_noop2() {}

bool surf_host_has_touch() { return true; }

bool surf_host_touch_info(int32_t* a, int32_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
  return false;
}
