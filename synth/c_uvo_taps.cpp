// The analysis taps of the c_uvo module (the taps themselves are taps.cpp).
#include <algorithm>

#include "c_uvo.h"
#include "taps.h"
#include "uvo.h"

namespace {

// Turns Python calls into calls on the taps and their results into Python numbers, tuples and
// lists. Each entry runs its body inside vp_guarded and checks the argument count first; the
// entries that return a result then call uvo_service before they touch the taps. Samples and
// spectrum values are copied into stack arrays sized for the largest count, which is why counts
// are clamped before use. scope_draw instead draws straight into the caller's image buffer, after
// checking its geometry.
const char* const NOT_AN_IMAGE = "scope_draw: not an RGB565 image";

// Returns a new reference, or null with the exception set. PyList_SET_ITEM takes over the
// reference to v, so only the list needs releasing on failure; its unfilled slots are null, which
// list deallocation accepts.
PyObject* int_list(const int* values, int n) {
  PyObject* list = PyList_New(n);
  if (!list) return nullptr;
  for (int i = 0; i < n; i++) {
    PyObject* v = PyLong_FromLong(values[i]);
    if (!v) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i, v);
  }
  return list;
}

PyObject* pair_of_lists(const int* left, const int* right, int n) {
  PyRef l(int_list(left, n)), r(int_list(right, n));
  if (!l || !r) return nullptr;
  // The tuple takes its own references to both lists.
  return PyTuple_Pack(2, l.get(), r.get());
}

// A count argument clamped to lo..hi.
bool count_arg(PyObject* o, int lo, int hi, int* out) {
  // Stays 64 bits wide until clamped, so a huge count cannot wrap when narrowed to int. With
  // limits 1 and 256, 1000 gives 256 and 0 gives 1.
  int64_t v;
  if (!vp_arg_int64(o, &v)) return false;
  *out = (int)std::clamp<int64_t>(v, lo, hi);
  return true;
}

// An integer attribute of the image; false (without an exception) when missing.
bool int_attr(PyObject* image, const char* name, int64_t* out) {
  PyRef v(PyObject_GetAttrString(image, name));
  if (!v || !PyLong_Check(v.get())) {
    PyErr_Clear();
    return false;
  }
  *out = PyLong_AsLongLong(v.get());
  // -1 is both a valid value and the error mark, so only the pending exception tells them apart. A
  // number too big for 64 bits counts as missing.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

}  // namespace

// tap_source() or tap_source(source) -> source
PyObject* c_uvo_tap_source(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("tap_source", nargs, 0, 1)) return nullptr;
    if (nargs == 1) {
      // Anything but an int counts as zero and selects the output, without an exception; a nonzero
      // int, negative ones included, selects the input.
      bool nonzero = PyLong_Check(args[0]) && PyObject_IsTrue(args[0]) == 1;
      uvo_service();
      taps_set_source(nonzero ? TAP_SOURCE_INPUT : TAP_SOURCE_OUTPUT);
    }
    return PyLong_FromLong(taps_source());
  });
}

// levels() -> (left peak / 32768, right peak / 32768); the peaks start again.
PyObject* c_uvo_levels(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("levels", nargs, 0, 0)) return nullptr;
    uvo_service();
    uint16_t left, right;
    taps_levels(&left, &right);
    // The unsigned 16-bit peaks can hold 32768, which gives exactly 1.0; 16384 gives 0.5.
    return Py_BuildValue("(dd)", left / 32768.0, right / 32768.0);
  });
}

// scope(n) -> (left, right): history frames i x 256 / n for i < n, n in 1..256.
PyObject* c_uvo_scope(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("scope", nargs, 1, 1)) return nullptr;
    int n;
    if (!count_arg(args[0], 1, TAP_FRAMES, &n)) return nullptr;
    uvo_service();
    int16_t frames[2 * TAP_FRAMES];
    taps_history(frames);
    int left[TAP_FRAMES], right[TAP_FRAMES];
    for (int i = 0; i < n; i++) {
      // Rounds down, so f stays below TAP_FRAMES: with n = 100 the last index, 99, reads frame
      // 253. With n = 256 each frame is read once. Frames are interleaved, left sample first.
      int f = i * TAP_FRAMES / n;
      left[i] = frames[2 * f];
      right[i] = frames[2 * f + 1];
    }
    return pair_of_lists(left, right, n);
  });
}

