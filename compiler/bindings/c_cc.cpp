// The `c_cc` module: compiles C-subset sources into Program objects, calls
// their functions on buffers and integers, and binds them to the
// synthesizer's oscillator slots and effect slot (cc_slots.h).
//
// Main thread only, with the interpreter lock held throughout: the compiler
// has one static context and each program one call stack.
#include <cstring>
#include <string>
#include <vector>

#include "cc.h"
#include "cc_jit.h"
#include "cc_slots.h"
#include "cc_vm.h"
#include "pyhelp.h"

namespace {

// Wraps each compiled program in a Python object that owns the image, the call stack and the
// translated code. `compile` builds it, `call` runs one function in a fresh VM with the arguments
// placed in guest memory, and `osc` and `effect` lend the image to the audio thread through
// cc_slots. A null `prog.image` marks a closed program, which `program_arg` turns away before use.
// Slots hold a bare image pointer, so closing or deallocating a program must stop them before
// memory is freed.
struct ProgramObject {
  PyObject_HEAD
  cc_program prog;
  // Built once at compile time and released only in `program_dealloc`, so `symbols()` still
  // answers after `close()`.
  PyObject* symbols;  // tuple of str
  cc_jit* jit;        // host code of what calls have run, or null to interpret
};

// Set on the first module init; it must exist before `program_arg` or `m_compile` can run.
PyTypeObject* program_type = nullptr;

void program_close(ProgramObject* self) {
  // A null image makes a second close do nothing, which happens whenever `close()` is followed by
  // deallocation.
  if (!self->prog.image) return;
  cc_slots_release_image(self->prog.image);  // waits until no run uses it
  cc_jit_free(self->jit);
  self->jit = nullptr;
  cc_program_free(&self->prog);
}

// The program of a binding or call argument, or null with the error set.
ProgramObject* program_arg(PyObject* o) {
  if (!PyObject_TypeCheck(o, program_type)) return (ProgramObject*)vp_raise(PyExc_TypeError, "not a compiled program");
  auto* p = (ProgramObject*)o;
  if (!p->prog.image) return (ProgramObject*)vp_raise(PyExc_ValueError, "program was closed");
  return p;
}

// Image offset of the function named by o, or -1 with the error set.
int32_t entry_arg(ProgramObject* p, PyObject* o) {
  std::string_view name;
  if (!vp_arg_text(o, &name)) return -1;
  // The view need not end in a NUL, and `cc_program_find` takes a C string, hence the copy.
  std::string n(name);
  // `c_str()` lookups stop at the first NUL, so a name such as "mix\0x" would match `mix`; it
  // counts as not found instead.
  int32_t at = n.find('\0') == std::string::npos ? cc_program_find(&p->prog, n.c_str()) : -1;
  if (at < 0) {
    PyErr_Format(PyExc_KeyError, "no function %s in this program", n.c_str());
    return -1;
  }
  return at;
}

PyObject* names_tuple(const char* const* names, int n) {
  PyRef t(PyTuple_New(n));
  if (!t) return nullptr;
  for (int i = 0; i < n; i++) {
    PyObject* s = PyUnicode_FromString(names[i]);
    if (!s) return nullptr;
    // SET_ITEM takes over the reference to `s`. On an early return, `t` drops the partly filled
    // tuple together with the strings already in it.
    PyTuple_SET_ITEM(t.get(), i, s);
  }
  return t.release();
}

PyObject* stats_tuple(const cc_slot_stats& s) {
  PyObject* err = s.error ? PyUnicode_FromString(s.error) : Py_NewRef(Py_None);
  if (!err) return nullptr;
  // "N" hands both new references to the tuple, so neither is released here. A slot that ran 12
  // times without error gives (True, 12, None).
  return Py_BuildValue("(NkN)", PyBool_FromLong(s.active), (unsigned long)s.runs, err);
}

// ---------------------------------------------------------------------------
// Program

void program_dealloc(ProgramObject* self) {
  // Read before `tp_free`, since `self` is gone afterwards. Instances of a heap type hold a
  // reference to it, dropped last.
  PyTypeObject* type = Py_TYPE(self);
  program_close(self);
  Py_XDECREF(self->symbols);
  type->tp_free(self);
  Py_DECREF(type);
}

// call(name, *args) -> int
PyObject* program_call(ProgramObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("call", nargs, 1, 1 + CC_MAX_ARGS)) return nullptr;
    // `self` has the right type already; this catches a call on a closed program.
    ProgramObject* p = program_arg((PyObject*)self);
    if (!p) return nullptr;
    int32_t at = entry_arg(p, args[0]);
    if (at < 0) return nullptr;
    cc_vm vm;
    cc_vm_init(&vm, p->prog.stack, CC_CALL_STACK_SIZE, p->prog.image, p->prog.image_size);
    vm.jit = p->jit;
    // Lets this run translate code as it goes. The slots leave it unset because the audio thread
    // must not translate.
    vm.translates = true;
    VpBuffer buffers[CC_MAX_ARGS];  // released on every way out
    int32_t values[CC_MAX_ARGS];
    int argc = (int)nargs - 1;
    for (int k = 0; k < argc; k++) {
      PyObject* o = args[k + 1];
      // The window follows the argument's position, not the number of buffers so far: in call("f",
      // 8, buf) the buffer has k = 1 and sits at 0x20000000.
      uint32_t base = CC_BUFFER_BASE * (uint32_t)(k + 1);
      // bool is a subclass of int, so this test has to come before `PyLong_Check`.
      if (PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "call() argument %d must be an int or a buffer, not bool", k + 1);
        return nullptr;
      }
      if (PyLong_Check(o)) {
        // Keeps the low 32 bits without an overflow error: 0xFFFFFFFF and -1 both arrive as -1,
        // and 2**32 + 5 arrives as 5.
        values[k] = (int32_t)(uint32_t)PyLong_AsUnsignedLongLongMask(o);
        if (PyErr_Occurred()) return nullptr;
        continue;
      }
      void* data;
      Py_ssize_t size;
      bool writable = false;
      if (PyUnicode_Check(o)) {
        // Points at the UTF-8 bytes cached in the str itself, which the caller keeps alive during
        // the call. `writable` stays false because strings are immutable; `size` leaves out the
        // closing NUL.
        data = (void*)PyUnicode_AsUTF8AndSize(o, &size);
        if (!data) return nullptr;
      } else if (buffers[k].get(o, true)) {
        writable = true;
        data = buffers[k].data();
        size = buffers[k].size();
      } else {
        // The writable request failed, as it does for bytes. Its error must be cleared before the
        // read-only attempt or the TypeError below.
        PyErr_Clear();
        if (!PyObject_CheckBuffer(o)) {
          PyErr_Format(PyExc_TypeError, "call() argument %d must be an int or a buffer, not %.100s", k + 1,
                       Py_TYPE(o)->tp_name);
          return nullptr;
        }
        if (!buffers[k].get(o, false)) return nullptr;
        data = buffers[k].data();
        size = buffers[k].size();
      }
      // Windows are 0x10000000 bytes apart, so this limit keeps a buffer from reaching the next
      // argument's base.
      if (size > 0x0FFFFFFF) return vp_raise(PyExc_ValueError, "buffer too big");
      cc_vm_map(&vm, base, data, (uint32_t)size, writable);
      values[k] = (int32_t)base;
    }
    // `at` is an offset into the image, while the VM wants a guest address: offset 0x40 becomes
    // 0x100040.
    int32_t result = cc_run(&vm, CC_IMAGE_BASE + (uint32_t)at, values, argc, CC_CALL_BUDGET);
    if (vm.error) {
      if (vm.fault) return PyErr_Format(PyExc_RuntimeError, "%s at 0x%08x", vm.error, (unsigned)vm.fault);
      return vp_raise(PyExc_RuntimeError, vm.error);
    }
    return PyLong_FromLong(result);
  });
}

