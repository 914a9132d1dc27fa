// The text grid node (kind SURF_GRID): a screen of fixed-size character
// cells in one monospace font, each with its own code point, foreground and
// background; the screen of the console, the terminal and text-mode apps.
//
// Rows live in a ring of capacity rows (a whole multiple of the visible rows
// once scrollback is on); visible row r is ring row (head + r - view) mod
// capacity. Rows scrolled off the top stay as history, which the view can be
// dragged back through; every write and scroll returns the view to 0. A
// glyph wider than a cell (an emoji from the fallback) covers two cells.
// Writes compare before storing and damage only the cells that changed; a
// fully visible grid scrolls by moving framebuffer pixels and redraws only
// the rows that came in.
#pragma once

#include <cstdint>

#include "display.h"
#include "text/font.h"
#include "state.h"

struct surf_grid_cell {
  uint32_t code;  // code point; 32 (space) for an empty cell
  uint16_t fg;    // RGB565
  uint16_t bg;    // RGB565
};

// A grid of cols x rows cells, each a space in the default colours; null for
// sizes that are not positive, a missing font, a font whose "M" (after
// fallback and substitute) is missing or has no width, a font of no line
// height, an exhausted pool or no memory for the cells.
surf_node* surf_grid_new(const surf_font* f, int32_t cols, int32_t rows, uint16_t fg, uint16_t bg);
// New default colours; cells in the old defaults follow (each colour on its own).
void surf_grid_set_colors(surf_node* n, uint16_t fg, uint16_t bg);
// cell width | cell height << 16; 0 for another kind.
uint32_t surf_grid_cell_size(const surf_node* n);
// One cell; out-of-range positions are ignored.
void surf_grid_set_cell(surf_node* n, int32_t col, int32_t row, uint32_t cp, uint16_t fg, uint16_t bg);
// A row from UTF-8 text (to NUL or "\n") in the default colours; the rest of
// the row is blanked.
void surf_grid_set_row(surf_node* n, int32_t row, const char* text);
void surf_grid_set_fast_scroll(surf_node* n, bool on);
// Scrolls the content up by lines (> 0: blank rows come in at the bottom) or
// down (< 0: at the top).
void surf_grid_scroll(surf_node* n, int32_t lines);
// Keeps screens x rows rows in the ring (history) and installs the drag
// handler; false (nothing changed) for screens <= 0, more than 32000 rows,
// or no memory.
bool surf_grid_set_scrollback(surf_node* n, int32_t screens);
int32_t surf_grid_history(const surf_node* n);
int32_t surf_grid_view(const surf_node* n);
// Clamps to 0 .. history; damages when it changed.
void surf_grid_set_view(surf_node* n, int32_t view);
// The touch handler that drags the view through the history.
void surf_grid_drag(surf_node* n, const surf_touch_event* e, void* data);
// Damages a block of cells (widened by one column for a wide glyph at its end).
void surf_grid_damage_cells(const surf_node* n, int32_t col, int32_t row, int32_t cols, int32_t rows);
// The cell at visible (col, row) with the current view, or null outside the grid.
const surf_grid_cell* surf_grid_cell_at(const surf_node* n, int32_t col, int32_t row);
// Draws a render-list entry of a grid.
void surf_grid_render(const surf_render_entry* e);
