// The surfer module's frame from the inside: touches the display queues for
// tick() reach Python callbacks, a callback's exception leaves through
// tick() and stops the dispatch, callbacks cannot restart the frame, and the
// held keys drive the selected pad. The module draws into the memory display
// here, so the test can queue touches and hold keys as a host would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/input.h"
#include "memdisplay.h"
#include "pyhelp.h"

extern "C" PyObject* PyInit_surfer();

namespace {

class SurferTick : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Py_IsInitialized()) return;  // one interpreter and display for every suite
    PyImport_AppendInittab("surfer", PyInit_surfer);
    Py_InitializeEx(0);
    vp_set_main_thread();
    globals_ = PyDict_New();
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
    ASSERT_TRUE(run("import surfer\nsurfer._memory_display()\nsurfer.init(64, 48)"));
  }
  void SetUp() override {
    ASSERT_TRUE(run("surfer.init(64, 48)\nlog = []\nsurfer.pad_keys(0)\nsurfer.pad(0).reset()"));
    surf_memdisplay_get()->touch_queue.clear();
  }
  // Runs Python statements; false (and the error kept as its text) when they raise.
  static bool run(const char* code) {
    PyRef r(PyRun_String(code, Py_file_input, globals_, globals_));
    if (r) return true;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef text(PyObject_Str(value));
    error_ = std::string(((PyTypeObject*)type)->tp_name) + ": " + (text ? PyUnicode_AsUTF8(text.get()) : "?");
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return false;
  }
  static std::string eval(const char* expr) {
    PyRef r(PyRun_String(expr, Py_eval_input, globals_, globals_));
    PyRef text(r ? PyObject_Repr(r.get()) : nullptr);
    if (!text) PyErr_Clear();
    return text ? PyUnicode_AsUTF8(text.get()) : "<error>";
  }
  static void touch(int16_t x, int16_t y, uint8_t type, uint8_t id = 0) {
    surf_memdisplay_get()->touch_queue.push_back(surf_touch_event{x, y, type, id});
  }
  static PyObject* globals_;
  static std::string error_;
};

PyObject* SurferTick::globals_;
std::string SurferTick::error_;

TEST_F(SurferTick, QueuedTouchesReachTheirCallbacksInTick) {
  ASSERT_TRUE(run("r = surfer.rect(0, 0, 20, 20)\nsurfer.screen().add(r)\n"
                  "r.on_touch = lambda t, x, y: log.append((t, x, y))"));
  touch(3, 4, SURF_TOUCH_DOWN);
  touch(30, 4, SURF_TOUCH_MOVE);
  touch(31, 5, SURF_TOUCH_UP);
  ASSERT_TRUE(run("assert surfer.tick() is True")) << error_;
  EXPECT_EQ(eval("log"), "[(0, 3, 4), (1, 30, 4), (2, 31, 5)]");
}

TEST_F(SurferTick, CallbackExceptionLeavesThroughTickAndStopsTheDispatch) {
  ASSERT_TRUE(run("def bad(t, x, y):\n  log.append(t)\n  raise KeyError('from the handler')\n"
                  "r = surfer.rect(0, 0, 20, 20)\nsurfer.screen().add(r)\nr.on_touch = bad"));
  touch(3, 4, SURF_TOUCH_DOWN);
  touch(5, 5, SURF_TOUCH_MOVE);
  EXPECT_FALSE(run("surfer.tick()"));
  EXPECT_EQ(error_, "KeyError: 'from the handler'");
  EXPECT_EQ(eval("log"), "[0]");  // the move was routed, but no more Python ran
  EXPECT_TRUE(run("assert surfer.tick() is True")) << error_;
}

TEST_F(SurferTick, CallbacksCannotRestartTheFrameOrTheScene) {
  ASSERT_TRUE(run("def again(t, x, y):\n"
                  "  for f in (surfer.tick, surfer.init):\n"
                  "    try:\n      f()\n    except RuntimeError as e:\n      log.append(str(e))\n"
                  "r = surfer.rect(0, 0, 20, 20)\nsurfer.screen().add(r)\nr.on_touch = again"));
  touch(3, 4, SURF_TOUCH_DOWN);
  ASSERT_TRUE(run("surfer.tick()")) << error_;
  EXPECT_EQ(eval("log"), "['tick called from a surfer callback', 'init called from a surfer callback']");
}

TEST_F(SurferTick, CallbackMayDestroyTheNodeItTouches) {
  ASSERT_TRUE(run("g = surfer.group(0, 0)\nr = surfer.rect(0, 0, 20, 20)\ng.add(r)\nsurfer.screen().add(g)\n"
                  "r.on_touch = lambda t, x, y: (log.append(t), g.destroy())"));
  touch(3, 4, SURF_TOUCH_DOWN);
  touch(3, 5, SURF_TOUCH_MOVE);
  touch(3, 5, SURF_TOUCH_UP);
  ASSERT_TRUE(run("surfer.tick()\nsurfer.tick()")) << error_;
  EXPECT_EQ(eval("log"), "[0]");
  EXPECT_EQ(eval("hasattr(r, 'x_pos')"), "False");
}

struct PadCase {
  const char* name;
  const char* select;  // Python statement choosing the pad
  int pad;             // which pad to read
  std::vector<surf_key_event> held;
  int dpad, buttons;
};

class SurferPadKeys : public SurferTick, public testing::WithParamInterface<PadCase> {};

TEST_P(SurferPadKeys, HeldKeysDriveTheSelectedPad) {
  const PadCase& c = GetParam();
  ASSERT_TRUE(run(c.select)) << error_;
  surf_keys_held_set(c.held.data(), (int32_t)c.held.size());
  ASSERT_TRUE(run("surfer.tick()")) << error_;
  std::string pad = "surfer.pad(" + std::to_string(c.pad) + ")";
  EXPECT_EQ(eval((pad + ".dpad").c_str()), std::to_string(c.dpad));
  EXPECT_EQ(eval((pad + ".buttons").c_str()), std::to_string(c.buttons));
  surf_keys_held_set(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SurferPadKeys,
    testing::Values(
        PadCase{"w_and_right", "pass", 0,
                {surf_key_make(SURF_KEY_TEXT, true, false, "W"), surf_key_make(SURF_KEY_RIGHT, false, false, "")},
                SURF_DPAD_UP | SURF_DPAD_RIGHT, 0},
        PadCase{"space_is_a", "pass", 0, {surf_key_make(SURF_KEY_TEXT, false, false, " ")}, 0, SURF_BTN_A},
        PadCase{"pad_2", "surfer.pad_keys(2)", 2, {surf_key_make(SURF_KEY_TEXT, false, false, "x")}, 0,
                SURF_BTN_B},
        PadCase{"off", "surfer.pad_keys(7)", 0, {surf_key_make(SURF_KEY_TEXT, false, false, "x")}, 0, 0}),
    [](const testing::TestParamInfo<PadCase>& tc) { return std::string(tc.param.name); });

// A key held while the keyboard moves to another pad is not left pressed on the first.
TEST_F(SurferTick, KeyStillHeldAfterTheSwitchLeavesTheOldPad) {
  surf_key_event z = surf_key_make(SURF_KEY_TEXT, false, false, "z");
  surf_keys_held_set(&z, 1);
  ASSERT_TRUE(run("surfer.tick()\nassert surfer.pad(0).a\nsurfer.pad_keys(1)\nsurfer.tick()")) << error_;
  EXPECT_EQ(eval("(surfer.pad(0).a, surfer.pad(1).a)"), "(False, True)");
  surf_keys_held_set(nullptr, 0);
}

}  // namespace
