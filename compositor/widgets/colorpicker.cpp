// The colour picker: a square of saturation (across) and value (down) for
// the current hue, a hue strip beside it, a ring marker with a swatch of
// the picked colour and a bar marker on the strip. The colour is kept as
// hue, saturation and value in 16.16 and reported as RGB565. The square is
// repainted only when the hue changes.
#include <algorithm>

#include "alloc.h"
#include "widgets/widget.h"

namespace {

// Keeps hue, sat and val in one record and derives the picture from them: a touch or
// surf_colorpicker_set_value writes the fields, then the square is refilled if the hue is
// involved, and the markers are placed last. RGB565 is made only on the way out, for painting and
// for reporting. The record and its two images are released by picker_free, which create attaches
// to the root node. Touches run the callback; surf_colorpicker_set_value does not.
constexpr uint16_t MARKER_COLOR = 0xFFDF;

int32_t mul16(int64_t a, int64_t b) { return (int32_t)((a * b) >> 16); }
// Takes 64 bits so that an out-of-range intermediate is limited before it is narrowed.
int32_t clamp_one(int64_t v) { return (int32_t)std::clamp<int64_t>(v, 0, SURF_ONE); }

// Serves as the root's destroy hook and as create's failure path, where either image may be null.
void picker_free(void* widget) {
  surf_colorpicker* c = (surf_colorpicker*)widget;
  surf_image_free(c->square_image);
  surf_image_free(c->strip_image);
  surf_mem_free(c);
}

void fill_strip(surf_colorpicker* c) {
  int32_t n = c->n;
  for (int32_t i = 0; i < n; i++) {
    // Hue runs from 0 in the top row to SURF_ONE in the last; the conversion limits that to
    // 0xFFFF, so both ends come out red.
    uint16_t color = surf_hsv_to_rgb565(i * SURF_ONE / (n - 1), SURF_ONE, SURF_ONE);
    uint16_t* row = surf_image_row16(c->strip_image, i);
    std::fill(row, row + c->strip_w, color);
  }
  surf_image_flush(c->strip_image);
}

}  // namespace

void surf_hsv_to_rgb(int32_t h, int32_t s, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  // A hue of SURF_ONE would give sector 6, one past the table, so it stops just below.
  h = std::clamp(h, 0, 0xFFFF);
  int32_t e = 6 * h, sector = e >> 16, f = e & 0xFFFF;
  int32_t p = mul16(v, SURF_ONE - s);
  int32_t q = mul16(v, SURF_ONE - mul16(s, f));
  int32_t t = mul16(v, SURF_ONE - mul16(s, SURF_ONE - f));
  // One row per sixth of the hue circle. Hue 0x8000 gives e = 0x30000, so sector 3 and f = 0; then
  // q = v, and {p, q, v} is cyan at full saturation.
  int32_t rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  auto byte = [](int32_t x) { return (uint8_t)std::clamp((int32_t)(((int64_t)x * 255) >> 16), 0, 255); };
  *r = byte(rgb[sector][0]);
  *g = byte(rgb[sector][1]);
  *b = byte(rgb[sector][2]);
}

