// Interpreter host: the command line of the embedded interpreter.
//
// The executable behaves as a small Python command-line interpreter: a script
// path, "-c", "-m", the prompt, with the options "-i", "-v", "-O", "-X ...".
// CPython is started through PyConfig with our native modules registered, then
// the bootstrap replaces sys.path with the system's own entries (see
// bootstrap.py) before any user code runs.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frozen.h"
#include "native_modules.h"
#include "port.h"
#include "pyhelp.h"
#include "tool_files.h"

#include <marshal.h>

#ifndef VORPA_VERSION
// Turns a command line into one run of the embedded interpreter and an exit status. The options
// are parsed first, so help, version and bad options end before CPython starts. Then the native
// modules are registered, the interpreter is initialised and the frozen bootstrap sets up the
// module path; the command, module or script runs next, and the prompt may follow in the same
// interpreter. The run functions return a status, with exception_status translating a pending
// Python exception. Two file-level flags steer this: system_start, set before port_main, and
// system_exit_seen, which keeps the prompt from opening.
#define VORPA_VERSION "2.0.0"
#endif

namespace {

// Parsing ends at the first of -c, -m or a script, so at most one of those three is set. The
// strings point into argv and are not copied.
struct port_options {
  const char* command = nullptr;  // -c text
  const char* module = nullptr;   // -m name
  const char* script = nullptr;   // script path
  int rest = 0;                   // argv index of the program's own first argument
  bool inspect = false;           // -i or MICROPYINSPECT: prompt after running
  int verbose = 0;
  int optimize = 0;
  bool compile_only = false;
};

const char usage_text[] =
    "usage: vorpa [options] [-c command | -m module | script] [args...]\n"
    "  -c command   run the command text\n"
    "  -m module    run a module (frozen or on the module path) as __main__\n"
    "  -i           go to the prompt after running\n"
    "  -v           verbose (repeat for more)\n"
    "  -O           optimise (repeat for more)\n"
    "  -h           show this help\n"
    "  --version    show the version\n"
    "  -X compile-only          compile the program, run nothing\n"
    "  -X emit=bytecode         emit bytecode (the only emitter)\n"
    "  -X heapsize=<n>[w][K|M]  heap size for memory reports\n"
    "With no arguments vorpa starts the system: its window with the console.\n"
    "Environment:\n"
    "  VORPA_HOME         the storage folder (else ~/.local/share/vorpacc2)\n"
    "  MICROPYPATH        module folders, separated by ':' (else ~/.micropython/lib)\n"
    "  MICROPYINSPECT=1   go to the prompt afterwards, as -i\n"
    "  VORPA_STDIN=0      the terminal does not type into the console\n"
    "  VORPA_SCREEN=WxH   the screen size; VORPA_DPI its density\n"
    "  SURF_SCALE=n       the window n times the screen size; SURF_NATIVE, SURF_FREE_ASPECT,\n"
    "                     SURF_VIEW_DEBUG how it is fitted\n"
    "  SURF_REPL_FEED     text typed at the prompt at start; SURF_SHOT=file.ppm a screenshot\n"
    "                     at frame SURF_SHOT_FRAME, SURF_SHOT_QUIT=1 ends after it\n"
    "  SDL_VIDEODRIVER    dummy: no window; SDL_AUDIODRIVER the sound backend (disk writes\n"
    "                     SDL_DISKAUDIOFILE and reads SDL_DISKAUDIOFILEIN)\n"
    "  VORPA_CA_FILE      the CA certificates HTTPS trusts instead of the system's\n"
    "  VORPA_CC_INTERP=1  compiled C runs interpreted, not translated to host code\n"
    "  VORPA_CPU=baseline the pixel, mesh and sound kernels keep their baseline x86-64 build\n";

int usage_error(const char* what, const char* arg) {
  fprintf(stderr, "vorpa: %s: %s\n", what, arg);
  fwrite(usage_text, 1, strcspn(usage_text, "\n") + 1, stderr);  // the first line
  fputs("Try 'vorpa -h' for more information.\n", stderr);
  return 1;
}

// Handles one "-X" option; returns false when it is not one we know.
bool apply_x_option(const char* opt, port_options* o) {
  if (strcmp(opt, "compile-only") == 0) {
    o->compile_only = true;
    return true;
  }
  if (strcmp(opt, "emit=bytecode") == 0) return true;
  if (strncmp(opt, "heapsize=", 9) == 0) {
    long long bytes = port_parse_heap_size(opt + 9);
    if (bytes < 0) return false;
    port_set_heap_size(bytes);
    return true;
  }
  return false;
}

// Returns -1 when parsing succeeded and the program should run, else the exit status.
int parse_options(int argc, char** argv, port_options* o) {
  int i = 1;
  for (; i < argc; i++) {
    const char* a = argv[i];
    // The first word that is not an option ends them; anything after it, even -v, belongs to the
    // program.
    if (a[0] != '-' || strcmp(a, "-") == 0) break;
    if (strcmp(a, "--") == 0) {
      i++;
      break;
    }
    // -c and -m take the next word and end the options as well: in "-c text -i" the -i goes to the
    // program, so an -i for us has to come first.
    if (strcmp(a, "-c") == 0 || strcmp(a, "-m") == 0) {
      if (i + 1 >= argc) return usage_error("option requires an argument", a);
      (a[1] == 'c' ? o->command : o->module) = argv[i + 1];
      o->rest = i + 2;
      return -1;
    }
    if (strcmp(a, "-i") == 0) {
      o->inspect = true;
    } else if (strspn(a + 1, "v") == strlen(a + 1)) {
      // The word after the dash is all v here, and -vv adds 2. An empty rest would match this test
      // too, which is why a single - has to leave the loop before it.
      o->verbose += (int)strlen(a + 1);
    } else if (strspn(a + 1, "O") == strlen(a + 1)) {
      o->optimize += (int)strlen(a + 1);
    } else if (strncmp(a, "-X", 2) == 0) {
      const char* opt = a[2] ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!opt) return usage_error("option requires an argument", a);
      if (!apply_x_option(opt, o)) return usage_error("invalid -X option", opt);
    } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      fputs(usage_text, stdout);
      return 0;
    } else if (strcmp(a, "--version") == 0) {
      printf("Vorpa 2 %s (Python %s) on linux\n", VORPA_VERSION, PY_VERSION);
      return 0;
    } else {
      return usage_error("unknown option", a);
    }
  }
  if (i < argc) {
    o->script = argv[i];
    o->rest = i + 1;
  } else {
    o->rest = argc;
  }
  return -1;
}

