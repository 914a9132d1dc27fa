// The frame tick and its pacing (see tick.h).
#include "motion/tick.h"

#include <cmath>

#include "motion/filmstrip.h"
#include "render.h"
#include "motion/scroll.h"
#include "state.h"
#include "motion/touch.h"
#include "tween.h"

void surf_tick() {
  if (!SURF.ops) return;
  surf_run_destroy_hooks();
  surf_touch_event e;
  // A touch handler may shut the compositor down (a new scene from Python).
  while (SURF.ops && SURF.ops->touch_pop && SURF.ops->touch_pop(&e)) surf_touch_dispatch(&e);
  if (!SURF.ops) return;
  surf_kinetic_step();
  surf_filmstrip_step();
  surf_tween_step();
  surf_render();
  if (SURF.frame_divisor > 0 && SURF.ops->wait_frame) SURF.ops->wait_frame(SURF.frame_divisor);
}

void surf_set_frame_divisor(int32_t n) {
  SURF.frame_divisor = n < 0 ? 0 : n > SURF_FRAME_DIVISOR_MAX ? SURF_FRAME_DIVISOR_MAX : n;
}

int32_t surf_frame_divisor() { return SURF.frame_divisor; }

float surf_refresh_rate() {
  if (!SURF.ops || !SURF.ops->refresh_hz) return 60.0f;
  return SURF.ops->refresh_hz();
}

// NOTE: refresh / fps for a tiny rate is far beyond any integer, and casting
// such a float (or NaN) to int is undefined: the quotient is clamped first.
double surf_frame_rate(double fps) {
  float r = surf_refresh_rate();
  if (!(r > 0.0f) || !std::isfinite(r)) r = 60.0f;
  if (!(fps > 0.0)) {
    surf_set_frame_divisor(0);
    return r;
  }
  float q = r / (float)fps + 0.5f;
  int32_t d = q >= (float)SURF_FRAME_DIVISOR_MAX ? SURF_FRAME_DIVISOR_MAX : (int32_t)q;
  if (d < 1) d = 1;
  surf_set_frame_divisor(d);
  return (double)r / d;
}