// spectrum(n) -> (left, right): n values 0..255, n in 1..128.
PyObject* c_uvo_spectrum(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("spectrum", nargs, 1, 1)) return nullptr;
    int n;
    if (!count_arg(args[0], 1, TAP_SPECTRUM_BINS, &n)) return nullptr;
    uvo_service();
    uint8_t l8[TAP_SPECTRUM_BINS], r8[TAP_SPECTRUM_BINS];
    taps_spectrum(n, l8, r8);
    int left[TAP_SPECTRUM_BINS], right[TAP_SPECTRUM_BINS];
    // Widens the bytes to int, the element type int_list takes.
    std::copy(l8, l8 + n, left);
    std::copy(r8, r8 + n, right);
    return pair_of_lists(left, right, n);
  });
}

// scope_draw(image, channel, gain, colour, erase colour, axis colour) -> peak
PyObject* c_uvo_scope_draw(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("scope_draw", nargs, 6, 6)) return nullptr;
    PyObject* image = args[0];
    bool right;
    double gain;
    uint16_t colour, erase, axis;
    if (!vp_arg_bool(args[1], &right) || !vp_arg_float(args[2], &gain) ||
        !vp_arg_uint16(args[3], &colour) || !vp_arg_uint16(args[4], &erase) ||
        !vp_arg_uint16(args[5], &axis))
      return nullptr;
    int64_t w, h, stride;
    if (!int_attr(image, "w", &w) || !int_attr(image, "h", &h) || !int_attr(image, "stride", &stride))
      return vp_raise(PyExc_ValueError, NOT_AN_IMAGE);
    VpBuffer pixels;
    // The limits on w, h and stride are tested before the buffer is requested, and they keep
    // stride * h within 64 bits and the later casts to int exact. A row needs 2 bytes per pixel,
    // but only for up to TAP_SCOPE_COLUMNS pixels. A 320 x 240 image with stride 640 needs at
    // least 153600 bytes.
    if (w <= 1 || h <= 1 || w > 0xFFFF || h > 0xFFFF || stride < 2 * std::min<int64_t>(w, TAP_SCOPE_COLUMNS) ||
        stride > 0x7FFFFFFF || !pixels.get(image, true) || pixels.size() < stride * h) {
      PyErr_Clear();
      return vp_raise(PyExc_ValueError, NOT_AN_IMAGE);
    }
    uvo_service();
    int32_t peak = taps_scope_draw((uint8_t*)pixels.data(), (int)w, (int)h, (int)stride, right, gain,
                                   colour, erase, axis);
    // Gives up the buffer before flush runs, so Python code never executes while this call still
    // holds the pixels.
    pixels.release();
    PyRef flush(PyObject_GetAttrString(image, "flush"));
    // flush is optional: a failed lookup is cleared and ignored. An exception raised inside flush
    // does reach the caller, although the pixels are already drawn.
    if (!flush) {
      PyErr_Clear();
    } else {
      PyRef done(PyObject_CallNoArgs(flush.get()));
      if (!done) return nullptr;
    }
    return PyLong_FromLong(peak);
  });
}

// beat() -> (beats, tempo, confidence, last beat ms, next beat ms, onsets, rms, now ms)
PyObject* c_uvo_beat(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("beat", nargs, 0, 0)) return nullptr;
    uvo_service();
    tap_beat b = taps_beat();
    return Py_BuildValue("(IddILIdI)", b.beats, (double)b.tempo, (double)b.confidence,
                         b.last_beat_ms, (long long)b.next_beat_ms, b.onsets, (double)b.rms,
                         b.now_ms);
  });
}

// Goes straight to taps_beat_reset, without the uvo_service step of the other entries.
PyObject* c_uvo_beat_reset(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("beat_reset", nargs, 0, 0)) return nullptr;
    taps_beat_reset();
    Py_RETURN_NONE;
  });
}
