// The linear widgets: a slider (value 0 .. 1.0 on a track, vertical or
// horizontal by its shape; the thumb's centre follows the touch) and a
// scrollbar (which part of a longer content is visible; hidden when all of
// it is, dragged by its thumb or tapped on its track). Products of lengths
// and ranges are taken in 64 bits: ranges may be large.
#include <algorithm>

#include "alloc.h"
#include "widgets/widget.h"

namespace {

// Turns touch coordinates into values and values back into thumb places, for a slider and a
// scrollbar that each keep their own record, freed through the root node. The slider maps its
// thumb's free travel to 0 .. SURF_ONE; the scrollbar maps it to the scroll positions and also
// sizes its thumb by the visible share. Setters move the thumb silently, while touches run the
// callback, and only when the value really changes. Both convert through the travel left beside
// the thumb, so that length must not be 0 where it divides.
constexpr uint16_t THUMB_COLOR = 0xB5B8;

}  // namespace

// ---------------------------------------------------------------------------
// Slider
// ---------------------------------------------------------------------------

surf_slider_style surf_slider_style_large() {
  return surf_slider_style{&surf_art_slider_track_v, 12, &surf_art_slider_thumb_v, &surf_art_slider_track_h,
                           &surf_art_slider_thumb_h, 0};
}

surf_slider_style surf_slider_style_small() {
  return surf_slider_style{&surf_art_small_track_v, 5, &surf_art_small_thumb_v, &surf_art_small_track_h,
                           &surf_art_small_thumb_h, 0};
}

namespace {

// The track: a sprite when the widget is exactly the image's size, else a
// nine-patch stretched along the axis.
surf_node* slider_track(surf_image* img, int32_t w, int32_t h, bool horizontal, int32_t inset) {
  if (img->w == w && img->h == h) return surf_sprite_new(img, 0, 0);
  if (horizontal) {
    // The track is never made thicker than its image; it is centred across the widget instead.
    int32_t th = std::min<int32_t>(img->h, h);
    return surf_ninepatch_new(img, 0, (h - th) / 2, w, th, inset, 0, inset, 0);
  }
  int32_t tw = std::min<int32_t>(img->w, w);
  return surf_ninepatch_new(img, (w - tw) / 2, 0, tw, h, 0, inset, 0, inset);
}

}  // namespace

surf_slider* surf_slider_create(surf_node* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                const surf_slider_style* style) {
  if (!style || !style->track_v || !style->thumb_v) return nullptr;
  // A square widget counts as vertical.
  bool horizontal = h < w;
  // Missing horizontal art falls back to the vertical image.
  surf_image* track = horizontal && style->track_h ? style->track_h : style->track_v;
  surf_image* thumb = horizontal && style->thumb_h ? style->thumb_h : style->thumb_v;
  // The thumb must be strictly shorter than the widget along the axis, which keeps the travel that
  // surf_slider_touch divides by above 0. Across the axis it only has to fit.
  if (horizontal ? (thumb->w >= w || h < thumb->h) : (thumb->h >= h || w < thumb->w)) return nullptr;
  surf_slider* s = (surf_slider*)surf_mem_calloc(1, sizeof *s);
  if (!s) return nullptr;
  // A private header, so that tinting this thumb leaves the style's image alone.
  s->header = *thumb;
  s->header.refs = 0;
  s->color = style->thumb_color;
  s->header.tint = style->thumb_color ? style->thumb_color : THUMB_COLOR;
  s->w = (int16_t)w;
  s->h = (int16_t)h;
  s->thumb_w = thumb->w;
  s->thumb_h = thumb->h;
  s->horizontal = horizontal;
  s->root = surf_group_new(x, y);
  s->track = slider_track(track, w, h, horizontal, style->track_inset);
  s->thumb = surf_sprite_new(&s->header, 0, 0);
  if (!s->root || !s->track || !s->thumb) {
    // The thumb sprite was given the header inside s, so the nodes go before the record.
    surf_node_destroy(s->track);
    surf_node_destroy(s->thumb);
    surf_node_destroy(s->root);
    surf_mem_free(s);
    return nullptr;
  }
  surf_node_add(s->root, s->track);
  surf_node_add(s->root, s->thumb);
  surf_group_set_clip(s->root, w, h);
  // Needed even at value 0, because a vertical slider has its zero at the bottom and the sprite
  // was made at the top.
  surf_slider_place_thumb(s);
  surf_node_set_touch_handler(s->root, surf_slider_touch, s);
  surf_node_set_capture(s->root, true);
  surf_widget_attach(s, s->root, surf_widget_free_plain);
  surf_node_add(parent, s->root);
  return s;
}

