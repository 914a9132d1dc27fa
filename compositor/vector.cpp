// Vector drawing (see vector.h): shapes to oriented polygons, polygons to an
// edge list, and the one scanline filler.
//
// The filler walks the rows that the edges span. Edges are taken into the
// active set in the order of their tops (a stable sort, so edges with one
// top keep the order they were added in) and leave it once the row is below
// them. Each of a row's four sub-scanlines collects the crossings of the
// active edges, sorts them by x and turns the runs of non-zero winding into
// coverage; the row is then blended in its touched range and cleared.
#include "vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "alloc.h"

namespace {

constexpr float PI_F = 3.1415927f;
constexpr int32_t SUBSAMPLES = 4;
constexpr int32_t SPAN_UNIT = 64;  // coverage of a whole pixel on one sub-scanline

bool edge_push(surf_edge_list* l, float x0, float y0, float x1, float y1) {
  if (l->failed) return false;
  // Horizontal edges never cross a sub-scanline, so they are dropped before they touch the extent.
  // True keeps the caller adding the rest of the polygon.
  if (y0 == y1) return true;
  if (l->count == l->capacity) {
    int32_t cap = l->capacity ? l->capacity * 2 : 64;
    void* grown = cap > 0 ? surf_mem_realloc(l->edges, (size_t)cap * sizeof(surf_edge)) : nullptr;
    if (!grown) {
      // The flag is sticky: later pushes return at once and surf_edges_fill refuses the list, so a
      // shape with missing edges is never painted.
      l->failed = true;
      return false;
    }
    l->edges = (surf_edge*)grown;
    l->capacity = cap;
  }
  float lo = std::min(y0, y1), hi = std::max(y0, y1);
  if (l->count == 0) {
    l->ymin = lo;
    l->ymax = hi;
  } else {
    l->ymin = std::min(l->ymin, lo);
    l->ymax = std::max(l->ymax, hi);
  }
  l->edges[l->count++] = surf_edge{x0, y0, x1, y1};
  return true;
}

// 16.16 points as float pairs in a new block (surf_mem_free), or null.
float* points_to_floats(const surf_vec_point* pts, int32_t n, int32_t extra) {
  float* xy = (float*)surf_mem_alloc((size_t)(n + extra) * 2 * sizeof(float));
  if (!xy) return nullptr;
  for (int32_t i = 0; i < n; i++) {
    xy[2 * i] = (float)pts[i].x / 65536.0f;
    xy[2 * i + 1] = (float)pts[i].y / 65536.0f;
  }
  return xy;
}

// Scales r by 0.9 and clamps the result to lo..hi, so with limits 8 and 64 a radius of 20 gives
// 18. Both limits are tested on the float, so the cast only sees values already in range.
int32_t vertices_for(float r, int32_t lo, int32_t hi) {
  float m = r * 0.9f;
  if (!(m >= (float)lo)) return lo;  // also NaN
  if (m >= (float)hi) return hi;
  return (int32_t)m;
}

// Paint and draw one edge list, then release it.
void fill_and_free(surf_image* img, surf_edge_list* l, const surf_paint* paint) {
  // A failed or empty list makes the fill return early, and the edges are still released here.
  surf_edges_fill(img, l, paint);
  surf_edges_free(l);
}

bool usable(const surf_image* img) {
  return img && img->pixels && img->w > 0 && img->h > 0 && img->format <= SURF_A8;
}

// ---------------------------------------------------------------------------
// The filler's pieces
// ---------------------------------------------------------------------------

struct crossing {
  float x;
  int32_t winding;
};

inline float edge_top(const surf_edge& e) { return std::min(e.y0, e.y1); }
inline float edge_bottom(const surf_edge& e) { return std::max(e.y0, e.y1); }

// Adds the span [a, b) of one sub-scanline to the coverage row.
void add_span(uint16_t* cover, int32_t width, float a, float b, int32_t* lo, int32_t* hi) {
  // Also rejects NaN ends. What passes is clipped to the row, so the casts below truncate
  // non-negative values, which equals floor.
  if (!(a < b)) return;
  if (a < 0.0f) a = 0.0f;
  if (b > (float)width) b = (float)width;
  if (a >= b) return;
  int32_t i = (int32_t)a, j = (int32_t)b;
  // A span ending at the right border has b == width, one past the last counter. With width 10,
  // the span 9.25..10 gives j = 10, pulled back to 9, and column 9 gains 48.
  if (j > width - 1) j = width - 1;
  if (i == j) {
    cover[i] = (uint16_t)(cover[i] + (int32_t)((b - a) * SPAN_UNIT));
  } else {
    // The first and last columns get their covered fraction and those between a whole unit. The
    // span 2.25..5.5 adds 48 to column 2, 64 to columns 3 and 4, and 32 to column 5.
    cover[i] = (uint16_t)(cover[i] + (int32_t)((1.0f - (a - (float)i)) * SPAN_UNIT));
    for (int32_t k = i + 1; k < j; k++) cover[k] = (uint16_t)(cover[k] + SPAN_UNIT);
    if (b - (float)j > 0.0f) cover[j] = (uint16_t)(cover[j] + (int32_t)((b - (float)j) * SPAN_UNIT));
  }
  *lo = std::min(*lo, i);
  *hi = std::max(*hi, j);
}

// The paint prepared once per fill: stops in 8 bits per channel.
struct paint_setup {
  int32_t c0[3], c1[3];
  int32_t a0, a1;
  float gx, gy, dx, dy, inverse;  // inverse 0: every pixel takes stop 0
};

// Repeats the top bits in the low ones so that full scale stays full scale: red 31 becomes 248 | 7
// = 255, and 0 stays 0.
void expand565(uint16_t p, int32_t out[3]) {
  int32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  out[0] = r << 3 | r >> 2;
  out[1] = g << 2 | g >> 4;
  out[2] = b << 3 | b >> 2;
}

paint_setup prepare_paint(const surf_paint* p) {
  paint_setup s{};
  expand565(p->color0, s.c0);
  s.a0 = p->alpha0;
  // A solid paint leaves with inverse still 0 from the initialiser, which is what sends paint_at
  // down its flat branch.
  if (p->kind != SURF_PAINT_LINEAR) return s;
  expand565(p->color1, s.c1);
  s.a1 = p->alpha1;
  s.gx = (float)p->x0 / 65536.0f;
  s.gy = (float)p->y0 / 65536.0f;
  s.dx = (float)p->x1 / 65536.0f - s.gx;
  s.dy = (float)p->y1 / 65536.0f - s.gy;
  float len2 = s.dx * s.dx + s.dy * s.dy;
  // Stops that practically coincide have no direction to project on. Leaving inverse at 0 avoids
  // the division and paints stop 0 everywhere.
  s.inverse = len2 > 1e-9f ? 1.0f / len2 : 0.0f;
  return s;
}

// Colour (8 bits per channel) and alpha of the paint at pixel (x, y).
void paint_at(const paint_setup& s, int32_t x, int32_t y, int32_t rgb[3], int32_t* alpha) {
  if (s.inverse == 0.0f) {
    std::memcpy(rgb, s.c0, sizeof s.c0);
    *alpha = s.a0;
    return;
  }
  // Projects the pixel centre onto the line between the stops. With stops at x = 0 and x = 10 on
  // one row, pixel 4 gives 4.5 * 10 * 0.01 = 0.45. The clamp below extends the end colours beyond
  // the stops.
  float t = (((float)x + 0.5f - s.gx) * s.dx + ((float)y + 0.5f - s.gy) * s.dy) * s.inverse;
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  for (int k = 0; k < 3; k++) rgb[k] = s.c0[k] + (int32_t)((float)(s.c1[k] - s.c0[k]) * t);
  *alpha = s.a0 + (int32_t)((float)(s.a1 - s.a0) * t);
}

// Blends one source colour with alpha s (1..255) into pixel (x, y).
void blend_pixel(surf_image* img, int32_t x, int32_t y, const int32_t rgb[3], uint32_t s) {
  switch (img->format) {
    case SURF_RGB565: {
      uint16_t* p = surf_image_row16(img, y) + x;
      int32_t d[3];
      expand565(*p, d);
      uint32_t c[3];
      // Rounded mix in 8 bits per channel. With s = 255 it yields rgb itself, and dropping the low
      // bits then restores the 565 value that expand565 started from.
      for (int k = 0; k < 3; k++) c[k] = ((uint32_t)rgb[k] * s + (uint32_t)d[k] * (255 - s) + 127) / 255;
      *p = (uint16_t)((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
      break;
    }
    // Only alpha is stored here, so the paint's colour is ignored. Alpha 128 over 128 gives 128 +
    // 128 * 127 / 255 = 191.
    case SURF_A8: {
      uint8_t* p = surf_image_row8(img, y) + x;
      *p = (uint8_t)(s + *p * (255 - s) / 255);
      break;
    }
    case SURF_ARGB8888: {
      uint32_t* p = surf_image_row32(img, y) + x;
      // Colour is stored unmultiplied, so each side is weighted by its share of the resulting
      // alpha and the sum divided by that alpha. Over a fully transparent pixel da is 0 and the
      // result is exactly rgb with alpha s.
      uint32_t da = (*p >> 24) * (255 - s) / 255;
      uint32_t oa = s + da, div = std::max<uint32_t>(oa, 1);
      uint32_t d[3] = {*p >> 16 & 255, *p >> 8 & 255, *p & 255};
      uint32_t c[3];
      for (int k = 0; k < 3; k++) c[k] = std::min<uint32_t>(((uint32_t)rgb[k] * s + d[k] * da) / div, 255);
      *p = oa << 24 | c[0] << 16 | c[1] << 8 | c[2];
      break;
    }
    default:
      break;
  }
}

// Blends the touched part [lo, hi] of the coverage row y and clears it.
void blend_row(surf_image* img, int32_t y, uint16_t* cover, int32_t lo, int32_t hi, const paint_setup& ps) {
  for (int32_t x = lo; x <= hi; x++) {
    uint32_t c = cover[x];
    if (!c) continue;
    // Clearing on the way lets the next row reuse the buffer without wiping its whole width. It
    // must happen even when the alpha below turns out to be 0.
    cover[x] = 0;
    int32_t rgb[3], alpha;
    paint_at(ps, x, y, rgb, &alpha);
    // Four full sub-scanlines add up to 4 * 64 = 256, one more than the 8-bit range, hence the cap
    // at 255 before scaling by the paint's alpha.
    uint32_t s = std::min<uint32_t>(c, 255) * (uint32_t)alpha / 255;
    if (s) blend_pixel(img, x, y, rgb, s);
  }
}

// The crossings of the active edges with the sub-scanline sy, sorted by x.
int32_t collect_crossings(const surf_edge* edges, const int32_t* active, int32_t n_active, float sy,
                          crossing* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < n_active; i++) {
    const surf_edge& e = edges[active[i]];
    bool down = e.y0 <= e.y1;
    float ytop = down ? e.y0 : e.y1, ybot = down ? e.y1 : e.y0;
    // The range is half-open, so where one edge ends and the next goes on at the same y, only the
    // lower one counts. Counting both would upset the winding sum. It also guarantees ybot > ytop
    // for the division below.
    if (!(ytop <= sy && sy < ybot)) continue;
    float xtop = down ? e.x0 : e.x1, xbot = down ? e.x1 : e.x0;
    // Interpolates along the edge: from (0, 0) to (4, 8), a sub-scanline at y = 2 crosses at x =
    // 1. The winding is +1 for an edge stored downwards and -1 for one stored upwards.
    out[n++] = crossing{xtop + (sy - ytop) / (ybot - ytop) * (xbot - xtop), down ? 1 : -1};
  }
  // Crossings at the same x may come out in any order. That can only split a run there or produce
  // an empty span, which add_span drops.
  std::sort(out, out + n, [](const crossing& a, const crossing& b) { return a.x < b.x; });
  return n;
}

// Work arrays of one fill.
struct fill_work {
  uint16_t* cover;   // one counter per column
  crossing* cross;   // per edge
  int32_t* order;    // edge indices by top
  int32_t* active;   // the active set
};

// The counters must start at zero because add_span accumulates into them. An edge gives at most
// one crossing per sub-scanline, so one slot per edge is enough. On false the caller still runs
// work_free for whatever was obtained.
bool work_alloc(fill_work* w, int32_t width, int32_t edges) {
  w->cover = (uint16_t*)surf_mem_calloc((size_t)width, sizeof(uint16_t));
  w->cross = (crossing*)surf_mem_alloc((size_t)edges * sizeof(crossing));
  w->order = (int32_t*)surf_mem_alloc((size_t)edges * sizeof(int32_t));
  w->active = (int32_t*)surf_mem_alloc((size_t)edges * sizeof(int32_t));
  return w->cover && w->cross && w->order && w->active;
}

void work_free(fill_work* w) {
  surf_mem_free(w->cover);
  surf_mem_free(w->cross);
  surf_mem_free(w->order);
  surf_mem_free(w->active);
}

}  // namespace

// ---------------------------------------------------------------------------
// Edge list
// ---------------------------------------------------------------------------

void surf_edges_add_polygon(surf_edge_list* l, const float* xy, int32_t n) {
  if (!l || !xy || n < 2 || l->failed) return;
  // Sums the cross products of neighbouring points, which is twice the signed area; only the sign
  // is used. The square (0,0), (4,0), (4,4), (0,4) gives 32 and keeps its order, while a negative
  // sum swaps the ends of every edge below.
  double area = 0.0;
  for (int32_t i = 1; i <= n; i++) {
    int32_t a = i - 1, b = i % n;
    area += (double)xy[2 * a] * xy[2 * b + 1] - (double)xy[2 * b] * xy[2 * a + 1];
  }
  for (int32_t i = 0; i < n; i++) {
    int32_t j = (i + 1) % n;
    bool ok = area >= 0.0 ? edge_push(l, xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1])
                          : edge_push(l, xy[2 * j], xy[2 * j + 1], xy[2 * i], xy[2 * i + 1]);
    if (!ok) return;
  }
}

