// The Pad type: a view of one of the engine's four game pads, and pad().
#include "motion/input.h"
#include "surfer.h"

namespace {

pad_object* as_pad(PyObject* o) { return (pad_object*)o; }

// Closures of the attributes: which reading and which bit.
enum { P_BUTTONS, P_DPAD, P_BUTTON_BIT, P_DPAD_BIT, P_AXIS };

// The kind takes the low 8 bits and the argument the bits above them; the shift binds tighter than
// the or. P_AXIS (4) with argument 3 gives 3 << 8 | 4 = 772. A kind must stay below 256, or it
// would run into the argument.
intptr_t pack(int kind, int arg) { return kind | arg << 8; }

// One getter serves every attribute of the table: the closure, built by pack, says what to read.
// The Pad keeps no reading of its own, so each access asks the engine again.
PyObject* pad_get(PyObject* self, void* closure) {
  if (!surfpy_main_thread()) return nullptr;
  int32_t pad = as_pad(self)->index;
  intptr_t c = (intptr_t)closure;
  // Undoes pack: 772 >> 8 is 3, and 772 & 0xFF in the switch is 4, which is P_AXIS.
  int32_t arg = (int32_t)(c >> 8);
  switch (c & 0xFF) {
    case P_BUTTONS: return PyLong_FromLong(surf_pad_buttons(pad));
    case P_DPAD: return PyLong_FromLong(surf_pad_dpad(pad));
    // PyBool_FromLong turns any nonzero number into True, so the masked bit need not be shifted
    // down first.
    case P_BUTTON_BIT: return PyBool_FromLong(surf_pad_buttons(pad) & arg);
    case P_DPAD_BIT: return PyBool_FromLong(surf_pad_dpad(pad) & arg);
    // Argument 3 splits into stick 1 and axis 1, argument 2 into stick 1 and axis 0. The reading
    // is 16.16 fixed point, so 32768 becomes 0.5.
    default: return PyFloat_FromDouble(surf_pad_axis(pad, arg >> 1, arg & 1) / 65536.0);
  }
}

// The closure pointer carries a packed number, not an address; pad_get casts it back and must not
// dereference it.
#define PAD_ATTR(name, kind, arg) {name, pad_get, nullptr, nullptr, (void*)pack(kind, arg)}

// The setter field is null throughout, so Python refuses assignment to these attributes; writing
// goes through the methods below. The all-null entry ends the table.
PyGetSetDef pad_getset[] = {
    PAD_ATTR("buttons", P_BUTTONS, 0),
    PAD_ATTR("dpad", P_DPAD, 0),
    PAD_ATTR("a", P_BUTTON_BIT, SURF_BTN_A),
    PAD_ATTR("b", P_BUTTON_BIT, SURF_BTN_B),
    PAD_ATTR("x", P_BUTTON_BIT, SURF_BTN_X),
    PAD_ATTR("y", P_BUTTON_BIT, SURF_BTN_Y),
    PAD_ATTR("l", P_BUTTON_BIT, SURF_BTN_L),
    PAD_ATTR("r", P_BUTTON_BIT, SURF_BTN_R),
    PAD_ATTR("start", P_BUTTON_BIT, SURF_BTN_START),
    PAD_ATTR("select", P_BUTTON_BIT, SURF_BTN_SELECT),
    PAD_ATTR("up", P_DPAD_BIT, SURF_DPAD_UP),
    PAD_ATTR("down", P_DPAD_BIT, SURF_DPAD_DOWN),
    PAD_ATTR("left", P_DPAD_BIT, SURF_DPAD_LEFT),
    PAD_ATTR("right", P_DPAD_BIT, SURF_DPAD_RIGHT),
    PAD_ATTR("lx", P_AXIS, 0),  // stick << 1 | axis
    PAD_ATTR("ly", P_AXIS, 1),
    PAD_ATTR("rx", P_AXIS, 2),
    PAD_ATTR("ry", P_AXIS, 3),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Shared body of set_dpad and set_buttons, which differ only in the engine function and in the
// name passed to the argument count check.
PyObject* pad_set_bits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, const char* fname,
                       void (*set)(int32_t, int32_t)) {
  int32_t bits;
  // The order matters: args[0] may be read only after the count check has passed. A null return
  // needs a Python exception already set, which is left to the helper that failed.
  if (!surfpy_main_thread() || !vp_check_nargs(fname, nargs, 1, 1) || !vp_arg_int32(args[0], &bits)) return nullptr;
  set(as_pad(self)->index, bits);
  Py_RETURN_NONE;
}

PyObject* m_set_dpad(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return pad_set_bits(self, args, nargs, "set_dpad", surf_pad_set_dpad);
}

PyObject* m_set_buttons(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return pad_set_bits(self, args, nargs, "set_buttons", surf_pad_set_buttons);
}

// set_stick(stick, x, y): stick 0 left, 1 right; axes -1.0..1.0
PyObject* m_set_stick(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  int32_t stick, x, y;
  // All three arguments are converted before either axis is written, so a bad y does not leave the
  // stick with a new x and an old y.
  if (!surfpy_main_thread() || !vp_check_nargs("set_stick", nargs, 3, 3) || !vp_arg_int32(args[0], &stick) ||
      !vp_arg_fixed16(args[1], &x) || !vp_arg_fixed16(args[2], &y))
    return nullptr;
  surf_pad_set_axis(as_pad(self)->index, stick, 0, x);
  surf_pad_set_axis(as_pad(self)->index, stick, 1, y);
  Py_RETURN_NONE;
}

PyObject* m_reset(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("reset", nargs, 0, 0)) return nullptr;
  surf_pad_reset(as_pad(self)->index);
  Py_RETURN_NONE;
}

