// Scene nodes: the node record with every kind, the constructors, the tree
// operations, the geometry that damage tracking uses, and every change that
// alters what is drawn.
//
// Nodes come from the fixed pool of state.h. Positions are framebuffer pixels
// relative to the parent. Every change damages the node's visible screen
// rectangle before and after it (damage.h), so the renderer redraws only what
// changed. A pointer to a freed node must not be used: slots are reused.
#pragma once

#include <cstdint>

#include "display.h"
#include "image.h"
#include "rect.h"

struct surf_font;
struct surf_grid_cell;
struct surf_node;

// Node kinds.
enum {
  SURF_FREE = 0,
  SURF_GROUP = 1,
  SURF_RECT = 2,
  SURF_SPRITE = 3,
  SURF_FILMSTRIP = 4,
  SURF_NINEPATCH = 5,
  SURF_LABEL = 6,
  SURF_EDIT = 7,  // text input (rows 0) or text area
  SURF_SCROLLVIEW = 8,
  SURF_GRID = 9,
  SURF_LAYER = 10,
  SURF_KIND_COUNT = 11,
};

// Node flags.
enum {
  SURF_HIDDEN = 1 << 0,
  SURF_CLIP = 1 << 1,         // group: children clipped to the group's rectangle
  SURF_FOCUSED = 1 << 2,      // text input shows its caret
  SURF_KEEP_DRAGS = 1 << 3,   // a drag starting here is never handed to a scroll view
  SURF_HAS_HOOKS = 1 << 4,    // destroy hooks are linked for this node
};

constexpr int32_t SURF_ONE = 65536;  // 1.0 in 16.16

// Touch handler: called with the node, the event (framebuffer pixels) and the handler data.
typedef void (*surf_touch_fn)(surf_node* node, const surf_touch_event* e, void* data);

struct surf_rect_fields {
  uint16_t color;  // RGB565
};

struct surf_sprite_fields {
  surf_image* image;
  surf_rect src;        // the part of the image shown, always inside the image
  int32_t scale;        // 16.16, 1/16 .. 16
  uint8_t turns;        // quarter turns, 0..3
  uint8_t mirror;       // bit 0 mirror in x, bit 1 in y (source space)
  uint8_t fast_scroll;  // source moves may be done by moving framebuffer pixels
  uint8_t copied;       // the last source move was done by moving pixels
  surf_rect* hitboxes;  // heap array, source pixels
  uint8_t hitbox_count;
};

struct surf_filmstrip_fields {
  surf_image* image;
  int32_t scale;  // 16.16
  uint8_t turns, mirror;
  int16_t frame_w, frame_h;  // pixels
  int16_t frame, frame_count, frames_per_row;
  int32_t rate;       // frames per second, 16.16; 0 stops
  uint8_t paused;
  uint64_t next_due;  // microseconds of the display clock; 0 = not scheduled
  surf_rect* hitboxes;
  uint8_t hitbox_count;
};

struct surf_ninepatch_fields {
  surf_image* image;
  int16_t left, top, right, bottom;  // insets in image pixels
  uint8_t solid[9];                  // slice is one colour (row-major slices)
  uint16_t solid_color[9];           // RGB565
};

// Label (owned by the text layout module).
struct surf_label_fields {
  const surf_font* font;
  char* text;      // owned copy (surf_mem_alloc), or null
  int16_t wrap;    // pixels; 0 or less: no wrapping
  uint8_t align;   // 0 left, 1 centre, 2 right
  uint8_t flags;   // bit 0 single line
  surf_image atlas;  // copy of the font's atlas; its tint is the text colour
};

// Text input and text area (owned by the text editing module).
struct surf_edit_fields {
  const surf_font* font;
  char* text;  // owned NUL-terminated UTF-8 (surf_mem_alloc), or null
  int32_t length, capacity;  // bytes
  int32_t caret, anchor;     // byte indices
  int16_t scroll_x, scroll_y;  // pixels
  int16_t rows;                // 0 for a text input
  uint8_t mask;                // mask character, 0 = none
  surf_image atlas;            // copy of the font's atlas; its tint is the text colour
};

