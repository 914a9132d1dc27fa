// The Image type and the image functions of the surfer module.
//
// An Image holds one pointer to a surf_image and has no finaliser: its
// pixels go only through destroy(). Nodes that show an image hold an engine
// reference to it, so destroying it there leaves them drawing nothing rather
// than reading freed pixels. Buffers handed out through the buffer protocol
// keep the pixels too: a destroy() while one is exported frees them when the
// last buffer is released, and a destroyed Image exports nothing.
#include "png.h"
#include "surfer.h"
#include "text/text.h"

#include <vector>

namespace {

image_object* as_image(PyObject* o) { return (image_object*)o; }

// The live image of self (every method but destroy needs one).
surf_image* live(PyObject* self) {
  // Null means an exception is already set, either for a wrong type or for a destroyed image, so
  // callers just return.
  surf_image* img = nullptr;
  return surfpy_image_arg(self, &img) ? img : nullptr;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

enum { ATTR_FORMAT, ATTR_W, ATTR_H, ATTR_STRIDE, ATTR_ADDR, ATTR_TINT };
// Indexed by the enum above, so the two must keep the same order.
const char* const attr_names[] = {"format", "w", "h", "stride", "addr", "tint"};

PyObject* get_attr(PyObject* self, void* closure) {
  if (!surfpy_main_thread()) return nullptr;
  intptr_t which = (intptr_t)closure;
  const surf_image* img = as_image(self)->img;
  // After destroy() the attributes are reported through surfpy_no_attr() under their own name, not
  // with the "image destroyed" error that the methods give.
  if (!img) return surfpy_no_attr(self, attr_names[which]);
  switch (which) {
    case ATTR_FORMAT: return PyLong_FromLong(img->format);
    case ATTR_W: return PyLong_FromLong(img->w);
    case ATTR_H: return PyLong_FromLong(img->h);
    case ATTR_STRIDE: return PyLong_FromLong(img->stride);
    // The raw address stays meaningful just as long as the pixels do. Unlike a buffer, it does not
    // delay the free in destroy().
    case ATTR_ADDR: return PyLong_FromVoidPtr(img->pixels);
    default: return PyLong_FromLong(img->tint);
  }
}

int set_tint(PyObject* self, PyObject* value, void*) {
  if (!surfpy_main_thread()) return -1;
  surf_image* img = as_image(self)->img;
  // A null value is `del image.tint`, refused in the same way as a write to a destroyed image.
  if (!img || !value) return surfpy_no_attr_int(self, "tint");
  uint16_t tint;
  // Converted into a local first, so a rejected value leaves the old tint in place.
  if (!vp_arg_uint16(value, &tint)) return -1;
  img->tint = tint;
  return 0;
}

// The entries without a setter are read-only: Python itself raises AttributeError on a write to
// them.
PyGetSetDef image_getset[] = {
    {"format", get_attr, nullptr, "pixel format: 0 RGB565, 1 ARGB8888, 2 A8, 3 1-bit", (void*)ATTR_FORMAT},
    {"w", get_attr, nullptr, "width in pixels", (void*)ATTR_W},
    {"h", get_attr, nullptr, "height in pixels", (void*)ATTR_H},
    {"stride", get_attr, nullptr, "bytes per row", (void*)ATTR_STRIDE},
    {"addr", get_attr, nullptr, "address of the pixels", (void*)ATTR_ADDR},
    {"tint", get_attr, set_tint, "RGB565 colour of an A8 image", (void*)ATTR_TINT},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

PyObject* m_flush(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("flush", nargs, 0, 0)) return nullptr;
  surf_image* img = live(self);
  if (!img) return nullptr;
  surf_image_flush(img);
  Py_RETURN_NONE;
}

PyObject* m_destroy(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("destroy", nargs, 0, 0)) return nullptr;
  image_object* o = as_image(self);
  if (o->img) {
    // Ownership of the pixels moves from `img` to `doomed` while buffers are out, so one field at
    // most holds them. With `img` null, get_buffer() refuses new exports, so the count can only
    // fall from here until release_buffer() frees them.
    if (o->exports > 0)
      o->doomed = o->img;
    else
      surf_image_free(o->img);
    o->img = nullptr;
  }
  Py_RETURN_NONE;
}

// fill(color [, x, y, w, h]): the rectangle only when all four are given.
PyObject* m_fill(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("fill", nargs, 1, 5)) return nullptr;
  surf_image* img = live(self);
  uint16_t color;
  if (!img || !vp_arg_uint16(args[0], &color)) return nullptr;
  int16_t r[4];
  // Two to four arguments are accepted, and the extra ones must still convert to int16, but then
  // they are ignored: fill(c, 1, 2) covers the whole image. `r` is only complete with five
  // arguments, which is why the choice below tests for exactly that.
  for (Py_ssize_t i = 1; i < nargs; i++)
    if (!vp_arg_int16(args[i], &r[i - 1])) return nullptr;
  surf_rect area = nargs == 5 ? surf_rect_make(r[0], r[1], r[2], r[3]) : surf_rect_make(0, 0, img->w, img->h);
  surf_image_fill(img, area, color);
  Py_RETURN_NONE;
}

