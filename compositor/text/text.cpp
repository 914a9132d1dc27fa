// Text: UTF-8, line breaking, the glyph iterator, measuring, glyph drawing
// and text images (see text.h).
#include "text/text.h"

#include <algorithm>

#include "alloc.h"

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------

uint32_t surf_utf8_decode(const char* s, int32_t* i) {
  // Lead bits pick the count of continuation bytes n and the payload v. For E2 80 A6, n is 2 and v
  // starts as 2; the loop makes it 0x80 and then 0x2026, and *i moves on by 3.
  const uint8_t* p = (const uint8_t*)s + *i;
  uint32_t c = p[0];
  if (c == 0) return 0;
  if (c < 0x80) {
    *i += 1;
    return c;
  }
  int32_t n;
  uint32_t v;
  if ((c & 0xE0) == 0xC0) n = 1, v = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 2, v = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 3, v = c & 0x07;
  else {
    *i += 1;
    return 0xFFFD;
  }
  for (int32_t k = 1; k <= n; k++) {
    // Each byte is tested before the next one is read, so a truncated sequence is not read past
    // the end of the string. Advancing by one byte lets the bytes after a broken lead be decoded
    // afresh, and a valid character among them is kept.
    if ((p[k] & 0xC0) != 0x80) {  // also stops at the NUL
      *i += 1;
      return 0xFFFD;
    }
    v = v << 6 | (p[k] & 0x3F);
  }
  *i += n + 1;
  return v;
}

uint32_t surf_utf8_first(const char* s) {
  if (!s) return 0;
  int32_t i = 0;
  return surf_utf8_next(s, &i);
}

