// The surfer module on the SDL2 window (the dummy video driver): Ctrl-C in
// the window interrupts the running Python program, and a closed window
// ends the frame loop.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "pyhelp.h"

extern "C" PyObject* PyInit_surfer();

namespace {

PyObject* globals;

// Runs Python statements; the name of the exception they raise, or "".
std::string run(const char* code) {
  PyRef r(PyRun_String(code, Py_file_input, globals, globals));
  if (r) return "";
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  std::string name = ((PyTypeObject*)type)->tp_name;
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return name;
}

class SurferWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    PyImport_AppendInittab("surfer", PyInit_surfer);
    Py_InitializeEx(1);  // with the interpreter's SIGINT handling, as the executable has it
    vp_set_main_thread();
    globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    ASSERT_EQ(run("import surfer\nsurfer.init(64, 48)"), "");
  }
};

void push_key(SDL_Keycode sym, Uint16 mod) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

TEST_F(SurferWindow, CtrlCInterruptsThePythonProgram) {
  push_key(SDLK_c, KMOD_LCTRL);
  EXPECT_EQ(run("surfer.tick()\nfor i in range(100000): pass\nraise SystemError('not interrupted')"),
            "KeyboardInterrupt");
  EXPECT_EQ(run("assert surfer.keys() == []"), "");  // and sends no key
  push_key(SDLK_b, KMOD_LCTRL);
  EXPECT_EQ(run("surfer.tick()\nassert surfer.keys() == [(0, '\\x02', False, False)]"), "");
}

TEST_F(SurferWindow, ClosingTheWindowEndsTheFrameLoop) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  EXPECT_EQ(run("assert surfer.tick() is False\nassert surfer.tick() is True"), "");
}

}  // namespace