// blit(src, x, y [, rot]): rot in degrees, a multiple of 90.
PyObject* m_blit(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("blit", nargs, 3, 4)) return nullptr;
  // A null `dst` ends the condition below before the source is examined, so the first exception is
  // not replaced by a second.
  surf_image *dst = live(self), *src = nullptr;
  int16_t x, y;
  int64_t rot = 0;
  if (!dst || !surfpy_image_arg(args[0], &src) || !vp_arg_int16(args[1], &x) || !vp_arg_int16(args[2], &y) ||
      (nargs > 3 && !vp_arg_int64(args[3], &rot)))
    return nullptr;
  // The remainder of a negative number is negative in C++, hence the second step: -90 stays -90,
  // becomes 270 and gives 3 quarter turns, while 450 becomes 90 and gives 1. Taking the remainder
  // first also keeps the addition from overflowing for huge values.
  rot = ((rot % 360) + 360) % 360;
  if (rot % 90 != 0) return vp_raise(PyExc_ValueError, "rot must be a multiple of 90");
  surf_rect whole = surf_rect_make(0, 0, src->w, src->h);
  // Quarter turns 1 to 3 go to the rotating blit; 0 takes the plain one.
  if (rot == 0)
    surf_image_blit(dst, src, whole, x, y);
  else
    surf_image_blit_rot(dst, src, whole, x, y, (int32_t)(rot / 90));
  Py_RETURN_NONE;
}

