// Tweens: animations of a node's opacity, position or scale over time. The
// 64 slots live in SURF (state.h); this header holds the operations on them.
#pragma once

#include <cstdint>

struct surf_node;

// Frees the node's tween of that property (SURF_PROP_...), or all of its tweens for -1.
void surf_tween_cancel(const surf_node* n, int32_t prop);
// True when the node has a tween of that property, or any tween for -1.
bool surf_tween_active(const surf_node* n, int32_t prop);
