// The damage list: the screen rectangles to repaint in the next render.
//
// Added rectangles are rounded outwards to even pixels (so displays can write
// pixel pairs), clipped to the screen and merged with every entry they
// overlap; a rectangle that finds all 32 entries taken folds the list into
// one bounding box. Damage added while the renderer runs is held back and
// added after the render, so it is drawn in the next frame and never lost
// to a merge with a rectangle already drawn.
#pragma once

#include <cstdint>

#include "rect.h"

struct surf_node;

// Adds a screen rectangle (see above).
void surf_damage_add(surf_rect r);
// Empties the list and stores the screen bounds.
void surf_damage_reset(surf_rect bounds);
// Pending damage moves with pixels moved inside r by (dx, dy): each entry
// that meets r is widened to also cover its moved copy (clipped to r). Every
// path that moves framebuffer pixels calls this before moving them.
void surf_damage_move(surf_rect r, int32_t dx, int32_t dy);
// After pixels inside r moved by up to (dx, dy) (both >= 0) with node n:
// every visible node drawn above n is damaged inside r, widened by dx on
// both sides and dy above and below, since its pixels moved along.
void surf_damage_after_copy(const surf_node* n, surf_rect r, int32_t dx, int32_t dy);

// Renderer only: between these two calls added damage is held back; the end
// adds it to the (by then reset) list.
void surf_damage_hold();
void surf_damage_release();