int32_t surf_circle_vertices(float r) { return vertices_for(r, 8, 64); }

int32_t surf_ellipse_vertices(float rx, float ry) { return vertices_for(std::max(rx, ry), 12, 128); }

void surf_edges_add_circle(surf_edge_list* l, float cx, float cy, float r) {
  int32_t m = surf_circle_vertices(r);
  // Sized for the upper limit in surf_circle_vertices; raising that limit means enlarging this
  // array too.
  float xy[2 * 64];
  for (int32_t k = 0; k < m; k++) {
    float a = 2.0f * PI_F * (float)k / (float)m;
    xy[2 * k] = cx + r * std::cos(a);
    xy[2 * k + 1] = cy + r * std::sin(a);
  }
  surf_edges_add_polygon(l, xy, m);
}

void surf_edges_add_stroke(surf_edge_list* l, const float* xy, int32_t n, float h) {
  if (!l || !xy || n <= 0) return;
  for (int32_t i = 0; i + 1 < n; i++) {
    float x0 = xy[2 * i], y0 = xy[2 * i + 1], x1 = xy[2 * i + 2], y1 = xy[2 * i + 3];
    float dx = x1 - x0, dy = y1 - y0;
    float len = std::sqrt(dx * dx + dy * dy);
    // Skips segments too short to have a direction, and NaN lengths. Their points still get
    // circles below, so a single point with a large enough h draws a dot.
    if (!(len >= 1e-6f)) continue;
    // The segment's normal scaled to the half-width. For (0,0) to (10,0) with h = 2 it is (0, 2),
    // and the quad spans y from -2 to 2.
    float ex = -dy / len * h, ey = dx / len * h;
    float quad[8] = {x0 + ex, y0 + ey, x1 + ex, y1 + ey, x1 - ex, y1 - ey, x0 - ex, y0 - ey};
    surf_edges_add_polygon(l, quad, 4);
  }
  if (h > 0.75f) {
    for (int32_t i = 0; i < n; i++) surf_edges_add_circle(l, xy[2 * i], xy[2 * i + 1], h);
  }
}

