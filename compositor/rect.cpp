// Rectangle arithmetic on packed values (see rect.h).
#include "rect.h"

#include <algorithm>

// Builds and tests packed rectangles by way of their 32-bit edges. Intersection and union work out
// four edges and hand them to one constructor, which returns 0 for a width or height of zero or
// less and holds larger sizes at 32767. A caller can therefore test the result of an intersection
// against 0 alone. The overlap and containment tests compare the same edges without packing
// anything, and no state is kept between calls.
surf_rect surf_rect_from_edges(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (right <= left || bottom <= top) return 0;
  int32_t w = std::min(right - left, 32767);
  int32_t h = std::min(bottom - top, 32767);
  return surf_rect_make(left, top, w, h);
}

surf_rect surf_rect_intersect(surf_rect a, surf_rect b) {
  int32_t left = std::max<int32_t>(surf_rect_x(a), surf_rect_x(b));
  int32_t right = std::min(surf_rect_right(a), surf_rect_right(b));
  int32_t top = std::max<int32_t>(surf_rect_y(a), surf_rect_y(b));
  int32_t bottom = std::min(surf_rect_bottom(a), surf_rect_bottom(b));
  return surf_rect_from_edges(left, top, right, bottom);
}

surf_rect surf_rect_union(surf_rect a, surf_rect b) {
  // Without these returns the position of an empty operand would stretch the box: 0 joined with a
  // rectangle spanning x 100 to 110 would span 0 to 110.
  if (surf_rect_is_empty(a)) return b;
  if (surf_rect_is_empty(b)) return a;
  return surf_rect_from_edges(std::min(surf_rect_x(a), surf_rect_x(b)),
                              std::min(surf_rect_y(a), surf_rect_y(b)),
                              std::max(surf_rect_right(a), surf_rect_right(b)),
                              std::max(surf_rect_bottom(a), surf_rect_bottom(b)));
}

bool surf_rect_overlaps(surf_rect a, surf_rect b) {
  if (surf_rect_is_empty(a) || surf_rect_is_empty(b)) return false;
  return surf_rect_x(a) < surf_rect_right(b) && surf_rect_x(b) < surf_rect_right(a) &&
         surf_rect_y(a) < surf_rect_bottom(b) && surf_rect_y(b) < surf_rect_bottom(a);
}

bool surf_rect_contains(surf_rect a, surf_rect b) {
  return surf_rect_x(b) >= surf_rect_x(a) && surf_rect_y(b) >= surf_rect_y(a) &&
         surf_rect_right(b) <= surf_rect_right(a) && surf_rect_bottom(b) <= surf_rect_bottom(a);
}

bool surf_rect_contains_point(surf_rect r, int32_t x, int32_t y) {
  return x >= surf_rect_x(r) && y >= surf_rect_y(r) && x < surf_rect_right(r) &&
         y < surf_rect_bottom(r);
}

surf_rect surf_rect_offset(surf_rect r, int32_t dx, int32_t dy) {
  if (surf_rect_is_empty(r)) return 0;
  int32_t x = surf_rect_x(r) + dx, y = surf_rect_y(r) + dy;
  // Tested before packing, which truncates to 16 bits: x = 32760 moved by 10 gives 32770 and would
  // wrap to -32766.
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return 0;
  return surf_rect_make(x, y, surf_rect_w(r), surf_rect_h(r));
}
