// The text grid node (see textgrid.h).
#include "text/textgrid.h"

#include <algorithm>
#include <cstring>

#include "alloc.h"
#include "damage.h"
#include "node.h"
#include "pixel_rows.h"
#include "render.h"
#include "text/text.h"

// Keeps a screen of character cells in a ring of rows and draws it. Cell and row writes turn a
// visible row into its ring slot through ring_row, store there and report the changed columns as
// damage; surf_grid_render later paints a clip rectangle from the same cells. A scroll moves
// memory while the ring holds one screen, steps head once it holds more, and may move the screen's
// pixels as well. Because ring_row depends on view, these writes and the scroll set view to 0
// before they touch a cell.
constexpr int32_t MAX_RING_ROWS = 32000;

static bool is_grid(const surf_node* n) { return n && n->kind == SURF_GRID; }

static uint32_t pack_colors(uint16_t fg, uint16_t bg) { return (uint32_t)fg | (uint32_t)bg << 16; }
static uint32_t cell_colors(const surf_grid_cell& c) { return pack_colors(c.fg, c.bg); }

// The default colours are packed as in pack_colors: foreground in the low half, background in the
// high half.
static surf_grid_cell blank(const surf_grid_fields& g) {
  return surf_grid_cell{' ', (uint16_t)g.colors, (uint16_t)(g.colors >> 16)};
}

// With head 2, view 5 and a capacity of 75, row 0 gives -3, and as % keeps the sign, the capacity
// is added to reach ring row 72, five rows above the live top.
static int32_t ring_row(const surf_grid_fields& g, int32_t r) {
  int32_t k = (g.head + r - g.view) % g.capacity;
  return k < 0 ? k + g.capacity : k;
}

static surf_grid_cell* row_cells(surf_grid_fields& g, int32_t r) {
  return g.cells + (size_t)ring_row(g, r) * g.cols;
}

static void blank_row(surf_grid_fields& g, int32_t r) {
  surf_grid_cell* c = row_cells(g, r);
  for (int32_t i = 0; i < g.cols; i++) c[i] = blank(g);
}

// True when c's glyph (with fallback) is wider than a cell: it covers two.
static bool is_wide(const surf_grid_fields& g, uint32_t c) {
  if (c == ' ') return false;
  const surf_glyph* gl = surf_font_glyph(g.font, c);
  return gl && gl->adv > g.cell_w;
}

// Damages r, given in the node's parent coordinates, where it shows on screen.
static void damage_in_parent(const surf_node* n, surf_rect r) {
  if (!surf_node_on_screen(n) || (n->flags & SURF_HIDDEN)) return;
  for (const surf_node* a = n->parent; a && !surf_rect_is_empty(r); a = a->parent) {
    if (a->kind == SURF_SCROLLVIEW) {
      // Scroll offsets are 16.16 fixed point. The rectangle goes from content to viewport
      // coordinates, is cut to the viewport, and only then moves by a's position into the
      // coordinates of a's parent; clipping after that move would compare different origins.
      r = surf_rect_offset(r, -(a->scroll.scroll_x >> 16), -(a->scroll.scroll_y >> 16));
      r = surf_rect_intersect(r, surf_rect_make(0, 0, a->w, a->h));
    } else if (a->kind == SURF_GROUP && (a->flags & SURF_CLIP)) {
      r = surf_rect_intersect(r, surf_rect_make(0, 0, a->w, a->h));
    }
    r = surf_rect_offset(r, a->x, a->y);
  }
  if (!surf_rect_is_empty(r)) surf_damage_add(r);
}

// Any write while the history shows returns to the live screen.
static void reset_view(surf_node* n) {
  // With another view each visible row maps to another ring row, so the whole node is damaged, not
  // just the cells about to be written.
  if (n->grid.view == 0) return;
  n->grid.view = 0;
  surf_node_damage(n);
}