// ---------------------------------------------------------------------------

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, (size_t)n);
}

// Read by start_interpreter and run_bootstrap, so port_system_start has to be called before
// port_main.
bool system_start = false;

bool start_interpreter(const port_options& o, int argc, char** argv) {
  // CPython takes additions to its table of built-in modules only before it is initialised.
  for (const vp_native_module* m = vp_native_modules; m->name; m++)
    if (PyImport_AppendInittab(m->name, m->init) < 0) return false;

  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // The options were parsed already; with CPython parsing too, a -v meant for the program would be
  // taken as its own.
  config.parse_argv = 0;
  config.install_signal_handlers = 1;
  config.write_bytecode = 0;  // no __pycache__ folders in the user's folders
  config.safe_path = 1;       // sys.path[0] is ours to set
  config.site_import = !system_start;   // the drawn prompt need not wait for it
  config.pathconfig_warnings = 0;
  config.verbose = o.verbose;
  config.optimization_level = o.optimize;

  // sys.argv as the program sees it: [script or "-c" or "-m", args...]
  std::vector<char*> prog_argv;
  // For "vorpa -O a.py x" the program sees a.py and x; at the plain prompt it sees one empty
  // string.
  const char* argv0 = o.script ? o.script : o.command ? "-c" : o.module ? "-m" : "";
  prog_argv.push_back(const_cast<char*>(argv0));
  for (int i = o.rest; i < argc; i++) prog_argv.push_back(argv[i]);

  std::string exe = self_path();
  PyStatus st = PyConfig_SetBytesArgv(&config, (Py_ssize_t)prog_argv.size(), prog_argv.data());
  if (!PyStatus_Exception(st)) st = PyConfig_SetBytesString(&config, &config.program_name, argv[0]);
  if (!PyStatus_Exception(st) && !exe.empty())
    st = PyConfig_SetBytesString(&config, &config.executable, exe.c_str());
  if (!PyStatus_Exception(st)) st = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(st)) {
    fprintf(stderr, "vorpa: cannot start the interpreter: %s\n", st.err_msg ? st.err_msg : "?");
    return false;
  }
  vp_set_main_thread();
  return true;
}

// The first sys.path entry: the script's folder, or "" for -c, -m and the prompt.
std::string first_path_entry(const port_options& o) {
  if (!o.script) return std::string();
  std::string dir(o.script);
  size_t slash = dir.rfind('/');
  // lib/a.py gives lib, a.py gives the current folder and /a.py gives /, since a slash at position
  // 0 is kept as the folder.
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash ? slash : 1);
  char real[PATH_MAX];
  return realpath(dir.c_str(), real) ? std::string(real) : dir;
}

