// Tabs: a strip of equally wide tabs above a page area, one page group per
// tab of which only the selected one is visible. Every tab has a selected
// and a normal look (face and label); the face is an A8 nine-patch drawn
// through two header copies per tab, one per face colour.
#include "alloc.h"
#include "text/text.h"
#include "widgets/widget.h"

namespace {

// Creation builds the strip tab by tab, attaches the pages to the root and then hands the record
// to the root's destroy hook. From then on the visible state derives from two fields, selected and
// pressed: the touch handler and the value setter write them, and surf_tabs_update turns them into
// hidden flags. Colour changes bypass that path. They write a tint into the headers the faces draw
// through and invalidate the strip.
constexpr uint16_t SELECTED_FACE = 0x2987;
constexpr uint16_t NORMAL_FACE = 0x1905;

// Frees memory only, since the nodes belong to the root's subtree. The array goes first because
// its pointer lives in the record.
void tabs_free(void* widget) {
  surf_tabs* t = (surf_tabs*)widget;
  surf_mem_free(t->tabs);
  surf_mem_free(t);
}

surf_node* tab_label(const surf_font* f, const char* text, int32_t x, int32_t tw, int32_t th, uint16_t color) {
  surf_node* l = surf_widget_label(f, text, x, 0, color);
  if (!l) return nullptr;
  surf_label_set_wrap(l, tw);
  surf_label_set_align(l, SURF_ALIGN_CENTER);
  // Centring needs the height after wrapping: a 16 high label in a 40 high strip lands at y 12.
  surf_node_move(l, x, (th - l->h) / 2);
  return l;
}

// Builds tab i into the strip and the root; false when a node could not be made.
bool tab_build(surf_tabs* t, int32_t i, const surf_tabs_style* st, const char* text) {
  surf_tab& tab = t->tabs[i];
  int32_t x = i * t->tab_w, tw = t->tab_w, th = t->tab_h;
  tab.selected_header = *st->face;
  // The copy must not inherit the reference count of the style's image.
  tab.selected_header.refs = 0;
  // A 0 in the style picks the default, whereas the colour setters store 0 as given.
  tab.selected_header.tint = st->selected_face ? st->selected_face : SELECTED_FACE;
  tab.normal_header = tab.selected_header;
  tab.normal_header.tint = st->normal_face ? st->normal_face : NORMAL_FACE;
  int32_t s = st->inset_side, top = st->inset_top, bottom = st->inset_bottom;
  const surf_font* sel_font = st->selected_font ? st->selected_font : st->font;
  surf_node* nodes[5] = {
      surf_ninepatch_new(&tab.normal_header, x, 0, tw, th, s, top, s, bottom),
      surf_ninepatch_new(&tab.selected_header, x, 0, tw, th, s, top, s, bottom),
      tab_label(st->font, text, x, tw, th, st->normal_label),
      tab_label(sel_font, text, x, tw, th, st->selected_label),
      surf_group_new(0, th),
  };
  // Nothing is linked or stored in the tab yet, so a failed tab cleans up all its own nodes here.
  for (surf_node* n : nodes) {
    if (n) continue;
    for (surf_node* m : nodes) surf_node_destroy(m);
    return false;
  }
  tab.normal_face = nodes[0];
  tab.selected_face = nodes[1];
  tab.normal_label = nodes[2];
  tab.selected_label = nodes[3];
  tab.page = nodes[4];
  // Stops before the page at index 4, which surf_tabs_create adds to the root once every tab
  // exists.
  for (int32_t k = 0; k < 4; k++) surf_node_add(t->strip, nodes[k]);
  surf_group_set_clip(tab.page, t->w, t->h - th);
  return true;
}

bool valid_tab(const surf_tabs* t, int32_t i) { return t && i >= 0 && i < t->count; }

void redraw_strip(surf_tabs* t) { surf_node_invalidate(t->strip); }

}  // namespace

surf_tabs* surf_tabs_create(surf_node* parent, int32_t x, int32_t y, int32_t w, int32_t h, int32_t tab_h,
                            const surf_tabs_style* style, const char* const* labels, int32_t count) {
  // Requiring w >= count gives each tab at least one column, as the touch handler divides by
  // tab_w; tab_h below h leaves the page at least one row.
  if (!style || !style->face || !style->font || count <= 0 || w < count || tab_h < 1 || tab_h > h - 1)
    return nullptr;
  surf_tabs* t = (surf_tabs*)surf_mem_calloc(1, sizeof *t);
  if (!t) return nullptr;
  t->w = (int16_t)w;
  t->h = (int16_t)h;
  t->tab_h = (int16_t)tab_h;
  // Rounds down: width 100 with 3 tabs gives 33, and column 99 belongs to no tab.
  t->tab_w = (int16_t)(w / count);
  // The zeroed record already selects tab 0, but 0 would also mean that tab 0 is pressed.
  t->pressed = -1;
  t->tabs = (surf_tab*)surf_mem_calloc((size_t)count, sizeof(surf_tab));
  t->root = surf_group_new(x, y);
  t->strip = surf_group_new(0, 0);
  bool ok = t->tabs && t->root && t->strip;
  if (ok) {
    surf_group_set_clip(t->strip, w, tab_h);
    surf_node_add(t->root, t->strip);
  }
  for (int32_t i = 0; ok && i < count; i++) {
    ok = tab_build(t, i, style, labels ? labels[i] : nullptr);
    // Counts finished tabs only, so the cleanup below never reads a half-built one.
    if (ok) t->count = i + 1;
  }
  if (!ok) {
    // Pages have no parent yet, so destroying the root would miss them; the same holds for a strip
    // not yet added. The hook is not attached either, hence the direct tabs_free.
    for (int32_t i = 0; i < t->count; i++) surf_node_destroy(t->tabs[i].page);
    if (t->strip && !t->strip->parent) surf_node_destroy(t->strip);
    surf_node_destroy(t->root);
    tabs_free(t);
    return nullptr;
  }
  for (int32_t i = 0; i < count; i++) surf_node_add(t->root, t->tabs[i].page);
  surf_tabs_update(t);
  surf_node_set_touch_handler(t->strip, surf_tabs_touch, t);
  surf_widget_attach(t, t->root, tabs_free);
  surf_node_add(parent, t->root);
  return t;
}