surf_node* surf_grid_new(const surf_font* f, int32_t cols, int32_t rows, uint16_t fg, uint16_t bg) {
  if (!f || cols <= 0 || rows <= 0) return nullptr;
  surf_fonts_prepare();
  const surf_glyph* m = surf_font_glyph(f, 'M');
  // NOTE: cells of no width or height would divide by zero when drawing.
  if (!m || m->adv <= 0 || surf_font_line_height(f) <= 0) return nullptr;
  // The node's size is 16-bit: a grid wider or taller would wrap round.
  if ((int64_t)cols * m->adv > INT16_MAX || (int64_t)rows * surf_font_line_height(f) > INT16_MAX) return nullptr;
  // Done on each creation, ahead of the allocation, so that no grid node exists before its kind
  // has a drawing function.
  surf_render_set_kind(SURF_GRID, surf_grid_render);
  surf_node* n = surf_node_alloc(SURF_GRID);
  if (!n) return nullptr;
  surf_grid_fields& g = n->grid;
  g.cells = (surf_grid_cell*)surf_mem_calloc((size_t)cols * rows, sizeof(surf_grid_cell));
  if (!g.cells) {
    // The node came from the pool already, so it goes back before the failure is reported.
    surf_node_free(n);
    return nullptr;
  }
  g.font = f;
  g.cols = (int16_t)cols;
  g.rows = (int16_t)rows;
  g.cell_w = m->adv;
  g.cell_h = surf_font_line_height(f);
  g.colors = pack_colors(fg, bg);
  // A capacity equal to rows is how shift_cells recognises a grid without scrollback.
  g.capacity = (int16_t)rows;
  for (int32_t i = 0; i < cols * rows; i++) g.cells[i] = blank(g);
  n->w = (int16_t)(cols * g.cell_w);
  n->h = (int16_t)(rows * g.cell_h);
  return n;
}

void surf_grid_set_colors(surf_node* n, uint16_t fg, uint16_t bg) {
  if (!is_grid(n)) return;
  surf_grid_fields& g = n->grid;
  uint16_t old_fg = (uint16_t)g.colors, old_bg = (uint16_t)(g.colors >> 16);
  if (fg == old_fg && bg == old_bg) return;
  g.colors = pack_colors(fg, bg);
  // Runs over the whole ring, so history rows change colour too. Cells carry no mark for
  // "default": one that was explicitly written in the old default colour follows as well.
  for (size_t i = 0, end = (size_t)g.capacity * g.cols; i < end; i++) {
    if (g.cells[i].fg == old_fg) g.cells[i].fg = fg;
    if (g.cells[i].bg == old_bg) g.cells[i].bg = bg;
  }
  surf_node_damage(n);
}

uint32_t surf_grid_cell_size(const surf_node* n) {
  if (!is_grid(n)) return 0;
  return (uint32_t)(uint16_t)n->grid.cell_w | (uint32_t)(uint16_t)n->grid.cell_h << 16;
}

const surf_grid_cell* surf_grid_cell_at(const surf_node* n, int32_t col, int32_t row) {
  if (!is_grid(n)) return nullptr;
  const surf_grid_fields& g = n->grid;
  if (col < 0 || row < 0 || col >= g.cols || row >= g.rows) return nullptr;
  return g.cells + (size_t)ring_row(g, row) * g.cols + col;
}

void surf_grid_set_cell(surf_node* n, int32_t col, int32_t row, uint32_t cp, uint16_t fg, uint16_t bg) {
  if (!is_grid(n)) return;
  // Comes before the range check, so even an ignored write outside the grid returns to the live
  // screen. It must also precede row_cells, which would otherwise pick a history row.
  reset_view(n);
  surf_grid_fields& g = n->grid;
  if (col < 0 || row < 0 || col >= g.cols || row >= g.rows) return;
  surf_grid_cell& c = row_cells(g, row)[col];
  if (c.code == cp && c.fg == fg && c.bg == bg) return;
  c = surf_grid_cell{cp, fg, bg};
  surf_grid_damage_cells(n, col, row, 1, 1);
}

