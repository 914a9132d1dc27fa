// The renderer: repaints exactly the damaged rectangles, then presents them.
//
// For each damaged rectangle it collects the nodes that meet it, front to
// back, stopping at the first opaque node that covers the whole rectangle;
// paints the background unless something covered it; then draws the
// collected nodes back to front, each clipped to the rectangle and to its
// clipping ancestors. Labels, text inputs and text grids are drawn by the
// routines their modules install here.
#pragma once

#include <cstdint>

#include "rect.h"
#include "state.h"

struct surf_image;

// Draws one render-list entry of a text kind (label, text input, text grid).
typedef void (*surf_render_fn)(const surf_render_entry* e);

// Installs the drawing routine of SURF_LABEL, SURF_EDIT or SURF_GRID (null: draws nothing).
void surf_render_set_kind(int32_t kind, surf_render_fn fn);
// Repaints every damaged rectangle, presents them and empties the list. Only
// the tick calls it; nothing happens when there is no damage.
void surf_render();
// Collects the nodes of n's subtree that meet d, front to back, into the
// render list; c is the current clip. True when an opaque node covers d.
bool surf_render_collect(surf_node* n, int32_t ox, int32_t oy, surf_rect c, surf_rect d);
// A plain copy for an opaque image at full opacity, a blend otherwise.
void surf_blit_auto(const surf_image* img, surf_rect src, surf_point dst, uint8_t opacity);
