// Text input and text area nodes (see textedit.h).
#include "text/textedit.h"

#include <algorithm>
#include <cstring>

#include "alloc.h"
#include "damage.h"
#include "node.h"
#include "render.h"
#include "text/text.h"

// Implements editable text nodes: a one-line input that scrolls sideways and a wrapped area that
// scrolls vertically, told apart by whether rows is above zero. The text lives in a NUL-terminated
// buffer owned by the node, and caret and anchor are byte offsets into it with the selection
// between them. Key events are turned into insert, delete and move calls, which change the buffer
// or caret and then scroll to the caret and damage the node. Caret placement and hit testing in
// areas use the same line breaking and glyph iterator as drawing, so positions match what is
// shown. Inputs are instead measured as a single run of characters, with the mask replacing each
// one if set.
static bool is_edit(const surf_node* n) { return n && n->kind == SURF_EDIT; }
static bool is_area(const surf_node* n) { return n->edit.rows > 0; }
static const char* text_of(const surf_node* n) { return n->edit.text ? n->edit.text : ""; }
static int32_t line_h(const surf_node* n) { return surf_font_line_height(n->edit.font); }
// An input gets 0, which turns wrapping off, so just a newline in its text can start another line.
static int32_t wrap_of(const surf_node* n) { return is_area(n) ? n->w : 0; }

// Scrolls to the caret and damages: the tail of every edit.
static void settle(surf_node* n) {
  surf_edit_scroll_to_caret(n);
  surf_node_damage(n);
}

static surf_node* edit_new(const surf_font* f, int32_t x, int32_t y, int32_t width, int32_t rows,
                           uint16_t color) {
  if (!f || width <= 0) return nullptr;
  surf_fonts_prepare();
  surf_render_set_kind(SURF_EDIT, surf_edit_render);
  surf_node* n = surf_node_alloc(SURF_EDIT);
  if (!n) return nullptr;
  n->x = (int16_t)x;
  n->y = (int16_t)y;
  n->w = (int16_t)width;
  // An input has rows 0, which is raised to 1 here for its height; the stored rows stays 0 because
  // is_area depends on it.
  n->h = (int16_t)(std::max(rows, 1) * surf_font_line_height(f));
  n->flags |= SURF_KEEP_DRAGS;
  n->edit.font = f;
  n->edit.rows = (int16_t)rows;
  // The node keeps its own copy of the atlas record, so each node can have its own tint. The caret
  // is filled with the same tint.
  n->edit.atlas = f->atlas;
  n->edit.atlas.tint = color;
  return n;
}

surf_node* surf_textinput_new(const surf_font* f, int32_t x, int32_t y, int32_t width, uint16_t color) {
  return edit_new(f, x, y, width, 0, color);
}

surf_node* surf_textarea_new(const surf_font* f, int32_t x, int32_t y, int32_t width, int32_t rows,
                             uint16_t color) {
  // Zero rows would make the node an input, so it is refused here.
  if (rows <= 0) return nullptr;
  return edit_new(f, x, y, width, rows, color);
}

int32_t surf_edit_rows(const surf_node* n) { return is_edit(n) ? n->edit.rows : 0; }

int32_t surf_edit_lines(const surf_node* n) {
  if (!is_edit(n)) return 0;
  int32_t lh = line_h(n);
  // Guards the division below. The measured height is the line count times the line height, so 60
  // over 20 gives 3 lines.
  if (lh <= 0) return 1;
  return (int32_t)(surf_text_measure(n->edit.font, text_of(n), wrap_of(n)) >> 16) / lh;
}

void surf_edit_set_scroll_y(surf_node* n, int32_t y) {
  if (!is_edit(n) || !is_area(n)) return;
  // The furthest scroll puts the last line at the bottom edge: 8 lines of 20 in a node 100 high
  // allow 60. Text shorter than the node gives 0, which also keeps the clamp's bounds in order.
  int32_t most = std::max(0, surf_edit_lines(n) * line_h(n) - n->h);
  y = std::clamp(y, 0, most);
  if (y == n->edit.scroll_y) return;
  n->edit.scroll_y = (int16_t)y;
  surf_node_damage(n);
}

