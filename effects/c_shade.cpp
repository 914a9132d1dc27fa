// The `c_shade` module: procedural generators and whole-image filters on any
// RGB565 image. All arguments are positional; errors come in the order image,
// sizes, kind, so a bad call never writes a pixel.
#include "pyview.h"
#include "shade.h"

namespace {

// Fills `out` from the optional arguments starting at index `from`, stopping at the first one not
// given. With from = 3, count = 4 and nargs = 5, args[3] and args[4] go to out[0] and out[1],
// while out[2] and out[3] keep the caller's defaults.
bool float_args(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t from, float* out, int count) {
  for (int i = 0; i < count; i++) {
    if (from + i >= nargs) return true;  // the defaults already in out
    double d;
    if (!vp_arg_float(args[from + i], &d)) return false;
    out[i] = (float)d;
  }
  return true;
}

// Folds numbers outside 0..1000 to -1 before narrowing to int; otherwise 4294967296 would turn
// into 0 and pass for a real kind. The caller still compares the result with its own count.
bool kind_arg(PyObject* o, int* kind) {
  int64_t k;
  if (!vp_arg_int64(o, &k)) return false;
  *kind = (k < 0 || k > 1000) ? -1 : (int)k;
  return true;
}

// render(image, kind, t, p1=0.5, p2=0.5, p3=0.5, p4=0.5, color=0xFFFF) -> microseconds
PyObject* m_render(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // At least three arguments, so args[0] to args[2] can be read below without a test.
  if (!vp_check_nargs("render", nargs, 3, 8)) return nullptr;
  return vp_guarded([&]() -> PyObject* {
    VpBuffer buf;
    fx_view v;
    if (!fx_view_of(args[0], true, buf, &v)) return nullptr;
    int kind;
    double t;
    float p[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    int64_t color = 0xFFFF;
    if (!kind_arg(args[1], &kind) || !vp_arg_float(args[2], &t) || !float_args(args, nargs, 3, p, 4)) return nullptr;
    // Eight is the only accepted count at which args[7] exists.
    if (nargs == 8 && !vp_arg_int64(args[7], &color)) return nullptr;
    // Tested after every argument has been converted, so a bad type is reported ahead of an
    // unknown kind.
    if (kind < 0 || kind >= SHADE_GENERATORS) return vp_raise(PyExc_ValueError, "no such generator");
    int64_t t0 = fx_micros();
    // The cast keeps the low 16 bits of the colour: 0x1F800 draws as 0xF800.
    shade_render(v, kind, (float)t, p[0], p[1], p[2], p[3], (uint16_t)color);
    buf.release();
    if (!fx_flush(args[0])) return nullptr;
    return fx_elapsed(t0);
  });
}

// filter(dst, src, kind, p1=0.5, p2=0.5, p3=0.5) -> microseconds
PyObject* m_filter(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("filter", nargs, 3, 6)) return nullptr;
  return vp_guarded([&]() -> PyObject* {
    VpBuffer dbuf, sbuf;
    fx_view dst, src;
    // The same object twice: one writable export serves both.
    bool same = args[0] == args[1];
    if (!fx_view_of(args[0], true, dbuf, &dst)) return nullptr;
    // Only object identity counts here: two objects sharing one memory still take the second
    // branch, with an export each.
    if (same) src = dst;
    else if (!fx_view_of(args[1], false, sbuf, &src)) return nullptr;
    // Strides may differ, but sizes may not: copy_into, for one, reads src rows by dst's width and
    // height, and would run past a smaller src.
    if (dst.w != src.w || dst.h != src.h) return vp_raise(PyExc_ValueError, "filter needs matching sizes");
    int kind;
    float p[3] = {0.5f, 0.5f, 0.5f};
    if (!kind_arg(args[2], &kind) || !float_args(args, nargs, 3, p, 3)) return nullptr;
    if (kind < 0 || kind >= SHADE_FILTERS) return vp_raise(PyExc_ValueError, "no such filter");
    int64_t t0 = fx_micros();
    shade_filter(dst, src, kind, p[0], p[1], p[2]);
    // Both exports end before flush() runs Python code. For the same object twice, sbuf was never
    // filled, and its release has nothing to give back.
    dbuf.release();
    sbuf.release();
    // Only dst has changed, so src is not flushed.
    if (!fx_flush(args[0])) return nullptr;
    return fx_elapsed(t0);
  });
}

// METH_FASTCALL without METH_KEYWORDS passes a plain argument array and refuses keywords, so the
// names in the help texts only describe positions.
PyMethodDef methods[] = {
    {"render", (PyCFunction)(void (*)())m_render, METH_FASTCALL,
     "render(image, kind, t, p1=0.5, p2=0.5, p3=0.5, p4=0.5, color=0xFFFF): fill with a generator"},
    {"filter", (PyCFunction)(void (*)())m_filter, METH_FASTCALL,
     "filter(dst, src, kind, p1=0.5, p2=0.5, p3=0.5): filter src into dst (may be the same image)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "c_shade", "Procedural pictures and filters on RGB565 images.", -1,
                      methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" PyObject* PyInit_c_shade() {
  PyObject* m = PyModule_Create(&module);
  if (!m) return nullptr;
  // Values come from the engine's own constants, so Python and C++ agree on the numbers; a new
  // kind needs a row here to get a name in Python.
  const struct { const char* name; int value; } consts[] = {
      {"STATIC", SHADE_STATIC}, {"VALUE", SHADE_VALUE}, {"PERLIN", SHADE_PERLIN}, {"PLASMA", SHADE_PLASMA},
      {"GRADIENT", SHADE_GRADIENT}, {"SDF", SHADE_SDF}, {"BLUR", SHADE_BLUR}, {"BLOOM", SHADE_BLOOM},
      {"FEEDBACK", SHADE_FEEDBACK}, {"CRT", SHADE_CRT}, {"GRADE", SHADE_GRADE}, {"SOBEL", SHADE_SOBEL},
  };
  for (const auto& c : consts)
    if (PyModule_AddIntConstant(m, c.name, c.value) < 0) {
      // Dropping the only reference makes the import fail as a whole, not leave a module lacking
      // some names.
      Py_DECREF(m);
      return nullptr;
    }
  return m;
}
