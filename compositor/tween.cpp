// Tween slots and fades (see tween.h).
#include "tween.h"

#include <algorithm>

#include "damage.h"
#include "node.h"
#include "state.h"

// Animates node properties over time in a fixed set of slots. surf_tween_start records start
// value, target and clock time in a slot, and each call of surf_tween_step computes the current
// value and hands it to surf_tween_apply, which changes the node and causes its damage. Values are
// 16.16 fixed point. A slot is free when its node is null, and tween_count must match the slots in
// use because it lets the other functions return early.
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

static bool has_property(const surf_node* n, int32_t prop) {
  switch (prop) {
    case SURF_PROP_OPACITY: return surf_kind_has_opacity(n->kind);
    case SURF_PROP_X:
    case SURF_PROP_Y: return true;
    case SURF_PROP_SCALE: return surf_node_is_transformable(n);
    default: return false;
  }
}

int32_t surf_tween_value(const surf_node* n, int32_t prop) {
  if (!n) return 0;
  switch (prop) {
    case SURF_PROP_OPACITY: return (int32_t)n->opacity << 16;
    // A product, because shifting a negative position left is undefined before C++20.
    case SURF_PROP_X: return (int32_t)n->x * SURF_ONE;
    case SURF_PROP_Y: return (int32_t)n->y * SURF_ONE;
    case SURF_PROP_SCALE: return surf_node_scale(n);
    default: return 0;
  }
}

void surf_tween_apply(surf_node* n, int32_t prop, int32_t v) {
  if (!n) return;
  switch (prop) {
    case SURF_PROP_OPACITY: {
      // 0xFFFFFF is the largest value whose upper part is still 255; above it the cast to 8 bits
      // would wrap.
      uint8_t o = v < 0 ? 0 : v > 0xFFFFFF ? 255 : (uint8_t)(v >> 16);
      if (o != n->opacity && surf_kind_has_opacity(n->kind)) {
        n->opacity = o;
        surf_node_damage(n);
      }
      break;
    }
    case SURF_PROP_X: surf_node_place(n, v >> 16, n->y); break;
    case SURF_PROP_Y: surf_node_place(n, n->x, v >> 16); break;
    case SURF_PROP_SCALE:
      surf_node_apply_transform(n, v, surf_node_rot(n), surf_node_mirror(n));
      break;
    default: break;
  }
}

static surf_tween* free_slot() {
  for (surf_tween& t : SURF.tweens) {
    if (!t.node) return &t;
  }
  return nullptr;
}

bool surf_tween_start(surf_node* n, int32_t prop, int32_t target, int32_t ms, int32_t ease) {
  if (!n || !has_property(n, prop)) return false;
  // Leaves at most one tween per node and property, which lets surf_tween_cancel stop at its first
  // match, and frees a slot for this one. The new tween starts from the value reached so far.
  surf_tween_cancel(n, prop);
  int32_t from = surf_tween_value(n, prop);
  surf_tween* t = nullptr;
  if (ms > 0 && target != from && SURF.ops && SURF.ops->clock_us) t = free_slot();
  // With no duration, no distance, no clock or no free slot, the target is applied at once, and
  // that still counts as success.
  if (!t) {
    surf_tween_apply(n, prop, target);
    return true;
  }
  t->node = n;
  t->prop = (uint8_t)prop;
  t->from = from;
  t->to = target;
  t->ease = (uint8_t)(ease >= 0 && ease <= 3 ? ease : SURF_EASE_LINEAR);
  t->start = SURF.ops->clock_us();
  t->duration = (int64_t)ms * 1000;
  SURF.tween_count++;
  return true;
}

// NOTE: t x t reaches 2^32 as t nears 65536, beyond 32 bits: the products are
// taken in 64 bits.
int32_t surf_ease(int32_t t, int32_t ease) {
  int64_t x = t, g = 65536 - x;
  switch (ease) {
    case SURF_EASE_IN: return (int32_t)((x * x) >> 16);
    case SURF_EASE_OUT: return (int32_t)(65536 - ((g * g) >> 16));
    case SURF_EASE_IN_OUT:
      // The halves meet in the middle: 32767 gives 32766 and 32768 gives 32768.
      if (x <= 32767) return (int32_t)((2 * x * x) >> 16);
      return (int32_t)(65536 - ((2 * g * g) >> 16));
    default: return t;
  }
}

void surf_tween_step() {
  if (SURF.tween_count == 0 || !SURF.ops || !SURF.ops->clock_us) return;
  uint64_t now = SURF.ops->clock_us();
  for (surf_tween& t : SURF.tweens) {
    if (!t.node) continue;
    surf_node* n = t.node;
    int32_t prop = t.prop, value;
    uint64_t elapsed = now - t.start;
    if (elapsed < (uint64_t)t.duration) {
      // Elapsed is below the duration here, so frac stays within 0 to 65535; 250 ms of 1000 gives
      // 16384, a quarter.
      int32_t frac = (int32_t)((elapsed << 16) / (uint64_t)t.duration);
      int64_t h = surf_ease(frac, t.ease);
      value = (int32_t)(t.from + ((h * ((int64_t)t.to - t.from)) >> 16));
    } else {
      // The end value is the target itself, free of rounding. The slot is cleared before the value
      // is applied, which is why n and prop were copied out of it.
      value = t.to;
      t = surf_tween{};
      SURF.tween_count--;
    }
    surf_tween_apply(n, prop, value);
  }
}

bool surf_fade_to(surf_node* n, int32_t opacity, int32_t ms) {
  return surf_tween_start(n, SURF_PROP_OPACITY, std::clamp(opacity, 0, 255) << 16, ms, SURF_EASE_LINEAR);
}

void surf_fade_cancel(surf_node* n) { surf_tween_cancel(n, SURF_PROP_OPACITY); }

bool surf_node_fading(const surf_node* n) { return surf_tween_active(n, SURF_PROP_OPACITY); }
