// Touch routing (see touch.h).
#include "motion/touch.h"

#include <cstdlib>

#include "node.h"
#include "motion/scroll.h"
#include "state.h"

static surf_node* hit_visit(surf_node* n, int32_t ox, int32_t oy, int32_t x, int32_t y) {
  if (n->flags & SURF_HIDDEN) return nullptr;
  int32_t ax = ox + n->x, ay = oy + n->y;
  bool inside = surf_rect_contains_point(surf_rect_make(ax, ay, n->w, n->h), x, y);
  if (n->kind != SURF_GROUP && n->kind != SURF_SCROLLVIEW) return inside ? n : nullptr;
  bool view = n->kind == SURF_SCROLLVIEW;
  if (!inside && (view || (n->flags & SURF_CLIP))) return nullptr;
  if (view) {
    ax -= n->scroll.scroll_x >> 16;
    ay -= n->scroll.scroll_y >> 16;
  }
  for (surf_node* c = n->last; c; c = c->prev) {
    if (surf_node* hit = hit_visit(c, ax, ay, x, y)) return hit;
  }
  return inside && (view || n->touch) ? n : nullptr;
}

surf_node* surf_hit_test(int32_t x, int32_t y) {
  return SURF.root ? hit_visit(SURF.root, 0, 0, x, y) : nullptr;
}

int32_t surf_touches(surf_touch_point* out, int32_t capacity) {
  if (!SURF.ops || !SURF.ops->touches || capacity <= 0) return 0;
  return SURF.ops->touches(out, capacity);
}

static bool is_scrollable_view(const surf_node* n) {
  return n->kind == SURF_SCROLLVIEW && (surf_scroll_can_x(n) || surf_scroll_can_y(n));
}

// Hands the event to the node: its handler, or the default scroll behaviour.
static void deliver(surf_node* n, const surf_touch_event* e) {
  if (n->touch) {
    n->touch(n, e, n->touch_data);
  } else if (n->kind == SURF_SCROLLVIEW) {
    surf_scroll_drag(n, e);
  }
}

static surf_touch_slot* find_slot(uint8_t id) {
  for (surf_touch_slot& s : SURF.touches) {
    if (s.active && s.id == id) return &s;
  }
  return nullptr;
}

static surf_touch_slot* free_slot() {
  for (surf_touch_slot& s : SURF.touches) {
    if (!s.active) return &s;
  }
  return nullptr;
}

// Ends the slot's touch: clears it and sends the captured node an up at e's point.
static void end_touch(surf_touch_slot* s, const surf_touch_event* e) {
  surf_node* captor = s->node;
  *s = surf_touch_slot{};
  surf_touch_event up{e->x, e->y, SURF_TOUCH_UP, e->id};
  if (captor) deliver(captor, &up);
}

static void touch_down(const surf_touch_event* e) {
  surf_touch_slot* s = find_slot(e->id);
  // A down for a touch that never came up (a button released outside the
  // window): its captor gets its up first, so it is not left mid-drag.
  if (s) end_touch(s, e);
  if (!s || s->active) s = free_slot();
  if (!s) return;
  *s = surf_touch_slot{1, e->id, nullptr, nullptr, surf_point_make(e->x, e->y)};
  surf_node* n = surf_hit_test(e->x, e->y);
  while (n && !n->touch && !is_scrollable_view(n)) n = n->parent;
  if (!n) return;
  s->node = n;
  if (!n->touch) {
    surf_scroll_drag_begin(n, e);
    return;
  }
  n->touch(n, e, n->touch_data);
  // The handler may have detached or destroyed its node.
  if (s->node != n || (n->flags & SURF_KEEP_DRAGS)) return;
  surf_node* v = n->parent;
  while (v && !is_scrollable_view(v)) v = v->parent;
  s->candidate = v;
}

static bool hands_over(const surf_touch_slot* s, const surf_node* v, const surf_touch_event* e) {
  int32_t ax = std::abs(e->x - surf_point_x(s->start)), ay = std::abs(e->y - surf_point_y(s->start));
  if (ax > ay) return ax > SURF_HANDOVER_PIXELS && surf_scroll_can_x(v);
  return ay > SURF_HANDOVER_PIXELS && surf_scroll_can_y(v);
}

static void touch_move(const surf_touch_event* e) {
  surf_touch_slot* s = find_slot(e->id);
  if (!s || !s->node) return;
  surf_node* captor = s->node;
  surf_node* v = s->candidate;
  if (!v || !hands_over(s, v, e)) {
    deliver(captor, e);
    return;
  }
  surf_touch_event up{e->x, e->y, SURF_TOUCH_UP, e->id};
  deliver(captor, &up);
  if (s->node == captor && s->candidate == v) {
    s->candidate = nullptr;
    s->node = v;
    surf_scroll_drag_begin(v, e);  // from the current point: the content does not jump
  } else {
    s->node = nullptr;
    s->candidate = nullptr;
  }
}

void surf_touch_dispatch(const surf_touch_event* e) {
  if (!e) return;
  switch (e->type) {
    case SURF_TOUCH_DOWN: touch_down(e); break;
    case SURF_TOUCH_MOVE: touch_move(e); break;
    case SURF_TOUCH_UP:
      if (surf_touch_slot* s = find_slot(e->id)) end_touch(s, e);
      break;
    default: break;
  }
}

void surf_touch_inject(const surf_touch_event* e) {
  if (SURF.root) surf_touch_dispatch(e);
}
