// The four simple widgets: button, checkbox, radio group and led (see
// widget.h). None of them captures touches; the led takes no input.
#include <algorithm>

#include "alloc.h"
#include "motion/filmstrip.h"
#include "text/text.h"
#include "widgets/widget.h"

namespace {

// Destroys what a failed create built and frees its record.
void abandon(surf_node* root, void* record) {
  // Serves failures that happen before surf_widget_attach, while the record has no release
  // function registered and must be freed by hand.
  surf_node_destroy(root);
  surf_mem_free(record);
}

// Keeps exactly one of the two faces visible; the label is left alone and shows over either state.
void show_pressed(surf_button* b, bool pressed) {
  surf_node_set_hidden(b->down, !pressed);
  surf_node_set_hidden(b->up, pressed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Button
// ---------------------------------------------------------------------------

surf_button* surf_button_create(surf_node* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                const surf_button_style* style, const char* label) {
  if (!style || !style->up || !style->down || !style->font) return nullptr;
  // Zeroed memory means no callback is set until surf_button_on_change is called, which the touch
  // handler tests for.
  surf_button* b = (surf_button*)surf_mem_calloc(1, sizeof *b);
  if (!b) return nullptr;
  b->root = surf_group_new(x, y);
  int32_t in = style->inset;
  b->up = surf_ninepatch_new(style->up, 0, 0, w, h, in, in, in, in);
  b->down = surf_ninepatch_new(style->down, 0, 0, w, h, in, in, in, in);
  b->label = surf_widget_label(style->font, label, 0, 0, style->label_color);
  if (!b->root || !b->up || !b->down || !b->label) {
    // These nodes have not been added to the root yet, so each has to be destroyed on its own, and
    // some of them may be null.
    for (surf_node* n : {b->up, b->down, b->label}) surf_node_destroy(n);
    abandon(b->root, b);
    return nullptr;
  }
  b->w = (int16_t)w;
  b->h = (int16_t)h;
  // The wrap width comes before the label's height is read for centring, since wrapping can change
  // that height. A height of 40 with a 16 pixel label puts it at y = 12.
  surf_label_set_wrap(b->label, w);
  surf_label_set_align(b->label, SURF_ALIGN_CENTER);
  surf_node_move(b->label, 0, (h - b->label->h) / 2);
  surf_node_set_hidden(b->down, true);
  surf_node_add(b->root, b->up);
  surf_node_add(b->root, b->down);
  surf_node_add(b->root, b->label);
  surf_node_set_touch_handler(b->root, surf_button_touch, b);
  surf_widget_attach(b, b->root, surf_widget_free_plain);
  // The parent is touched last, once nothing can fail any more, so a failed create leaves it
  // unchanged.
  surf_node_add(parent, b->root);
  return b;
}

surf_node* surf_button_root(const surf_button* b) { return b ? b->root : nullptr; }

void surf_button_set_label(surf_button* b, const char* text) {
  if (b) surf_label_set_text(b->label, text ? text : "");
}

void surf_button_on_change(surf_button* b, surf_widget_fn fn, void* data) { surf_widget_set_callback(b, fn, data); }

void surf_button_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_button* b = (surf_button*)widget;
  // The hit is tested afresh on each event: dragging off the button shows it released, and
  // dragging back shows it pressed again.
  bool inside = surf_widget_hit(b->root, b->w, b->h, e->x, e->y);
  switch (e->type) {
    case SURF_TOUCH_DOWN: show_pressed(b, true); break;
    case SURF_TOUCH_MOVE: show_pressed(b, inside); break;
    case SURF_TOUCH_UP:
      show_pressed(b, false);
      // Only a release inside counts as a click. The face is restored first, and the callback is
      // the last thing that uses b here.
      if (inside && b->callback) b->callback(SURF_ONE, b->data);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Checkbox
// ---------------------------------------------------------------------------

surf_checkbox* surf_checkbox_create(surf_node* parent, int32_t x, int32_t y, const surf_checkbox_style* style) {
  if (!style || !style->image) return nullptr;
  surf_checkbox* c = (surf_checkbox*)surf_mem_calloc(1, sizeof *c);
  if (!c) return nullptr;
  c->root = surf_group_new(x, y);
  c->film = surf_filmstrip_new(style->image, style->frame_w, style->frame_h, 0, 0);
  if (!c->root || !c->film) {
    surf_node_destroy(c->film);
    abandon(c->root, c);
    return nullptr;
  }
  c->w = style->frame_w;
  c->h = style->frame_h;
  surf_node_add(c->root, c->film);
  surf_node_set_touch_handler(c->root, surf_checkbox_touch, c);
  surf_widget_attach(c, c->root, surf_widget_free_plain);
  surf_node_add(parent, c->root);
  return c;
}

surf_node* surf_checkbox_root(const surf_checkbox* c) { return c ? c->root : nullptr; }
int32_t surf_checkbox_value(const surf_checkbox* c) { return c ? c->value : 0; }

void surf_checkbox_set_value(surf_checkbox* c, int32_t v) {
  if (!c) return;
  // Any non-zero v counts as checked. An unchanged value returns before the frame is set, and
  // setting from code does not run the callback.
  uint8_t value = v != 0;
  if (value == c->value) return;
  c->value = value;
  surf_filmstrip_set_frame(c->film, value);
}

void surf_checkbox_on_change(surf_checkbox* c, surf_widget_fn fn, void* data) {
  surf_widget_set_callback(c, fn, data);
}

void surf_checkbox_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_checkbox* c = (surf_checkbox*)widget;
  // Acts on the release alone; presses and moves change nothing, and a release outside the frame
  // is ignored.
  if (e->type != SURF_TOUCH_UP || !surf_widget_hit(c->root, c->w, c->h, e->x, e->y)) return;
  c->value = (uint8_t)(1 - c->value);
  surf_filmstrip_set_frame(c->film, c->value);
  // The callback gets the state in 16.16, 65536 or 0, while surf_checkbox_value returns a plain 1
  // or 0.
  if (c->callback) c->callback(c->value << 16, c->data);
}

// ---------------------------------------------------------------------------
// Radio group
// ---------------------------------------------------------------------------

namespace {

// Releases the four arrays before the record that holds their pointers. Both a failed create and
// surf_widget_attach use it; the nodes are not its concern.
void radio_free(void* widget) {
  surf_radio* r = (surf_radio*)widget;
  surf_mem_free(r->films);
  surf_mem_free(r->labels);
  surf_mem_free(r->offsets);
  surf_mem_free(r->extents);
  surf_mem_free(r);
}

void radio_show(surf_radio* r) {
  for (int32_t i = 0; i < r->count; i++) surf_filmstrip_set_frame(r->films[i], i == r->selected);
}

// Builds the options into the root; false when a node could not be made.
bool radio_layout(surf_radio* r, const surf_radio_style* st, const char* const* labels) {
  int32_t s = st->spacing > 0 ? st->spacing : 8;
  int32_t fw = st->frame_w, fh = st->frame_h;
  int32_t p = 0, widest = 0, tallest = fh;
  for (int32_t i = 0; i < r->count; i++) {
    surf_node* film = surf_filmstrip_new(st->image, fw, fh, 0, 0);
    surf_node* label = surf_widget_label(st->font, labels ? labels[i] : nullptr, 0, 0, st->label_color);
    // Only this option's pair is destroyed here. Earlier pairs already belong to the root, which
    // surf_radio_create destroys when this returns false.
    if (!film || !label) {
      surf_node_destroy(film);
      surf_node_destroy(label);
      return false;
    }
    surf_node_add(r->root, film);
    surf_node_add(r->root, label);
    r->films[i] = film;
    r->labels[i] = label;
    // t is the taller of frame and label, and each is centred in it. With a frame of 20 and a
    // label of 14, the frame moves by 0 and the label by 3.
    int32_t lw = label->w, lh = label->h, t = std::max(fh, lh);
    int32_t sx = r->vertical ? 0 : p, sy = r->vertical ? p : 0;
    surf_node_move(film, sx, sy + (t - fh) / 2);
    surf_node_move(label, sx + fw + 6, sy + (t - lh) / 2);
    r->offsets[i] = (uint16_t)p;
    // Across, the extent includes the gap; down, it does not. With spacing 8, frame 20 and label
    // 30, an option in a row takes 8 + 20 + 6 + 30 = 64. In a column of height 20, the extent is
    // 20 and the next option starts at 28.
    int32_t extent = r->vertical ? t : s + fw + 6 + lw;
    r->extents[i] = (int16_t)extent;
    p += r->vertical ? s + t : extent;
    widest = std::max(widest, fw + 6 + lw);
    tallest = std::max(tallest, lh);
  }
  // p has counted a gap after the last option as well, so one is taken off: two options of height
  // 20 with spacing 8 leave p = 56 and a length of 48.
  int32_t length = p - s;
  r->w = (int16_t)(r->vertical ? widest : length);
  r->h = (int16_t)(r->vertical ? length : tallest);
  surf_group_set_clip(r->root, r->w, r->h);
  return true;
}

}  // namespace

surf_radio* surf_radio_create(surf_node* parent, int32_t x, int32_t y, const surf_radio_style* style,
                              const char* const* labels, int32_t count, bool vertical) {
  if (!style || !style->image || !style->font || count <= 0) return nullptr;
  surf_radio* r = (surf_radio*)surf_mem_calloc(1, sizeof *r);
  if (!r) return nullptr;
  r->count = count;
  r->vertical = vertical;
  r->frame_w = style->frame_w;
  r->frame_h = style->frame_h;
  r->films = (surf_node**)surf_mem_calloc((size_t)count, sizeof(surf_node*));
  r->labels = (surf_node**)surf_mem_calloc((size_t)count, sizeof(surf_node*));
  r->offsets = (uint16_t*)surf_mem_calloc((size_t)count, sizeof(uint16_t));
  r->extents = (int16_t*)surf_mem_calloc((size_t)count, sizeof(int16_t));
  r->root = surf_group_new(x, y);
  // The order matters: radio_layout writes into the arrays and the root, so it runs only when all
  // of them exist.
  if (!r->films || !r->labels || !r->offsets || !r->extents || !r->root || !radio_layout(r, style, labels)) {
    surf_node_destroy(r->root);
    radio_free(r);
    return nullptr;
  }
  // selected is 0 from the zeroed record, so a new group starts with its first option chosen.
  radio_show(r);
  surf_node_set_touch_handler(r->root, surf_radio_touch, r);
  surf_widget_attach(r, r->root, radio_free);
  surf_node_add(parent, r->root);
  return r;
}

surf_node* surf_radio_root(const surf_radio* r) { return r ? r->root : nullptr; }
int32_t surf_radio_value(const surf_radio* r) { return r ? r->selected : 0; }

void surf_radio_set_value(surf_radio* r, int32_t i) {
  if (!r || i < 0 || i >= r->count || i == r->selected) return;
  r->selected = i;
  radio_show(r);
}

void surf_radio_on_change(surf_radio* r, surf_widget_fn fn, void* data) { surf_widget_set_callback(r, fn, data); }

void surf_radio_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_radio* r = (surf_radio*)widget;
  if (e->type != SURF_TOUCH_UP || !surf_widget_hit(r->root, r->w, r->h, e->x, e->y)) return;
  int32_t ax = 0, ay = 0;
  surf_node_abs_pos(r->root, &ax, &ay);
  // Touch positions are absolute, so the root's absolute position is subtracted to compare with
  // the offsets stored by radio_layout.
  int32_t at = r->vertical ? e->y - ay : e->x - ax;
  for (int32_t i = 0; i < r->count; i++) {
    // A touch in the gap of a vertical group matches no option: with ranges 0..19 and 28..47,
    // position 22 falls through. In a row the gap selects the option before it.
    if (at < r->offsets[i] || at >= r->offsets[i] + r->extents[i]) continue;
    // Touching the selected option again neither redraws nor reports. The callback below receives
    // the plain index, not a 16.16 value.
    if (i == r->selected) return;
    r->selected = i;
    radio_show(r);
    if (r->callback) r->callback(i, r->data);
    return;
  }
}

// ---------------------------------------------------------------------------
// Led
// ---------------------------------------------------------------------------

surf_led* surf_led_create(surf_node* parent, int32_t x, int32_t y, const surf_led_style* style) {
  // At least two frames are needed, as the first stands for off and the last for full.
  if (!style || !style->image || style->frame_count <= 1) return nullptr;
  surf_led* l = (surf_led*)surf_mem_calloc(1, sizeof *l);
  if (!l) return nullptr;
  // Each led draws from its own copy of the image header, so its tint does not affect others made
  // from the same style. The copy starts with no references, and since the node is built on it,
  // the record has to outlive the node.
  l->header = *style->image;
  l->header.refs = 0;
  l->header.tint = style->color;
  l->frame_count = style->frame_count;
  l->root = surf_filmstrip_new(&l->header, style->frame_w, style->frame_h, x, y);
  if (!l->root) {
    surf_mem_free(l);
    return nullptr;
  }
  surf_widget_attach(l, l->root, surf_widget_free_plain);
  surf_node_add(parent, l->root);
  return l;
}

surf_node* surf_led_root(const surf_led* l) { return l ? l->root : nullptr; }
int32_t surf_led_level(const surf_led* l) { return l ? l->level : 0; }
uint16_t surf_led_color(const surf_led* l) { return l ? l->header.tint : 0; }

void surf_led_set_on(surf_led* l, bool on) {
  if (!l) return;
  int32_t level = on ? SURF_ONE : 0;
  if (level == l->level) return;
  l->level = level;
  surf_filmstrip_set_frame(l->root, on ? l->frame_count - 1 : 0);
}

void surf_led_set_level(surf_led* l, int32_t v) {
  if (!l) return;
  v = std::clamp(v, 0, SURF_ONE);
  if (v == l->level) return;
  l->level = v;
  // Scales to the last frame index and rounds to the nearest. With 5 frames, v = 32768 gives
  // (131072 + 32768) >> 16 = 2. The 64-bit product keeps large frame counts from overflowing.
  surf_filmstrip_set_frame(l->root, (int32_t)(((int64_t)v * (l->frame_count - 1) + 0x8000) >> 16));
}

void surf_led_set_color(surf_led* l, uint16_t color) {
  if (!l || l->header.tint == color) return;
  l->header.tint = color;
  // The frame does not change with the tint, so the node has to be marked for redrawing
  // explicitly.
  surf_node_invalidate(l->root);
}