void surf_edges_free(surf_edge_list* l) {
  if (!l) return;
  surf_mem_free(l->edges);
  *l = surf_edge_list{};
}

// ---------------------------------------------------------------------------
// The filler
// ---------------------------------------------------------------------------

void surf_edges_fill(surf_image* img, const surf_edge_list* l, const surf_paint* paint) {
  if (!usable(img) || !l || l->failed || l->count <= 0 || !paint) return;
  int32_t width = img->w, height = img->h;
  float top = std::floor(l->ymin), bottom = std::ceil(l->ymax);
  // Rows are clamped as floats before the cast, so far-off coordinates never reach an integer
  // conversion. An extent of 2.3..5.1 gives rows 2 to 5, with r1 = 6 exclusive.
  int32_t r0 = top <= 0.0f ? 0 : top >= (float)height ? height : (int32_t)top;
  int32_t r1 = bottom >= (float)height ? height : bottom <= 0.0f ? 0 : (int32_t)bottom;
  if (r0 >= r1) return;
  fill_work w{};
  if (!work_alloc(&w, width, l->count)) {
    work_free(&w);
    return;
  }
  const surf_edge* edges = l->edges;
  for (int32_t i = 0; i < l->count; i++) w.order[i] = i;
  // NOTE: stable and O(n log n): a long thick polyline has hundreds of
  // thousands of edges, and edges with one top must keep their order.
  std::stable_sort(w.order, w.order + l->count,
                   [edges](int32_t a, int32_t b) { return edge_top(edges[a]) < edge_top(edges[b]); });
  paint_setup ps = prepare_paint(paint);
  int32_t taken = 0, n_active = 0;
  for (int32_t y = r0; y < r1; y++) {
    // Takes every edge that starts above the bottom of this row. On the first row this includes
    // edges starting above the image; those that also end there are removed again just below.
    while (taken < l->count && edge_top(edges[w.order[taken]]) < (float)(y + 1))
      w.active[n_active++] = w.order[taken++];
    // Removal moves the last entry into the gap, so i stays put to test the moved one. The set
    // loses its order, which is harmless because collect_crossings sorts by x.
    for (int32_t i = 0; i < n_active;) {
      if (edge_bottom(edges[w.active[i]]) <= (float)y)
        w.active[i] = w.active[--n_active];
      else
        i++;
    }
    // An empty range: the first span sets both ends, and a row without coverage keeps lo > hi and
    // is not blended.
    int32_t lo = width, hi = -1;
    for (int32_t k = 0; k < SUBSAMPLES; k++) {
      // Samples at the middle of each quarter row: row 3 is sampled at 3.125, 3.375, 3.625 and
      // 3.875.
      float sy = (float)y + ((float)k + 0.5f) * 0.25f;
      int32_t n = collect_crossings(edges, w.active, n_active, sy, w.cross);
      int32_t sum = 0;
      float start = 0.0f;
      for (int32_t c = 0; c < n; c++) {
        // A run opens when the sum leaves zero and closes when it returns. Windings +1, +1, -1, -1
        // at x = 2, 4, 6, 9 give one span 2..9, so overlapping pieces are not counted twice.
        if (sum == 0) start = w.cross[c].x;
        sum += w.cross[c].winding;
        if (sum == 0) add_span(w.cover, width, start, w.cross[c].x, &lo, &hi);
      }
    }
    if (lo <= hi) blend_row(img, y, w.cover, lo, hi, ps);
  }
  work_free(&w);
}