// Returns a new list the caller owns, or null with the Python exception set. MICROPYPATH replaces
// the default folder instead of adding to it.
PyObject* user_path_list() {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  auto add = [&](const std::string& s) {
    PyRef item(PyUnicode_DecodeFSDefault(s.c_str()));
    return item && PyList_Append(list.get(), item.get()) == 0;
  };
  const char* env = getenv("MICROPYPATH");
  if (env) {
    std::string all(env);
    size_t start = 0;
    // Empty pieces are skipped, so a::b gives two folders and an empty variable gives none. After
    // the last piece start becomes size + 1, which ends the loop.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      if (end > start && !add(all.substr(start, end - start))) return nullptr;
      start = end + 1;
    }
  } else {
    const char* home = getenv("HOME");
    if (!add(std::string(home ? home : "~") + "/.micropython/lib")) return nullptr;
  }
  return list.release();
}

bool run_bootstrap(const port_options& o) {
  // Marshalled code is tied to the Python version that wrote it, so the boot code must come from
  // the version linked here.
  PyRef code(PyMarshal_ReadObjectFromString(vp_frozen_boot.code, (Py_ssize_t)vp_frozen_boot.code_len));
  PyRef globals(PyDict_New());
  if (!code || !globals) return false;
  if (PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return false;
  PyRef name(PyUnicode_FromString("_vorpa_boot"));
  if (!name || PyDict_SetItemString(globals.get(), "__name__", name.get()) < 0) return false;
  PyRef done(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
  if (!done) return false;
  PyObject* setup = PyDict_GetItemString(globals.get(), "setup");
  PyRef first(PyUnicode_DecodeFSDefault(first_path_entry(o).c_str()));
  PyRef paths(user_path_list());
  if (!setup || !first || !paths) return false;
  PyObject* start = system_start ? Py_True : Py_False;
  PyRef r(PyObject_CallFunctionObjArgs(setup, first.get(), paths.get(), start, nullptr));
  return bool(r);
}

// Turns the pending exception into an exit status: the SystemExit code, or 1
// after printing the traceback.
bool system_exit_seen = false;  // a SystemExit ends the process even under -i

int exception_status() {
  // PyErr_Print would end the process itself on a SystemExit, past the finalising and the other
  // steps of port_main, so that exception is told apart first.
  if (!PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyErr_Print();
    return 1;
  }
  PyObject *type, *value, *tb;
  system_exit_seen = true;
  PyErr_Fetch(&type, &value, &tb);
  // The fetched value may not be an exception object yet; normalising makes it one, so that its
  // code attribute can be read.
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t(type), v(value), b(tb);
  PyRef code(v ? PyObject_GetAttrString(v.get(), "code") : nullptr);
  PyErr_Clear();
  // sys.exit() and sys.exit(None) give 0, sys.exit(3) gives 3, and sys.exit("bad") prints bad and
  // gives 1.
  if (!code || code.get() == Py_None) return 0;
  if (PyLong_Check(code.get())) {
    long n = PyLong_AsLong(code.get());
    PyErr_Clear();
    return (int)n;
  }
  PyObject_Print(code.get(), stderr, Py_PRINT_RAW);
  fputc('\n', stderr);
  return 1;
}

// Compiles (and unless compile_only, runs) `src` in __main__.
int run_source(const char* src, const char* filename, const port_options& o) {
  PyCompilerFlags cf = _PyCompilerFlags_INIT;
  PyRef code(Py_CompileStringExFlags(src, filename, Py_file_input, &cf, o.optimize));
  if (!code) return exception_status();
  if (o.compile_only) return 0;
  PyObject* main_mod = PyImport_AddModule("__main__");  // borrowed
  if (!main_mod) return exception_status();
  // Using the one __main__ dictionary for globals and locals makes this module-level code, and the
  // prompt afterwards sees the names it defined.
  PyObject* g = PyModule_GetDict(main_mod);
  PyRef r(PyEval_EvalCode(code.get(), g, g));
  return r ? 0 : exception_status();
}

int run_script(const port_options& o) {
  std::string src;
  if (!read_file(o.script, &src)) {
    int err = errno;
    fprintf(stderr, "vorpa: can't open file '%s': [Errno %d] %s\n", o.script, err, strerror(err));
    return 2;
  }
  PyObject* g = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyRef file(PyUnicode_DecodeFSDefault(o.script));
  if (!file || PyDict_SetItemString(g, "__file__", file.get()) < 0) return exception_status();
  return run_source(src.c_str(), o.script, o);
}

int run_module(const port_options& o) {
  // In a compile-only run the variable runpy holds importlib.util, whose find_spec is called
  // below.
  PyRef runpy(PyImport_ImportModule(o.compile_only ? "importlib.util" : "runpy"));
  if (!runpy) return exception_status();
  // A module is looked for where the launcher looks for apps: the storage folder comes last.
  PyRef fs(PyImport_ImportModule("fs"));
  PyRef added(fs ? PyObject_CallMethod(fs.get(), "on_path", nullptr) : nullptr);
  if (!added) PyErr_Clear();
  if (o.compile_only) {
    // Find the module and compile it; run nothing.
    PyRef spec(PyObject_CallMethod(runpy.get(), "find_spec", "s", o.module));
    if (!spec) return exception_status();
    // find_spec returns None for a module it cannot find, but raises when a parent package is
    // missing; that case has already gone through exception_status.
    if (spec.get() == Py_None) {
      fprintf(stderr, "vorpa: No module named %s\n", o.module);
      return 1;
    }
    PyRef loader(PyObject_GetAttrString(spec.get(), "loader"));
    PyRef code(loader ? PyObject_CallMethod(loader.get(), "get_code", "s", o.module) : nullptr);
    return code ? 0 : exception_status();
  }
  // The 1 lets runpy replace the -m in sys.argv[0] by the module's file path.
  PyRef r(PyObject_CallMethod(runpy.get(), "_run_module_as_main", "si", o.module, 1));
  return r ? 0 : exception_status();
}

int run_prompt(bool banner) {
  if (isatty(0)) {
    PyRef rl(PyImport_ImportModule("readline"));  // line editing and history when present
    if (!rl) PyErr_Clear();
    if (banner) printf("Vorpa 2 %s with Python %s\nType \"help()\" for more information.\n",
                       VORPA_VERSION, PY_VERSION);
  }
  PyCompilerFlags cf = _PyCompilerFlags_INIT;
  // End of input gives 0. An exit() typed at the prompt ends the process from inside this loop, so
  // the remaining steps of port_main are not reached then.
  return PyRun_InteractiveLoopFlags(stdin, "<stdin>", &cf) == 0 ? 0 : 1;
}

}  // namespace

void port_system_start() { system_start = true; }

long long port_parse_heap_size(const char* text) {
  const char* p = text;
  if (*p < '0' || *p > '9') return -1;
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (n > (LLONG_MAX - 9) / 10 / 1024 / 1024 / 2) return -1;  // keep the scaling below in range
    n = n * 10 + (*p - '0');
  }
  // The w must stand before K or M: 2wM becomes 2 * 1048576 * 8 / 4 = 4194304 with 8-byte
  // pointers, while 2Mw is refused by the end test.
  bool words = false;
  if (*p == 'w' || *p == 'W') {
    words = true;
    p++;
  }
  if (*p == 'k' || *p == 'K') {
    n *= 1024;
    p++;
  } else if (*p == 'm' || *p == 'M') {
    n *= 1024 * 1024;
    p++;
  }
  if (*p != '\0') return -1;
  if (words) n = n * (long long)sizeof(void*) / 4;
  return n;
}

