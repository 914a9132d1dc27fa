// Scroll views: a node that shows its children through a viewport of its own
// size, shifted by a scroll offset (16.16 pixels). Users drag it (with a
// rubber band beyond the ends), fling it (kinetic coasting with friction,
// settling back inside its range) or turn the wheel over it; programs set the
// offset directly.
//
// The content extent is the right and bottom edge of the union of the
// children's drawn extents; the scroll range on each axis is extent - size,
// or 0. Content left of or above the origin cannot be scrolled to.
//
// A fast-scroll view whose offset changes only in y moves the pixels already
// on screen with the display's scroll_v and damages only the exposed strip
// and what is drawn above it. This needs opaque content over the whole
// viewport, so it is used only while both offsets lie inside the range: a
// rubber band shows what lies beneath the view, which must not be moved.
#pragma once

#include <cstdint>

#include "display.h"
#include "rect.h"

struct surf_node;

// Packed (right, bottom) of the content; 0 for null or another kind.
surf_point surf_scroll_content_extent(const surf_node* v);
// The scroll ranges in whole pixels (0 where the content fits); 0, 0 for other kinds.
void surf_scroll_range(const surf_node* v, int32_t* max_x, int32_t* max_y);
// Whether the range on that axis is positive.
bool surf_scroll_can_x(const surf_node* v);
bool surf_scroll_can_y(const surf_node* v);
// Packed (integer scroll x, integer scroll y); 0 for other kinds.
surf_point surf_scroll_offset(const surf_node* v);
// Scrolls to whole-pixel offsets, each clamped to its range.
void surf_scroll_to(surf_node* v, int32_t x, int32_t y);
// The default touch behaviour of a scroll view without a touch handler:
// begin on touch down, then moves drag and the release flings.
void surf_scroll_drag_begin(surf_node* v, const surf_touch_event* e);
void surf_scroll_drag(surf_node* v, const surf_touch_event* e);
// One frame of settling one axis (16.16 position, velocity per frame and
// range); true while the axis still moves.
bool surf_scroll_settle_axis(int32_t* position, int32_t* velocity, int64_t max);
// One frame of coasting for every view in the kinetic list; called by the tick.
void surf_kinetic_step();
// Takes a view out of the kinetic list.
void surf_kinetic_remove(const surf_node* v);
// Shows the view's offsets after they changed from the old ones (16.16):
// a copy where possible, else damage of the whole viewport.
void surf_scroll_apply(surf_node* v, int32_t old_x, int32_t old_y);