int32_t surf_edit_scroll_y(const surf_node* n) { return is_edit(n) ? n->edit.scroll_y : 0; }
int32_t surf_edit_scroll_x(const surf_node* n) { return is_edit(n) ? n->edit.scroll_x : 0; }

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

void surf_edit_set_text(surf_node* n, const char* text) {
  if (!is_edit(n)) return;
  if (!text) text = "";
  int32_t len = (int32_t)std::strlen(text);
  // The new buffer is allocated and filled before the old one is freed. A failed allocation
  // therefore leaves the old text in place, and text may point into the node's current buffer.
  char* buf = (char*)surf_mem_alloc((size_t)len + 1);
  if (!buf) return;
  std::memcpy(buf, text, (size_t)len + 1);
  surf_edit_fields& e = n->edit;
  surf_mem_free(e.text);
  e.text = buf;
  e.length = len;
  // capacity counts the NUL and length does not, so length + 1 <= capacity must hold after each
  // edit.
  e.capacity = len + 1;
  e.scroll_x = e.scroll_y = 0;
  e.caret = e.anchor = len;
  settle(n);
}

const char* surf_edit_text(const surf_node* n) { return is_edit(n) ? text_of(n) : ""; }
int32_t surf_edit_length(const surf_node* n) { return is_edit(n) ? n->edit.length : 0; }

// Removes bytes [a, b) with one move of the tail and its NUL.
static void cut(surf_edit_fields& e, int32_t a, int32_t b) {
  // The ranges may overlap, hence memmove; the extra byte carries the NUL. Cutting [1, 3) from
  // "hello" moves "lo" and its NUL, 3 bytes, down to index 1 and leaves "hlo".
  std::memmove(e.text + a, e.text + b, (size_t)(e.length - b) + 1);
  e.length -= b - a;
}

// Deletes the selection, if any; caret and anchor at its start. True when it did.
static bool cut_selection(surf_edit_fields& e) {
  if (e.caret == e.anchor) return false;
  int32_t a = std::min(e.caret, e.anchor), b = std::max(e.caret, e.anchor);
  cut(e, a, b);
  e.caret = e.anchor = a;
  return true;
}

void surf_edit_insert(surf_node* n, const char* text) {
  if (!is_edit(n) || !text || !*text) return;
  // A node that never had text gets an empty buffer first, since the code below needs a real one
  // with its NUL. If that allocation fails the insert is dropped.
  if (!n->edit.text) {
    surf_edit_set_text(n, "");
    if (!n->edit.text) return;
  }
  surf_edit_fields& e = n->edit;
  int32_t add = (int32_t)std::strlen(text);
  cut_selection(e);
  // The >= leaves room for the NUL. With length 5, capacity 6 and 1 byte to add, 6 >= 6 grows the
  // buffer to 2 + 10 + 2 = 14, and the spare room saves reallocating at each keystroke.
  if (e.length + add >= e.capacity) {
    int32_t cap = 2 * add + 2 * e.length + 2;
    char* grown = (char*)surf_mem_realloc(e.text, (size_t)cap);
    if (!grown) return;  // the selection deleted above stays deleted
    e.text = grown;
    e.capacity = cap;
  }
  // Opens a gap at the caret by moving the tail and its NUL, then fills it. Inserting one byte at
  // 2 in "abcd" moves 3 bytes from 2 to 3; copying first would overwrite the tail.
  std::memmove(e.text + e.caret + add, e.text + e.caret, (size_t)(e.length - e.caret) + 1);
  std::memcpy(e.text + e.caret, text, (size_t)add);
  e.length += add;
  e.caret = e.anchor = e.caret + add;
  settle(n);
}

void surf_edit_backspace(surf_node* n) {
  if (!is_edit(n) || !n->edit.text) return;
  surf_edit_fields& e = n->edit;
  // A selection uses up the keystroke: once it is cut, no further character is removed.
  if (!cut_selection(e) && e.caret > 0) {
    int32_t start = surf_utf8_prev(e.text, e.caret);
    cut(e, start, e.caret);
    e.caret = e.anchor = start;
  }
  settle(n);
}

void surf_edit_delete(surf_node* n) {
  if (!is_edit(n) || !n->edit.text) return;
  surf_edit_fields& e = n->edit;
  // The length test keeps the decode below off the NUL, where it would not advance.
  if (!cut_selection(e) && e.caret < e.length) {
    int32_t end = e.caret;
    surf_utf8_next(e.text, &end);
    cut(e, e.caret, end);
  }
  settle(n);
}

