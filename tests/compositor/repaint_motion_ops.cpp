// Scene operations of motion and input for the repaint property (see
// repaint_oracle.h): tweens and fades over time, filmstrips, and scroll views
// dragged, flung, wheeled and scrolled, fast-scroll ones by copying pixels,
// with fast-scroll sprites and layers among and inside them.
#include <algorithm>

#include "motion/filmstrip.h"
#include "motion/input.h"
#include "repaint_oracle.h"
#include "scene_fixture.h"
#include "motion/scroll.h"
#include "motion/touch.h"
#include "tween.h"

namespace {

// A fast-scroll view promises opaque content over its whole range. The views
// made here keep an opaque floor as their first child; the promise holds
// while the floor covers the content and the viewport. A view whose content
// has grown past its floor is made an ordinary view before it scrolls.
void keep_promise(surf_node* v) {
  if (!v || v->kind != SURF_SCROLLVIEW || !v->scroll.fast_scroll) return;
  const surf_node* f = v->first;
  surf_point extent = surf_scroll_content_extent(v);
  bool kept = f && f->kind == SURF_RECT && !(f->flags & SURF_HIDDEN) && f->x == 0 && f->y == 0 && f->w >= v->w &&
              f->h >= v->h && surf_point_x(extent) <= f->w && surf_point_y(extent) <= f->h;
  if (!kept) surf_scroll_set_fast_scroll(v, false);
}

void keep_promises(World& w) {
  for (surf_node* n : w.nodes) keep_promise(n);
  for (int32_t i = 0; i < SURF.kinetic_count; i++) keep_promise(SURF.kinetic[i]);
}

// The tick's steps between touches and rendering.
void time_passes(World& w) {
  keep_promises(w);
  surf_memdisplay_get()->clock_us += (uint64_t)w.range(0, 250000);
  surf_kinetic_step();
  surf_filmstrip_step();
  surf_tween_step();
}

void start_tween(World& w) {
  surf_node* n = w.node_of({});
  if (!n) return;
  int32_t prop = w.pick(4), target = 0;
  switch (prop) {
    case SURF_PROP_OPACITY: target = w.pick(256) << 16; break;
    case SURF_PROP_X: target = (n->x + w.range(-40, 40)) << 16; break;
    case SURF_PROP_Y: target = (n->y + w.range(-30, 30)) << 16; break;
    default: target = w.range(SURF_ONE / 3, SURF_ONE * 3); break;
  }
  surf_tween_start(n, prop, target, w.chance(10) ? 0 : w.range(1, 800), w.pick(5));
}

void fade(World& w) {
  if (surf_node* n = w.node_of({SURF_SPRITE, SURF_FILMSTRIP, SURF_NINEPATCH, SURF_LAYER})) {
    surf_fade_to(n, w.chance(30) ? 255 : w.pick(256), w.range(0, 600));
  }
}

void cancel_tween(World& w) {
  if (surf_node* n = w.node_of({})) surf_tween_cancel(n, w.range(-1, 3));
}

void play_filmstrip(World& w) {
  surf_node* f = w.node_of({SURF_FILMSTRIP});
  if (!f) return;
  if (w.chance(70)) surf_filmstrip_set_fps(f, w.range(-1, 40) * SURF_ONE / w.range(1, 3));
  if (w.chance(20)) surf_filmstrip_set_frame(f, w.range(-2, 8));
  surf_filmstrip_play(f, w.chance(80));
}

// Mostly on the root, where copying is possible.
void add_fast_view(World& w) {
  int32_t vw = w.range(6, 60), vh = w.range(6, 44);
  int32_t x = w.chance(80) ? w.range(0, SURF.screen_w - vw) : w.range(-8, SURF.screen_w);
  surf_node* v = surf_scrollview_new(x, w.range(0, SURF.screen_h - vh), vw, vh);
  if (!v) return;
  surf_node* floor = surf_rect_new(0, 0, vw + (w.chance(50) ? 0 : w.range(1, 60)), vh + w.range(0, 150),
                                   (uint16_t)w.rng());
  if (!floor) {
    surf_node_destroy(v);
    return;
  }
  surf_node_add(v, floor);
  surf_scroll_set_fast_scroll(v, true);
  surf_node* parent = w.chance(80) ? surf_root() : w.container();
  w.nodes.push_back(v);
  surf_node_add(parent, v);
}

// Content for a view: stripes of rects and copying sprites, inside the floor.
void fill_view(World& w) {
  surf_node* v = w.node_of({SURF_SCROLLVIEW});
  if (!v) return;
  int32_t right = v->first ? v->first->w : v->w, bottom = v->first ? v->first->h : v->h + 40;
  for (int32_t k = w.range(1, 3); k > 0; k--) {
    int32_t x = w.range(0, std::max(0, right - 6)), y = w.range(0, std::max(0, bottom - 6));
    surf_node* n = w.chance(50) ? surf_rect_new(x, y, w.range(1, 6), w.range(1, 6), (uint16_t)w.rng())
                                : surf_sprite_new(w.images[0], x, y);
    if (!n) return;
    if (n->kind == SURF_SPRITE) {
      surf_sprite_set_src(n, surf_rect_make(w.range(0, 6), w.range(0, 4), 6, 5));
      surf_sprite_set_fast_scroll(n, true);
    }
    w.nodes.push_back(n);
    surf_node_add(v, n);
  }
}

// Fast views most of the time: they are the ones that copy.
surf_node* fast_view(World& w) {
  std::vector<surf_node*> fast;
  for (surf_node* n : w.nodes) {
    if (n->kind == SURF_SCROLLVIEW && n->scroll.fast_scroll) fast.push_back(n);
  }
  if (fast.empty() || w.chance(30)) return w.node_of({SURF_SCROLLVIEW});
  return fast[(size_t)w.pick((int32_t)fast.size())];
}

void scroll_view(World& w) {
  surf_node* v = fast_view(w);
  if (!v) return;
  keep_promise(v);
  surf_point o = surf_scroll_offset(v);
  int32_t x = surf_point_x(o), y = surf_point_y(o);
  if (w.chance(80)) {
    y += w.range(-12, 12);
    if (w.chance(20)) x += w.range(-5, 5);
  } else {
    x = w.range(-10, 200);
    y = w.range(-10, 200);
  }
  surf_scroll_to(v, x, y);
}

// A point inside a random view, or anywhere.
void touch_point(World& w, int32_t* x, int32_t* y) {
  *x = w.range(0, SURF.screen_w);
  *y = w.range(0, SURF.screen_h);
  surf_node* v = fast_view(w);
  if (!v || w.chance(20)) return;
  int32_t ax, ay;
  surf_node_abs_pos(v, &ax, &ay);
  *x = ax + w.pick(std::max<int32_t>(1, v->w));
  *y = ay + w.pick(std::max<int32_t>(1, v->h));
}

void wheel(World& w) {
  keep_promises(w);
  int32_t x, y;
  touch_point(w, &x, &y);
  surf_wheel_inject(x, y, w.range(-1, 1) * 16, w.range(-2, 2) * 24);
  surf_wheel_reset();
}

// Down, some moves (beyond the ends too), usually an up: drags, hand-overs,
// rubber bands and flings.
void drag(World& w) {
  keep_promises(w);
  int32_t x, y;
  touch_point(w, &x, &y);
  uint8_t id = (uint8_t)w.pick(3);
  surf_touch_event e{(int16_t)x, (int16_t)y, SURF_TOUCH_DOWN, id};
  surf_touch_dispatch(&e);
  for (int32_t k = w.range(0, 6); k > 0; k--) {
    e.type = SURF_TOUCH_MOVE;
    e.x = (int16_t)(e.x + w.range(-4, 4));
    e.y = (int16_t)(e.y + (w.chance(50) ? w.range(-20, 20) : w.range(-4, 4)));
    surf_touch_dispatch(&e);
  }
  if (w.chance(80)) {
    e.type = SURF_TOUCH_UP;
    surf_touch_dispatch(&e);
  }
}

// A node that follows the finger a pixel at a time and sometimes lets go of the tree.
void nudge(surf_node* n, const surf_touch_event* e, void*) {
  if (e->type == SURF_TOUCH_MOVE) surf_node_move(n, n->x + 1, n->y);
  if (e->type == SURF_TOUCH_UP && (e->x & 7) == 0) surf_node_detach(n);
}

void set_handler(World& w) {
  surf_node* n = w.node_of({});
  if (!n) return;
  surf_node_set_touch_handler(n, w.chance(80) ? nudge : nullptr, nullptr);
  surf_node_set_capture(n, w.chance(30));
}

const bool motion_ops = add_scene_ops({
    {"time_passes", 8, time_passes},
    {"tween", 6, start_tween},
    {"fade", 3, fade},
    {"tween_cancel", 2, cancel_tween},
    {"filmstrip_play", 3, play_filmstrip},
    {"add_fast_view", 4, add_fast_view},
    {"fill_view", 4, fill_view},
    {"scroll_to", 10, scroll_view},
    {"wheel", 3, wheel},
    {"drag", 5, drag},
    {"touch_handler", 2, set_handler},
});

}  // namespace
