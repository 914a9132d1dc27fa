// The rotary widgets: a knob (a continuous value set by dragging
// vertically, 200 pixels for the whole range, and a tap that reports where
// it landed) and a selector (a detented knob over n positions: dragging
// steps through them, a tap advances and wraps). Both show a frame of an A8
// face through their own copy of its header, tinted with their colour.
#include <algorithm>
#include <cstdlib>

#include "alloc.h"
#include "motion/filmstrip.h"
#include "widgets/widget.h"

namespace {

// Builds both widgets through rotary_create, which gives each a private image header, a touch root
// and a filmstrip, and ties the record's life to the root. The value setters store a value and
// choose its frame silently; the change functions do the same and can then run the callback, and
// touches go through them. A drag is worked out from the state saved at touch down, not from the
// previous move.
constexpr uint16_t KNOB_COLOR = 0x94D5;
constexpr uint16_t SELECTOR_COLOR = 0xC639;
constexpr int32_t TAP_SLOP = 6;      // largest movement that still counts as a tap
constexpr int32_t KNOB_RANGE = 200;  // pixels of drag for the whole range
constexpr int32_t STEP_PIXELS = 160; // pixels of drag for n - 1 steps

// The shared part of both creates: the header copy, the root and the filmstrip.
template <typename W>
W* rotary_create(surf_node* parent, int32_t x, int32_t y, const surf_knob_style* st, uint16_t default_color,
                 surf_touch_fn touch) {
  // Two frames are the least that can show a range.
  if (!st || !st->face || st->frame_count <= 1) return nullptr;
  W* w = (W*)surf_mem_calloc(1, sizeof(W));
  if (!w) return nullptr;
  // The copy lets this widget have its own tint while other widgets share the face.
  w->header = *st->face;
  // The copied count belongs to the face, so this header starts from none.
  w->header.refs = 0;
  w->color = st->color;
  w->header.tint = st->color ? st->color : default_color;
  w->frame_w = st->frame_w;
  w->frame_h = st->frame_h;
  w->frame_count = st->frame_count;
  w->root = surf_group_new(x, y);
  // The filmstrip is given the header inside w, so it must be destroyed before w is freed, as the
  // failure path below does.
  w->film = surf_filmstrip_new(&w->header, st->frame_w, st->frame_h, 0, 0);
  if (!w->root || !w->film) {
    surf_node_destroy(w->film);
    surf_node_destroy(w->root);
    surf_mem_free(w);
    return nullptr;
  }
  surf_node_add(w->root, w->film);
  surf_node_set_touch_handler(w->root, touch, w);
  surf_node_set_capture(w->root, true);
  surf_widget_attach(w, w->root, surf_widget_free_plain);
  surf_node_add(parent, w->root);
  return w;
}

// Stores the colour as given, so 0 still reads back as 0 while the default tint is drawn. Redraws
// only when the tint in effect changes.
template <typename W>
void recolor(W* w, uint16_t color, uint16_t default_color) {
  w->color = color;
  uint16_t tint = color ? color : default_color;
  if (w->header.tint == tint) return;
  w->header.tint = tint;
  surf_node_invalidate(w->film);
}

int32_t knob_frame(const surf_knob* k, int32_t v) {
  // Adding 0x8000 rounds to the nearest frame: with 64 frames, a value of 0x8000 gives 32 and
  // SURF_ONE gives 63, the last.
  return (int32_t)(((int64_t)(k->frame_count - 1) * v + 0x8000) >> 16);
}

}  // namespace

// ---------------------------------------------------------------------------
// Knob
// ---------------------------------------------------------------------------

surf_knob* surf_knob_create(surf_node* parent, int32_t x, int32_t y, const surf_knob_style* style) {
  return rotary_create<surf_knob>(parent, x, y, style, KNOB_COLOR, surf_knob_touch);
}

surf_node* surf_knob_root(const surf_knob* k) { return k ? k->root : nullptr; }
int32_t surf_knob_value(const surf_knob* k) { return k ? k->value : 0; }
uint16_t surf_knob_color(const surf_knob* k) { return k ? k->color : 0; }

// Does not run the callback, so a change handler can call it without being called again.
void surf_knob_set_value(surf_knob* k, int32_t v) {
  if (!k) return;
  k->value = std::clamp(v, 0, SURF_ONE);
  surf_filmstrip_set_frame(k->film, knob_frame(k, k->value));
}

void surf_knob_set_color(surf_knob* k, uint16_t color) {
  if (k) recolor(k, color, KNOB_COLOR);
}

void surf_knob_on_change(surf_knob* k, surf_widget_fn fn, void* data) { surf_widget_set_callback(k, fn, data); }

void surf_knob_on_tap(surf_knob* k, surf_widget_fn fn, void* data) {
  if (!k) return;
  k->tap = fn;
  k->tap_data = data;
}

// A value that is unchanged after clamping ends early, so dragging on past either end reports
// nothing more.
void surf_knob_change(surf_knob* k, int32_t v) {
  if (!k) return;
  v = std::clamp(v, 0, SURF_ONE);
  if (v == k->value) return;
  k->value = v;
  surf_filmstrip_set_frame(k->film, knob_frame(k, v));
  if (k->callback) k->callback(v, k->data);
}