// Text grid (owned by the text grid module).
struct surf_grid_fields {
  const surf_font* font;
  surf_grid_cell* cells;  // owned (surf_mem_alloc), capacity x cols
  int16_t cols, rows;     // visible size in cells
  int16_t cell_w, cell_h;  // pixels
  uint32_t colors;         // default foreground | background << 16
  uint8_t fast_scroll;
  int16_t capacity, head, history, view;  // ring rows
  int16_t drag_view, drag_y;
};

struct surf_scroll_fields {
  int32_t scroll_x, scroll_y;  // 16.16 pixels
  int32_t vel_x, vel_y;        // 16.16 pixels per frame
  int32_t drag_scroll_x, drag_scroll_y;
  surf_point drag_start, drag_last;
  uint8_t dragging;
  uint8_t fast_scroll;
};

struct surf_layer_fields {
  surf_image* image;
  int32_t offset;  // 16.16 pixels, in [0, image width)
  uint8_t fast_scroll, copied;
};

// One pool slot.
struct surf_node {
  uint8_t kind;      // SURF_FREE .. SURF_LAYER
  uint8_t flags;     // SURF_HIDDEN ...
  int16_t x, y;      // pixels, relative to the parent
  int16_t w, h;      // pixels
  uint8_t opacity;   // 0..255; changeable for sprites, filmstrips, nine-patches, labels, layers
  surf_node* parent;
  surf_node* first;  // first child: drawn first (lowest)
  surf_node* last;   // last child: drawn last (topmost)
  surf_node* prev;
  surf_node* next;   // also links free slots
  surf_touch_fn touch;
  void* touch_data;
  union {
    surf_rect_fields rect;
    surf_sprite_fields sprite;
    surf_filmstrip_fields film;
    surf_ninepatch_fields nine;
    surf_label_fields label;
    surf_edit_fields edit;
    surf_scroll_fields scroll;
    surf_grid_fields grid;
    surf_layer_fields layer;
  };
};

// The node's own rectangle (x, y, w, h) relative to its parent.
inline surf_rect surf_node_rect(const surf_node* n) { return surf_rect_make(n->x, n->y, n->w, n->h); }
// True for the kinds whose opacity can change.
bool surf_kind_has_opacity(int32_t kind);
// The image a sprite, filmstrip, nine-patch or layer shows; null otherwise.
surf_image* surf_node_image(const surf_node* n);

// ---------------------------------------------------------------------------
// Allocation and constructors: a new node is detached, zeroed but for the
// named fields, opacity 255; null when the pool is exhausted or an argument is bad.
// ---------------------------------------------------------------------------

surf_node* surf_node_alloc(int32_t kind);
surf_node* surf_group_new(int32_t x, int32_t y);
surf_node* surf_rect_new(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color);
surf_node* surf_sprite_new(surf_image* img, int32_t x, int32_t y);
surf_node* surf_filmstrip_new(surf_image* img, int32_t frame_w, int32_t frame_h, int32_t x, int32_t y);
surf_node* surf_ninepatch_new(surf_image* img, int32_t x, int32_t y, int32_t w, int32_t h,
                              int32_t left, int32_t top, int32_t right, int32_t bottom);
surf_node* surf_scrollview_new(int32_t x, int32_t y, int32_t w, int32_t h);
surf_node* surf_layer_new(surf_image* img, int32_t x, int32_t y, int32_t w);
// The nine source slices of a nine-patch's image, row-major (top-left first).
void surf_ninepatch_slices(const surf_node* n, surf_rect out[9]);
// Releases what the node owns (hitbox list, text or cell buffer, image
// reference) and clears those fields; part of freeing a node.
void surf_node_free_owned(surf_node* n);

// ---------------------------------------------------------------------------
// Tree
// ---------------------------------------------------------------------------

// Appends child as the parent's last child; nothing unless both exist, the
// child has no parent, the parent is a group or scroll view, and the child is
// neither the root nor the parent or one of its ancestors (no cycles).
void surf_node_add(surf_node* parent, surf_node* child);
// Unlinks the node from its parent (keeping its children) and releases touch
// captures on it and beneath it.
void surf_node_detach(surf_node* n);
// Detaches the node and frees its whole subtree; the root is never destroyed.
void surf_node_destroy(surf_node* n);
surf_node* surf_node_parent(const surf_node* n);
// True when the topmost ancestor (or the node itself) is the root.
bool surf_node_on_screen(const surf_node* n);
// True when the node or an ancestor is hidden.
bool surf_node_any_hidden(const surf_node* n);
// True when an ancestor is a scroll view or a clipping group.
bool surf_node_clipped_by_ancestor(const surf_node* n);

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