PyObject* program_symbols(ProgramObject* self, PyObject*) { return Py_NewRef(self->symbols); }

PyObject* program_size(ProgramObject* self, PyObject*) {
  // "k" reads an unsigned long from the varargs, which can be wider than uint32_t, so the casts
  // are required.
  return Py_BuildValue("(kkk)", (unsigned long)self->prog.code_size, (unsigned long)self->prog.globals_size,
                       (unsigned long)self->prog.image_size);
}

PyObject* program_close_method(ProgramObject* self, PyObject*) {
  program_close(self);
  Py_RETURN_NONE;
}

PyMethodDef program_methods[] = {
    {"call", (PyCFunction)(void (*)(void))program_call, METH_FASTCALL,
     "call(name, *args) -> int: runs the function once (ints, or buffers mapped at 0x10000000 x (k + 1))"},
    {"symbols", (PyCFunction)program_symbols, METH_NOARGS, "symbols() -> the defined functions' names"},
    {"size", (PyCFunction)program_size, METH_NOARGS, "size() -> (code, globals, image) in bytes"},
    {"close", (PyCFunction)program_close_method, METH_NOARGS,
     "close(): stops the slots that use the program and frees it"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot program_slots[] = {
    {Py_tp_dealloc, (void*)program_dealloc},
    {Py_tp_methods, program_methods},
    {Py_tp_doc, (void*)"A compiled C program (made by c_cc.compile)."},
    {0, nullptr},
};

// Python code cannot instantiate the type, so every Program comes from `m_compile` with its fields
// filled in.
PyType_Spec program_spec = {"c_cc.Program", sizeof(ProgramObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, program_slots};

// ---------------------------------------------------------------------------
// Module functions

// compile(source) -> Program
PyObject* m_compile(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("compile", nargs, 1, 1)) return nullptr;
    std::string_view text;
    if (!vp_arg_text(args[0], &text)) return nullptr;
    // The compiler reads a C string: a NUL would silently end the source.
    if (text.find('\0') != std::string_view::npos)
      return vp_raise(PyExc_ValueError, "source contains a NUL character");
    std::string source(text);
    char err[CC_ERROR_SIZE];
    cc_program prog{};
    int status = cc_compile(source.c_str(), &prog, err);
    // Only this status carries a message about the source, so it alone becomes ValueError; the
    // other failures are memory errors.
    if (status == CC_ERR_SOURCE) return vp_raise(PyExc_ValueError, err);
    if (status == CC_ERR_NOMEM_COMPILE) return vp_raise(PyExc_MemoryError, "no memory to compile");
    if (status != CC_OK) return vp_raise(PyExc_MemoryError, "no memory for the program");
    PyRef symbols(names_tuple(prog.symbols, prog.symbol_count));
    auto* p = symbols ? PyObject_New(ProgramObject, program_type) : nullptr;
    if (!p) {
      // No object owns `prog` yet, so it is freed here; `symbols` releases itself.
      cc_program_free(&prog);
      return nullptr;
    }
    // Ownership passes to `p`, and the local copy must not be freed after this. `PyObject_New`
    // leaves these fields uninitialized, so all three must be set before `p` can be deallocated.
    p->prog = prog;
    p->symbols = symbols.release();
    // Nothing is translated up front: calls translate what they reach often or run long in,
    // so a short first call costs what the interpreter's does.
    p->jit = cc_jit_create(prog.image, prog.image_size, nullptr, 0);
    return (PyObject*)p;
  });
}