void surf_grid_set_row(surf_node* n, int32_t row, const char* text) {
  if (!is_grid(n)) return;
  reset_view(n);
  surf_grid_fields& g = n->grid;
  if (row < 0 || row >= g.rows) return;
  if (!text) text = "";
  surf_grid_cell* cells = row_cells(g, row);
  const surf_grid_cell space = blank(g);
  // first and last bound the changed columns, -1 meaning none yet; i is the column and at the byte
  // offset in text. Writing "abd" over "abc" in the default colours damages column 2 alone.
  int32_t first = -1, last = -1, i = 0, at = 0;
  auto changed = [&](int32_t k) {
    if (first < 0) first = k;
    last = k;
  };
  while (i < g.cols) {
    uint32_t c = surf_utf8_next(text, &at);
    if (c == 0 || c == '\n') break;
    if (cells[i].code != c || cell_colors(cells[i]) != g.colors) {
      cells[i] = surf_grid_cell{c, space.fg, space.bg};
      changed(i);
    }
    // In the last column a wide glyph has no second cell and counts as one; surf_grid_render
    // applies the same rule.
    if (i + 1 < g.cols && is_wide(g, c)) {
      surf_grid_cell& half = cells[i + 1];  // the second half of the wide glyph
      if (half.code != ' ' || cell_colors(half) != g.colors) {
        // Stored as a plain space, so text left there earlier cannot show up when the wide glyph
        // is later replaced.
        half = space;
        changed(i + 1);
      }
      i += 2;
    } else {
      i += 1;
    }
  }
  for (; i < g.cols; i++) {  // a foreground alone on a blank cell does not count
    if (cells[i].code != ' ' || cells[i].bg != space.bg) {
      cells[i] = space;
      changed(i);
    }
  }
  // One rectangle from the first to the last change, including unchanged cells between them.
  if (first >= 0) surf_grid_damage_cells(n, first, row, last - first + 1, 1);
}

void surf_grid_damage_cells(const surf_node* n, int32_t col, int32_t row, int32_t cols, int32_t rows) {
  if (!is_grid(n)) return;
  const surf_grid_fields& g = n->grid;
  // Only the block's last column can spill out of it, so that column alone is searched, and one
  // wide glyph in any of its rows widens the whole block. This reads the stored codes, so callers
  // store the cells first.
  int32_t end = col + cols - 1;
  if (end >= 0 && end < g.cols) {
    for (int32_t r = std::max(row, 0); r < std::min(row + rows, (int32_t)g.rows); r++) {
      const surf_grid_cell& c = g.cells[(size_t)ring_row(g, r) * g.cols + end];
      if (is_wide(g, c.code)) {
        cols++;
        break;
      }
    }
  }
  // The widened block is cut at the right edge: column 79 of 80 with a width of 2 becomes 1.
  int32_t width = col + cols > g.cols ? g.cols - col : cols;
  damage_in_parent(n, surf_rect_make(n->x + col * g.cell_w, n->y + row * g.cell_h, width * g.cell_w,
                                     rows * g.cell_h));
}

void surf_grid_set_fast_scroll(surf_node* n, bool on) {
  if (is_grid(n)) n->grid.fast_scroll = on;
}

// Moves the cells by lines (see textgrid.h); no damage.
static void shift_cells(surf_grid_fields& g, int32_t lines) {
  int32_t k = std::abs(lines);
  // With a single screen in the ring the rows lie in memory in visible order, so they can be moved
  // as one block. Source and destination overlap, which is why memmove is used.
  if (g.capacity == g.rows) {  // no scrollback: head is always 0
    if (k >= g.rows) {
      for (int32_t r = 0; r < g.rows; r++) blank_row(g, r);
      return;
    }
    size_t row_bytes = (size_t)g.cols * sizeof(surf_grid_cell);
    if (lines > 0) {
      std::memmove(g.cells, g.cells + (size_t)k * g.cols, row_bytes * (g.rows - k));
      for (int32_t r = g.rows - k; r < g.rows; r++) blank_row(g, r);
    } else {
      std::memmove(g.cells + (size_t)k * g.cols, g.cells, row_bytes * (g.rows - k));
      for (int32_t r = 0; r < k; r++) blank_row(g, r);
    }
    return;
  }
  if (k >= g.rows) {  // a full-screen scroll clears the screen and forgets the history
    for (int32_t r = 0; r < g.rows; r++) blank_row(g, r);
    g.history = 0;
    return;
  }
  for (int32_t step = 0; step < k; step++) {
    if (lines > 0) {
      // The old top row stays in place as the newest history row, and the slot that becomes the
      // bottom row is blanked; once the ring is full, that slot held the oldest history. With 25
      // rows and a capacity of 75, history stops growing at 50.
      g.head = (int16_t)((g.head + 1) % g.capacity);
      blank_row(g, g.rows - 1);
      if (g.history < g.capacity - g.rows) g.history++;
    } else {
      // Stepping head back brings the newest history row into view as row 0, where it is blanked,
      // so scrolling down uses up history instead of restoring it.
      g.head = (int16_t)((g.head + g.capacity - 1) % g.capacity);
      blank_row(g, 0);
      if (g.history > 0) g.history--;
    }
  }
}

