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
  // One sleep to the absolute deadline: no polling of the clock while idle.
  clock->sleep_until(p->deadline);
  p->deadline += budget;
}
