// C-API helper layer (see pyhelp.h for the rules).
#include "pyhelp.h"

#include <cmath>
#include <cstring>
#include <thread>

PyObject* vp_raise(PyObject* type, const char* text) {
  PyErr_SetString(type, text);
  return nullptr;
}

int vp_raise_int(PyObject* type, const char* text) {
  PyErr_SetString(type, text);
  return -1;
}

PyObject* vp_raise_errno(int err, const char* text) {
  // The (errno, text) pair becomes the exception's constructor arguments, so OSError fills in
  // errno and strerror and picks its subclass: ENOENT raises FileNotFoundError. If building the
  // tuple fails, the error from that stays set instead.
  PyRef args(Py_BuildValue("(is)", err, text));
  if (args) PyErr_SetObject(PyExc_OSError, args.get());
  return nullptr;
}

bool vp_check_nargs(const char* fname, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
  if (nargs >= min && nargs <= max) return true;
  // With min 1 and max 2, no arguments reports "at least 1" and three report "at most 2"; equal
  // bounds name the one exact count.
  if (min == max)
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given",
                 fname, min, nargs);
  else if (nargs < min)
    PyErr_Format(PyExc_TypeError, "%s() takes at least %zd positional arguments but %zd were given",
                 fname, min, nargs);
  else
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional arguments but %zd were given",
                 fname, max, nargs);
  return false;
}

bool vp_no_kwargs(const char* fname, PyObject* kwnames) {
  // A vectorcall without keywords may pass either null or an empty tuple, and null must be tested
  // before the size is read.
  if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", fname);
  return false;
}

// ---------------------------------------------------------------------------

bool vp_arg_int64(PyObject* o, int64_t* out) {
  // bool is a subclass of int, so PyLong_Check alone would let True through as 1.
  if (!PyLong_Check(o) || PyBool_Check(o)) {
    PyErr_Format(PyExc_TypeError, "can't convert %s to int", Py_TYPE(o)->tp_name);
    return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLongMask(o);  // wraps modulo 2**64
  // All ones is also the proper result for Python's -1, so only a pending exception marks a
  // failure.
  if (v == (unsigned long long)-1 && PyErr_Occurred()) return false;
  *out = (int64_t)v;
  return true;
}

// Narrowing after the 64-bit wrap gives the same low bits as wrapping the Python int directly,
// whatever its size: 200 stored as int8_t gives -56, and -1 as uint8_t gives 255.
template <class T>
static bool arg_narrow(PyObject* o, T* out) {
  int64_t v;
  if (!vp_arg_int64(o, &v)) return false;
  *out = (T)v;  // modular conversion (C++20 defines it)
  return true;
}

bool vp_arg_int32(PyObject* o, int32_t* out) { return arg_narrow(o, out); }
bool vp_arg_int16(PyObject* o, int16_t* out) { return arg_narrow(o, out); }
bool vp_arg_uint16(PyObject* o, uint16_t* out) { return arg_narrow(o, out); }
bool vp_arg_int8(PyObject* o, int8_t* out) { return arg_narrow(o, out); }
bool vp_arg_uint8(PyObject* o, uint8_t* out) { return arg_narrow(o, out); }

bool vp_arg_float(PyObject* o, double* out) {
  if (PyFloat_Check(o)) {
    *out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (PyLong_Check(o)) {
    // Raises OverflowError for an int beyond a double's range; both 16.16 converters look for that
    // exception.
    double v = PyLong_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    *out = v;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "can't convert %s to float", Py_TYPE(o)->tp_name);
  return false;
}

// 1.5 gives 98304. 32768.0 scales to 2147483648, one past the top, and gives INT32_MIN. The test
// must come before the cast, since converting an out-of-range double to int32_t is undefined.
int32_t vp_fixed16_from_double(double v) {
  double scaled = std::trunc(v * 65536.0);
  // NaN fails both comparisons; the range test is on the truncated value so
  // -32768.0 (INT32_MIN itself) stays representable.
  if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return INT32_MIN;
  return (int32_t)scaled;
}

// Exact for every int32_t, as a double holds all 32 bits and the divisor is a power of two.
double vp_fixed16_to_double(int32_t v) { return v / 65536.0; }

bool vp_arg_fixed16(PyObject* o, int32_t* out) {
  double v;
  if (!vp_arg_float(o, &v)) {
    // An int too large for a double is out of range, not an error.
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      // Success must not be returned with an exception still set.
      PyErr_Clear();
      *out = INT32_MIN;
      return true;
    }
    return false;
  }
  *out = vp_fixed16_from_double(v);
  return true;
}

// 40000.0 scales to 2621440000 and is held at INT32_MAX. NaN fails the first comparison and is
// caught by the negated second one.
int32_t vp_fixed16_clamped_from_double(double v) {
  double scaled = std::trunc(v * 65536.0);
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
  return (int32_t)scaled;
}

bool vp_arg_fixed16_clamped(PyObject* o, int32_t* out) {
  double v;
  if (vp_arg_float(o, &v)) {
    *out = vp_fixed16_clamped_from_double(v);
    return true;
  }
  // An int too large for a double lies beyond the range on its sign's side.
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  PyErr_Clear();
  // No double exists to take the sign from, so the int itself is compared with zero. A failed
  // allocation or comparison gives -1 and leaves its own exception set.
  PyRef zero(PyLong_FromLong(0));
  int negative = zero ? PyObject_RichCompareBool(o, zero.get(), Py_LT) : -1;
  if (negative < 0) return false;
  *out = negative ? INT32_MIN : INT32_MAX;
  return true;
}

bool vp_arg_bool(PyObject* o, bool* out) {
  int t = PyObject_IsTrue(o);
  if (t < 0) return false;
  *out = t != 0;
  return true;
}

bool vp_arg_text(PyObject* o, std::string_view* out) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "can't convert '%s' object to str implicitly", Py_TYPE(o)->tp_name);
    return false;
  }
  Py_ssize_t n;
  // The UTF-8 form is cached inside the str, which is why the view needs no copy. The explicit
  // length keeps embedded NULs; a lone surrogate cannot be encoded and fails here.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) return false;
  *out = std::string_view(s, (size_t)n);
  return true;
}

