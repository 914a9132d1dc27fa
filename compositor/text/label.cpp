// The label node: a text in one font and colour, laid out with the glyph
// iterator. Its size follows its text: one line of the wrap width in
// single-line mode, else the measured height and the wrap width (or the
// measured width without wrapping).
#include <cstring>

#include "alloc.h"
#include "damage.h"
#include "node.h"
#include "render.h"
#include "text/text.h"

static bool is_label(const surf_node* n) { return n && n->kind == SURF_LABEL; }

// An owned copy of text, or null for no text or no memory.
static char* copy_text(const char* text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  // The extra byte takes the terminating zero, so an empty string still gets a buffer of its own
  // and stays distinct from null.
  char* c = (char*)surf_mem_alloc(len + 1);
  if (c) std::memcpy(c, text, len + 1);
  return c;
}

void surf_label_measure(surf_node* n) {
  if (!is_label(n)) return;
  surf_label_fields& l = n->label;
  // Here the size does not depend on the text at all. Without a positive wrap width there is no
  // fixed width to take, so the label is measured like any other.
  if ((l.flags & SURF_TEXT_SINGLE_LINE) && l.wrap > 0) {
    n->w = l.wrap;
    n->h = surf_font_line_height(l.font);
    return;
  }
  // The result packs the height in the upper 16 bits and the width in the lower 16: 0x00200050 is
  // 32 high and 80 wide.
  uint32_t m = surf_text_measure(l.font, l.text, l.wrap);
  n->h = (int16_t)(m >> 16);
  n->w = l.wrap > 0 ? l.wrap : (int16_t)(m & 0xFFFF);
}

surf_node* surf_label_new(const surf_font* f, const char* text, int32_t x, int32_t y, uint16_t color) {
  if (!f) return nullptr;
  // Must come before the atlas record is copied below: expanding a built-in 1-bit atlas replaces
  // its pixel pointer, and an earlier copy would keep the old one.
  surf_fonts_prepare();
  surf_render_set_kind(SURF_LABEL, surf_label_render);
  surf_node* n = surf_node_alloc(SURF_LABEL);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  n->label.font = f;
  n->label.text = copy_text(text);
  // A copy of the record, not of the pixels, so each label can carry its own tint while the font
  // stays unchanged.
  n->label.atlas = f->atlas;
  n->label.atlas.tint = color;
  surf_label_measure(n);
  return n;
}

void surf_label_set_text(surf_node* n, const char* text) {
  if (!is_label(n)) return;
  // Damaged before and after the change, because the size may differ: the first call covers the
  // old area, the second the new one.
  surf_node_damage(n);
  // Copied before the old buffer is freed, so text may point into the label's current text. If the
  // copy fails, the label ends up without text.
  char* copy = copy_text(text);
  surf_mem_free(n->label.text);
  n->label.text = copy;
  surf_label_measure(n);
  surf_node_damage(n);
}

void surf_label_set_wrap(surf_node* n, int32_t wrap) {
  if (!is_label(n) || n->label.wrap == (int16_t)wrap) return;
  surf_node_damage(n);
  n->label.wrap = (int16_t)wrap;
  surf_label_measure(n);
  surf_node_damage(n);
}

void surf_label_set_single_line(surf_node* n, bool on) {
  if (!is_label(n) || ((n->label.flags & SURF_TEXT_SINGLE_LINE) != 0) == on) return;
  surf_node_damage(n);
  n->label.flags = (uint8_t)(on ? n->label.flags | SURF_TEXT_SINGLE_LINE
                                : n->label.flags & ~SURF_TEXT_SINGLE_LINE);
  surf_label_measure(n);
  surf_node_damage(n);
}

void surf_label_set_align(surf_node* n, int32_t align) {
  if (!is_label(n) || n->label.align == (uint8_t)align) return;
  // Alignment does not enter the measurement, so the size stays and one damage call is enough.
  n->label.align = (uint8_t)align;
  surf_node_damage(n);
}

void surf_label_set_color(surf_node* n, uint16_t color) {
  if (!is_label(n) || n->label.atlas.tint == color) return;
  n->label.atlas.tint = color;
  surf_node_damage(n);
}

void surf_label_render(const surf_render_entry* e) {
  const surf_node* n = e->node;
  const surf_label_fields& l = n->label;
  if (!l.text) return;
  surf_text_iter it;
  surf_text_iter_init(&it, l.font, l.text, l.wrap, l.align, l.flags & SURF_TEXT_SINGLE_LINE);
  surf_glyph_pos pos;
  surf_image tmp;
  while (surf_text_iter_next(&it, &pos)) {
    if (pos.glyph->w <= 0) continue;
    // The glyph may come from the fallback font, whose atlas is a different one, so the source
    // image is chosen per glyph.
    const surf_image* src = surf_glyph_source(&tmp, &l.atlas, l.font, pos.font);
    surf_glyph_draw(src, pos.glyph, e->x + pos.x, e->y + pos.y, e->clip, n->opacity);
  }
}