surf_node* surf_slider_root(const surf_slider* s) { return s ? s->root : nullptr; }
int32_t surf_slider_value(const surf_slider* s) { return s ? s->value : 0; }
uint16_t surf_slider_color(const surf_slider* s) { return s ? s->color : 0; }

// Scales the value to the free travel. A vertical slider runs upward: with h = 120 and a 20-pixel
// thumb the travel is 100, and a value of 0x4000 puts the thumb's top at 100 - 25 = 75.
void surf_slider_place_thumb(surf_slider* s) {
  if (!s) return;
  if (s->horizontal) {
    int32_t x = (int32_t)((int64_t)(s->w - s->thumb_w) * s->value >> 16);
    surf_node_place(s->thumb, x, (s->h - s->thumb_h) / 2);
  } else {
    int32_t r = s->h - s->thumb_h;
    surf_node_place(s->thumb, (s->w - s->thumb_w) / 2, r - (int32_t)((int64_t)s->value * r >> 16));
  }
}

void surf_slider_set_value(surf_slider* s, int32_t v) {
  if (!s) return;
  s->value = std::clamp(v, 0, SURF_ONE);
  surf_slider_place_thumb(s);
}

// Color 0 selects the default tint but is still what surf_slider_color returns.
void surf_slider_set_color(surf_slider* s, uint16_t color) {
  if (!s) return;
  s->color = color;
  uint16_t tint = color ? color : THUMB_COLOR;
  if (s->header.tint == tint) return;
  s->header.tint = tint;
  surf_node_invalidate(s->thumb);
}

void surf_slider_on_change(surf_slider* s, surf_widget_fn fn, void* data) { surf_widget_set_callback(s, fn, data); }

void surf_slider_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_slider* s = (surf_slider*)widget;
  // The release changes nothing; the last down or move has already set the value.
  if (!surf_widget_capture(&s->capture, e) || e->type == SURF_TOUCH_UP) return;
  int32_t ax = 0, ay = 0;
  surf_node_abs_pos(s->root, &ax, &ay);
  int32_t value;
  if (s->horizontal) {
    int32_t r = s->w - s->thumb_w;
    // Taking off half the thumb puts its centre under the touch. Touches beyond either end are
    // held to 0 and r.
    int32_t f = std::max(0, e->x - ax - s->thumb_w / 2);
    // With w = 120 and a 20-pixel thumb, a touch at 60 gives f = 50 and r = 100, so 0x8000.
    value = (int32_t)((int64_t)std::min(r, f) * SURF_ONE / r);
  } else {
    int32_t r = s->h - s->thumb_h;
    int32_t f = std::max(0, e->y - ay - s->thumb_h / 2);
    // Counts from the bottom, the inverse of surf_slider_place_thumb.
    value = (int32_t)(((int64_t)(r - std::min(r, f)) << 16) / r);
  }
  if (value == s->value) return;
  s->value = value;
  surf_slider_place_thumb(s);
  // Nothing reads s after this, since a handler may destroy the slider.
  if (s->callback) s->callback(value, s->data);
}

// ---------------------------------------------------------------------------
// Scrollbar
// ---------------------------------------------------------------------------