surf_point surf_node_pos(const surf_node* n);   // (x, y); 0 for null
surf_point surf_node_size(const surf_node* n);  // (w, h); 0 for null
// Position summed over the node and its ancestors, minus the integer scroll
// offsets of scroll-view ancestors; either output may be null.
void surf_node_abs_pos(const surf_node* n, int32_t* x, int32_t* y);
// Drawn extent in the parent's coordinates offset by (ox, oy): empty when
// hidden; for a group the union of its children, clipped when it clips.
surf_rect surf_node_bounds(const surf_node* n, int32_t ox, int32_t oy);
// Visible extent on the screen, clipped by scroll views and clipping groups;
// empty off the tree. This is what every change damages.
surf_rect surf_node_screen_rect(const surf_node* n);
// Damages the node's screen rectangle.
void surf_node_damage(const surf_node* n);
void surf_node_invalidate(const surf_node* n);

// ---------------------------------------------------------------------------
// Changes (each a no-op for null or a node of another kind unless stated)
// ---------------------------------------------------------------------------

// Cancels the node's x and y tweens, then places it.
void surf_node_move(surf_node* n, int32_t x, int32_t y);
// Moves the node, damaging one union or two rectangles (whichever is smaller).
void surf_node_place(surf_node* n, int32_t x, int32_t y);
void surf_node_set_hidden(surf_node* n, bool hidden);
// Kinds with opacity only (false otherwise); cancels the opacity tween.
bool surf_node_set_opacity(surf_node* n, int32_t value);
int32_t surf_node_opacity(const surf_node* n);  // -1 for null
void surf_rect_set_color(surf_node* n, uint16_t color);
void surf_rect_set_size(surf_node* n, int32_t w, int32_t h);
// Clips children to (w, h) when both are positive, stops clipping otherwise.
void surf_group_set_clip(surf_node* n, int32_t w, int32_t h);
void surf_ninepatch_set_size(surf_node* n, int32_t w, int32_t h);
// Sprites and filmstrips; false when refused (a filmstrip image smaller than a frame).
bool surf_node_set_image(surf_node* n, surf_image* img);
// The part of a sprite's image it shows, clipped to the image; moves of a
// fast-scroll sprite may be done by moving framebuffer pixels.
void surf_sprite_set_src(surf_node* n, surf_rect r);
// Sprites and filmstrips: cancels the scale tween, then applies the transform.
void surf_node_set_transform(surf_node* n, int32_t scale, int32_t turns, int32_t mirror);
// Stores scale (clamped to 1/16..16; 0 or less ignored), turns and mirror
// (low two bits) and fits the size, damaging when anything changed.
void surf_node_apply_transform(surf_node* n, int32_t scale, int32_t turns, int32_t mirror);
// Node size from source size, scale and turns.
void surf_node_fit_transform(surf_node* n);
bool surf_node_is_transformable(const surf_node* n);
int32_t surf_node_scale(const surf_node* n);   // 1.0 for other kinds
int32_t surf_node_rot(const surf_node* n);     // quarter turns; 0 for other kinds
int32_t surf_node_mirror(const surf_node* n);  // 0 for other kinds
void surf_node_set_touch_handler(surf_node* n, surf_touch_fn fn, void* data);
void surf_node_set_capture(surf_node* n, bool keep_drags);
void surf_sprite_set_fast_scroll(surf_node* n, bool on);
void surf_layer_set_fast_scroll(surf_node* n, bool on);
void surf_scroll_set_fast_scroll(surf_node* n, bool on);
// A layer's offset (16.16) and its change, wrapped into [0, image width);
// moves of a fast-scroll layer may be done by moving framebuffer pixels.
int32_t surf_layer_offset(const surf_node* n);
void surf_layer_set_offset(surf_node* n, int32_t offset);