// ---------------------------------------------------------------------------
// Shapes
// ---------------------------------------------------------------------------

void surf_draw_poly(surf_image* img, const surf_vec_point* pts, int32_t count, const surf_paint* paint) {
  if (!usable(img) || !pts || count < 3 || !paint) return;
  surf_mask_invalidate(img);
  float* xy = points_to_floats(pts, count, 0);
  if (!xy) return;
  surf_edge_list l{};
  surf_edges_add_polygon(&l, xy, count);
  // The edges hold their own copies of the coordinates, so the points can go before the fill
  // allocates its work arrays.
  surf_mem_free(xy);
  fill_and_free(img, &l, paint);
}

void surf_draw_polyline(surf_image* img, const surf_vec_point* pts, int32_t count, int32_t width,
                        const surf_paint* paint) {
  if (!usable(img) || !pts || count <= 0 || width <= 0 || !paint) return;
  surf_mask_invalidate(img);
  float* xy = points_to_floats(pts, count, 0);
  if (!xy) return;
  surf_edge_list l{};
  // Converts the 16.16 width to half a width in pixels: 196608 is 3 pixels and gives 1.5.
  surf_edges_add_stroke(&l, xy, count, (float)width / 65536.0f / 2.0f);
  surf_mem_free(xy);
  fill_and_free(img, &l, paint);
}