surf_scrollbar_style surf_scrollbar_style_builtin() {
  return surf_scrollbar_style{&surf_art_scroll_thumb_v, &surf_art_scroll_track_v, 4, &surf_art_scroll_thumb_h,
                              &surf_art_scroll_track_h};
}

surf_scrollbar* surf_scrollbar_create(surf_node* parent, int32_t x, int32_t y, int32_t length, bool vertical,
                                      const surf_scrollbar_style* style) {
  if (!style || !style->thumb_v || length <= 0) return nullptr;
  surf_image* thumb = !vertical && style->thumb_h ? style->thumb_h : style->thumb_v;
  // The track is optional: with no usable image it stays null and the bar has only a thumb.
  surf_image* track = vertical ? style->track_v : style->track_h ? style->track_h : style->track_v;
  surf_scrollbar* s = (surf_scrollbar*)surf_mem_calloc(1, sizeof *s);
  if (!s) return nullptr;
  // The bar is as thick as its thumb image.
  int32_t t = vertical ? thumb->w : thumb->h, in = style->inset;
  s->length = (int16_t)length;
  s->thickness = (int16_t)t;
  s->vertical = vertical;
  // Everything counts as visible at first, which agrees with the root being hidden below;
  // surf_scrollbar_set_range brings the bar up.
  s->total = s->visible = 1;
  s->root = surf_group_new(x, y);
  if (vertical) {
    if (track) s->track = surf_ninepatch_new(track, 0, 0, t, length, 0, in, 0, in);
    s->thumb = surf_ninepatch_new(thumb, 0, 0, t, 3 * t, 0, in, 0, in);
  } else {
    if (track) s->track = surf_ninepatch_new(track, 0, 0, length, t, in, 0, in, 0);
    s->thumb = surf_ninepatch_new(thumb, 0, 0, 3 * t, t, in, 0, in, 0);
  }
  // A null track is a failure only when there was an image for it.
  if (!s->root || (track && !s->track) || !s->thumb) {
    surf_node_destroy(s->track);
    surf_node_destroy(s->thumb);
    surf_node_destroy(s->root);
    surf_mem_free(s);
    return nullptr;
  }
  if (s->track) surf_node_add(s->root, s->track);
  surf_node_add(s->root, s->thumb);
  surf_node_set_hidden(s->root, true);
  surf_node_set_touch_handler(s->root, surf_scrollbar_touch, s);
  surf_node_set_capture(s->root, true);
  surf_widget_attach(s, s->root, surf_widget_free_plain);
  surf_node_add(parent, s->root);
  return s;
}

surf_node* surf_scrollbar_root(const surf_scrollbar* s) { return s ? s->root : nullptr; }
int32_t surf_scrollbar_value(const surf_scrollbar* s) { return s ? s->position : 0; }

void surf_scrollbar_on_change(surf_scrollbar* s, surf_widget_fn fn, void* data) {
  surf_widget_set_callback(s, fn, data);
}

// Gives the thumb's length and offset along the bar. With length 200, total 1000, visible 250 and
// thickness 8, the thumb is 200 * 250 / 1000 = 50 long, and position 375 of 750 puts it at 150 *
// 375 / 750 = 75.
void surf_scrollbar_thumb(const surf_scrollbar* s, int32_t* length, int32_t* offset) {
  int64_t L = s->length, T = s->total, V = s->visible, t = s->thickness;
  int64_t e = L * V / std::max<int64_t>(T, 1);
  // At least three thicknesses, so it stays large enough to grab. The bar's length is applied last
  // and wins on a very short bar.
  e = std::min(std::max(e, 3 * t), L);
  // Offsets run over what the thumb leaves free, so the last position ends flush with the bar.
  int64_t o = T - V <= 0 ? 0 : std::clamp<int64_t>((L - e) * s->position / (T - V), 0, L - e);
  *length = (int32_t)e;
  *offset = (int32_t)o;
}