bool vp_arg_text_or_none(PyObject* o, std::string_view* out, bool* is_none) {
  *is_none = (o == Py_None);
  if (*is_none) {
    *out = std::string_view();
    return true;
  }
  return vp_arg_text(o, out);
}

PyObject* vp_text_out(const char* s, Py_ssize_t n) { return PyUnicode_DecodeUTF8(s, n, "replace"); }

// ---------------------------------------------------------------------------

bool VpBuffer::get(PyObject* o, bool writable, const char* error_text) {
  // Drops any earlier export first, so one VpBuffer can be reused without leaking it.
  release();
  int flags = writable ? PyBUF_WRITABLE : PyBUF_SIMPLE;
  if (PyObject_GetBuffer(o, &view_, flags) == 0) return true;
  view_.obj = nullptr;
  // Only these two types are replaced by the caller's text; others, such as MemoryError, pass
  // through unchanged.
  if (error_text && (PyErr_ExceptionMatches(PyExc_BufferError) || PyErr_ExceptionMatches(PyExc_TypeError))) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, error_text);
  }
  return false;
}

void VpBuffer::release() {
  // A non-null obj is the sole sign of a held export, which makes repeated calls harmless. The
  // pointer and length are not reset, so data() and size() count only while held() is true.
  if (view_.obj) PyBuffer_Release(&view_);
  view_.obj = nullptr;
}

// ---------------------------------------------------------------------------

PyObject* vp_keeper(const char* name) {
  static PyObject* roots = nullptr;  // intentionally leaked: outlives finalisation
  // Created on first use; after a failure roots stays null and the next call tries again.
  if (!roots && !(roots = PyDict_New())) return nullptr;
  PyObject* d = PyDict_GetItemString(roots, name);
  if (d) return d;
  PyRef fresh(PyDict_New());
  if (!fresh || PyDict_SetItemString(roots, name, fresh.get()) < 0) return nullptr;
  return fresh.get();  // the roots dict holds it
}

// A default id matches no running thread, so vp_on_main_thread() is false everywhere until
// vp_set_main_thread() has run.
static std::thread::id main_thread;

void vp_set_main_thread() { main_thread = std::this_thread::get_id(); }

bool vp_on_main_thread() { return std::this_thread::get_id() == main_thread; }