// Expands to two fields of a PyMethodDef, the function and its flag. The step through void
// (*)(void) avoids a compiler warning about casting between unlike function types; METH_FASTCALL
// tells Python the real signature.
#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef image_methods[] = {
    {"flush", FASTCALL(m_flush), "flush(): after writing pixels through the buffer"},
    {"destroy", FASTCALL(m_destroy), "destroy(): frees the pixels; a second call does nothing"},
    {"fill", FASTCALL(m_fill), "fill(color [, x, y, w, h])"},
    {"blit", FASTCALL(m_blit), "blit(src, x, y [, rot]): composites src at (x, y)"},
    {"poly", FASTCALL(surfpy_image_poly), "poly(points, paint): filled polygon"},
    {"line", FASTCALL(surfpy_image_line), "line(x0, y0, x1, y1, paint [, width=1.0])"},
    {"lines", FASTCALL(surfpy_image_lines), "lines(points, paint [, width=1.0]): open polyline"},
    {"circle", FASTCALL(surfpy_image_circle), "circle(cx, cy, r, paint [, width=0])"},
    {"ellipse", FASTCALL(surfpy_image_ellipse), "ellipse(cx, cy, rx, ry, paint [, width=0])"},
    {"bezier", FASTCALL(surfpy_image_bezier), "bezier(points, paint [, width=2.0]): 3 or 4 points"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Buffer protocol: the pixel bytes, stride x h, always writable
// ---------------------------------------------------------------------------

int get_buffer(PyObject* self, Py_buffer* view, int flags) {
  image_object* o = as_image(self);
  if (!o->img || !o->img->pixels) {
    // The buffer protocol requires view->obj to be null when an export fails.
    view->obj = nullptr;
    PyErr_SetString(PyExc_BufferError, "image destroyed");
    return -1;
  }
  // Widened before the multiplication so the product is computed in Py_ssize_t. The length counts
  // whole rows with their padding: a stride of 640 and a height of 240 give 153600 bytes.
  Py_ssize_t len = (Py_ssize_t)o->img->stride * o->img->h;
  // The zero is the read-only flag, so a request for a writable buffer succeeds. On success the
  // view also holds a reference to the Image, which keeps it alive until the buffer is released.
  if (PyBuffer_FillInfo(view, self, o->img->pixels, len, 0, flags) < 0) return -1;
  // Counted after the last step that can fail, because Python calls release_buffer() just for
  // exports that succeeded.
  o->exports++;
  return 0;
}

void release_buffer(PyObject* self, Py_buffer*) {
  image_object* o = as_image(self);
  // The decrement must happen on each release, so it stands first in the test. With two buffers
  // out and destroy() called, the first release leaves 1 and returns; the second reaches 0 and
  // frees the pixels. Without a destroy() `doomed` is null and the pixels stay.
  if (--o->exports > 0 || !o->doomed) return;
  surf_image_free(o->doomed);
  o->doomed = nullptr;
}

// Exported views hold a reference to the Image, so none is outstanding here and a doomed image has
// already been freed. The type is released last, because tp_free is read from it and the instance
// owned a reference to it.
void image_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyType_Slot image_slots[] = {
    {Py_tp_dealloc, (void*)image_dealloc},
    {Py_tp_getset, image_getset},
    {Py_tp_methods, image_methods},
    {Py_bf_getbuffer, (void*)get_buffer},
    {Py_bf_releasebuffer, (void*)release_buffer},
    {Py_tp_doc, (void*)"An image in RGB565, ARGB8888 or A8 (made by the surfer functions)."},
    {0, nullptr},
};

// No garbage collector flag, so there is no traverse slot and no untracking in the dealloc.
// Instances come from surfpy_image_wrap(), since Python code cannot construct them.
PyType_Spec image_spec = {
    "surfer.Image", sizeof(image_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, image_slots,
};

// ---------------------------------------------------------------------------
// Module functions
// ---------------------------------------------------------------------------

// image(data [, a8]) -> Image decoded from PNG bytes
PyObject* m_image(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("image", nargs, 1, 2)) return nullptr;
  VpBuffer data;
  bool a8 = false;
  // `data` lives until the function returns, so the bytes remain available through both the size
  // check and the decoding.
  if (!data.get(args[0], false) || (nargs > 1 && !vp_arg_bool(args[1], &a8))) return nullptr;
  const uint8_t* bytes = (const uint8_t*)data.data();
  int32_t w, h;
  // The size is read ahead of decoding so that an oversized picture is turned away before its
  // pixels are decoded. When no size can be read, this test is skipped and the decoder's failure
  // is reported below.
  if (surf_png_size(bytes, (size_t)data.size(), &w, &h) && surf_image_too_big(w, h))
    return PyErr_Format(PyExc_ValueError, "image too big (%d x %d)", (int)w, (int)h);
  surf_image* img = a8 ? surf_image_decode_png_a8(bytes, (size_t)data.size())
                       : surf_image_decode_png(bytes, (size_t)data.size());
  if (!img) return vp_raise(PyExc_ValueError, "png decode failed");
  return surfpy_image_wrap(img);
}

// image_new(w, h [, format=0 [, fast]]) -> zero-filled Image
PyObject* m_image_new(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("image_new", nargs, 2, 4)) return nullptr;
  int32_t w, h, format = SURF_RGB565;
  bool fast = false;
  // Arguments are converted before the screen is checked, so a wrong type is reported even when
  // there is no screen. Omitted ones keep the defaults set above.
  if (!vp_arg_int32(args[0], &w) || !vp_arg_int32(args[1], &h) ||
      (nargs > 2 && !vp_arg_int32(args[2], &format)) || (nargs > 3 && !vp_arg_bool(args[3], &fast)))
    return nullptr;
  // pixels come from the display's allocator: there is none before a screen
  if (!SURFPY.ops)
    return vp_raise(PyExc_ValueError, "no screen yet: call surfer.init() or start the system first");
  // The values of w, h and format are not checked here; a null from the engine is what turns into
  // the ValueError.
  surf_image* img = surf_image_create(w, h, format, fast);
  if (!img) return vp_raise(PyExc_ValueError, "image_new failed");
  return surfpy_image_wrap(img);
}