// The fast path's conditions: the whole grid shows on screen, unclipped and
// outside any scroll view, so its pixels can be moved in place.
static bool can_move_pixels(const surf_node* n, surf_rect* abs) {
  // Unlike the damage path, this looks for hidden ancestors too, since pixels at the grid's place
  // would then not be its own.
  if (!surf_node_on_screen(n) || surf_node_any_hidden(n)) return false;
  for (const surf_node* a = n->parent; a; a = a->parent)
    if (a->kind == SURF_SCROLLVIEW || (a->kind == SURF_GROUP && (a->flags & SURF_CLIP))) return false;
  int32_t ax, ay;
  surf_node_abs_pos(n, &ax, &ay);
  *abs = surf_rect_make(ax, ay, n->w, n->h);
  return surf_rect_contains(surf_rect_make(0, 0, SURF.screen_w, SURF.screen_h), *abs);
}

void surf_grid_scroll(surf_node* n, int32_t lines) {
  if (!is_grid(n) || lines == 0) return;
  surf_grid_fields& g = n->grid;
  // Taken before reset_view clears it: while history is showing, the pixels on screen are not
  // those of the live rows and cannot be moved to make the scrolled picture.
  bool was_live = g.view == 0;
  reset_view(n);
  int32_t k = std::abs(lines);
  surf_rect abs;
  if (was_live && g.fast_scroll && SURF.ops && SURF.ops->scroll_v && k < g.rows && can_move_pixels(n, &abs)) {
    // Three lines of 16 pixels give dy 48. Content moves up for a positive dy, hence the negative
    // sign in the damage call.
    int32_t dy = lines * g.cell_h;
    surf_damage_move(abs, 0, -dy);
    SURF.ops->scroll_v(abs, dy);
    surf_damage_after_copy(n, abs, 0, k * g.cell_h);
    shift_cells(g, lines);
    // Only the k rows that came in need drawing: the bottom ones after scrolling up, the top ones
    // after scrolling down. It follows shift_cells because the search for wide glyphs reads the
    // new cells.
    surf_grid_damage_cells(n, 0, lines > 0 ? g.rows - k : 0, g.cols, k);
    return;
  }
  shift_cells(g, lines);
  surf_node_damage(n);
}

bool surf_grid_set_scrollback(surf_node* n, int32_t screens) {
  // The limit keeps capacity, and with it head and history, inside 16 bits; the product is taken
  // in 64 bits so that a huge screens value cannot wrap past the test.
  if (!is_grid(n) || screens <= 0 || (int64_t)screens * n->grid.rows > MAX_RING_ROWS) return false;
  surf_grid_fields& g = n->grid;
  int32_t cap = screens * g.rows;
  surf_grid_cell* cells = (surf_grid_cell*)surf_mem_calloc((size_t)cap * g.cols, sizeof(surf_grid_cell));
  if (!cells) return false;
  // Cleared before the copy so that row_cells yields the live screen and not the history being
  // viewed. Earlier history is not carried over.
  g.view = 0;
  for (int32_t r = 0; r < g.rows; r++)
    std::memcpy(cells + (size_t)r * g.cols, row_cells(g, r), (size_t)g.cols * sizeof(surf_grid_cell));
  for (size_t i = (size_t)g.rows * g.cols; i < (size_t)cap * g.cols; i++) cells[i] = blank(g);
  surf_mem_free(g.cells);
  g.cells = cells;
  g.capacity = (int16_t)cap;
  // Matches the copy, which put visible row 0 at ring row 0. With screens 1 this also restores the
  // zero head that the memmove path of shift_cells relies on.
  g.head = 0;
  g.history = 0;
  surf_node_set_touch_handler(n, surf_grid_drag, nullptr);
  return true;
}