// ---------------------------------------------------------------------------
// The caret
// ---------------------------------------------------------------------------

int32_t surf_edit_caret(const surf_node* n) { return is_edit(n) ? n->edit.caret : 0; }
int32_t surf_edit_anchor(const surf_node* n) { return is_edit(n) ? n->edit.anchor : 0; }

static void place_caret(surf_node* n, int32_t index, bool extend) {
  surf_edit_fields& e = n->edit;
  // The index is clamped to the text but not moved to a character boundary, so callers should pass
  // the start of a character or the text's end.
  e.caret = std::clamp(index, 0, e.length);
  // Leaving the anchor behind is what creates or stretches a selection; otherwise both meet and
  // the selection is gone.
  if (!extend) e.anchor = e.caret;
  settle(n);
}

void surf_edit_set_caret(surf_node* n, int32_t index, bool extend) {
  if (is_edit(n)) place_caret(n, index, extend);
}

void surf_edit_move(surf_node* n, int32_t count, bool extend) {
  if (!is_edit(n) || !n->edit.text) return;
  const surf_edit_fields& e = n->edit;
  int32_t i = e.caret;
  // The sign of count decides which of the two loops runs, and each stops at its end of the text.
  // Steps are whole characters, counted from the caret even when a selection is being dropped.
  for (int32_t k = 0; k < count && i < e.length; k++) surf_utf8_next(e.text, &i);
  for (int32_t k = 0; k > count && i > 0; k--) i = surf_utf8_prev(e.text, i);
  place_caret(n, i, extend);
}

