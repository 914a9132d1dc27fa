// Tween slots (see tween.h).
#include "tween.h"

#include "state.h"

void surf_tween_cancel(const surf_node* n, int32_t prop) {
  if (SURF.tween_count == 0 || !n) return;
  for (surf_tween& t : SURF.tweens) {
    if (t.node != n || (prop != -1 && t.prop != prop)) continue;
    t = surf_tween{};
    SURF.tween_count--;
    if (prop != -1) return;
  }
}

bool surf_tween_active(const surf_node* n, int32_t prop) {
  if (SURF.tween_count == 0 || !n) return false;
  for (const surf_tween& t : SURF.tweens) {
    if (t.node == n && (prop == -1 || t.prop == prop)) return true;
  }
  return false;
}