int32_t surf_grid_history(const surf_node* n) { return is_grid(n) ? n->grid.history : 0; }
int32_t surf_grid_view(const surf_node* n) { return is_grid(n) ? n->grid.view : 0; }

void surf_grid_set_view(surf_node* n, int32_t view) {
  if (!is_grid(n)) return;
  view = std::clamp<int32_t>(view, 0, n->grid.history);
  if (view == n->grid.view) return;
  n->grid.view = (int16_t)view;
  surf_node_damage(n);
}

void surf_grid_drag(surf_node* n, const surf_touch_event* e, void*) {
  if (!is_grid(n) || n->grid.history == 0) return;
  surf_grid_fields& g = n->grid;
  int32_t ax, ay;
  surf_node_abs_pos(n, &ax, &ay);
  int32_t y = e->y - ay;
  if (e->type == SURF_TOUCH_DOWN) {
    g.drag_view = g.view;
    g.drag_y = (int16_t)y;
  } else if (e->type == SURF_TOUCH_MOVE) {
    // Measured from where the touch began, not from the last event, so the remainders of the
    // division do not add up. With cells 16 pixels high, a drag from 40 to 90 gives 50 / 16 = 3
    // rows.
    int32_t d = (y - g.drag_y) / g.cell_h;  // dragging down reveals older rows
    surf_grid_set_view(n, g.drag_view + d);
  }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

struct Span {
  int32_t x, y, w, h;            // the cells' screen rectangle
  const surf_glyph* glyph;       // null: background only
  const surf_font* font;         // the font that supplied the glyph
  int32_t gx, gy;                // the glyph's top-left corner on screen
  uint16_t fg, bg;
};

// Writes one span straight into the framebuffer, inside clip: each row gets
// the background, then the glyph's row blended over it with the displays'
// own row kernels, so that both paths give the same pixels.
static void span_to_framebuffer(uint16_t* fb, int32_t stride, const Span& s, surf_rect clip) {
  surf_rect r = surf_rect_intersect(surf_rect_make(s.x, s.y, s.w, s.h), clip);
  if (surf_rect_is_empty(r)) return;
  int32_t x0 = surf_rect_x(r), y0 = surf_rect_y(r), x1 = surf_rect_right(r), y1 = surf_rect_bottom(r);
  const surf_glyph* gl = s.glyph && s.glyph->w > 0 ? s.glyph : nullptr;
  const surf_image* atlas = gl ? &s.font->atlas : nullptr;
  // Without an atlas that can be blended, the span keeps just its background.
  if (atlas && (!atlas->pixels || atlas->format == SURF_BITS1)) atlas = nullptr;
  // The glyph's columns inside the span.
  int32_t g0 = atlas ? std::max(x0, s.gx) : 0, g1 = atlas ? std::min(x1, s.gx + gl->w) : 0;
  for (int32_t y = y0; y < y1; y++) {
    // The stride counts bytes, so the row address is worked out on a byte pointer.
    uint16_t* row = (uint16_t*)((uint8_t*)fb + (ptrdiff_t)y * stride);
    surf_row_fill(row + x0, x1 - x0, s.bg);
    int32_t gy = y - s.gy;
    // With no atlas g0 and g1 are both 0, so the first test leaves before gl, which may be null,
    // is read.
    if (g1 <= g0 || gy < 0 || gy >= gl->h) continue;
    // Skips the glyph columns cut off at the left: a glyph at x 100 drawn from 103 starts three
    // columns into its atlas cell.
    int32_t ax = gl->ax + (g0 - s.gx), ay = gl->ay + gy;
    if (atlas->format == SURF_ARGB8888)
      surf_row_blend_argb(row + g0, surf_image_row32(atlas, ay) + ax, g1 - g0, 255);
    else
      surf_row_blend_a8(row + g0, surf_image_row8(atlas, ay) + ax, g1 - g0, s.fg, 255);
  }
}

// The same through the display's fill and blit_alpha.
static void span_to_display(const Span& s, surf_rect clip) {
  surf_rect r = surf_rect_intersect(surf_rect_make(s.x, s.y, s.w, s.h), clip);
  if (surf_rect_is_empty(r)) return;
  SURF.ops->fill(r, s.bg);
  if (!s.glyph || s.glyph->w <= 0) return;
  // A copy of the image header, so that the tint stays out of the font shared by other text.
  surf_image atlas = s.font->atlas;
  if (atlas.format == SURF_A8) atlas.tint = s.fg;
  surf_glyph_draw(&atlas, s.glyph, s.gx, s.gy, r, 255);
}

void surf_grid_render(const surf_render_entry* e) {
  const surf_node* n = e->node;
  const surf_grid_fields& g = n->grid;
  surf_rect c = e->clip;
  // The clip is turned into cell indices relative to the grid. A clip starting 37 pixels in and 20
  // wide, with cells 8 wide, covers columns 37 / 8 = 4 to 56 / 8 = 7.
  int32_t cx = surf_rect_x(c) - e->x, cy = surf_rect_y(c) - e->y;
  int32_t c0 = cx / g.cell_w, c1 = std::min((cx + surf_rect_w(c) - 1) / g.cell_w, g.cols - 1);
  int32_t r0 = cy / g.cell_h, r1 = std::min((cy + surf_rect_h(c) - 1) / g.cell_h, g.rows - 1);
  int32_t start = c0 > 0 ? c0 - 1 : c0;  // a wide glyph there reaches into the clip
  int32_t stride = 0;
  uint16_t* fb = SURF.ops->framebuffer ? SURF.ops->framebuffer(&stride) : nullptr;
  const surf_font* f = g.font;
  const surf_glyph* space = surf_font_glyph(f, ' ');
  // Runs of spaces may be merged into a fill only if the font draws nothing for a space.
  const bool blank_space = !space || space->w <= 0;
  for (int32_t r = r0; r <= r1; r++) {
    const surf_grid_cell* row = g.cells + (size_t)ring_row(g, r) * g.cols;
    for (int32_t col = start; col <= c1; col++) {
      const surf_grid_cell& cell = row[col];
      if (cell.code == ' ' && blank_space && col >= c0) {
        // A run of blank cells on one background is one fill, not one a cell.
        int32_t end = col + 1;
        while (end <= c1 && row[end].code == ' ' && row[end].bg == cell.bg) end++;
        Span s{e->x + col * g.cell_w, e->y + r * g.cell_h, (end - col) * g.cell_w, g.cell_h,
               nullptr, f, 0, 0, cell.fg, cell.bg};
        if (fb) span_to_framebuffer(fb, stride, s, c);
        else span_to_display(s, c);
        // The loop's own increment then lands on end.
        col = end - 1;
        continue;
      }
      const surf_font* used = f;
      // used receives the font that supplied the glyph; the span needs it because glyph
      // coordinates refer to that font's atlas.
      const surf_glyph* gl = cell.code == ' ' ? space : surf_font_glyph_ex(f, cell.code, &used);
      int32_t span = cell.code != ' ' && gl && gl->adv > g.cell_w && col + 1 < g.cols ? 2 : 1;
      // The extra column left of the clip matters only if its glyph is wide.
      if (col < c0 && span == 1) continue;
      Span s{e->x + col * g.cell_w, e->y + r * g.cell_h, span * g.cell_w, g.cell_h, gl, used, 0, 0,
             cell.fg, cell.bg};
      if (gl) {
        // Centres the advance in the span: an advance of 14 in two 8-pixel cells leaves 2 pixels,
        // so 1 on the left.
        s.gx = s.x + gl->xoff + (span * g.cell_w - gl->adv) / 2;
        // The grid's own glyphs sit on its baseline. A fallback glyph is centred instead, its
        // advance taken as its height: with cells 20 high, advance 16 and yoff -16, it starts at
        // s.y + 16 - 16 + 2, two pixels down.
        s.gy = used == f ? s.y + f->ascent + gl->yoff : s.y + gl->adv + gl->yoff + (g.cell_h - gl->adv) / 2;
      }
      if (fb) span_to_framebuffer(fb, stride, s, c);
      else span_to_display(s, c);
      // Steps over the cell covered by a wide glyph, whose background would otherwise paint over
      // the right half.
      col += span - 1;
    }
  }
}