// Fills two fields of a PyMethodDef entry, the function and its flags. The cast goes by way of
// void (*)(void) because a fastcall function has another signature than PyCFunction.
#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef pad_methods[] = {
    {"set_dpad", FASTCALL(m_set_dpad), "set_dpad(bits): direction bits of the program's source"},
    {"set_buttons", FASTCALL(m_set_buttons), "set_buttons(bits): button bits of the program's source"},
    {"set_stick", FASTCALL(m_set_stick), "set_stick(stick, x, y)"},
    {"reset", FASTCALL(m_reset), "reset(): clears the pad"},
    {nullptr, nullptr, 0, nullptr},
};

// An instance of a heap type owns a reference to its type. The type is read before the memory is
// freed and released last, as tp_free is still reached through it.
void pad_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyType_Slot pad_slots[] = {
    {Py_tp_dealloc, (void*)pad_dealloc},
    {Py_tp_getset, pad_getset},
    {Py_tp_methods, pad_methods},
    {Py_tp_doc, (void*)"A view of one game pad (made by surfer.pad)."},
    {0, nullptr},
};

// Instantiation from Python is disallowed, so Pad objects come from pad(), which sets the index
// that all the methods rely on.
PyType_Spec pad_spec = {
    "surfer.Pad", sizeof(pad_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, pad_slots,
};

// pad([index=0]) -> Pad
PyObject* m_pad(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int64_t index = 0;
  if (!surfpy_main_thread() || !vp_check_nargs("pad", nargs, 0, 1) || (nargs == 1 && !vp_arg_int64(args[0], &index)))
    return nullptr;
  // The index is still 64 bits wide here. Narrowed first, 4294967296 would turn into 0 and pass as
  // the first pad.
  if (index < 0 || index >= SURF_PADS) return vp_raise(PyExc_ValueError, "pad index out of range");
  // Every call makes a new object, so two calls with the same index give two distinct Pads that
  // read the same engine pad. The type must have been set by surfpy_pad_init before this runs.
  pad_object* p = (pad_object*)SURFPY.pad_type->tp_alloc(SURFPY.pad_type, 0);
  if (!p) return nullptr;
  p->index = (int32_t)index;
  return (PyObject*)p;
}

}  // namespace

PyMethodDef surfpy_pad_functions[] = {
    {"pad", FASTCALL(m_pad), "pad([index=0]) -> Pad"},
    {nullptr, nullptr, 0, nullptr},
};

bool surfpy_pad_init(PyObject*) {
  PyObject* type = PyType_FromSpec(&pad_spec);
  // The dictionary takes its own reference to the type, which is why the one from PyType_FromSpec
  // can be dropped below while SURFPY.pad_type keeps a plain pointer.
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), "Pad", type) < 0) return false;
  SURFPY.pad_type = (PyTypeObject*)type;  // the keeper holds it for good
  Py_DECREF(type);
  return true;
}
