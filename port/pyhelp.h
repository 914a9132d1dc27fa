// C-API helper layer: the one place native modules get their argument rules,
// fixed-text errors, owned references, buffers and process-lifetime roots.
//
// Conventions every native module follows:
// - Converters return true on success; on failure they return false with a
//   Python exception set, so callers just `return nullptr`.
// - Integers that end in narrow fields are truncated (wrapped), never range
//   checked: 70000 given for a 16-bit field stores 4464.
// - Floats that end in 16.16 fields are multiplied by 65536 and truncated; a
//   value that does not fit (or is not finite) becomes INT32_MIN.
// - No C++ exception crosses into Python: wrap entry points in vp_guarded().
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

// ---------------------------------------------------------------------------
// Owned references
// ---------------------------------------------------------------------------

// Owns one strong reference; releases it when destroyed.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) : p_(owned) {}   // steals a new reference
  static PyRef borrow(PyObject* o) { Py_XINCREF(o); return PyRef(o); }
  PyRef(const PyRef& o) : p_(o.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  PyRef& operator=(PyRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { PyObject* p = p_; p_ = nullptr; return p; }  // new reference out
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// Sets `type` with a fixed message; returns nullptr so callers can `return vp_raise(...)`.
PyObject* vp_raise(PyObject* type, const char* text);
// Same, for functions that report failure with -1.
int vp_raise_int(PyObject* type, const char* text);
// OSError with an errno value and its fixed text.
PyObject* vp_raise_errno(int err, const char* text);

// Runs `f` (returning PyObject*) and turns any C++ exception into a Python one.
template <class F>
PyObject* vp_guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error");
  }
  return nullptr;
}

// TypeError unless min <= nargs <= max.
bool vp_check_nargs(const char* fname, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max);
// TypeError when keyword arguments were given to a positional-only call.
bool vp_no_kwargs(const char* fname, PyObject* kwnames);

// ---------------------------------------------------------------------------
// Argument converters
// ---------------------------------------------------------------------------

// Any Python int, wrapped to its low 64 bits. bool and float are refused.
bool vp_arg_int64(PyObject* o, int64_t* out);
// Truncated to the field width (two's complement wrap).
bool vp_arg_int32(PyObject* o, int32_t* out);
bool vp_arg_int16(PyObject* o, int16_t* out);
bool vp_arg_uint16(PyObject* o, uint16_t* out);
bool vp_arg_int8(PyObject* o, int8_t* out);
bool vp_arg_uint8(PyObject* o, uint8_t* out);
// int or float (bool counts as int) as a double.
bool vp_arg_float(PyObject* o, double* out);
// float to 16.16: value * 65536 truncated toward zero; INT32_MIN when out of range.
bool vp_arg_fixed16(PyObject* o, int32_t* out);
int32_t vp_fixed16_from_double(double v);
// The same, except that a value beyond the range is held at INT32_MIN or
// INT32_MAX instead of being marked (NaN gives INT32_MIN): for coordinates
// that must stay on their side rather than jump to the far one.
bool vp_arg_fixed16_clamped(PyObject* o, int32_t* out);
int32_t vp_fixed16_clamped_from_double(double v);
double vp_fixed16_to_double(int32_t v);
// Truth value of any object.
bool vp_arg_bool(PyObject* o, bool* out);
// str as UTF-8 (borrowed from the object; valid while it lives).
bool vp_arg_text(PyObject* o, std::string_view* out);
// str or None (None gives an empty view and *is_none = true).
bool vp_arg_text_or_none(PyObject* o, std::string_view* out, bool* is_none);

// UTF-8 bytes to str; malformed sequences become U+FFFD rather than raising.
PyObject* vp_text_out(const char* s, Py_ssize_t n);
inline PyObject* vp_text_out(std::string_view s) { return vp_text_out(s.data(), (Py_ssize_t)s.size()); }

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

// Holds an exported buffer and releases it when destroyed.
class VpBuffer {
 public:
  VpBuffer() { view_.obj = nullptr; }
  ~VpBuffer() { release(); }
  VpBuffer(const VpBuffer&) = delete;
  VpBuffer& operator=(const VpBuffer&) = delete;

  // Imports `o`'s buffer (PyBUF_SIMPLE, or writable when asked). On a missing
  // or read-only buffer raises TypeError with `error_text` (when given).
  bool get(PyObject* o, bool writable, const char* error_text = nullptr);
  void release();

  void* data() const { return view_.buf; }
  Py_ssize_t size() const { return view_.len; }
  bool held() const { return view_.obj != nullptr; }

 private:
  Py_buffer view_;
};

// ---------------------------------------------------------------------------
// Roots and threads
// ---------------------------------------------------------------------------

// A dict that lives for the whole process, keyed by `name`: the place for the
// objects a native module must keep alive (wrapper registries, callbacks).
// NOTE: never released, on purpose: engine records may still point at the
// objects while the interpreter finalises. Borrowed reference; null on failure.
PyObject* vp_keeper(const char* name);

// Records the calling thread as the interpreter's main thread (done by port_main).
void vp_set_main_thread();
// True on the interpreter's main thread.
bool vp_on_main_thread();
