// Vector drawing into images: filled polygons, strokes of polylines with
// round joins and caps, ellipses filled or outlined, and cubic Bezier
// strokes, painted in a solid colour with alpha or a two-stop linear gradient.
//
// Every shape becomes closed polygons in one edge list, and one anti-aliased
// scanline filler paints it: non-zero winding, four sub-scanlines per pixel
// row, coverage kept per row in 16-bit counters of 1/64 pixel per
// sub-scanline. Pixel (x, y) covers [x, x + 1) x [y, y + 1). Polygons are
// oriented to one winding before they are added, so overlapping pieces of a
// shape (a stroke's segments and joins) add up instead of cancelling.
//
// Work memory comes from surf_mem_alloc per call; when it runs out the
// drawing is abandoned and the image is left as it was.
#pragma once

#include <cstdint>

#include "image.h"

// Paint kinds.
enum { SURF_PAINT_SOLID = 0, SURF_PAINT_LINEAR = 1 };

struct surf_paint {
  uint8_t kind;             // SURF_PAINT_SOLID or SURF_PAINT_LINEAR
  uint16_t color0, color1;  // RGB565; a solid paint uses color0
  uint8_t alpha0, alpha1;   // 0..255
  int32_t x0, y0, x1, y1;   // the gradient's stop points, 16.16 pixels
};

// A point in 16.16 pixels.
struct surf_vec_point {
  int32_t x, y;
};

constexpr int32_t SURF_VEC_POINTS_MAX = 4096;  // points one drawing call takes

// One polygon edge, from its first point to its second in the polygon's
// oriented order.
struct surf_edge {
  float x0, y0, x1, y1;  // pixels
};

// The edges of one drawing call.
struct surf_edge_list {
  surf_edge* edges;    // surf_mem_alloc
  int32_t count, capacity;  // capacity 64 at the first edge, doubling
  float ymin, ymax;    // extent of all edges, pixels
  bool failed;         // an edge could not be stored: the drawing is abandoned
};

// ---------------------------------------------------------------------------
// Shapes (each drops the image's hit mask once its arguments pass)
// ---------------------------------------------------------------------------

// Filled polygon; nothing for fewer than 3 points.
void surf_draw_poly(surf_image* img, const surf_vec_point* pts, int32_t count, const surf_paint* paint);
// Stroke of the open polyline; width 16.16 pixels; nothing for count <= 0 or width <= 0.
void surf_draw_polyline(surf_image* img, const surf_vec_point* pts, int32_t count, int32_t width,
                        const surf_paint* paint);
// Ellipse around (cx, cy) with radii rx, ry (16.16); filled when width <= 0,
// else its outline of that width. Nothing for a radius <= 0.
void surf_draw_ellipse(surf_image* img, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t width,
                       const surf_paint* paint);
// Stroke of the cubic curve p[0], p[1], p[2], p[3] in 25 samples; nothing
// for width below 1 (in 16.16 units).
void surf_draw_bezier(surf_image* img, const surf_vec_point p[4], int32_t width, const surf_paint* paint);

// ---------------------------------------------------------------------------
// The edge list and the filler
// ---------------------------------------------------------------------------

// Adds the closed polygon of n points (x, y pairs, pixels), oriented by its
// signed area; horizontal edges are left out.
void surf_edges_add_polygon(surf_edge_list* l, const float* xy, int32_t n);
// Adds a quadrilateral per segment of at least 1e-6 pixels and, when the
// half-width exceeds 0.75, a circle of that radius at every point.
void surf_edges_add_stroke(surf_edge_list* l, const float* xy, int32_t n, float half_width);
// Adds a circle as a polygon of (int)(r * 0.9) vertices, 8 to 64.
void surf_edges_add_circle(surf_edge_list* l, float cx, float cy, float r);
// Paints the edges into the image with the paint (nothing for a failed list).
void surf_edges_fill(surf_image* img, const surf_edge_list* l, const surf_paint* paint);
// Releases the edges; the list is empty again.
void surf_edges_free(surf_edge_list* l);

// Vertices of an ellipse of these radii (pixels): (int)(max * 0.9), 12 to 128.
int32_t surf_ellipse_vertices(float rx, float ry);
// Vertices of a circle of the edge list: (int)(r * 0.9), 8 to 64.
int32_t surf_circle_vertices(float r);