PyObject* m_native(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("native", nargs, 0, 0)) return nullptr;
  Py_RETURN_FALSE;
}

PyObject* m_helpers(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("helpers", nargs, 0, 0)) return nullptr;
  return names_tuple(cc_native_names, CC_NATIVE_COUNT);
}

PyObject* m_params(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("params", nargs, 0, 0)) return nullptr;
  // A name's position is its word index in the parameter block. The 20 names cover words 0 to 19;
  // the voice state starts at word 24.
  return names_tuple(cc_param_names, CC_PARAM_COUNT);
}

// The slot argument: 0 when not given; false with ValueError when out of range.
bool slot_arg(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t at, int* slot) {
  int64_t n = 0;
  if (nargs > at && !vp_arg_int64(args[at], &n)) return false;
  // Checked while still 64 bits wide, since narrowing first could turn 2**32 into slot 0.
  if (n < 0 || n >= CC_SLOTS) {
    vp_raise(PyExc_ValueError, "slot out of range");
    return false;
  }
  *slot = (int)n;
  return true;
}

// osc(program, name, slot=0)
PyObject* m_osc(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("osc", nargs, 1, 3)) return nullptr;
    int slot;
    if (!slot_arg(args, nargs, 2, &slot)) return nullptr;
    // Stops the slot before the program and name are checked, so a call that fails on either
    // leaves it silent. To stop slot 2, pass None twice: osc(None, None, 2).
    cc_osc_slot_stop(slot);
    if (args[0] == Py_None) Py_RETURN_NONE;
    if (nargs < 2) return vp_raise(PyExc_TypeError, "osc(program, name, slot=0)");
    ProgramObject* p = program_arg(args[0]);
    if (!p) return nullptr;
    int32_t at = entry_arg(p, args[1]);
    if (at < 0) return nullptr;
    // The slot takes no reference to `p`: dropping the last Python reference to the program
    // deallocates it, and that stops the slot.
    int status = cc_osc_slot_bind(slot, p->prog.image, p->prog.image_size, CC_IMAGE_BASE + (uint32_t)at);
    if (status == CC_BIND_NOMEM) return vp_raise(PyExc_MemoryError, "no memory for oscillator state");
    if (status == CC_BIND_TAKEN) return vp_raise(PyExc_RuntimeError, "UVO's custom oscillator is taken");
    Py_RETURN_NONE;
  });
}