void surf_draw_ellipse(surf_image* img, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t width,
                       const surf_paint* paint) {
  if (!usable(img) || rx <= 0 || ry <= 0 || !paint) return;
  surf_mask_invalidate(img);
  float fx = (float)cx / 65536.0f, fy = (float)cy / 65536.0f;
  float frx = (float)rx / 65536.0f, fry = (float)ry / 65536.0f;
  int32_t m = surf_ellipse_vertices(frx, fry);
  // Room for the most vertices surf_ellipse_vertices returns, plus one to close an outline.
  float xy[2 * (128 + 1)];
  for (int32_t k = 0; k < m; k++) {
    float a = 2.0f * PI_F * (float)k / (float)m;
    xy[2 * k] = fx + frx * std::cos(a);
    xy[2 * k + 1] = fy + fry * std::sin(a);
  }
  surf_edge_list l{};
  if (width > 0) {
    // The stroke treats its points as an open line, so the first vertex is repeated to draw the
    // closing segment.
    xy[2 * m] = xy[0];
    xy[2 * m + 1] = xy[1];
    surf_edges_add_stroke(&l, xy, m + 1, (float)width / 65536.0f / 2.0f);
  } else {
    surf_edges_add_polygon(&l, xy, m);
  }
  fill_and_free(img, &l, paint);
}

void surf_draw_bezier(surf_image* img, const surf_vec_point p[4], int32_t width, const surf_paint* paint) {
  if (!usable(img) || !p || width < 1 || !paint) return;
  surf_mask_invalidate(img);
  float px[4], py[4];
  for (int k = 0; k < 4; k++) {
    px[k] = (float)p[k].x / 65536.0f;
    py[k] = (float)p[k].y / 65536.0f;
  }
  float xy[2 * 25];
  for (int32_t i = 0; i <= 24; i++) {
    float t = (float)i / 24.0f, u = 1.0f - t;
    // The cubic Bernstein weights, which sum to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and
    // 0.125. The first and last samples fall on p[0] and p[3].
    float b0 = u * u * u, b1 = 3.0f * u * u * t, b2 = 3.0f * u * t * t, b3 = t * t * t;
    xy[2 * i] = b0 * px[0] + b1 * px[1] + b2 * px[2] + b3 * px[3];
    xy[2 * i + 1] = b0 * py[0] + b1 * py[1] + b2 * py[2] + b3 * py[3];
  }
  surf_edge_list l{};
  surf_edges_add_stroke(&l, xy, 25, (float)width / 65536.0f / 2.0f);
  fill_and_free(img, &l, paint);
}
