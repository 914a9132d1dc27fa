// Scroll views: dragging, kinetic settling and copy scrolling (see scroll.h).
//
// Offsets and velocities are 16.16 in 32-bit fields; the drag arithmetic
// ((start - point) << 16, 5 x 65536 x delta) leaves 32 bits for drags of more
// than 32767 pixels, so it is done in 64 bits and held at the 32-bit limits
// when stored.
#include "motion/scroll.h"

#include <algorithm>
#include <cstdlib>

#include "damage.h"
#include "node.h"
#include "state.h"

static const int32_t STILL = 13107;         // 0.2 pixel per frame: a release this slow does not coast
static const int32_t SETTLED = 13106;       // friction stops below this
static const int32_t NEAR_TARGET = 0x3FFF;  // a quarter pixel

static bool is_view(const surf_node* n) { return n && n->kind == SURF_SCROLLVIEW; }

static int32_t hold32(int64_t v) {
  return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Right and bottom edges of the children's union, in 32 bits.
static void content_edges(const surf_node* v, int32_t* right, int32_t* bottom) {
  surf_rect u = 0;
  for (const surf_node* c = v->first; c; c = c->next) u = surf_rect_union(u, surf_node_bounds(c, 0, 0));
  *right = u ? surf_rect_right(u) : 0;
  *bottom = u ? surf_rect_bottom(u) : 0;
}

surf_point surf_scroll_content_extent(const surf_node* v) {
  if (!is_view(v)) return 0;
  int32_t r, b;
  content_edges(v, &r, &b);
  return surf_point_make(r, b);
}

void surf_scroll_range(const surf_node* v, int32_t* max_x, int32_t* max_y) {
  int32_t mx = 0, my = 0;
  if (is_view(v)) {
    int32_t r, b;
    content_edges(v, &r, &b);
    mx = std::max(0, r - v->w);
    my = std::max(0, b - v->h);
  }
  if (max_x) *max_x = mx;
  if (max_y) *max_y = my;
}

bool surf_scroll_can_x(const surf_node* v) {
  int32_t mx;
  surf_scroll_range(v, &mx, nullptr);
  return mx > 0;
}

bool surf_scroll_can_y(const surf_node* v) {
  int32_t my;
  surf_scroll_range(v, nullptr, &my);
  return my > 0;
}

surf_point surf_scroll_offset(const surf_node* v) {
  if (!is_view(v)) return 0;
  return surf_point_make(v->scroll.scroll_x >> 16, v->scroll.scroll_y >> 16);
}

void surf_scroll_to(surf_node* v, int32_t x, int32_t y) {
  if (!is_view(v)) return;
  int32_t mx, my;
  surf_scroll_range(v, &mx, &my);
  x = std::clamp(x, 0, mx);
  y = std::clamp(y, 0, my);
  int32_t old_x = v->scroll.scroll_x, old_y = v->scroll.scroll_y;
  if (x == old_x >> 16 && y == old_y >> 16) return;
  v->scroll.scroll_x = hold32((int64_t)x << 16);
  v->scroll.scroll_y = hold32((int64_t)y << 16);
  surf_scroll_apply(v, old_x, old_y);
}

// ---------------------------------------------------------------------------
// Kinetic list
// ---------------------------------------------------------------------------

static bool kinetic_has(const surf_node* v) {
  for (int32_t i = 0; i < SURF.kinetic_count; i++) {
    if (SURF.kinetic[i] == v) return true;
  }
  return false;
}

// A full list leaves the view where it is.
static void kinetic_add(surf_node* v) {
  if (kinetic_has(v) || SURF.kinetic_count >= SURF_KINETIC_MAX) return;
  SURF.kinetic[SURF.kinetic_count++] = v;
}

void surf_kinetic_remove(const surf_node* v) {
  for (int32_t i = 0; i < SURF.kinetic_count; i++) {
    if (SURF.kinetic[i] != v) continue;
    SURF.kinetic[i] = SURF.kinetic[--SURF.kinetic_count];
    SURF.kinetic[SURF.kinetic_count] = nullptr;
    return;
  }
}

// ---------------------------------------------------------------------------
// Dragging
// ---------------------------------------------------------------------------

void surf_scroll_drag_begin(surf_node* v, const surf_touch_event* e) {
  if (!is_view(v) || !e) return;
  surf_scroll_fields& s = v->scroll;
  s.dragging = 1;
  s.vel_x = s.vel_y = 0;
  s.drag_start = s.drag_last = surf_point_make(e->x, e->y);
  s.drag_scroll_x = s.scroll_x;
  s.drag_scroll_y = s.scroll_y;
  surf_kinetic_remove(v);
}

// The offset that follows the finger on one axis, with the rubber band
// (half the distance) beyond either end.
static int32_t drag_axis(int32_t start, int32_t point, int32_t start_scroll, int32_t max) {
  if (max <= 0) return 0;
  int64_t limit = (int64_t)max << 16;
  int64_t p = ((int64_t)(start - point) << 16) + start_scroll;
  if (p < 0) {
    p /= 2;
  } else if (p > limit) {
    p = limit + (p - limit) / 2;
  }
  return hold32(p);
}

// Velocity in content pixels per event, smoothed 5 to 3.
static int32_t follow_velocity(int32_t last, int32_t point, int32_t vel) {
  return hold32(((int64_t)(last - point) * 5 * 65536 + (int64_t)vel * 3) / 8);
}

static void drag_move(surf_node* v, const surf_touch_event* e) {
  surf_scroll_fields& s = v->scroll;
  int32_t old_x = s.scroll_x, old_y = s.scroll_y, mx, my;
  surf_scroll_range(v, &mx, &my);
  s.scroll_x = drag_axis(surf_point_x(s.drag_start), e->x, s.drag_scroll_x, mx);
  s.scroll_y = drag_axis(surf_point_y(s.drag_start), e->y, s.drag_scroll_y, my);
  s.vel_x = follow_velocity(surf_point_x(s.drag_last), e->x, s.vel_x);
  s.vel_y = follow_velocity(surf_point_y(s.drag_last), e->y, s.vel_y);
  s.drag_last = surf_point_make(e->x, e->y);
  if (s.scroll_x != old_x || s.scroll_y != old_y) surf_scroll_apply(v, old_x, old_y);
}

static bool in_range(int32_t pos, int32_t max) { return pos >= 0 && (int64_t)pos <= (int64_t)max << 16; }

static void drag_release(surf_node* v) {
  surf_scroll_fields& s = v->scroll;
  s.dragging = 0;
  int32_t mx, my;
  surf_scroll_range(v, &mx, &my);
  bool in_x = in_range(s.scroll_x, mx), in_y = in_range(s.scroll_y, my);
  if (in_x) {
    if (!in_y) {
      s.vel_y = 0;
    } else if (std::abs(s.vel_x) <= STILL && std::abs(s.vel_y) <= STILL) {
      s.vel_x = s.vel_y = 0;
      return;
    }
  } else {
    s.vel_x = 0;
    if (!in_y) s.vel_y = 0;
  }
  kinetic_add(v);
}

void surf_scroll_drag(surf_node* v, const surf_touch_event* e) {
  if (!is_view(v) || !e || !v->scroll.dragging) return;
  if (e->type == SURF_TOUCH_MOVE) {
    drag_move(v, e);
  } else if (e->type == SURF_TOUCH_UP) {
    drag_release(v);
  }
}

// ---------------------------------------------------------------------------
// Kinetic settling
// ---------------------------------------------------------------------------

bool surf_scroll_settle_axis(int32_t* position, int32_t* velocity, int64_t max) {
  if (max <= 0) {
    *position = 0;
    *velocity = 0;
    return false;
  }
  int64_t pos = *position;
  if (pos < 0 || pos > max) {
    // Outside the range: pull back a quarter of the distance per frame.
    int64_t target = pos < 0 ? 0 : max;
    *velocity = 0;
    pos += (target - pos) >> 2;
    if (std::abs(target - pos) > NEAR_TARGET) {
      *position = hold32(pos);
      return true;
    }
    *position = hold32(target);
    return false;
  }
  if (*velocity == 0) return false;
  pos += *velocity;
  if (pos < 0 || pos > max) {
    *position = hold32(pos);
    *velocity = 0;
    return true;  // the next frames pull it back
  }
  int64_t vel = (int64_t)*velocity * 15 / 16;
  if (std::abs(vel) <= SETTLED) {
    *velocity = 0;
    *position = hold32((pos + 0x8000) & ~(int64_t)0xFFFF);
    return false;
  }
  *velocity = (int32_t)vel;
  *position = hold32(pos);
  return true;
}

void surf_kinetic_step() {
  for (int32_t i = 0; i < SURF.kinetic_count;) {
    surf_node* v = SURF.kinetic[i];
    surf_scroll_fields& s = v->scroll;
    int32_t old_x = s.scroll_x, old_y = s.scroll_y, mx, my;
    surf_scroll_range(v, &mx, &my);
    bool moving_x = surf_scroll_settle_axis(&s.scroll_x, &s.vel_x, (int64_t)mx << 16);
    bool moving_y = surf_scroll_settle_axis(&s.scroll_y, &s.vel_y, (int64_t)my << 16);
    surf_scroll_apply(v, old_x, old_y);
    if (moving_x || moving_y) {
      i++;
    } else {
      // The last entry takes this place and is visited next.
      SURF.kinetic[i] = SURF.kinetic[--SURF.kinetic_count];
      SURF.kinetic[SURF.kinetic_count] = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Showing a new offset
// ---------------------------------------------------------------------------

// Tries to show a change of the integer y offset by moving pixels; false when
// the whole viewport must be repainted instead.
static bool scroll_copy(surf_node* v, int32_t old_x, int32_t old_y) {
  const surf_scroll_fields& s = v->scroll;
  if (!s.fast_scroll || (s.scroll_x >> 16) != (old_x >> 16) || !SURF.ops->scroll_v) return false;
  if (!surf_node_on_screen(v) || surf_node_any_hidden(v)) return false;
  int32_t dy = (s.scroll_y >> 16) - (old_y >> 16);
  if (dy == 0) return true;  // a sub-pixel change shows nothing new
  if (surf_node_clipped_by_ancestor(v)) return false;
  int32_t mx, my;
  surf_scroll_range(v, &mx, &my);
  if (!in_range(old_y, my) || !in_range(s.scroll_y, my) || !in_range(s.scroll_x, mx)) return false;
  int32_t ax, ay;
  surf_node_abs_pos(v, &ax, &ay);
  surf_rect R = surf_rect_make(ax, ay, v->w, v->h);
  if (!surf_rect_contains(SURF.damage.bounds, R) || std::abs(dy) >= v->h) return false;
  // Pending damage moves with the pixels, or a stale area would be copied along.
  surf_damage_move(R, 0, -dy);
  SURF.ops->scroll_v(R, dy);
  surf_damage_after_copy(v, R, 0, std::abs(dy));
  int32_t strip_y = dy > 0 ? ay + v->h - dy : ay;
  surf_damage_add(surf_rect_make(ax, strip_y, v->w, std::abs(dy)));
  return true;
}

void surf_scroll_apply(surf_node* v, int32_t old_x, int32_t old_y) {
  if (!is_view(v) || !SURF.ops) return;
  if (!scroll_copy(v, old_x, old_y)) surf_node_damage(v);
}
