// The vector drawing methods of Image: argument parsing around vector.h.
//
// Each method checks the image first, then its paint, then its points and
// numbers. Coordinates and widths become 16.16 held at the ends of the range,
// so a point far off one side of the image never lands on the other.
#include "surfer.h"
#include "vector.h"

namespace {

bool is_seq(PyObject* o) { return PyTuple_Check(o) || PyList_Check(o); }

bool arg_coord(PyObject* o, int32_t* out) { return vp_arg_fixed16_clamped(o, out); }

// (x, y, color [, alpha=255])
bool parse_stop(PyObject* o, int32_t* x, int32_t* y, uint16_t* color, uint8_t* alpha) {
  Py_ssize_t n = is_seq(o) ? PySequence_Fast_GET_SIZE(o) : 0;
  if (n != 3 && n != 4) {
    PyErr_SetString(PyExc_ValueError, "gradient stop is (x,y,color[,alpha])");
    return false;
  }
  PyObject** item = PySequence_Fast_ITEMS(o);
  *alpha = 255;
  return arg_coord(item[0], x) && arg_coord(item[1], y) && vp_arg_uint16(item[2], color) &&
         (n < 4 || vp_arg_uint8(item[3], alpha));
}

// An int colour, (colour, alpha), or two gradient stops.
bool parse_paint(PyObject* o, surf_paint* p) {
  *p = surf_paint{};
  p->alpha0 = p->alpha1 = 255;
  if (!is_seq(o)) {
    if (!vp_arg_uint16(o, &p->color0)) return false;
    p->color1 = p->color0;
    return true;
  }
  if (PySequence_Fast_GET_SIZE(o) != 2) {
    PyErr_SetString(PyExc_ValueError, "bad paint");
    return false;
  }
  PyObject** item = PySequence_Fast_ITEMS(o);
  if (PyLong_Check(item[0])) {
    if (!vp_arg_uint16(item[0], &p->color0) || !vp_arg_uint8(item[1], &p->alpha0)) return false;
    p->color1 = p->color0;
    p->alpha1 = p->alpha0;
    return true;
  }
  p->kind = SURF_PAINT_LINEAR;
  return parse_stop(item[0], &p->x0, &p->y0, &p->color0, &p->alpha0) &&
         parse_stop(item[1], &p->x1, &p->y1, &p->color1, &p->alpha1);
}

// 1 to 4096 (x, y) pairs.
bool parse_points(PyObject* o, surf_vec_point* out, int32_t* count) {
  Py_ssize_t n = is_seq(o) ? PySequence_Fast_GET_SIZE(o) : 0;
  if (n < 1 || n > SURF_VEC_POINTS_MAX) {
    PyErr_SetString(PyExc_ValueError, "bad point list");
    return false;
  }
  PyObject** items = PySequence_Fast_ITEMS(o);
  for (Py_ssize_t i = 0; i < n; i++) {
    PyObject* pt = items[i];
    if (!is_seq(pt) || PySequence_Fast_GET_SIZE(pt) != 2) {
      PyErr_SetString(PyExc_ValueError, "points are (x, y)");
      return false;
    }
    PyObject** xy = PySequence_Fast_ITEMS(pt);
    if (!arg_coord(xy[0], &out[i].x) || !arg_coord(xy[1], &out[i].y)) return false;
  }
  *count = (int32_t)n;
  return true;
}

// The checks every drawing method starts with.
surf_image* begin(const char* fname, PyObject* self, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
  if (!surfpy_main_thread() || !vp_check_nargs(fname, nargs, min, max)) return nullptr;
  surf_image* img = nullptr;
  return surfpy_image_arg(self, &img) ? img : nullptr;
}

// The 16.16 width argument at index i, or its default.
bool arg_width(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t i, double fallback, int32_t* out) {
  if (nargs > i) return arg_coord(args[i], out);
  *out = vp_fixed16_clamped_from_double(fallback);
  return true;
}

// a / 3 + 2b / 3 in 16.16, truncating: a quadratic control point raised to cubic.
int32_t third(int32_t a, int32_t b) { return (int32_t)((int64_t)a / 3 + (int64_t)2 * b / 3); }

}  // namespace