uint16_t surf_hsv_to_rgb565(int32_t h, int32_t s, int32_t v) {
  uint8_t r, g, b;
  surf_hsv_to_rgb(h, s, v, &r, &g, &b);
  return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

surf_colorpicker* surf_colorpicker_create(surf_node* parent, int32_t x, int32_t y, int32_t n) {
  // The bounds keep n - 1 above 0 as a divisor, i * SURF_ONE within 32 bits and the sizes within
  // their int16_t fields.
  if (n < 16 || n > INT16_MAX / 2) return nullptr;
  surf_colorpicker* c = (surf_colorpicker*)surf_mem_calloc(1, sizeof *c);
  if (!c) return nullptr;
  c->n = (int16_t)n;
  c->strip_w = (int16_t)(n >= 48 ? n / 6 : 8);
  c->sat = c->val = SURF_ONE;
  c->square_image = surf_image_new(n, n, SURF_RGB565);
  c->strip_image = surf_image_new(c->strip_w, n, SURF_RGB565);
  c->root = surf_group_new(x, y);
  // Without both images the sprites stay null and fail the check below.
  if (c->square_image && c->strip_image) {
    c->square = surf_sprite_new(c->square_image, 0, 0);
    c->strip = surf_sprite_new(c->strip_image, n + 6, 0);
  }
  c->marker = surf_rect_new(0, 0, 9, 9, MARKER_COLOR);
  c->swatch = surf_rect_new(0, 0, 5, 5, 0xF800);
  c->hue_marker = surf_rect_new(n + 6, 0, c->strip_w, 3, MARKER_COLOR);
  surf_node* parts[5] = {c->square, c->strip, c->marker, c->swatch, c->hue_marker};
  bool ok = c->root != nullptr;
  for (surf_node* p : parts) ok = ok && p;
  if (!ok) {
    // The parts are not in the root yet, so each is destroyed by itself; the sprites go before
    // picker_free releases their images.
    for (surf_node* p : parts) surf_node_destroy(p);
    surf_node_destroy(c->root);
    picker_free(c);
    return nullptr;
  }
  for (surf_node* p : parts) surf_node_add(c->root, p);
  surf_group_set_clip(c->root, n + 6 + c->strip_w, n);
  surf_node_set_touch_handler(c->root, surf_colorpicker_touch, c);
  surf_node_set_capture(c->root, true);
  fill_strip(c);
  surf_colorpicker_fill_square(c);
  surf_colorpicker_place_markers(c);
  surf_widget_attach(c, c->root, picker_free);
  surf_node_add(parent, c->root);
  return c;
}

surf_node* surf_colorpicker_root(const surf_colorpicker* c) { return c ? c->root : nullptr; }

uint16_t surf_colorpicker_value(const surf_colorpicker* c) {
  return c ? surf_hsv_to_rgb565(c->hue, c->sat, c->val) : 0;
}

void surf_colorpicker_on_change(surf_colorpicker* c, surf_widget_fn fn, void* data) {
  surf_widget_set_callback(c, fn, data);
}

void surf_colorpicker_fill_square(surf_colorpicker* c) {
  if (!c) return;
  int32_t n = c->n;
  for (int32_t i = 0; i < n; i++) {
    uint16_t* row = surf_image_row16(c->square_image, i);
    // Full value at the top, 0 at the bottom: with n = 101, row 25 gives 0xC000.
    int32_t v = SURF_ONE - i * SURF_ONE / (n - 1);
    for (int32_t j = 0; j < n; j++) row[j] = surf_hsv_to_rgb565(c->hue, j * SURF_ONE / (n - 1), v);
  }
  surf_image_flush(c->square_image);
  surf_node_invalidate(c->square);
}

void surf_colorpicker_place_markers(surf_colorpicker* c) {
  if (!c) return;
  int32_t n = c->n;
  // py is one more than the row meant, and the offsets below take that back. With n = 101 and full
  // value, py = 1 and the 9-pixel marker starts at -4, centred on row 0.
  int32_t px = mul16(c->sat, n - 1), py = n - mul16(c->val, n - 1);
  surf_node_place(c->marker, px - 4, py - 5);
  surf_node_place(c->swatch, px - 2, py - 3);
  surf_rect_set_color(c->swatch, surf_colorpicker_value(c));
  surf_node_place(c->hue_marker, n + 6, mul16(c->hue, n - 1) - 1);
}

void surf_colorpicker_set_value(surf_colorpicker* c, uint16_t rgb565) {
  if (!c) return;
  int32_t r = (rgb565 >> 11) * 255 / 31, g = ((rgb565 >> 5) & 63) * 255 / 63, b = (rgb565 & 31) * 255 / 31;
  int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b}), span = mx - mn;
  c->val = mx * SURF_ONE / 255;
  c->sat = mx == 0 ? 0 : clamp_one((int64_t)span * SURF_ONE / mx);
  int32_t hue = 0;
  // Greys have no hue, so they reset it to 0 and the square turns to shades of red.
  if (span != 0) {
    // Red's branch wraps negative hues: magenta gives -0x10000 / 6 + SURF_ONE = 54614. Cyan, where
    // g equals b, fails the blue test and gets 0x8000 from the last branch.
    if (r == mx)
      hue = (((g - b) * SURF_ONE) / span / 6 + SURF_ONE) % SURF_ONE;
    else if (b == mx && g < std::max(r, b))
      hue = clamp_one((((r - g) * SURF_ONE) / span + 0x40000) / 6);
    else
      hue = clamp_one((((b - r) * SURF_ONE) / span + 0x20000) / 6);
  }
  c->hue = hue;
  surf_colorpicker_fill_square(c);
  surf_colorpicker_place_markers(c);
}

void surf_colorpicker_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_colorpicker* c = (surf_colorpicker*)widget;
  if (!surf_widget_capture(&c->capture, e) || e->type == SURF_TOUCH_UP) return;
  int32_t ax = 0, ay = 0;
  surf_node_abs_pos(c->root, &ax, &ay);
  int32_t dx = e->x - ax, dy = e->y - ay, n = c->n;
  // Splits the 6-pixel gap between square and strip. The side is chosen anew for each event, so a
  // drag can cross over.
  if (dx > n + 2) {
    int32_t hue = clamp_one(((int64_t)dy << 16) / (n - 1));
    // An unchanged hue skips the costly refill and the callback; the square's branch has no such
    // test.
    if (hue == c->hue) return;
    c->hue = hue;
    surf_colorpicker_fill_square(c);
  } else {
    c->sat = clamp_one((int64_t)dx * SURF_ONE / (n - 1));
    c->val = clamp_one(SURF_ONE - ((int64_t)dy << 16) / (n - 1));
  }
  surf_colorpicker_place_markers(c);
  // Comes last, so that nothing here reads c after a handler that may have destroyed the picker.
  if (c->callback) c->callback(surf_colorpicker_value(c), c->data);
}
