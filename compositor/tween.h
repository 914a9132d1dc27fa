// Tweens and fades: animations of a node's opacity, position or scale towards
// a target over a duration, in one of four eases. The 64 slots live in SURF
// (state.h); slots fill lowest free first and are stepped in slot order.
//
// Values are 16.16: opacity x 65536 (0..255 in the integer part), x and y as
// pixels x 65536, scale as the 16.16 scale. Times come from the display's
// microsecond clock, never from frame counts, so a dropped frame does not
// slow an animation. A node has at most one tween per property.
#pragma once

#include <cstdint>

struct surf_node;

// Eases.
enum { SURF_EASE_LINEAR = 0, SURF_EASE_IN = 1, SURF_EASE_OUT = 2, SURF_EASE_IN_OUT = 3 };

// Starts a tween of the property to target (16.16) over ms milliseconds.
// False for a null node, a property outside 0..3, opacity on a kind without
// opacity, or scale on a node that is not a sprite or filmstrip. Replaces the
// node's tween of that property. With no duration, no change, no clock or all
// 64 slots busy the target is applied at once (still true). An ease outside
// 0..3 is linear.
bool surf_tween_start(surf_node* n, int32_t prop, int32_t target, int32_t ms, int32_t ease);
// Frees the node's tween of that property (SURF_PROP_...), or all of its tweens for -1.
void surf_tween_cancel(const surf_node* n, int32_t prop);
// True when the node has a tween of that property, or any tween for -1.
bool surf_tween_active(const surf_node* n, int32_t prop);
// The property's current value in 16.16 (scale of other kinds: 1.0; 0 for null).
int32_t surf_tween_value(const surf_node* n, int32_t prop);
// Sets the property to v (16.16) now, damaging what changes; cancels nothing.
void surf_tween_apply(surf_node* n, int32_t prop, int32_t v);
// Advances every tween by the clock and applies its value; called by the tick.
void surf_tween_step();
// The ease of a fraction t (0..65535 of 65536) as 0..65536.
int32_t surf_ease(int32_t t, int32_t ease);

// Opacity tween to 0..255 over ms, linear.
bool surf_fade_to(surf_node* n, int32_t opacity, int32_t ms);
void surf_fade_cancel(surf_node* n);
bool surf_node_fading(const surf_node* n);