void surf_scrollbar_place_thumb(surf_scrollbar* s) {
  if (!s) return;
  int32_t e, o;
  surf_scrollbar_thumb(s, &e, &o);
  if (s->vertical) {
    surf_ninepatch_set_size(s->thumb, s->thickness, e);
    surf_node_place(s->thumb, 0, o);
  } else {
    surf_ninepatch_set_size(s->thumb, e, s->thickness);
    surf_node_place(s->thumb, o, 0);
  }
}

namespace {

// The last position shows the end of the content. Since total is at least 0 and visible at least
// 1, the subtraction cannot overflow.
int32_t clamp_position(const surf_scrollbar* s, int32_t position) {
  return std::clamp(position, 0, std::max(s->total - s->visible, 0));
}

// Hides the bar when everything is visible, else shows and places the thumb.
void scrollbar_show(surf_scrollbar* s) {
  bool all = s->visible >= s->total;
  surf_node_set_hidden(s->root, all);
  if (!all) surf_scrollbar_place_thumb(s);
}

// The position for a thumb start at d - grab along the bar.
int32_t position_at(const surf_scrollbar* s, int32_t d, int32_t e) {
  // The inverse of the offset in surf_scrollbar_thumb: length 200, e = 50, span 750, grab 25 and d
  // = 100 give 750 * 75 / 150 = 375. Callers must first check that length differs from e, or this
  // divides by 0. The result may lie outside the range; surf_scrollbar_change limits it.
  int64_t span = (int64_t)s->total - s->visible;
  int64_t p = span * (d - s->grab) / (s->length - e);
  return (int32_t)std::clamp<int64_t>(p, INT32_MIN, INT32_MAX);
}

}  // namespace

// Stores the range before the position, because clamp_position reads it. A shrinking range can
// therefore move the position, and no callback tells of it.
void surf_scrollbar_set_range(surf_scrollbar* s, int32_t total, int32_t visible, int32_t position) {
  if (!s) return;
  s->total = std::max(total, 0);
  s->visible = visible <= 0 ? 1 : visible;
  s->position = clamp_position(s, position);
  scrollbar_show(s);
}

void surf_scrollbar_set_value(surf_scrollbar* s, int32_t position) {
  if (!s) return;
  s->position = clamp_position(s, position);
  scrollbar_show(s);
}

// Compares after clamping, so dragging on past an end does not report the same position again.
void surf_scrollbar_change(surf_scrollbar* s, int32_t position) {
  if (!s) return;
  position = clamp_position(s, position);
  if (position == s->position) return;
  s->position = position;
  scrollbar_show(s);
  if (s->callback) s->callback(position, s->data);
}

void surf_scrollbar_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_scrollbar* s = (surf_scrollbar*)widget;
  // The capture test stands first, so it sees the event even when there is nothing to scroll.
  if (!surf_widget_capture(&s->capture, e) || s->visible >= s->total) return;
  int32_t ax = 0, ay = 0;
  surf_node_abs_pos(s->root, &ax, &ay);
  int32_t d = s->vertical ? e->y - ay : e->x - ax;
  int32_t len, o;
  // Worked out anew for each event, as the range may change during a drag.
  surf_scrollbar_thumb(s, &len, &o);
  switch (e->type) {
    case SURF_TOUCH_DOWN:
      s->dragging = 1;
      if (d >= o && d < o + len) {
        // Remembers where the thumb was caught so that it does not jump: caught at 85 with its
        // start at 75, grab is 10, and a move to 95 puts its start at 85.
        s->grab = (int16_t)(d - o);
      } else {
        // A press on the track centres the thumb on the touch, and the same press can go on as a
        // drag.
        s->grab = (int16_t)(len / 2);
        // On a bar that the thumb fills there is no travel to divide by.
        if (s->length != len) surf_scrollbar_change(s, position_at(s, d, len));
      }
      break;
    case SURF_TOUCH_MOVE:
      if (s->dragging && s->length > len) surf_scrollbar_change(s, position_at(s, d, len));
      break;
    case SURF_TOUCH_UP: s->dragging = 0; break;
    default: break;
  }
}