// image_scale(dst, src) -> True only when the display's scaler did it
PyObject* m_image_scale(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("image_scale", nargs, 2, 2)) return nullptr;
  if (!surfpy_is_image(args[0]) || !surfpy_is_image(args[1]))
    return vp_raise(PyExc_TypeError, "image_scale wants two Images");
  // A refusal comes back as False without an exception, so the caller has to look at the result to
  // know whether `dst` was written.
  return PyBool_FromLong(surf_image_scale(as_image(args[0])->img, as_image(args[1])->img));
}

// write_png(image) -> PNG bytes
PyObject* m_write_png(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("write_png", nargs, 1, 1)) return nullptr;
  surf_image* img;
  if (!surfpy_image_arg(args[0], &img)) return nullptr;
  size_t len = 0;
  uint8_t* png = surf_image_encode_png(img, &len);
  if (!png) return vp_raise(PyExc_ValueError, "png encode failed");
  // PyBytes_FromStringAndSize copies the data, so the encoder's buffer is freed straight after.
  // That also happens when the copy fails and `out` is null with an exception set.
  PyObject* out = PyBytes_FromStringAndSize((const char*)png, (Py_ssize_t)len);
  surf_png_free(png);
  return out;
}

// text_image(text [, color=0xF79F [, font [, wrap=0]]]) -> ARGB8888 Image
PyObject* m_text_image(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("text_image", nargs, 1, 4)) return nullptr;
  std::string_view text;
  // Colour, font and wrap start at their defaults and are overwritten when the matching argument
  // is present.
  uint16_t color = SURFPY_TEXT_COLOR;
  const surf_font* font = surfpy_default_font();
  PyObject* font_obj = nullptr;
  int32_t wrap = 0;
  if (!vp_arg_text(args[0], &text) || (nargs > 1 && !vp_arg_uint16(args[1], &color)) ||
      (nargs > 2 && !surfpy_font_arg(args[2], &font, &font_obj)) || (nargs > 3 && !vp_arg_int32(args[3], &wrap)))
    return nullptr;
  // The size comes packed in one value, width in the low 16 bits and height in the high 16:
  // 0x00200064 means 100 wide and 32 high. Font and wrap must be the same as in the drawing call
  // below, or the size checked would not be the size drawn.
  uint32_t m = surf_text_measure(font, text.data(), wrap);
  if (surf_image_too_big(m & 0xFFFF, m >> 16))
    return PyErr_Format(PyExc_ValueError, "image too big (%d x %d)", (int)(m & 0xFFFF), (int)(m >> 16));
  surf_image* img = surf_text_image(font, text.data(), color, wrap);
  if (!img) return vp_raise(PyExc_ValueError, "text_image failed");
  return surfpy_image_wrap(img);
}