// poly(points, paint)
PyObject* surfpy_image_poly(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img = begin("poly", self, nargs, 2, 2);
  surf_paint paint;
  surf_vec_point pts[SURF_VEC_POINTS_MAX];
  int32_t n;
  if (!img || !parse_paint(args[1], &paint) || !parse_points(args[0], pts, &n)) return nullptr;
  surf_draw_poly(img, pts, n, &paint);
  Py_RETURN_NONE;
}

// line(x0, y0, x1, y1, paint [, width=1.0])
PyObject* surfpy_image_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img = begin("line", self, nargs, 5, 6);
  surf_paint paint;
  surf_vec_point pts[2];
  int32_t width;
  if (!img || !parse_paint(args[4], &paint) || !arg_coord(args[0], &pts[0].x) || !arg_coord(args[1], &pts[0].y) ||
      !arg_coord(args[2], &pts[1].x) || !arg_coord(args[3], &pts[1].y) || !arg_width(args, nargs, 5, 1.0, &width))
    return nullptr;
  surf_draw_polyline(img, pts, 2, width, &paint);
  Py_RETURN_NONE;
}

// lines(points, paint [, width=1.0])
PyObject* surfpy_image_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img = begin("lines", self, nargs, 2, 3);
  surf_paint paint;
  surf_vec_point pts[SURF_VEC_POINTS_MAX];
  int32_t n, width;
  if (!img || !parse_paint(args[1], &paint) || !parse_points(args[0], pts, &n) ||
      !arg_width(args, nargs, 2, 1.0, &width))
    return nullptr;
  surf_draw_polyline(img, pts, n, width, &paint);
  Py_RETURN_NONE;
}

// circle(cx, cy, r, paint [, width=0])
PyObject* surfpy_image_circle(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img = begin("circle", self, nargs, 4, 5);
  surf_paint paint;
  int32_t cx, cy, r, width;
  if (!img || !parse_paint(args[3], &paint) || !arg_coord(args[0], &cx) || !arg_coord(args[1], &cy) ||
      !arg_coord(args[2], &r) || !arg_width(args, nargs, 4, 0.0, &width))
    return nullptr;
  surf_draw_ellipse(img, cx, cy, r, r, width, &paint);
  Py_RETURN_NONE;
}

// ellipse(cx, cy, rx, ry, paint [, width=0])
PyObject* surfpy_image_ellipse(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img = begin("ellipse", self, nargs, 5, 6);
  surf_paint paint;
  int32_t cx, cy, rx, ry, width;
  if (!img || !parse_paint(args[4], &paint) || !arg_coord(args[0], &cx) || !arg_coord(args[1], &cy) ||
      !arg_coord(args[2], &rx) || !arg_coord(args[3], &ry) || !arg_width(args, nargs, 5, 0.0, &width))
    return nullptr;
  surf_draw_ellipse(img, cx, cy, rx, ry, width, &paint);
  Py_RETURN_NONE;
}

// bezier(points, paint [, width=2.0]): cubic with 4 points, quadratic with 3
PyObject* surfpy_image_bezier(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img = begin("bezier", self, nargs, 2, 3);
  surf_paint paint;
  surf_vec_point pts[SURF_VEC_POINTS_MAX];
  int32_t n, width;
  if (!img || !parse_paint(args[1], &paint) || !parse_points(args[0], pts, &n)) return nullptr;
  if (n != 3 && n != 4) return vp_raise(PyExc_ValueError, "bezier takes 3 or 4 points");
  if (!arg_width(args, nargs, 2, 2.0, &width)) return nullptr;
  surf_vec_point c[4] = {pts[0], pts[1], pts[2], pts[2]};
  if (n == 3) {
    c[1] = surf_vec_point{third(pts[0].x, pts[1].x), third(pts[0].y, pts[1].y)};
    c[2] = surf_vec_point{third(pts[2].x, pts[1].x), third(pts[2].y, pts[1].y)};
  } else {
    c[3] = pts[3];
  }
  surf_draw_bezier(img, c, width, &paint);
  Py_RETURN_NONE;
}
