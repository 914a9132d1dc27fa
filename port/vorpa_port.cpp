// The `_vorpa` built-in module: the host's view of the frozen table and of
// the command line (the recorded heap size).
#include <cstring>
#include <string>

#include "frozen.h"
#include "port.h"
#include "pyhelp.h"

#include <marshal.h>

static long long heap_size = 0;

void port_set_heap_size(long long bytes) { heap_size = bytes; }

static const vp_frozen_module* frozen_find(std::string_view name) {
  // Binary search: the generator sorts the table by name.
  size_t lo = 0, hi = vp_frozen_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = name.compare(vp_frozen_table[mid].name);
    if (c == 0) return &vp_frozen_table[mid];
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

static bool frozen_arg(PyObject* const* args, Py_ssize_t nargs, const char* fname,
                       const vp_frozen_module** out) {
  std::string_view name;
  if (!vp_check_nargs(fname, nargs, 1, 1) || !vp_arg_text(args[0], &name)) return false;
  *out = frozen_find(name);
  if (!*out) {
    PyErr_Format(PyExc_ImportError, "no frozen module named '%s'", std::string(name).c_str());
    return false;
  }
  return true;
}

// frozen_kind(name) -> -1 absent, 0 module, 1 package
static PyObject* m_frozen_kind(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string_view name;
  if (!vp_check_nargs("frozen_kind", nargs, 1, 1) || !vp_arg_text(args[0], &name)) return nullptr;
  const vp_frozen_module* m = frozen_find(name);
  return PyLong_FromLong(m ? m->is_package : -1);
}

static PyObject* m_frozen_code(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  const vp_frozen_module* m;
  if (!frozen_arg(args, nargs, "frozen_code", &m)) return nullptr;
  return PyMarshal_ReadObjectFromString(m->code, (Py_ssize_t)m->code_len);
}

static PyObject* m_frozen_source(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  const vp_frozen_module* m;
  if (!frozen_arg(args, nargs, "frozen_source", &m)) return nullptr;
  return vp_text_out(m->source, (Py_ssize_t)m->source_len);
}

static PyObject* m_frozen_names(PyObject*, PyObject* const*, Py_ssize_t) {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (size_t i = 0; i < vp_frozen_count; i++) {
    PyRef s(PyUnicode_FromString(vp_frozen_table[i].name));
    if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
  }
  return list.release();
}

static PyObject* m_heap_size(PyObject*, PyObject* const*, Py_ssize_t) {
  return PyLong_FromLongLong(heap_size);
}

static PyMethodDef vorpa_methods[] = {
    {"frozen_kind", (PyCFunction)(void (*)(void))m_frozen_kind, METH_FASTCALL, nullptr},
    {"frozen_code", (PyCFunction)(void (*)(void))m_frozen_code, METH_FASTCALL, nullptr},
    {"frozen_source", (PyCFunction)(void (*)(void))m_frozen_source, METH_FASTCALL, nullptr},
    {"frozen_names", (PyCFunction)(void (*)(void))m_frozen_names, METH_FASTCALL, nullptr},
    {"heap_size", (PyCFunction)(void (*)(void))m_heap_size, METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static PyModuleDef vorpa_module = {
    PyModuleDef_HEAD_INIT, "_vorpa", "Interpreter host internals.", -1, vorpa_methods,
    nullptr, nullptr, nullptr, nullptr,
};

extern "C" PyObject* PyInit__vorpa() { return PyModule_Create(&vorpa_module); }
