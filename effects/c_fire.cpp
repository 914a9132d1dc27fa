// The `c_fire` module: the procedural fire into any RGB565 image, a small
// processor benchmark, and the processor-extension entry points that exist
// only on the device.
#include "fire.h"
#include "pyview.h"

namespace {

// render(image, t, warp=True) -> microseconds spent drawing and flushing
PyObject* m_render(PyObject*, PyObject* args, PyObject* kwargs) {
  // The `p` format stores any object's truth value in an int, hence the int `warp`; left out, it
  // keeps its 1.
  static const char* names[] = {"image", "t", "warp", nullptr};
  PyObject* img;
  double t;
  int warp = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|p:render", (char**)names, &img, &t, &warp)) return nullptr;
  return vp_guarded([&]() -> PyObject* {
    VpBuffer buf;
    fx_view v;
    if (!fx_view_of(img, true, buf, &v)) return nullptr;
    // Timing starts once the view is valid and ends in fx_elapsed after the flush, so the figure
    // covers both.
    int64_t t0 = fx_micros();
    fire_render(v, (float)t, warp != 0);
    // Let go before flush() runs Python code, so this call no longer holds the buffer exported.
    buf.release();
    if (!fx_flush(img)) return nullptr;
    return fx_elapsed(t0);
  });
}

// bench(n=200000) -> seven nanosecond figures
PyObject* m_bench(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("bench", nargs, 0, 1)) return nullptr;
  int64_t n = 200000;
  if (nargs == 1 && !vp_arg_int64(args[0], &n)) return nullptr;
  // Keeps time_loop from dividing by zero, and bounds the microsecond clock's coarseness: one tick
  // over 1000 single operations is 1 ns.
  if (n < 1000) n = 1000;
  double out[7];
  // The loops touch no Python object, so other threads may run meanwhile.
  Py_BEGIN_ALLOW_THREADS
  fire_bench(n, out);
  Py_END_ALLOW_THREADS
  PyObject* r = PyTuple_New(7);
  if (!r) return nullptr;
  // SET_ITEM takes over each float's reference; only `r` is left to own.
  for (int i = 0; i < 7; i++) PyTuple_SET_ITEM(r, i, PyFloat_FromDouble(out[i]));
  return r;
}

// METH_VARARGS lets any positional arguments through to this error instead of a TypeError.
PyObject* device_only(PyObject*, PyObject*) { return vp_raise(PyExc_NotImplementedError, "PIE is device only"); }

PyMethodDef methods[] = {
    {"render", (PyCFunction)(void (*)())m_render, METH_VARARGS | METH_KEYWORDS,
     "render(image, t, warp=True): draw the fire for time t; returns microseconds"},
    {"bench", (PyCFunction)(void (*)())m_bench, METH_FASTCALL,
     "bench(n=200000): ns per operation of seven timing loops"},
    {"pie_bench", device_only, METH_VARARGS, "device only"},
    {"pie_check", device_only, METH_VARARGS, "device only"},
    {"pie_probe", device_only, METH_VARARGS, "device only"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "c_fire", "Procedural fire into RGB565 images.", -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The import system looks up PyInit_ plus the module name, unmangled.
extern "C" PyObject* PyInit_c_fire() { return PyModule_Create(&module); }