// _fill_runs(image, color, xs, ys, ws, hs): fill(color, x, y, w, h) for every
// index of four equal-length lists or tuples, in one call. Internal to the
// audio view, whose spectrum outline is a hundred or more one-pixel runs a
// frame; every value is checked before anything is drawn.
PyObject* m_fill_runs(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("_fill_runs", nargs, 6, 6)) return nullptr;
  surf_image* img;
  uint16_t color;
  if (!surfpy_image_arg(args[0], &img) || !vp_arg_uint16(args[1], &color)) return nullptr;
  // One pointer per column, into the item storage of the caller's own lists or tuples. The items
  // are borrowed and nothing is copied.
  PyObject** cols[4];
  Py_ssize_t n = 0;
  for (int c = 0; c < 4; c++) {
    PyObject* o = args[2 + c];
    if (!PyList_Check(o) && !PyTuple_Check(o)) return vp_raise(PyExc_TypeError, "runs are lists or tuples");
    Py_ssize_t len = PySequence_Fast_GET_SIZE(o);
    // The first column sets the length and the other three must match it, so the index loop below
    // stays within all four.
    if (c > 0 && len != n) return vp_raise(PyExc_ValueError, "runs differ in length");
    n = len;
    cols[c] = PySequence_Fast_ITEMS(o);
  }
  // Rectangles are collected first and drawn in a second pass, so a bad value in the last run
  // leaves the image unchanged. Empty columns give an empty vector and draw nothing.
  std::vector<surf_rect> rects((size_t)n);
  for (Py_ssize_t i = 0; i < n; i++) {
    int16_t r[4];
    for (int c = 0; c < 4; c++)
      if (!vp_arg_int16(cols[c][i], &r[c])) return nullptr;
    // Reads across the columns: xs=[1, 5], ys=[2, 2], ws=[1, 1], hs=[3, 4] give the rectangles (1,
    // 2, 1, 3) and (5, 2, 1, 4).
    rects[(size_t)i] = surf_rect_make(r[0], r[1], r[2], r[3]);
  }
  for (surf_rect r : rects) surf_image_fill(img, r, color);
  Py_RETURN_NONE;
}

}  // namespace

// Outside the anonymous namespace so other sources can reach it. The null entry ends the table.
PyMethodDef surfpy_image_functions[] = {
    {"image", FASTCALL(m_image), "image(data [, a8]) -> Image from PNG bytes"},
    {"image_new", FASTCALL(m_image_new), "image_new(w, h [, format [, fast]]) -> Image"},
    {"image_scale", FASTCALL(m_image_scale), "image_scale(dst, src) -> True when the display scaled it"},
    {"write_png", FASTCALL(m_write_png), "write_png(image) -> PNG bytes"},
    {"text_image", FASTCALL(m_text_image), "text_image(text [, color [, font [, wrap]]]) -> Image"},
    {"_fill_runs", FASTCALL(m_fill_runs), "_fill_runs(image, color, xs, ys, ws, hs): internal, many fills in one call"},
    {nullptr, nullptr, 0, nullptr},
};

// An exact type test is enough, since image_spec does not allow subclasses. Before
// surfpy_image_init() has run, the type pointer is null and the answer is false.
bool surfpy_is_image(PyObject* o) { return o && SURFPY.image_type && Py_IS_TYPE(o, SURFPY.image_type); }

// Tells a wrong type (TypeError) from a destroyed image (ValueError). The outputs are written on
// success alone, and both are borrowed: `out` stays valid until the image is destroyed, `obj` as
// long as the caller holds the argument.
bool surfpy_image_arg(PyObject* o, surf_image** out, PyObject** obj) {
  if (!surfpy_is_image(o)) {
    PyErr_SetString(PyExc_TypeError, "expected surfer Image");
    return false;
  }
  if (!as_image(o)->img) {
    PyErr_SetString(PyExc_ValueError, "image destroyed");
    return false;
  }
  *out = as_image(o)->img;
  if (obj) *obj = o;
  return true;
}

// Takes ownership of `img` in either case: if the Python object cannot be allocated, the image is
// freed here. That is why callers can return the result directly without cleaning up.
PyObject* surfpy_image_wrap(surf_image* img) {
  image_object* o = (image_object*)SURFPY.image_type->tp_alloc(SURFPY.image_type, 0);
  if (!o) {
    surf_image_free(img);
    return nullptr;
  }
  // tp_alloc zeroes the object, so `exports` starts at 0 and `doomed` at null without being set.
  o->img = img;
  return (PyObject*)o;
}

// Has to succeed before an image is wrapped, because surfpy_image_wrap() allocates through the
// type pointer set here. That pointer is borrowed from the dictionary's reference.
bool surfpy_image_init(PyObject*) {
  PyObject* type = PyType_FromSpec(&image_spec);
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), "Image", type) < 0) return false;
  SURFPY.image_type = (PyTypeObject*)type;  // the keeper holds it for good
  Py_DECREF(type);
  return true;
}
