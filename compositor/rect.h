// Packed rectangles and points: the coordinate currency of the compositor.
//
// A surf_rect holds four signed 16-bit fields in one 64-bit value: x in bits
// 0-15, y in 16-31, w in 32-47, h in 48-63. A rectangle whose w or h is 0 or
// less is empty, and operations that produce an empty rectangle produce 0.
// A point packs x (low half) and y (high half) into 32 bits the same way.
// Edges are computed in 32 bits so that x + w never wraps.
#pragma once

#include <cstdint>

typedef uint64_t surf_rect;
typedef uint32_t surf_point;

// Fields of a packed rectangle.
inline int16_t surf_rect_x(surf_rect r) { return (int16_t)(r & 0xFFFF); }
inline int16_t surf_rect_y(surf_rect r) { return (int16_t)((r >> 16) & 0xFFFF); }
inline int16_t surf_rect_w(surf_rect r) { return (int16_t)((r >> 32) & 0xFFFF); }
inline int16_t surf_rect_h(surf_rect r) { return (int16_t)((r >> 48) & 0xFFFF); }
inline int32_t surf_rect_right(surf_rect r) { return surf_rect_x(r) + surf_rect_w(r); }
inline int32_t surf_rect_bottom(surf_rect r) { return surf_rect_y(r) + surf_rect_h(r); }

// Packs four values, each truncated to 16 bits.
inline surf_rect surf_rect_make(int32_t x, int32_t y, int32_t w, int32_t h) {
  return (uint64_t)(uint16_t)x | (uint64_t)(uint16_t)y << 16 |
         (uint64_t)(uint16_t)w << 32 | (uint64_t)(uint16_t)h << 48;
}

inline bool surf_rect_is_empty(surf_rect r) { return surf_rect_w(r) <= 0 || surf_rect_h(r) <= 0; }

// w x h in 64 bits (0 for an empty rectangle).
inline int64_t surf_rect_area(surf_rect r) {
  return surf_rect_is_empty(r) ? 0 : (int64_t)surf_rect_w(r) * surf_rect_h(r);
}

// The rectangle between two edge pairs; empty (0) when right <= left or
// bottom <= top. Sizes beyond 32767 are held at 32767 rather than wrapped.
surf_rect surf_rect_from_edges(int32_t left, int32_t top, int32_t right, int32_t bottom);

// Intersection; empty when the rectangles do not share interior.
surf_rect surf_rect_intersect(surf_rect a, surf_rect b);
// Bounding box; an empty operand yields the other one.
surf_rect surf_rect_union(surf_rect a, surf_rect b);
// True when both are non-empty and their interiors intersect (touching is not overlapping).
bool surf_rect_overlaps(surf_rect a, surf_rect b);
// True when b lies within a (emptiness plays no part).
bool surf_rect_contains(surf_rect a, surf_rect b);
// True when (x, y) lies inside r (right and bottom edges exclusive).
bool surf_rect_contains_point(surf_rect r, int32_t x, int32_t y);
// r moved by (dx, dy); a coordinate that leaves 16 bits makes it empty.
surf_rect surf_rect_offset(surf_rect r, int32_t dx, int32_t dy);

inline surf_point surf_point_make(int32_t x, int32_t y) {
  return (uint32_t)(uint16_t)x | (uint32_t)(uint16_t)y << 16;
}
inline int16_t surf_point_x(surf_point p) { return (int16_t)(p & 0xFFFF); }
inline int16_t surf_point_y(surf_point p) { return (int16_t)(p >> 16); }
