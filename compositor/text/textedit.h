// Text input and text area nodes (kind SURF_EDIT): an editable UTF-8 text
// with a caret and a selection anchor, a single line that scrolls sideways
// (rows 0) or a block of rows that wraps at the node's width and scrolls
// vertically. An optional mask character hides what is typed.
//
// The text buffer is created by the first set_text or insert, grows by
// reallocation and is owned by the node. Indices are byte offsets, clamped
// to 0 .. length rather than refused. Caret placement, hit testing and
// scrolling lay the text out again from its start with the allocation-free
// iterator of text.h; nothing is cached. Every operation that moves the
// caret or changes the text scrolls the caret into view and damages the node.
#pragma once

#include <cstdint>

#include "text/font.h"
#include "motion/input.h"
#include "state.h"

constexpr uint16_t SURF_EDIT_SELECTION = 0x3AD1;  // RGB565 of the selection band
constexpr int32_t SURF_EDIT_CARET_W = 2;           // pixels
constexpr int32_t SURF_EDIT_CARET_MARGIN = 4;      // caret kept this far inside the right edge


// A one-line input, one line high; null for a missing font, width <= 0 or an
// exhausted pool. Drags that start on it stay with it.
surf_node* surf_textinput_new(const surf_font* f, int32_t x, int32_t y, int32_t width, uint16_t color);
// A text area of rows lines; null also for rows <= 0.
surf_node* surf_textarea_new(const surf_font* f, int32_t x, int32_t y, int32_t width, int32_t rows,
                             uint16_t color);

int32_t surf_edit_rows(const surf_node* n);
// Lines of the text (wrapped at the width in an area); at least 1.
int32_t surf_edit_lines(const surf_node* n);
// Areas: clamps to 0 .. lines x line height - height.
void surf_edit_set_scroll_y(surf_node* n, int32_t y);
int32_t surf_edit_scroll_y(const surf_node* n);
int32_t surf_edit_scroll_x(const surf_node* n);

// Replaces the text (null is ""); caret and anchor at its end. No memory:
// nothing changes.
void surf_edit_set_text(surf_node* n, const char* text);
// The text; "" when there is none.
const char* surf_edit_text(const surf_node* n);
int32_t surf_edit_length(const surf_node* n);
// Inserts bytes at the caret, replacing the selection.
void surf_edit_insert(surf_node* n, const char* text);
// Deletes the selection, else the character before / at the caret.
void surf_edit_backspace(surf_node* n);
void surf_edit_delete(surf_node* n);

int32_t surf_edit_caret(const surf_node* n);
int32_t surf_edit_anchor(const surf_node* n);
// Puts the caret at a byte index; the anchor follows unless extend.
void surf_edit_set_caret(surf_node* n, int32_t index, bool extend);
// Moves the caret by characters (stopping at the ends) or, in an area, by lines.
void surf_edit_move(surf_node* n, int32_t count, bool extend);
void surf_edit_move_line(surf_node* n, int32_t count, bool extend);

// Byte index nearest an x offset from the left edge (one line).
int32_t surf_edit_index_from_x(const surf_node* n, int32_t x);
// Byte index nearest a point relative to the top-left (areas; inputs use x only).
int32_t surf_edit_index_from_point(const surf_node* n, int32_t x, int32_t y);

void surf_edit_set_mask(surf_node* n, uint8_t ch);
uint8_t surf_edit_mask(const surf_node* n);
void surf_edit_set_focus(surf_node* n, bool on);
// The caret's pen position and line top for byte index, in text coordinates.
void surf_edit_caret_pos(const surf_node* n, int32_t index, int32_t* x, int32_t* y);
// Width of the characters before a byte index as one line (mask and kerning applied).
int32_t surf_edit_text_width(const surf_node* n, int32_t index);
// The automatic scroll that keeps the caret visible.
void surf_edit_scroll_to_caret(surf_node* n);

// Applies a key (a SURF_KEY_ code of input.h, the shift flag as extend, the
// typed text) as the surfer module's Node.key does; true when it was used.
bool surf_edit_key(surf_node* n, int32_t code, bool shift, const char* text);
// The same for an event of the key queue.
bool surf_edit_key_event(surf_node* n, const surf_key_event* e);

// Draws a render-list entry of an edit node.
void surf_edit_render(const surf_render_entry* e);
