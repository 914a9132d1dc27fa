// The dropdown: the selected item in a box; a tap opens the list of every
// item on top of the whole scene (a scroll view when it does not fit the
// screen, opening upward when there is more room above), with a catcher
// behind it that closes the list on a tap anywhere else.
#include <algorithm>
#include <cstdlib>

#include "alloc.h"
#include "motion/filmstrip.h"
#include "motion/scroll.h"
#include "text/text.h"
#include "widgets/widget.h"

namespace {

constexpr int32_t ROW_PAD = 6;     // row height = line height + this
constexpr int32_t TAP_SLOP = 6;    // largest movement of a row tap
constexpr int32_t LIST_PAD = 12;   // the list's box around its rows
constexpr int32_t CATCHER = 32767;

void dropdown_free(void* widget) {
  surf_dropdown* d = (surf_dropdown*)widget;
  surf_dropdown_close(d);
  for (int32_t i = 0; i < d->count; i++) surf_mem_free(d->items[i]);
  surf_mem_free(d->items);
  surf_mem_free(d);
}

surf_node* row_label(const surf_dropdown* d, int32_t i, int32_t wrap) {
  surf_node* l = surf_widget_label(d->style.font, d->items[i], 8, 3, d->style.text_color);
  if (l) {
    surf_label_set_wrap(l, wrap);
    surf_label_set_single_line(l, true);
  }
  return l;
}

// Builds the rows into the list group; false when a node could not be made.
bool fill_list(surf_dropdown* d) {
  int32_t r = d->row_h, w = d->w;
  d->highlight = surf_rect_new(6, r * d->selected, w - 12, r, d->style.highlight_color);
  if (!d->highlight) return false;
  surf_node_add(d->list, d->highlight);
  for (int32_t i = 0; i < d->count; i++) {
    surf_node* row = surf_group_new(0, r * i);
    surf_node* label = row ? row_label(d, i, w - 16) : nullptr;
    if (!label) {
      surf_node_destroy(row);
      return false;
    }
    surf_group_set_clip(row, w, r);
    surf_node_set_touch_handler(row, surf_dropdown_row_touch, d);
    surf_node_add(row, label);
    surf_node_add(d->list, row);
  }
  return true;
}

// The open list lives on the screen root, outside the widget's subtree, so
// it can outlive the root until the destroy hooks run. The root is still
// the widget's while its slot holds this record's handler: the record is
// freed only by the hooks, so no new widget can have its address before then.
bool root_alive(const surf_dropdown* d) {
  return d->root->kind != SURF_FREE && d->root->touch == surf_dropdown_touch && d->root->touch_data == d;
}

void show_selected(surf_dropdown* d, int32_t i) {
  d->selected = i;
  surf_label_set_text(d->label, d->items[i]);
}

}  // namespace

surf_dropdown* surf_dropdown_create(surf_node* parent, int32_t x, int32_t y, int32_t w,
                                    const surf_dropdown_style* style, const char* const* items, int32_t count) {
  if (!style || !style->box || !style->font || !items || count <= 0) return nullptr;
  // A font whose lines overlap (line height <= -6) gives no rows to divide by.
  int32_t row_h = surf_font_line_height(style->font) + ROW_PAD;
  if (row_h <= 0) return nullptr;
  surf_dropdown* d = (surf_dropdown*)surf_mem_calloc(1, sizeof *d);
  if (!d) return nullptr;
  d->style = *style;
  d->w = (int16_t)w;
  d->row_h = (int16_t)row_h;
  d->items = (char**)surf_mem_calloc((size_t)count, sizeof(char*));
  bool ok = d->items != nullptr;
  for (int32_t i = 0; ok && i < count; i++) {
    d->items[i] = surf_widget_strdup(items[i] ? items[i] : "");
    ok = d->items[i] != nullptr;
    d->count = i + 1;
  }
  int32_t aw = style->arrow ? style->arrow_w : 0;
  d->root = ok ? surf_group_new(x, y) : nullptr;
  surf_node* box = surf_ninepatch_new(style->box, 0, 0, w, row_h, style->inset, style->inset, style->inset,
                                      style->inset);
  d->label = ok ? surf_widget_label(style->font, d->items[0], 8, 3, style->text_color) : nullptr;
  if (style->arrow)
    d->arrow = surf_filmstrip_new(style->arrow, style->arrow_w, style->arrow_h, w - aw - 6,
                                  (row_h - style->arrow_h) / 2);
  if (!d->root || !box || !d->label || (style->arrow && !d->arrow)) {
    surf_node_destroy(box);
    surf_node_destroy(d->label);
    surf_node_destroy(d->arrow);
    surf_node_destroy(d->root);
    d->root = d->label = d->arrow = nullptr;
    dropdown_free(d);
    return nullptr;
  }
  surf_label_set_wrap(d->label, w - aw - 16);
  surf_label_set_single_line(d->label, true);
  surf_node_add(d->root, box);
  surf_node_add(d->root, d->label);
  if (d->arrow) surf_node_add(d->root, d->arrow);
  surf_node_set_touch_handler(d->root, surf_dropdown_touch, d);
  surf_widget_attach(d, d->root, dropdown_free);
  surf_node_add(parent, d->root);
  return d;
}

