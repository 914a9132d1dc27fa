// The `_vorpa` built-in module: the host's view of the frozen table and of
// the command line (the recorded heap size), the timer that keeps the window
// serviced while Python code runs, and the restart of the executable.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// frozen_kind(name) -> -1 absent, 0 module, 1 package, 2 package data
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

// ---------------------------------------------------------------------------
// live(fn, service, ms): runs fn() while a timer thread asks, every ms, for
// service() to be called on the main thread between two bytecodes (a pending
// call). What service() raises is raised in the running code. A Ctrl-C still
// waiting when fn() ends belonged to fn and is dropped.

namespace {

// Never freed: a timer thread still waiting at exit never meets a destroyed mutex.
struct live_timer {
  std::mutex lock;
  std::condition_variable wake;
  bool started = false;
  int depth = 0;             // live() calls running, nested
  long period_ms = 50;
  bool queued = false;       // a pending call is asked for and has not run yet
  PyObject* service = nullptr;  // the innermost call's, owned by that call's frame
};

live_timer* LIVE;

int live_pending(void*) {
  PyObject* service;
  {
    std::lock_guard<std::mutex> hold(LIVE->lock);
    LIVE->queued = false;
    if (LIVE->depth == 0 || !LIVE->service) return 0;
    service = LIVE->service;
  }
  Py_INCREF(service);
  PyObject* r = PyObject_CallNoArgs(service);
  Py_DECREF(service);
  if (!r) return -1;
  Py_DECREF(r);
  return 0;
}

void live_loop(PyInterpreterState* interp) {
  PyThreadState* ts = PyThreadState_New(interp);  // the thread's own, to take the GIL with
  std::unique_lock<std::mutex> hold(LIVE->lock);
  for (;;) {
    if (LIVE->depth == 0) {
      LIVE->wake.wait(hold);
      continue;
    }
    LIVE->wake.wait_for(hold, std::chrono::milliseconds(LIVE->period_ms));
    if (LIVE->depth == 0 || LIVE->queued || Py_AddPendingCall(live_pending, nullptr) != 0) continue;
    LIVE->queued = true;
    // CPython 3.11 notices a pending call only when the main thread next
    // takes the GIL: ask for it once, which makes the main thread hand it
    // over and take it back.
    hold.unlock();
    PyEval_RestoreThread(ts);  // at interpreter exit this ends the thread instead
    PyEval_SaveThread();
    hold.lock();
  }
}

}  // namespace

static PyObject* m_live(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  long ms;
  if (!vp_check_nargs("live", nargs, 3, 3)) return nullptr;
  ms = PyLong_AsLong(args[2]);
  if (ms == -1 && PyErr_Occurred()) return nullptr;
  if (ms < 1) ms = 1;
  if (!LIVE) LIVE = new live_timer;
  PyObject* outer;
  long outer_ms;
  {
    std::lock_guard<std::mutex> hold(LIVE->lock);
    if (!LIVE->started) {
      std::thread(live_loop, PyThreadState_Get()->interp).detach();
      LIVE->started = true;
    }
    outer = LIVE->service;
    outer_ms = LIVE->period_ms;
    LIVE->service = args[1];
    LIVE->period_ms = ms;
    LIVE->depth++;
  }
  LIVE->wake.notify_all();
  PyObject* r = PyObject_CallNoArgs(args[0]);
  {
    std::lock_guard<std::mutex> hold(LIVE->lock);
    LIVE->depth--;
    LIVE->service = outer;
    LIVE->period_ms = outer_ms;
  }
  (void)PyOS_InterruptOccurred();  // a Ctrl-C of the code that ended is not the next code's
  return r;
}

// The command line the executable was started with, for restart().
static std::vector<std::string> start_argv;

void port_keep_argv(int argc, char** argv) {
  start_argv.assign(argv, argv + argc);
}

static bool restart_at_eof = false;

bool port_restart_asked() { return restart_at_eof; }

// restart_at_eof([flag]) -> whether the end of the prompt's input starts the
// executable again with its own command line
static PyObject* m_restart_at_eof(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("restart_at_eof", nargs, 0, 1)) return nullptr;
  if (nargs == 1) {
    int flag = PyObject_IsTrue(args[0]);
    if (flag < 0) return nullptr;
    restart_at_eof = flag != 0;
  }
  return PyBool_FromLong(restart_at_eof);
}

static bool prompt_follows = false;

void port_set_prompt_follows(bool follows) { prompt_follows = follows; }

static PyObject* m_prompt_follows(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("prompt_follows", nargs, 0, 0)) return nullptr;
  return PyBool_FromLong(prompt_follows);
}

void port_restart() {
  std::vector<char*> argv;
  for (std::string& a : start_argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  execv("/proc/self/exe", argv.data());
  perror("vorpa: restart");
}

static PyMethodDef vorpa_methods[] = {
    {"frozen_kind", (PyCFunction)(void (*)(void))m_frozen_kind, METH_FASTCALL, nullptr},
    {"frozen_code", (PyCFunction)(void (*)(void))m_frozen_code, METH_FASTCALL, nullptr},
    {"frozen_source", (PyCFunction)(void (*)(void))m_frozen_source, METH_FASTCALL, nullptr},
    {"frozen_names", (PyCFunction)(void (*)(void))m_frozen_names, METH_FASTCALL, nullptr},
    {"heap_size", (PyCFunction)(void (*)(void))m_heap_size, METH_FASTCALL, nullptr},
    {"live", (PyCFunction)(void (*)(void))m_live, METH_FASTCALL,
     "live(fn, service, ms): fn() with service() called every ms while it runs"},
    {"restart_at_eof", (PyCFunction)(void (*)(void))m_restart_at_eof, METH_FASTCALL,
     "restart_at_eof([flag]): the prompt's end of input starts the executable again"},
    {"prompt_follows", (PyCFunction)(void (*)(void))m_prompt_follows, METH_FASTCALL,
     "prompt_follows() -> whether the command-line prompt comes once the program ends"},
    {nullptr, nullptr, 0, nullptr},
};

static PyModuleDef vorpa_module = {
    PyModuleDef_HEAD_INIT, "_vorpa", "Interpreter host internals.", -1, vorpa_methods,
    nullptr, nullptr, nullptr, nullptr,
};

extern "C" PyObject* PyInit__vorpa() { return PyModule_Create(&vorpa_module); }