int port_main(int argc, char** argv) {
  port_options o;
  int status = parse_options(argc, argv, &o);
  if (status >= 0) return status;
  const char* inspect_env = getenv("MICROPYINSPECT");
  // Any non-empty value counts, 0 included.
  if (inspect_env && *inspect_env) o.inspect = true;

  bool has_program = o.command || o.module || o.script;
  // Told before the interpreter starts, so Python code can ask from the beginning. It is the
  // condition used for the prompt below, except that a SystemExit cannot be foreseen here.
  port_set_prompt_follows(!o.compile_only && (!has_program || o.inspect));
  if (!start_interpreter(o, argc, argv)) return 1;
  if (!run_bootstrap(o)) {
    PyErr_Print();
    Py_FinalizeEx();
    return 1;
  }

  if (o.command) status = run_source(o.command, "<string>", o);
  else if (o.module) status = run_module(o);
  else if (o.script) status = run_script(o);
  else status = 0;

  bool prompted = false;
  // After an uncaught exception -i still opens the prompt, and the prompt's status then replaces
  // the 1; after a SystemExit its code stands.
  if (!o.compile_only && !system_exit_seen && (!has_program || o.inspect)) {
    status = run_prompt(!has_program);
    prompted = true;
  }
  // Ctrl-D at the prompt the system handed over to starts the system again.
  bool restart = prompted && status == 0 && port_restart_asked() && isatty(0);

  // A negative result means that buffered output could not be flushed; 120 reports it, but an
  // earlier failure keeps its own status.
  if (Py_FinalizeEx() < 0 && status == 0) status = 120;
  // Comes last, when the interpreter has been shut down, since a successful restart does not
  // return; after a failed one the status is still reported.
  if (restart) port_restart();
  return status;
}