surf_node* surf_dropdown_root(const surf_dropdown* d) { return d ? d->root : nullptr; }
int32_t surf_dropdown_value(const surf_dropdown* d) { return d ? d->selected : 0; }
bool surf_dropdown_is_open(const surf_dropdown* d) { return d && d->list_root; }

void surf_dropdown_set_value(surf_dropdown* d, int32_t i) {
  if (d && i >= 0 && i < d->count) show_selected(d, i);
}

void surf_dropdown_on_change(surf_dropdown* d, surf_widget_fn fn, void* data) {
  surf_widget_set_callback(d, fn, data);
}

void surf_dropdown_close(surf_dropdown* d) {
  if (!d || !d->list_root) return;
  surf_node_destroy(d->list_root);
  surf_node_destroy(d->catcher);
  d->list_root = d->catcher = d->list = d->highlight = nullptr;
  if (root_alive(d)) surf_filmstrip_set_frame(d->arrow, 0);
}

void surf_dropdown_open(surf_dropdown* d) {
  if (!d || d->list_root || !SURF.root) return;
  int32_t x0 = 0, y0 = 0;
  surf_node_abs_pos(d->root, &x0, &y0);
  int32_t r = d->row_h, n = d->count, w = d->w;
  int64_t full = (int64_t)r * n;
  int32_t a = (int32_t)std::min<int64_t>(full, INT16_MAX);
  int32_t t = y0 + r + 2, g = a + LIST_PAD;
  int32_t H = SURF.root->h;
  if (H > 0) {
    int32_t f = H - t - 2;
    if (g > f) {
      if (f < y0 - 4) {
        g = std::min(g, y0 - 4);
        a = g - LIST_PAD;
        t = y0 - 2 - g;
      } else if (r + LIST_PAD < f) {
        g = f;
        a = f - LIST_PAD;
      }
    }
  }
  d->catcher = surf_group_new(0, 0);
  d->list_root = surf_group_new(x0, t);
  surf_node* box = surf_ninepatch_new(d->style.box, 0, 0, w, g, d->style.inset, d->style.inset, d->style.inset,
                                      d->style.inset);
  bool scrolls = a < full;
  surf_node* view = scrolls ? surf_scrollview_new(0, 6, w, a) : nullptr;
  d->list = surf_group_new(0, scrolls ? 0 : 6);
  if (!d->catcher || !d->list_root || !box || (scrolls && !view) || !d->list) {
    for (surf_node* p : {box, view, d->list}) surf_node_destroy(p);
    surf_node_destroy(d->catcher);
    surf_node_destroy(d->list_root);
    d->list_root = d->catcher = d->list = d->highlight = nullptr;
    return;
  }
  surf_group_set_clip(d->catcher, CATCHER, CATCHER);
  surf_node_set_touch_handler(d->catcher, surf_dropdown_catcher_touch, d);
  surf_node_add(d->list_root, box);
  if (view) {
    surf_node_add(d->list_root, view);
    surf_node_add(view, d->list);
  } else {
    surf_node_add(d->list_root, d->list);
  }
  if (!fill_list(d)) {
    surf_node_destroy(d->catcher);
    surf_node_destroy(d->list_root);
    d->list_root = d->catcher = d->list = d->highlight = nullptr;
    return;
  }
  if (view) {
    int64_t centred = (int64_t)r * d->selected - (a - r) / 2;
    int64_t to = std::max<int64_t>(0, std::min<int64_t>(full - a, centred));
    surf_scroll_to(view, 0, (int32_t)to);
  }
  surf_node_add(SURF.root, d->catcher);
  surf_node_add(SURF.root, d->list_root);
  surf_filmstrip_set_frame(d->arrow, 1);
}

void surf_dropdown_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_dropdown* d = (surf_dropdown*)widget;
  if (e->type != SURF_TOUCH_UP) return;
  if (d->list_root)
    surf_dropdown_close(d);
  else
    surf_dropdown_open(d);
}

void surf_dropdown_row_touch(surf_node* n, const surf_touch_event* e, void* widget) {
  surf_dropdown* d = (surf_dropdown*)widget;
  if (!d->list) return;
  if (!root_alive(d)) {  // the widget is gone: only its list is left to close
    surf_dropdown_close(d);
    return;
  }
  int32_t ry = 0, ly = 0;
  surf_node_abs_pos(n, nullptr, &ry);
  surf_node_abs_pos(d->list, nullptr, &ly);
  int32_t i = (ry - ly) / d->row_h;
  if (e->type == SURF_TOUCH_DOWN) {
    d->press_x = e->x;
    d->press_y = e->y;
    surf_node_place(d->highlight, 6, d->row_h * i);
    return;
  }
  if (e->type != SURF_TOUCH_UP || std::abs(e->x - d->press_x) > TAP_SLOP || std::abs(e->y - d->press_y) > TAP_SLOP)
    return;
  int32_t before = d->selected;
  bool valid = i >= 0 && i < d->count;
  if (valid) show_selected(d, i);
  // The list goes first: the callback may destroy the widget.
  surf_dropdown_close(d);
  if (valid && i != before && d->callback) d->callback(i, d->data);
}

void surf_dropdown_catcher_touch(surf_node*, const surf_touch_event* e, void* widget) {
  if (e->type == SURF_TOUCH_DOWN) surf_dropdown_close((surf_dropdown*)widget);
}