void surf_knob_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_knob* k = (surf_knob*)widget;
  if (!surf_widget_capture(&k->capture, e)) return;
  switch (e->type) {
    case SURF_TOUCH_DOWN:
      k->start_x = e->x;
      k->start_y = e->y;
      k->drag_y = e->y;
      k->drag_value = k->value;
      k->moved = 0;
      break;
    case SURF_TOUCH_MOVE: {
      int32_t moved = std::abs(e->x - k->start_x) + std::abs(e->y - k->start_y);
      // Keeps the largest distance, so a drag that returns to its start is still not a tap.
      k->moved = std::max(k->moved, moved);
      // Worked from the press, so rounding does not build up: 50 pixels upward add 0x4000. A drag
      // past the end must come back by the excess before the value moves again.
      int64_t v = k->drag_value + (int64_t)(k->drag_y - e->y) * SURF_ONE / KNOB_RANGE;
      surf_knob_change(k, (int32_t)std::clamp<int64_t>(v, 0, SURF_ONE));
      break;
    }
    case SURF_TOUCH_UP: {
      if (k->moved > TAP_SLOP || !k->tap) break;
      int32_t fy = 0;
      surf_node_abs_pos(k->film, nullptr, &fy);
      int32_t fh = k->film->h;
      // Reports the height of the tap within the film, 0 at the top and SURF_ONE at the bottom: 12
      // pixels down a 48-pixel film gives 0x4000.
      int32_t t = fh > 0 ? (int32_t)std::clamp<int64_t>(((int64_t)(e->y - fy) << 16) / fh, 0, SURF_ONE) : 0;
      k->tap(t, k->tap_data);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Selector
// ---------------------------------------------------------------------------

surf_selector* surf_selector_create(surf_node* parent, int32_t x, int32_t y, const surf_knob_style* style,
                                    int32_t positions) {
  // At least one position keeps the clamp range valid and the tap's modulo from dividing by 0.
  if (positions <= 0) return nullptr;
  surf_selector* s = rotary_create<surf_selector>(parent, x, y, style, SELECTOR_COLOR, surf_selector_touch);
  if (!s) return nullptr;
  s->positions = positions;
  // Must follow the line that sets positions. It matters for a single position, which shows the
  // middle frame.
  surf_filmstrip_set_frame(s->film, surf_selector_frame(s, 0));
  return s;
}

surf_node* surf_selector_root(const surf_selector* s) { return s ? s->root : nullptr; }
int32_t surf_selector_value(const surf_selector* s) { return s ? s->value : 0; }
uint16_t surf_selector_color(const surf_selector* s) { return s ? s->color : 0; }

// Spreads the positions over the strip, rounding down, with the first and last on the end frames:
// 64 frames and 5 positions give 0, 15, 31, 47 and 63.
int32_t surf_selector_frame(const surf_selector* s, int32_t p) {
  if (!s) return 0;
  if (s->positions < 2) return (s->frame_count - 1) / 2;
  return (int32_t)((int64_t)p * (s->frame_count - 1) / (s->positions - 1));
}

void surf_selector_set_value(surf_selector* s, int32_t p) {
  if (!s) return;
  p = std::clamp(p, 0, s->positions - 1);
  if (p == s->value) return;
  s->value = p;
  surf_filmstrip_set_frame(s->film, surf_selector_frame(s, p));
}

void surf_selector_set_color(surf_selector* s, uint16_t color) {
  if (s) recolor(s, color, SELECTOR_COLOR);
}

void surf_selector_on_change(surf_selector* s, surf_widget_fn fn, void* data) {
  surf_widget_set_callback(s, fn, data);
}

// With notify false this does the same as surf_selector_set_value.
void surf_selector_change(surf_selector* s, int32_t p, bool notify) {
  if (!s) return;
  p = std::clamp(p, 0, s->positions - 1);
  if (p == s->value) return;
  s->value = p;
  surf_filmstrip_set_frame(s->film, surf_selector_frame(s, p));
  if (notify && s->callback) s->callback(p, s->data);
}

void surf_selector_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_selector* s = (surf_selector*)widget;
  if (!surf_widget_capture(&s->capture, e)) return;
  switch (e->type) {
    case SURF_TOUCH_DOWN:
      s->drag_value = s->value;
      s->drag_y = e->y;
      s->moved = 0;
      break;
    case SURF_TOUCH_MOVE: {
      int32_t d = s->drag_y - e->y;
      // Only vertical movement counts here, unlike the knob; the cap is for the int16_t field.
      s->moved = (int16_t)std::min<int32_t>(std::max<int32_t>(s->moved, std::abs(d)), INT16_MAX);
      // No step is taken within the slop, so a tap with a slight wobble advances by exactly one.
      if (s->moved <= TAP_SLOP) break;
      // d * (n - 1) / 160 rounded half away from zero.
      int64_t num = (int64_t)d * (s->positions - 1) * 2;
      // With 5 positions a step is 40 pixels. d = 20 gives (160 + 160) / 320 = 1 step, and d = 19
      // gives 312 / 320 = 0.
      int64_t steps = (num + (num >= 0 ? STEP_PIXELS : -STEP_PIXELS)) / (2 * STEP_PIXELS);
      int64_t p = std::clamp<int64_t>(s->drag_value + steps, INT32_MIN, INT32_MAX);
      surf_selector_change(s, (int32_t)p, true);
      break;
    }
    case SURF_TOUCH_UP:
      // Wraps from the last position to 0. With a single position the result equals the value, so
      // no callback runs.
      if (s->moved <= TAP_SLOP) surf_selector_change(s, (s->value + 1) % s->positions, true);
      break;
    default: break;
  }
}