PyObject* m_osc_stats(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("osc_stats", nargs, 0, 1)) return nullptr;
    int slot;
    if (!slot_arg(args, nargs, 0, &slot)) return nullptr;
    return stats_tuple(cc_osc_slot_stats(slot));
  });
}

// effect(program, name, bus=0)
PyObject* m_effect(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("effect", nargs, 1, 3)) return nullptr;
    // As in `m_osc`, the running effect ends first, even if a later argument turns out to be
    // wrong.
    cc_effect_stop();
    if (args[0] == Py_None) Py_RETURN_NONE;
    if (nargs < 2) return vp_raise(PyExc_TypeError, "effect(program, name, bus=0)");
    ProgramObject* p = program_arg(args[0]);
    if (!p) return nullptr;
    int32_t at = entry_arg(p, args[1]);
    if (at < 0) return nullptr;
    uint16_t bus = 0;
    if (nargs > 2 && !vp_arg_uint16(args[2], &bus)) return nullptr;
    cc_effect_bind(bus, p->prog.image, p->prog.image_size, CC_IMAGE_BASE + (uint32_t)at);
    Py_RETURN_NONE;
  });
}

PyObject* m_effect_stats(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("effect_stats", nargs, 0, 0)) return nullptr;
    return stats_tuple(cc_effect_stats());
  });
}

// One token gives both the Python name and the C function: FAST(osc, ...) registers "osc" and
// points it at `m_osc`.
#define FAST(name, doc) {#name, (PyCFunction)(void (*)(void))m_##name, METH_FASTCALL, doc}

PyMethodDef cc_methods[] = {
    FAST(compile, "compile(source) -> Program"),
    FAST(native, "native() -> False: programs are interpreted"),
    FAST(helpers, "helpers() -> the names of the built-in functions"),
    FAST(params, "params() -> the oscillator parameter names in block order"),
    FAST(osc, "osc(program, name, slot=0): binds a function to an oscillator slot (program None: stop it)"),
    FAST(osc_stats, "osc_stats(slot=0) -> (active, renders, error or None)"),
    FAST(effect, "effect(program, name, bus=0): binds a function as the bus effect (program None: stop it)"),
    FAST(effect_stats, "effect_stats() -> (enabled, runs, error or None)"),
    {nullptr, nullptr, 0, nullptr},
};

// The -1 says the module keeps its state in globals, here `program_type`, and so does not support
// subinterpreters.
PyModuleDef cc_module = {
    PyModuleDef_HEAD_INIT, "c_cc", "C programs: compile, call, and run as oscillators and effects.",
    -1, cc_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit_c_cc() {
  PyRef m(PyModule_Create(&cc_module));
  if (!m) return nullptr;
  // Reused if init runs again, so programs made earlier still pass the type check in
  // `program_arg`.
  if (!program_type) {
    program_type = (PyTypeObject*)PyType_FromSpec(&program_spec);
    if (!program_type) return nullptr;
  }
  // AddObject takes over the reference it is given; the extra one leaves `program_type` its own.
  if (PyModule_AddObject(m.get(), "Program", Py_NewRef((PyObject*)program_type)) < 0) return nullptr;
  if (PyModule_AddIntConstant(m.get(), "SLOTS", CC_SLOTS) < 0) return nullptr;
  return m.release();
}
