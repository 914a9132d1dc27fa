// The `c_winhttp` module: non-blocking HTTP requests for the Python layer.
// Python starts a request, gets an id at once and polls it once a frame; the
// request runs on a worker thread of its own (winhttp.cpp). No Python objects
// of its own: everything lives in the slot table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pyhelp.h"
#include "winhttp.h"

namespace {

// Names a CA bundle to trust instead of the system's (tests use it).
constexpr const char* CA_FILE_ENV = "VORPA_CA_FILE";

bool arg_id(PyObject* o, int* id) {
  int64_t v;
  if (!vp_arg_int64(o, &v)) return false;
  *id = (v < 0 || v >= WINHTTP_SLOTS) ? -1 : (int)v;
  return true;
}

// start(method, url, headers, body, timeout_ms[, into]) -> id
PyObject* m_start(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("start", nargs, 5, 6)) return nullptr;
    winhttp_request req{};
    VpBuffer body;
    if (!vp_arg_text(args[0], &req.method) || !vp_arg_text(args[1], &req.url) ||
        !vp_arg_text(args[2], &req.headers))
      return nullptr;
    if (args[3] != Py_None) {
      if (!body.get(args[3], false, "body must be None or support the buffer protocol")) return nullptr;
      req.body = body.data();
      req.body_len = (size_t)body.size();
    }
    if (!vp_arg_int32(args[4], &req.timeout_ms)) return nullptr;
    const char* ca = getenv(CA_FILE_ENV);
    if (ca) req.ca_file = ca;
    if (const char* why = winhttp_bad_request(&req)) return vp_raise(PyExc_ValueError, why);
    if (nargs == 6 && args[5] != Py_None) {
      std::string_view path;
      if (!vp_arg_text(args[5], &path)) return nullptr;
      std::string name(path);
      if (name.empty() || name.size() != strlen(name.c_str()))
        return vp_raise(PyExc_ValueError, "into must name a file");
      req.into = fopen(name.c_str(), "wb");
      if (!req.into) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
    }
    int id = winhttp_start(&req);
    if (id == -EBUSY) return vp_raise_errno(EBUSY, "too many requests");
    if (id == -ELIBACC) return vp_raise_errno(ELIBACC, "libcurl.so.4 does not load");
    if (id < 0) return vp_raise_errno(ENOMEM, "cannot start the request thread");
    return PyLong_FromLong(id);
  });
}

// The result tuple: (status, content type, content length, body, error or None).
PyObject* result_tuple(const winhttp_result& r) {
  PyRef type(vp_text_out(r.content_type, (Py_ssize_t)strlen(r.content_type)));
  PyRef body(PyBytes_FromStringAndSize(r.body ? r.body : "", (Py_ssize_t)r.body_len));
  PyRef error = r.error[0] ? PyRef(vp_text_out(r.error, (Py_ssize_t)strlen(r.error)))
                           : PyRef::borrow(Py_None);
  if (!type || !body || !error) return nullptr;
  return Py_BuildValue("(iOLOO)", r.status, type.get(), (long long)r.content_length, body.get(),
                       error.get());
}

// poll(id) -> None while running, else the result tuple (the slot is freed).
PyObject* m_poll(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    int id;
    if (!vp_check_nargs("poll", nargs, 1, 1) || !arg_id(args[0], &id)) return nullptr;
    winhttp_result r;
    // NOTE: the slot is free once this returns 1, whether or not the tuple
    // can be built, so a result never holds its slot.
    int got = winhttp_poll(id, &r);
    if (got < 0) return vp_raise(PyExc_ValueError, "no such request");
    if (got == 0) Py_RETURN_NONE;
    return result_tuple(r);
  });
}

// progress(id) -> (bytes received, content length or -1)
PyObject* m_progress(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int id;
  if (!vp_check_nargs("progress", nargs, 1, 1) || !arg_id(args[0], &id)) return nullptr;
  int64_t received, length;
  if (!winhttp_progress(id, &received, &length)) return vp_raise(PyExc_ValueError, "no such request");
  return Py_BuildValue("(LL)", (long long)received, (long long)length);
}

// cancel(id): unknown ids are ignored.
PyObject* m_cancel(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int id;
  if (!vp_check_nargs("cancel", nargs, 1, 1) || !arg_id(args[0], &id)) return nullptr;
  winhttp_cancel(id);
  Py_RETURN_NONE;
}

PyMethodDef winhttp_methods[] = {
    {"start", (PyCFunction)(void (*)(void))m_start, METH_FASTCALL,
     "start(method, url, headers, body, timeout_ms[, into]) -> id; with into, the body goes to that file"},
    {"poll", (PyCFunction)(void (*)(void))m_poll, METH_FASTCALL, "poll(id) -> None or (status, type, length, body, error)"},
    {"progress", (PyCFunction)(void (*)(void))m_progress, METH_FASTCALL, "progress(id) -> (received, length)"},
    {"cancel", (PyCFunction)(void (*)(void))m_cancel, METH_FASTCALL, "cancel(id)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef winhttp_module = {
    PyModuleDef_HEAD_INIT, "c_winhttp", "Non-blocking HTTP and HTTPS requests.", -1,
    winhttp_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// At interpreter exit every request is cancelled and its worker joined, so the
// program ends with its own status rather than with a running thread.
extern "C" PyObject* PyInit_c_winhttp() {
  static bool registered = false;
  if (!registered && Py_AtExit(winhttp_shutdown) == 0) registered = true;
  return PyModule_Create(&winhttp_module);
}