surf_node* surf_tabs_root(const surf_tabs* t) { return t ? t->root : nullptr; }
surf_node* surf_tabs_page(const surf_tabs* t, int32_t i) { return valid_tab(t, i) ? t->tabs[i].page : nullptr; }
int32_t surf_tabs_value(const surf_tabs* t) { return t ? t->selected : 0; }

void surf_tabs_update(surf_tabs* t) {
  if (!t) return;
  for (int32_t i = 0; i < t->count; i++) {
    surf_tab& tab = t->tabs[i];
    // A pressed tab lights up before it is selected: with 0 selected and 2 pressed both look
    // selected, while page 0 stays visible.
    bool lit = i == t->selected || i == t->pressed;
    surf_node_set_hidden(tab.selected_face, !lit);
    surf_node_set_hidden(tab.selected_label, !lit);
    surf_node_set_hidden(tab.normal_face, lit);
    surf_node_set_hidden(tab.normal_label, lit);
    surf_node_set_hidden(tab.page, i != t->selected);
  }
}

void surf_tabs_set_value(surf_tabs* t, int32_t i) {
  if (!valid_tab(t, i) || i == t->selected) return;
  t->selected = i;
  surf_tabs_update(t);
}

void surf_tabs_set_label(surf_tabs* t, int32_t i, const char* text) {
  if (!valid_tab(t, i)) return;
  // Both labels take the text, as either may be shown next.
  surf_label_set_text(t->tabs[i].normal_label, text ? text : "");
  surf_label_set_text(t->tabs[i].selected_label, text ? text : "");
}

void surf_tabs_set_color(surf_tabs* t, uint16_t color) {
  if (!t) return;
  bool changed = false;
  for (int32_t i = 0; i < t->count; i++) {
    // Compares before overwriting, so the strip is redrawn once at most, and not at all when every
    // tint already matches.
    changed |= t->tabs[i].selected_header.tint != color;
    t->tabs[i].selected_header.tint = color;
  }
  if (changed) redraw_strip(t);
}

void surf_tabs_set_face(surf_tabs* t, int32_t i, uint16_t color) {
  if (!valid_tab(t, i) || t->tabs[i].selected_header.tint == color) return;
  t->tabs[i].selected_header.tint = color;
  redraw_strip(t);
}

void surf_tabs_set_dim(surf_tabs* t, int32_t i, uint16_t color) {
  if (!valid_tab(t, i) || t->tabs[i].normal_header.tint == color) return;
  t->tabs[i].normal_header.tint = color;
  redraw_strip(t);
}

void surf_tabs_on_change(surf_tabs* t, surf_widget_fn fn, void* data) { surf_widget_set_callback(t, fn, data); }

void surf_tabs_touch(surf_node*, const surf_touch_event* e, void* widget) {
  surf_tabs* t = (surf_tabs*)widget;
  int32_t ax = 0, ay = 0;
  surf_node_abs_pos(t->strip, &ax, &ay);
  int32_t x = e->x - ax, y = e->y - ay;
  // The x >= 0 test matters because division truncates towards zero: -5 / 33 would give tab 0.
  // With tab_w 33, x 70 gives tab 2.
  int32_t i = y >= 0 && y < t->tab_h && x >= 0 ? x / t->tab_w : -1;
  // Sliding off the tabs drops the press, and lifting there keeps the selection.
  if (i < 0 || i >= t->count) {
    t->pressed = -1;
    surf_tabs_update(t);
    return;
  }
  // The press follows the finger, so the tab under it at lift wins, not the one first touched.
  if (e->type != SURF_TOUCH_UP) {
    t->pressed = i;
    surf_tabs_update(t);
    return;
  }
  t->pressed = -1;
  bool changed = i != t->selected;
  if (changed) t->selected = i;
  // The looks go first: the callback may destroy the widget.
  surf_tabs_update(t);
  if (changed && t->callback) t->callback(i, t->data);
}
