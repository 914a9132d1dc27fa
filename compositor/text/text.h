// Text: UTF-8 decoding, line breaking with word wrap, the glyph iterator that
// places every glyph of a text (alignment, single-line truncation with an
// ellipsis), measuring, drawing glyphs through the display, text images and
// the label node.
//
// One layout routine serves labels, text areas, caret placement, hit testing
// and text images. It allocates nothing: the iterator is a small record on the
// caller's stack that walks the UTF-8 bytes directly, so positions are always
// recomputed from the start of the text.
#pragma once

#include <cstdint>

#include "text/font.h"
#include "image.h"
#include "rect.h"
#include "state.h"

// Alignment of a wrapped line inside the wrap width.
enum { SURF_ALIGN_LEFT = 0, SURF_ALIGN_CENTER = 1, SURF_ALIGN_RIGHT = 2 };

// ---------------------------------------------------------------------------
// UTF-8 (no validation beyond what is stated)
// ---------------------------------------------------------------------------

// The code point at *i, advancing *i past it. NUL returns 0 and stays; a
// stray continuation byte or a truncated or unknown sequence gives U+FFFD
// and advances one byte. Overlong forms and surrogates are not rejected.
uint32_t surf_utf8_decode(const char* s, int32_t* i);
// The same with ASCII decoded inline.
inline uint32_t surf_utf8_next(const char* s, int32_t* i) {
  uint8_t b = (uint8_t)s[*i];
  if (b - 1u < 0x7Fu) {
    *i += 1;
    return b;
  }
  return surf_utf8_decode(s, i);
}
// The first code point; 0 for a missing or empty text.
uint32_t surf_utf8_first(const char* s);
// Where the character before byte i starts (0 when i < 2).
int32_t surf_utf8_prev(const char* s, int32_t i);

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

// One line from byte start: *end (bytes of the line), *width (pixels) and
// *next (start of the next line, -1 at the end of the text). Breaks after the
// last space or hyphen that fits within wrap (> 0), else inside a word; the
// spaces at a break are skipped.
void surf_text_break_line(const surf_font* f, const char* s, int32_t start, int32_t wrap,
                          int32_t* end, int32_t* width, int32_t* next);

enum { SURF_TEXT_SINGLE_LINE = 1 };

struct surf_text_iter {
  const surf_font* font;
  const char* text;    // never null ("" for a missing text)
  int16_t wrap;        // pixels; 0 or less: no wrapping
  uint8_t align;       // SURF_ALIGN_...
  uint8_t flags;       // SURF_TEXT_SINGLE_LINE
  int32_t index;       // current byte
  int32_t line_end;    // end byte of the current line
  int32_t next;        // start of the next line, -1 when none
  int16_t pen_x;       // pixels
  int16_t pen_y;       // baseline of the current line; starts at the ascent
  uint32_t prev;       // previous code point for kerning; 0 at a line start
  uint8_t ellipsis;    // 0 none, 1 pending, 2 drawn
};

// What the iterator yields for one glyph.
struct surf_glyph_pos {
  const surf_glyph* glyph;
  const surf_font* font;  // the font that supplied the glyph
  int16_t x, y;           // top-left corner relative to the text's origin
  int32_t index;          // byte where the glyph's character starts
};

void surf_text_iter_init(surf_text_iter* it, const surf_font* f, const char* text, int32_t wrap,
                         int32_t align, bool single_line);
// Lays out one line from byte s (internal to the iterator, exposed for tests).
void surf_text_iter_line(surf_text_iter* it, int32_t s);
// The next glyph; false when none remain.
bool surf_text_iter_next(surf_text_iter* it, surf_glyph_pos* out);
// Moves on to the next line without yielding the rest of the current one (a
// caller skipping lines it does not need); false when there is none.
bool surf_text_iter_skip_line(surf_text_iter* it);
// (height << 16) | width of the whole text wrapped at wrap; 0 for no font.
// An empty text is one line of width 0.
uint32_t surf_text_measure(const surf_font* f, const char* text, int32_t wrap);

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// The atlas to draw a glyph from: the glyph font's own when it is another
// font than the primary (with the tint of own when that atlas is A8, so an A8
// fallback takes the text colour and an emoji keeps its colours); else own.
const surf_image* surf_glyph_source(surf_image* out, const surf_image* own, const surf_font* primary,
                                    const surf_font* glyph_font);
// Blends the glyph's atlas rectangle at (x, y), clipped, through blit_alpha.
void surf_glyph_draw(const surf_image* atlas, const surf_glyph* g, int32_t x, int32_t y,
                     surf_rect clip, uint8_t alpha);
// A new ARGB8888 image just large enough for the text, A8 glyphs in the
// colour; null for a missing font or text, a size over SURF_IMAGE_MAX_PIXELS, or no image.
surf_image* surf_text_image(const surf_font* f, const char* text, uint16_t color, int32_t wrap);

// ---------------------------------------------------------------------------
// Label node (kind SURF_LABEL); operations on other kinds do nothing
// ---------------------------------------------------------------------------

// A label with a copy of the text in the colour; null for a missing font or
// an exhausted pool.
surf_node* surf_label_new(const surf_font* f, const char* text, int32_t x, int32_t y, uint16_t color);
void surf_label_set_text(surf_node* n, const char* text);
void surf_label_set_wrap(surf_node* n, int32_t wrap);
void surf_label_set_single_line(surf_node* n, bool on);
void surf_label_set_align(surf_node* n, int32_t align);
void surf_label_set_color(surf_node* n, uint16_t color);
// Derives the node's width and height from its text.
void surf_label_measure(surf_node* n);
// Draws a render-list entry of a label.
void surf_label_render(const surf_render_entry* e);