int32_t surf_utf8_prev(const char* s, int32_t i) {
  if (i < 2) return 0;
  // Steps back over continuation bytes to a lead or ASCII byte. In "a€" (61 E2 82 AC) from index
  // 4, k goes 3, 2, 1 and stops at E2, giving 1.
  int32_t k = i - 1;
  while (k > 0 && ((uint8_t)s[k] & 0xC0) == 0x80) k--;
  return k;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

// Pen movement of c after prev: kerning in the primary font plus the advance
// of the glyph found for c (none: no advance).
static int32_t step_of(const surf_font* f, uint32_t prev, uint32_t c) {
  const surf_glyph* g = surf_font_glyph(f, c);
  return surf_font_kern(f, prev, c) + (g ? g->adv : 0);
}

void surf_text_break_line(const surf_font* f, const char* s, int32_t start, int32_t wrap,
                          int32_t* end, int32_t* width, int32_t* next) {
  if (!s) s = "";
  // brk is the byte just after the latest break opportunity and brk_w the line's width if it ends
  // there; -1 means none has been seen. i moves past a character once that character is known to
  // fit.
  int32_t w = 0, i = start, brk = -1, brk_w = 0;
  uint32_t p = 0;
  for (;;) {
    int32_t after = i;
    uint32_t c = surf_utf8_next(s, &after);
    if (c == 0 || c == '\n') {
      *end = i;
      *width = w;
      *next = c == '\n' ? after : -1;
      return;
    }
    int32_t a = step_of(f, p, c);
    // The i > start test accepts at least one character per line even when wrap is narrower than
    // that character. Without it next could equal start and callers that loop over lines would
    // never finish.
    if (wrap > 0 && w + a > wrap && i > start) break;
    w += a;
    p = c;
    // A space is left out of brk_w, so it does not count in alignment or measuring, while a hyphen
    // is drawn and does count. With 10-pixel characters, no kerning and wrap 60, "ab cd ef"
    // overflows at the e: end is 6, width 50 and next 6.
    if (c == ' ') {
      brk = after;
      brk_w = w - a;
    } else if (c == '-') {
      brk = after;
      brk_w = w;
    }
    i = after;
  }
  *end = brk >= 0 ? brk : i;
  *width = brk >= 0 ? brk_w : w;
  int32_t n = *end;
  while (s[n] == ' ') n++;
  *next = n;
}

void surf_text_iter_line(surf_text_iter* it, int32_t s) {
  int32_t end, width, next;
  it->index = s;
  it->prev = 0;
  it->ellipsis = 0;
  bool single = it->flags & SURF_TEXT_SINGLE_LINE;
  // Single-line mode passes wrap 0 to get the full width up to the newline or the end of the text;
  // that width then decides whether truncation is needed.
  surf_text_break_line(it->font, it->text, s, single ? 0 : it->wrap, &end, &width, &next);
  // Walks the line again, keeping room for the ellipsis at each step. With wrap 50, 10-pixel
  // characters without kerning and a 10-pixel ellipsis, four of eight characters stay: 40 + 10
  // fits, while a fifth would need 60.
  if (single && it->wrap > 0 && width > it->wrap) {
    const surf_glyph* dots = surf_font_glyph(it->font, 0x2026);
    int32_t e = dots ? dots->adv : 0;
    int32_t acc = 0, i = s;
    uint32_t p = 0;
    while (i < end) {
      int32_t after = i;
      uint32_t c = surf_utf8_next(it->text, &after);
      int32_t a = step_of(it->font, p, c);
      if (acc + a + e > it->wrap) break;
      acc += a;
      p = c;
      i = after;
    }
    end = i;
    next = -1;  // nothing after the cut is drawn
    it->ellipsis = 1;
    width = acc + e;
  }
  it->line_end = end;
  it->next = next;
  // The free space times align / 2 gives none, half or all of it. With wrap 100 and width 40 the
  // pen starts at 0, 30 or 60. An unwrapped or overfull line starts at 0.
  if (it->wrap > 0 && std::max(width, 0) < it->wrap)
    it->pen_x = (int16_t)((it->wrap - std::max(width, 0)) * it->align / 2);
  else
    it->pen_x = 0;
}

void surf_text_iter_init(surf_text_iter* it, const surf_font* f, const char* text, int32_t wrap,
                         int32_t align, bool single_line) {
  *it = surf_text_iter{};
  it->font = f;
  it->text = text ? text : "";
  it->wrap = (int16_t)wrap;
  it->align = (uint8_t)align;
  it->flags = single_line ? SURF_TEXT_SINGLE_LINE : 0;
  // Without a font no line is laid out; next is set to -1, and the stepping functions also test
  // the font and return false.
  if (!f) {
    it->next = -1;
    return;
  }
  it->pen_y = f->ascent;
  surf_text_iter_line(it, 0);
}

// Fills out for glyph g of font used at the pen; a glyph from another font
// than the primary is centred vertically in the line, its advance standing
// for its height.
static void place(surf_text_iter* it, const surf_glyph* g, const surf_font* used, int32_t index,
                  surf_glyph_pos* out) {
  const surf_font* f = it->font;
  out->glyph = g;
  out->font = used;
  out->index = index;
  out->x = (int16_t)(it->pen_x + g->xoff);
  if (used == f)
    out->y = (int16_t)(it->pen_y + g->yoff);
  else
    out->y = (int16_t)(it->pen_y - f->ascent + (surf_font_line_height(f) - g->adv) / 2 + g->adv + g->yoff);
  // The pen now stands at the glyph's trailing edge, which surf_edit_caret_pos reads as the caret
  // position after it. xoff goes into out->x alone, so callers recover the pen before the glyph as
  // x - xoff.
  it->pen_x = (int16_t)(it->pen_x + g->adv);
}

// Yields the glyphs of the current line, then a pending ellipsis, then lays out the next line and
// repeats. Empty lines yield nothing but still move pen_y down.
bool surf_text_iter_next(surf_text_iter* it, surf_glyph_pos* out) {
  if (!it->font) return false;
  for (;;) {
    while (it->index < it->line_end) {
      int32_t start = it->index;
      uint32_t c = surf_utf8_next(it->text, &it->index);
      const surf_font* used;
      const surf_glyph* g = surf_font_glyph_ex(it->font, c, &used);
      // A character without a glyph is passed over before prev is updated, so the next glyph is
      // kerned against the last one that was placed.
      if (!g) continue;
      it->pen_x = (int16_t)(it->pen_x + surf_font_kern(it->font, it->prev, c));
      it->prev = c;
      place(it, g, used, start, out);
      return true;
    }
    if (it->ellipsis == 1) {
      // Marked as drawn before the lookup, so a font without the ellipsis glyph falls through to
      // the end instead of trying again.
      it->ellipsis = 2;
      const surf_font* used;
      const surf_glyph* g = surf_font_glyph_ex(it->font, 0x2026, &used);
      if (g) {
        place(it, g, used, it->line_end, out);
        return true;
      }
    }
    if (it->next < 0) return false;
    it->pen_y = (int16_t)(it->pen_y + surf_font_line_height(it->font));
    surf_text_iter_line(it, it->next);
  }
}

bool surf_text_iter_skip_line(surf_text_iter* it) {
  if (!it->font || it->next < 0) return false;
  it->pen_y = (int16_t)(it->pen_y + surf_font_line_height(it->font));
  surf_text_iter_line(it, it->next);
  return true;
}

uint32_t surf_text_measure(const surf_font* f, const char* text, int32_t wrap) {
  if (!f) return 0;
  if (!text) text = "";
  int32_t i = 0, widest = 0, lines = 0;
  for (;;) {
    int32_t end, width, next;
    surf_text_break_line(f, text, i, wrap, &end, &width, &next);
    lines++;
    widest = std::max(widest, width);
    if (next < 0) break;
    i = next;
  }
  int32_t height = lines * surf_font_line_height(f);
  // Each half is cut to 16 bits. Two lines of height 20 with a widest line of 120 give 0x00280078.
  return (uint32_t)(uint16_t)height << 16 | (uint16_t)widest;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

const surf_image* surf_glyph_source(surf_image* out, const surf_image* own, const surf_font* primary,
                                    const surf_font* glyph_font) {
  // The atlas record is copied so that its tint can change without touching the font's own. The
  // returned pointer may be out itself, so out must outlive its use.
  if (glyph_font && glyph_font != primary) {
    *out = glyph_font->atlas;
    if (out->format == SURF_A8) out->tint = own->tint;
    return out;
  }
  return own;
}

void surf_glyph_draw(const surf_image* atlas, const surf_glyph* g, int32_t x, int32_t y,
                     surf_rect clip, uint8_t alpha) {
  // A 1-bit atlas not yet expanded has nothing a display can draw.
  if (!SURF.ops || !atlas || !atlas->pixels || atlas->format == SURF_BITS1) return;
  surf_rect r = surf_rect_intersect(surf_rect_make(x, y, g->w, g->h), clip);
  if (surf_rect_is_empty(r)) return;
  int32_t ix = surf_rect_x(r), iy = surf_rect_y(r);
  // The source rectangle moves by as much as clipping cut from the left and top. A glyph 8 wide at
  // x = -3, clipped at 0, reads from ax + 3 and is 5 wide.
  surf_rect src = surf_rect_make(g->ax + (ix - x), g->ay + (iy - y), surf_rect_w(r), surf_rect_h(r));
  SURF.ops->blit_alpha(atlas, src, surf_point_make(ix, iy), alpha);
}

surf_image* surf_text_image(const surf_font* f, const char* text, uint16_t color, int32_t wrap) {
  if (!f || !text) return nullptr;
  surf_fonts_prepare();
  uint32_t m = surf_text_measure(f, text, wrap);
  if (surf_image_too_big(m & 0xFFFF, m >> 16)) return nullptr;
  // An empty text measures 0 wide, so both sides are raised to at least 1 pixel and the caller
  // still gets an image.
  surf_image* img = surf_image_new(std::max<int32_t>(m & 0xFFFF, 1), std::max<int32_t>(m >> 16, 1),
                                   SURF_ARGB8888);
  if (!img) return nullptr;
  surf_text_iter it;
  surf_text_iter_init(&it, f, text, wrap, SURF_ALIGN_LEFT, false);
  surf_glyph_pos pos;
  while (surf_text_iter_next(&it, &pos)) {
    const surf_glyph* g = pos.glyph;
    if (g->w <= 0) continue;
    // A local copy takes the colour, leaving the font's shared atlas unchanged.
    surf_image atlas = pos.font->atlas;
    if (atlas.format == SURF_A8) atlas.tint = color;
    surf_image_blit(img, &atlas, surf_rect_make(g->ax, g->ay, g->w, g->h), pos.x, pos.y);
  }
  surf_image_flush(img);
  return img;
}