void surf_edit_move_line(surf_node* n, int32_t count, bool extend) {
  if (!is_edit(n) || !is_area(n) || !n->edit.text) return;
  int32_t x, y;
  surf_edit_caret_pos(n, n->edit.caret, &x, &y);
  // caret_pos returns y within the whole text, while index_from_point expects y within the view
  // and adds scroll_y back, so it is subtracted here. With line height 20, caret y 40, scroll 30
  // and count -1, the target is 20 and -10 is passed. A target above the text goes to index 0, one
  // below the last line to the end.
  int32_t target = y + count * line_h(n);
  int32_t index = target < 0 ? 0 : surf_edit_index_from_point(n, x, target - n->edit.scroll_y);
  place_caret(n, index, extend);
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

// Pen movement of one character as a single line: the mask stands for every
// character; no glyph adds nothing (and no kerning).
static int32_t char_step(const surf_node* n, uint32_t prev, uint32_t c) {
  const surf_glyph* g = surf_font_glyph(n->edit.font, c);
  if (!g) return 0;
  return g->adv + surf_font_kern(n->edit.font, prev, c);
}

static uint32_t shown(const surf_node* n, uint32_t c) { return n->edit.mask ? n->edit.mask : c; }

// Adds up the characters before index as one unwrapped run, using the mask in place of each if one
// is set. An index beyond the text gives the full width.
int32_t surf_edit_text_width(const surf_node* n, int32_t index) {
  if (!is_edit(n)) return 0;
  const char* s = text_of(n);
  int32_t i = 0, w = 0;
  uint32_t prev = 0;
  while (i < index) {
    uint32_t c = surf_utf8_next(s, &i);
    if (c == 0) break;
    c = shown(n, c);
    w += char_step(n, prev, c);
    prev = c;
  }
  return w;
}

// Start index of line k of the wrapped text, or -1 when there is no such line.
static int32_t line_start(const surf_node* n, int32_t k) {
  // Line starts are not stored, so each call breaks lines from the top and costs more the larger k
  // is.
  int32_t s = 0;
  for (int32_t line = 0; line < k; line++) {
    int32_t end, width, next;
    surf_text_break_line(n->edit.font, text_of(n), s, wrap_of(n), &end, &width, &next);
    if (next < 0) return -1;
    s = next;
  }
  return s;
}

void surf_edit_caret_pos(const surf_node* n, int32_t index, int32_t* x, int32_t* y) {
  int32_t cx = 0, cy = 0;
  if (is_edit(n)) {
    const surf_font* f = n->edit.font;
    surf_text_iter it;
    const char* s = text_of(n);
    surf_text_iter_init(&it, f, s, wrap_of(n), SURF_ALIGN_LEFT, false);
    // Lines wholly before the caret's need no glyphs, as long as the next
    // line starts with one (it then stands for the pen on its line).
    while (it.next >= 0 && it.next < index && s[it.next] != '\n' && s[it.next] != 0 &&
           surf_font_glyph(f, surf_utf8_first(s + it.next)))
      surf_text_iter_skip_line(&it);
    surf_glyph_pos p;
    bool exact = false;
    // Looks for the glyph that starts at index. Until it is found, cx follows the pen after the
    // last glyph before it, which is the answer for a caret at the end of a line or before a
    // character without a glyph.
    while (surf_text_iter_next(&it, &p)) {
      if (p.index > index) break;
      cy = it.pen_y - f->ascent;
      if (p.index == index) {
        // Takes the glyph's own offset back out to get the pen position, so the caret does not
        // shift with the shape of the letter.
        cx = p.x - p.glyph->xoff;
        exact = true;
        break;
      }
      cx = it.pen_x;
    }
    // No glyph starts here and a newline comes just before, so the caret belongs at the left edge
    // of a later line than the last glyph seen. In "a\n\nb" index 2 is an empty line: the walk
    // goes from start 0 to start 2 with k = 1, so cy is one line height.
    if (!exact && index > 0 && index <= n->edit.length && s[index - 1] == '\n') {
      // NOTE: the line is found by walking the lines, not as the line after
      // the last glyph: between them may lie any number of empty lines.
      cx = 0;
      int32_t start = 0, lh = line_h(n);
      for (int32_t k = 0; start <= index; k++) {
        if (start == index) {
          cy = k * lh;
          break;
        }
        int32_t end, width, next;
        surf_text_break_line(f, s, start, wrap_of(n), &end, &width, &next);
        if (next < 0) break;
        start = next;
      }
    }
  }
  // Either output may be null when the caller needs just one of them.
  if (x) *x = cx;
  if (y) *y = cy;
}

int32_t surf_edit_index_from_x(const surf_node* n, int32_t x) {
  if (!is_edit(n) || !n->edit.text) return 0;
  const char* s = n->edit.text;
  int32_t i = 0, acc = 0;
  uint32_t prev = 0;
  for (;;) {
    int32_t at = i;
    uint32_t c = surf_utf8_next(s, &i);
    if (c == 0) return n->edit.length;
    c = shown(n, c);
    int32_t w = char_step(n, prev, c);
    // The middle of each character is the dividing line. With 10-pixel characters and no scroll or
    // kerning, x = 14 is left of 15 and gives index 1, while x = 16 gives index 2. A point beyond
    // the last middle gives the text's length.
    if (x + n->edit.scroll_x < acc + w / 2) return at;
    acc += w;
    prev = c;
  }
}

int32_t surf_edit_index_from_point(const surf_node* n, int32_t x, int32_t y) {
  if (!is_edit(n) || !n->edit.text) return 0;
  if (!is_area(n)) return surf_edit_index_from_x(n, x);
  const surf_font* f = n->edit.font;
  int32_t lh = line_h(n);
  int32_t py = y + n->edit.scroll_y;
  // A point on a line without glyphs (an empty line) goes to that line's start.
  auto empty_line = [&](int32_t fallback) {
    if (py < 0 || lh <= 0) return fallback;
    int32_t start = line_start(n, py / lh);
    return start < 0 ? fallback : start;
  };
  surf_text_iter it;
  surf_text_iter_init(&it, f, n->edit.text, n->w, SURF_ALIGN_LEFT, false);
  surf_glyph_pos p;
  int32_t result = n->edit.length;
  bool passed = false;  // a glyph on the point's line lies left of it
  while (surf_text_iter_next(&it, &p)) {
    int32_t top = it.pen_y - f->ascent;
    // The iterator has moved below the point, so its line is finished. If glyphs were passed on
    // it, the answer is the byte after the last of them; if none were, the line is found by its
    // number, with this glyph's index as the fallback for a point above the text.
    if (top > py) return passed ? result : empty_line(p.index);
    if (py >= top + lh) continue;
    int32_t pen = p.x - p.glyph->xoff;
    // Left of the glyph's middle the caret goes before its character; otherwise the byte after it
    // is remembered in case no further glyph on this line matches.
    if (x < pen + p.glyph->adv / 2) return p.index;
    int32_t after = p.index;
    surf_utf8_next(n->edit.text, &after);
    result = after;
    passed = true;
  }
  // The text ended before a lower line was reached. A point below the last line finds no such line
  // and falls back to the text's length.
  return passed ? result : empty_line(result);
}

void surf_edit_set_mask(surf_node* n, uint8_t ch) {
  if (!is_edit(n) || n->edit.mask == ch) return;
  n->edit.mask = ch;
  // The mask changes character widths in an input, so the scroll position has to be worked out
  // again as well as the node redrawn.
  settle(n);
}

uint8_t surf_edit_mask(const surf_node* n) { return is_edit(n) ? n->edit.mask : 0; }

void surf_edit_set_focus(surf_node* n, bool on) {
  // Returns early when the state would not change, which avoids a needless redraw.
  if (!is_edit(n) || ((n->flags & SURF_FOCUSED) != 0) == on) return;
  n->flags = (uint8_t)(on ? n->flags | SURF_FOCUSED : n->flags & ~SURF_FOCUSED);
  surf_node_damage(n);
}

void surf_edit_scroll_to_caret(surf_node* n) {
  if (!is_edit(n)) return;
  surf_edit_fields& e = n->edit;
  if (is_area(n)) {
    int32_t x, y, lh = line_h(n);
    surf_edit_caret_pos(n, e.caret, &x, &y);
    int32_t s = e.scroll_y;
    // Scrolls no further than needed to show the caret's whole line. With height 60, line height
    // 20, scroll 0 and caret y 80, s becomes 80 + 20 - 60 = 40. A caret already in view leaves s
    // alone.
    if (y < s) s = y;
    else if (s + n->h < y + lh) s = y + lh - n->h;
    e.scroll_y = (int16_t)std::max(s, 0);
    e.scroll_x = 0;
    return;
  }
  int32_t c = surf_edit_text_width(n, e.caret);
  int32_t s = e.scroll_x;
  // Keeps the caret at least the margin away from the right edge. The left-edge test comes second
  // so that it wins when the node is narrower than the margin.
  if (c - s > n->w - SURF_EDIT_CARET_MARGIN) s = c - n->w + SURF_EDIT_CARET_MARGIN;
  if (c - s < 0) s = c;
  e.scroll_x = (int16_t)std::max(s, 0);
}

// True means the key was taken, even if it changed nothing, such as Left at the start of the text.
// False leaves it to the caller: a tab, or Up, Down and Enter in an input.
bool surf_edit_key(surf_node* n, int32_t code, bool shift, const char* text) {
  if (!is_edit(n)) return false;
  switch (code) {
    case SURF_KEY_TEXT:
      if (text && std::strcmp(text, "\t") == 0) return false;
      surf_edit_insert(n, text);
      return true;
    case SURF_KEY_LEFT: surf_edit_move(n, -1, shift); return true;
    case SURF_KEY_RIGHT: surf_edit_move(n, 1, shift); return true;
    case SURF_KEY_UP:
    case SURF_KEY_DOWN:
      if (!is_area(n)) return false;
      surf_edit_move_line(n, code == SURF_KEY_UP ? -1 : 1, shift);
      return true;
    // Home and End work on the whole text, not on the current line: the count is a large number of
    // characters and surf_edit_move stops when it reaches either end.
    case SURF_KEY_HOME: surf_edit_move(n, -99999, shift); return true;
    case SURF_KEY_END: surf_edit_move(n, 99999, shift); return true;
    case SURF_KEY_BACKSPACE: surf_edit_backspace(n); return true;
    case SURF_KEY_DELETE: surf_edit_delete(n); return true;
    case SURF_KEY_ENTER:
      if (!is_area(n)) return false;
      surf_edit_insert(n, "\n");
      return true;
    default: return false;
  }
}

bool surf_edit_key_event(surf_node* n, const surf_key_event* e) {
  return e && surf_edit_key(n, e->code, e->shift != 0, e->text);
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

static void fill_clipped(surf_rect r, surf_rect clip, uint16_t color) {
  r = surf_rect_intersect(r, clip);
  if (!surf_rect_is_empty(r)) SURF.ops->fill(r, color);
}

// Every character drawn as the mask glyph, on one line.
static void draw_masked(const surf_node* n, int32_t ax, int32_t ay, surf_rect clip) {
  const surf_edit_fields& e = n->edit;
  const surf_font* used;
  const surf_glyph* g = surf_font_glyph_ex(e.font, e.mask, &used);
  if (!g) return;
  surf_image tmp;
  const surf_image* src = surf_glyph_source(&tmp, &e.atlas, e.font, used);
  // Kerning between two masks is added from the second character on, as surf_edit_text_width does,
  // so the caret lines up with the drawn masks.
  int32_t kern = surf_font_kern(e.font, e.mask, e.mask);
  int32_t i = 0, x = 0;
  // Counts characters rather than bytes, so a multi-byte character shows as a single mask.
  for (int32_t k = 0; surf_utf8_next(e.text, &i) != 0; k++) {
    if (k > 0) x += kern;
    if (g->w > 0)
      surf_glyph_draw(src, g, ax + x + g->xoff - e.scroll_x, ay + e.font->ascent + g->yoff, clip, 255);
    x += g->adv;
  }
}

static void draw_text(const surf_node* n, int32_t ax, int32_t ay, surf_rect clip) {
  const surf_edit_fields& e = n->edit;
  const surf_font* f = e.font;
  int32_t lh = line_h(n);
  surf_text_iter it;
  surf_text_iter_init(&it, f, e.text, wrap_of(n), SURF_ALIGN_LEFT, false);
  if (is_area(n))  // lines wholly above the view are laid out, not walked glyph by glyph
    while (it.pen_y - f->ascent + lh <= e.scroll_y && surf_text_iter_skip_line(&it)) {
    }
  surf_glyph_pos p;
  surf_image tmp;
  while (surf_text_iter_next(&it, &p)) {
    if (is_area(n)) {
      int32_t top = it.pen_y - f->ascent;
      // Lines come from top to bottom, so the first one starting below the view ends the drawing.
      if (top >= e.scroll_y + n->h) break;
      if (top + lh <= e.scroll_y) continue;
    }
    // Glyphs without pixels, such as a space, need no drawing; the iterator has already counted
    // their advance.
    if (p.glyph->w < 1) continue;
    const surf_image* src = surf_glyph_source(&tmp, &e.atlas, f, p.font);
    surf_glyph_draw(src, p.glyph, ax + p.x - e.scroll_x, ay + p.y - e.scroll_y, clip, 255);
  }
}

void surf_edit_render(const surf_render_entry* re) {
  const surf_node* n = re->node;
  const surf_edit_fields& e = n->edit;
  int32_t ax = re->x, ay = re->y;
  // Drawn before the text so that the glyphs stay visible on top. The anchor can lie on either
  // side of the caret, hence min and max.
  if (e.caret != e.anchor) {
    int32_t a = surf_edit_text_width(n, std::min(e.caret, e.anchor));
    int32_t b = surf_edit_text_width(n, std::max(e.caret, e.anchor));
    fill_clipped(surf_rect_make(ax + a - e.scroll_x, ay, b - a, n->h), re->clip, SURF_EDIT_SELECTION);
  }
  if (e.text) {
    if (e.mask) draw_masked(n, ax, ay, re->clip);
    else draw_text(n, ax, ay, re->clip);
  }
  // Focus governs the caret alone; the selection and text above are drawn either way.
  if (!(n->flags & SURF_FOCUSED)) return;
  int32_t x, y, h;
  if (is_area(n)) {
    surf_edit_caret_pos(n, e.caret, &x, &y);
    // caret_pos works in whole-text coordinates, so the vertical scroll is removed here; the
    // horizontal scroll is removed in the shared fill below.
    y -= e.scroll_y;
    h = line_h(n);
  } else {
    x = surf_edit_text_width(n, e.caret);
    y = 0;
    h = n->h;
  }
  fill_clipped(surf_rect_make(ax + x - e.scroll_x, ay + y, SURF_EDIT_CARET_W, h), re->clip, e.atlas.tint);
}
