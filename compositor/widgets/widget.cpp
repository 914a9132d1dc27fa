// What every widget shares: the record's hook on its root, destroying,
// hit rectangles, the capture byte and labels (see widget.h).
#include "widgets/widget.h"

#include <cstring>

#include "alloc.h"
#include "text/text.h"

void surf_widget_attach(void* widget, surf_node* root, void (*free_fn)(void* widget)) {
  surf_widget* w = (surf_widget*)widget;
  surf_node_add_destroy_hook(root, &w->hook, widget, free_fn);
}

void surf_widget_free_plain(void* widget) { surf_mem_free(widget); }

surf_node* surf_widget_root(const void* widget) {
  return widget ? ((const surf_widget*)widget)->hook.node : nullptr;
}

void surf_widget_destroy(void* widget) {
  if (surf_node* root = surf_widget_root(widget)) surf_node_destroy(root);
}

bool surf_widget_hit(const surf_node* n, int32_t w, int32_t h, int32_t x, int32_t y) {
  int32_t ax = 0, ay = 0;
  surf_node_abs_pos(n, &ax, &ay);
  return x >= ax && y >= ay && x < ax + w && y < ay + h;
}

bool surf_widget_capture(uint8_t* capture, const surf_touch_event* e) {
  uint8_t mine = (uint8_t)(e->id + 1);
  if (e->type == SURF_TOUCH_DOWN) {
    if (*capture != 0 && *capture != mine) return false;
    *capture = mine;
    return true;
  }
  if (*capture != mine) return false;
  if (e->type == SURF_TOUCH_UP) *capture = 0;
  return true;
}

char* surf_widget_strdup(const char* text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  char* c = (char*)surf_mem_alloc(len + 1);
  if (c) std::memcpy(c, text, len + 1);
  return c;
}

surf_node* surf_widget_label(const surf_font* f, const char* text, int32_t x, int32_t y, uint16_t color) {
  if (!text) text = "";
  surf_node* n = surf_label_new(f, text, x, y, color);
  // A label that lost its text to a failed copy would be a silent blank.
  if (n && !n->label.text) {
    surf_node_destroy(n);
    return nullptr;
  }
  return n;
}
