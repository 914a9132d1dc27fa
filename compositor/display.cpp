// Frame pacing shared by the displays (see display.h).
#include "display.h"

static const uint64_t TICK_US = 16667;  // one refresh at 60 Hz

void surf_pacer_wait(surf_pacer* p, int32_t divisor, const surf_pacer_clock* clock) {
  if (divisor <= 0) return;
  uint64_t budget = (uint64_t)divisor * TICK_US;
  uint64_t now = clock->now_us();
  if (p->deadline == 0 || p->deadline + budget <= now) {
    p->deadline = now + budget;
    return;
  }
  if (p->deadline <= now) {
    p->deadline += budget;
    return;
  }
  // Sleep while more than 2 ms remain, then poll the clock: sleeps overshoot.
  while (now < p->deadline) {
    uint64_t remaining = p->deadline - now;
    if (remaining > 2000) {
      clock->sleep_ms((uint32_t)((remaining - 1000) / 1000));
    } else {
      clock->spin();
    }
    now = clock->now_us();
  }
  p->deadline += budget;
}
