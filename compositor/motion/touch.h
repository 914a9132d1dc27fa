// Touch routing: touches (fingers, or the mouse as touch 0) go to the topmost
// node under them that takes touches, and a drag that starts on such a node
// is handed over to an enclosing scroll view once it has clearly become a
// scroll (more than 8 pixels along an axis the view can scroll).
//
// Each of the 5 touch slots of SURF follows one touch id from its down to its
// up and holds the node that captured it. A handler is called as
// handler(node, event, data) with framebuffer coordinates; a scroll view
// without a handler gets the default drag behaviour of scroll.h instead.
// Detaching or freeing a node clears its captures, so a slot never points at
// a freed node.
#pragma once

#include <cstdint>

#include "display.h"

struct surf_node;

// Moves further than this along a scrollable axis hand a drag to the scroll view.
constexpr int32_t SURF_HANDOVER_PIXELS = 8;

// Routes one touch event; the tick calls it for every event of touch_pop.
void surf_touch_dispatch(const surf_touch_event* e);
// The same, only while there is a scene (synthetic touches from programs).
void surf_touch_inject(const surf_touch_event* e);
// The topmost leaf under the point, else the innermost scroll view or group
// with a touch handler under it, else null. Hidden nodes and what scroll views
// and clipping groups cut off are never hit; opacity plays no part.
surf_node* surf_hit_test(int32_t x, int32_t y);
// The touch points down now (the display's touches), up to capacity.
int32_t surf_touches(surf_touch_point* out, int32_t capacity);
