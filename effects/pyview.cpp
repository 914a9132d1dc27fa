/*
 * Turns a Python image into a bounds-checked pixel view, and handles the flush and elapsed time
 * once drawing is done.
 */
#include "pyview.h"

namespace {
bool int_attr(PyObject* o, const char* name, int64_t* out) {
  PyRef a(PyObject_GetAttrString(o, name));
  return a && vp_arg_int64(a.get(), out);
}
}  // namespace

bool fx_view_of(PyObject* o, bool writable, VpBuffer& buf, fx_view* v) {
  // v->px will point into this buffer, so the view is valid only until `buf` is released.
  if (!buf.get(o, writable, writable ? "image needs a writable buffer" : "image needs a buffer")) return false;
  int64_t w, h, stride;
  if (!int_attr(o, "w", &w) || !int_attr(o, "h", &h) || !int_attr(o, "stride", &stride)) return false;
  // In 128 bits: no product of a caller's sizes may wrap.
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || (__int128)stride < (__int128)2 * w ||
      (__int128)buf.size() < (__int128)stride * h) {
    // For example, w = 10, h = 4 and stride = 20 need 80 bytes; 79 are refused.
    PyErr_SetString(PyExc_ValueError, "image too small for its size");
    return false;
  }
  *v = fx_view{(uint8_t*)buf.data(), (int)w, (int)h, stride};
  return true;
}

// Whatever flush() returns is dropped; only an exception counts as failure.
bool fx_flush(PyObject* o) {
  PyRef r(PyObject_CallMethod(o, "flush", nullptr));
  return (bool)r;
}

PyObject* fx_elapsed(int64_t t0) { return PyLong_FromLongLong(fx_micros() - t0); }
