// The c_nes module: the console's Python face. Copies ROM images, runs the host layer's
// machine a few frames per call in step with the synthesizer's audio clock (or the wall
// clock), draws the last frame into an RGB565 image and carries the sound to the
// synthesizer's external audio input through the console ring.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nes_console.h"
#include "nes_host.h"
#include "pyhelp.h"
#include "uvo.h"

namespace {

// Heap copy of the image handed to nes_host_start, so the caller's buffer can be released when
// start returns. It is freed after nes_host_stop or when the host refuses the image, and is null
// otherwise.
uint8_t* rom_copy = nullptr;
int16_t pull_scratch[CONSOLE_PULL_MAX];
// Microsecond totals that m_frame adds to and m_profile hands out and clears.
uint32_t t_pull = 0, t_flush = 0;
bool wants_hook = false;        // a start with audio asked for the hook
uint32_t hook_seen = 0;         // hook counter at the last install check
// Kept apart from hook_seen because m_audio_osc calls ensure_hook first; with one shared counter
// that call would use up the motion audio_osc is about to look for.
uint32_t osc_seen = 0;          // hook counter at the last audio_osc call

uint32_t nes_ticks_us() {
  using namespace std::chrono;
  // The cut to 32 bits wraps about every 71.6 minutes. Unsigned subtraction still gives the right
  // interval across a wrap: from 4294967290 to 10 is 16 microseconds.
  return (uint32_t)duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void deliver(const int16_t* frames) { uvo_set_external_audio(frames); }

void free_rom() {
  free(rom_copy);
  rom_copy = nullptr;
}

// The image goes last because the host was started on that pointer. Calling this with nothing
// loaded is fine for the image, since free accepts null.
void stop_all() {
  console_reset();
  nes_host_stop();
  free_rom();
}

void at_exit() { nes_host_stop(); }  // battery RAM is written when the machine goes

// Puts the console's hook into a running engine's slot: at a start with audio, and again
// when an engine start has wiped it. Never keeps our own hook as the one to call next.
void ensure_hook() {
  if (!wants_hook || !uvo_is_running()) return;
  uvo_config* c = uvo_config_in_force();
  uvo_lock();
  uint32_t count = console_hook_total();  // any motion shows the engine reaches us
  bool ours = c->render_hook == console_hook;
  bool reached = count != hook_seen;
  hook_seen = count;
  // Another hook in the slot is left alone while the counter moves, because it then chains to
  // ours; installing over it would make the two call each other without end. If hook_seen was 100
  // and the count is now 140, nothing changes. After a wipe the count stands still, so at the
  // latest the second check puts the hook back.
  if (!ours && !reached) {
    uvo_render_fn kept = c->render_hook;
    // The next hook is stored before ours enters the slot, both under the engine's lock, so a hook
    // that was already there keeps being called.
    console_io_now.next_hook = kept == console_hook ? nullptr : kept;
    c->render_hook = console_hook;
  }
  uvo_unlock();
}

// An attribute of the image as a 64-bit int (TypeError / OverflowError from the interpreter).
bool attr_int(PyObject* o, const char* name, long long* out) {
  PyRef v(PyObject_GetAttrString(o, name));
  if (!v) return false;
  PyRef i(PyNumber_Index(v.get()));
  if (!i) return false;
  *out = PyLong_AsLongLong(i.get());
  // -1 is both a valid value and the error mark, so only a pending exception tells them apart.
  return !(*out == -1 && PyErr_Occurred());
}

// PyNumber_Index takes ints and objects with __index__ but refuses floats. On false the Python
// error is set and the caller must return null.
bool arg_int(PyObject* o, long long* out) {
  PyRef i(PyNumber_Index(o));
  if (!i) return false;
  *out = PyLong_AsLongLong(i.get());
  return !(*out == -1 && PyErr_Occurred());
}

// The storage root from fs.root(), for battery files; none when it cannot be asked.
void set_save_dir() {
  // A null from any step falls through to a null text, and the error is then cleared, so a missing
  // or failing fs never makes start fail. The text belongs to the string in root, which has to
  // live until the host call returns.
  PyRef fs(PyImport_ImportModule("fs"));
  PyRef root(fs ? PyObject_CallMethod(fs.get(), "root", nullptr) : nullptr);
  const char* text = root && PyUnicode_Check(root.get()) ? PyUnicode_AsUTF8(root.get()) : nullptr;
  if (!text) PyErr_Clear();
  nes_host_set_save_dir(text ? text : "");
}

// Reads 0 until the first start installs the clock.
uint32_t now() { return nes_clock_hook ? nes_clock_hook() : 0; }

// Arguments and image are checked while the old game still runs. After stop_all that game is gone,
// so a failed allocation or a refusal by nes_host_start leaves no game loaded.
PyObject* m_start(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("start", nargs, 1, 3)) return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) != 0) return nullptr;
    // Gives the buffer back on every return path below. It is declared only after
    // PyObject_GetBuffer succeeded, as there is nothing to release before that.
    struct releaser {
      Py_buffer* v;
      ~releaser() { PyBuffer_Release(v); }
    } hold{&view};
    // PyObject_IsTrue gives -1 when the object's truth test raises; that error is passed on.
    int audio = nargs > 1 ? PyObject_IsTrue(args[1]) : 1;
    if (audio < 0) return nullptr;
    long long tv64 = 0;
    if (nargs > 2 && !arg_int(args[2], &tv64)) return nullptr;
    // 0 and 2 pass through and any other number becomes 1, so 7 and -1 both select TV_NTSC.
    int tv = tv64 == 0 ? 0 : tv64 == 2 ? 2 : 1;
    // A refused image leaves the running game as it was.
    if (const char* refusal = nes_host_check((const uint8_t*)view.buf, (size_t)view.len)) {
      PyErr_Format(PyExc_ValueError, "%s", refusal);
      return nullptr;
    }
    nes_clock_hook = nes_ticks_us;
    stop_all();
    // malloc(0) may return null, which would look like a lack of memory, hence at least one byte.
    rom_copy = (uint8_t*)malloc(view.len > 0 ? (size_t)view.len : 1);
    if (!rom_copy) return vp_raise(PyExc_MemoryError, "no room for ROM");
    if (view.len > 0) memcpy(rom_copy, view.buf, (size_t)view.len);
    set_save_dir();
    const char* err = nes_host_start(rom_copy, (size_t)view.len, audio ? UVO_SAMPLE_RATE : 0, tv);
    if (err) {
      free_rom();
      PyErr_Format(PyExc_ValueError, "%s", err);
      return nullptr;
    }
    if (audio) {
      console_reset();
      console_io_now.deliver = deliver;
      wants_hook = true;
      // deliver is set before the hook can be installed. If the engine is not running yet, this
      // does nothing and a later frame() or audio_osc() installs the hook.
      ensure_hook();
    }
    Py_RETURN_NONE;
  });
}

PyObject* m_stop(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("stop", nargs, 0, 0)) return nullptr;
  stop_all();
  Py_RETURN_NONE;
}

PyObject* m_running(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("running", nargs, 0, 0)) return nullptr;
  return PyBool_FromLong(nes_host_running());
}

// Checks the image completely before any frame runs, so a bad image costs no emulated time. Then
// it runs the frames due, moves their sound into the console ring and flushes the image.
PyObject* m_frame(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("frame", nargs, 1, 1)) return nullptr;
    PyObject* image = args[0];
    Py_buffer view;
    if (PyObject_GetBuffer(image, &view, PyBUF_WRITABLE) != 0) {
      // a read-only buffer is as unusable here as none: the same TypeError, its own words
      if (PyErr_ExceptionMatches(PyExc_BufferError)) {
        PyObject *type, *value, *tb;
        // PyErr_Fetch clears the error and hands over three references. PyErr_SetObject takes its
        // own reference to value, so all three are dropped here.
        PyErr_Fetch(&type, &value, &tb);
        PyErr_SetObject(PyExc_TypeError, value);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
      }
      return nullptr;
    }
    // Can be released early by hand; the held flag keeps the destructor from releasing a second
    // time.
    struct releaser {
      Py_buffer* v;
      bool held = true;
      void release() {
        if (held) PyBuffer_Release(v);
        held = false;
      }
      ~releaser() { release(); }
    } hold{&view};
    long long format, w, h, stride;
    if (!attr_int(image, "format", &format)) return nullptr;
    if (format != 0) return vp_raise(PyExc_ValueError, "nes needs an RGB565 image");
    if (!attr_int(image, "w", &w) || !attr_int(image, "h", &h)) return nullptr;
    if (w < 256 || h < 224) return vp_raise(PyExc_ValueError, "image smaller than 256x224");
    if (!attr_int(image, "stride", &stride)) return nullptr;
    // The stride is in bytes: 256 pixels of 2 bytes make 512. Dividing the length avoids overflow
    // in stride * 224. At stride 512 the buffer needs 114688 bytes; with 114687 the quotient is
    // 511 and the image is refused.
    if (stride < 512 || stride > view.len / 224) return vp_raise(PyExc_ValueError, "image buffer too small");
    // Repeated on each call because an engine start may have wiped the slot since the last one.
    ensure_hook();
    uint32_t t0 = now();
    int spf = nes_host_samples_per_frame();
    int n = console_frames_due(spf, nes_host_fps(), t0);
    bool ok = true;
    for (int i = 0; i < n && ok; i++) {
      // Only the last due frame gets a target; with n = 3, frames 0 and 1 run with null. With n =
      // 0 nothing is run or drawn, yet the image is still flushed and the result is True.
      uint16_t* target = i == n - 1 ? (uint16_t*)view.buf : nullptr;
      ok = nes_host_run_frame(target, stride > 0x7FFFFFFF ? 0x7FFFFFFE : (int)stride) != 0;
    }
    uint32_t t1 = now();
    if (n >= 1 && ok && spf > 0) {
      // With n = 2 and 735 samples per frame this asks for 1470, cut to what pull_scratch can
      // hold.
      int want = n * spf > CONSOLE_PULL_MAX ? CONSOLE_PULL_MAX : n * spf;
      int got = nes_host_render_audio(pull_scratch, want);
      if (got > 0) console_push(pull_scratch, got);
    }
    t_pull += now() - t1;
    // flush is a Python method that may do anything with the image, so the buffer must not stay
    // locked while it runs.
    hold.release();
    uint32_t t2 = now();
    PyRef r(PyObject_CallMethod(image, "flush", nullptr));
    t_flush += now() - t2;
    if (!r) return nullptr;
    return PyBool_FromLong(ok);
  });
}

PyObject* m_pad(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("pad", nargs, 1, 1)) return nullptr;
  long long bits;
  if (!arg_int(args[0], &bits)) return nullptr;
  // The eight button constants fill exactly these bits, so A with RIGHT is 129; higher bits are
  // dropped.
  nes_host_set_pad((unsigned)(bits & 0xFF));
  Py_RETURN_NONE;
}

PyObject* m_reset(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("reset", nargs, 0, 0)) return nullptr;
  nes_host_reset();
  Py_RETURN_NONE;
}

PyObject* m_fps(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("fps", nargs, 0, 0)) return nullptr;
  return PyFloat_FromDouble(nes_host_fps());
}

PyObject* m_is_pal(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("is_pal", nargs, 0, 0)) return nullptr;
  return PyBool_FromLong(nes_host_is_pal());
}

PyObject* m_frames(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("frames", nargs, 0, 0)) return nullptr;
  return PyLong_FromUnsignedLong(nes_host_frames());
}

PyObject* m_profile(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("profile", nargs, 0, 0)) return nullptr;
  uint32_t e, b, a;
  nes_host_profile(&e, &b, &a);
  PyObject* t = Py_BuildValue("(IIIII)", e, b, a, t_pull, t_flush);
  t_pull = t_flush = 0;
  return t;
}

PyObject* m_apu_state(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("apu_state", nargs, 0, 0)) return nullptr;
  nes_apu_snapshot s;
  nes_host_apu_state(&s);
  // The format letters must match the arguments in number, order and type.
  return Py_BuildValue("(diidiididiii)", (double)s.pulse1_hz, s.pulse1_vol,
                       s.pulse1_duty, (double)s.pulse2_hz, s.pulse2_vol, s.pulse2_duty,
                       (double)s.tri_hz, s.tri_vol, (double)s.noise_hz, s.noise_vol, s.noise_mode,
                       s.dmc_active);
}

PyObject* m_apu_rendered(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("apu_rendered", nargs, 0, 0)) return nullptr;
  return PyLong_FromUnsignedLong(nes_host_samples_rendered());
}

PyObject* m_audio_level(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("audio_level", nargs, 0, 0)) return nullptr;
  return PyLong_FromUnsignedLong(console_fill());
}

PyObject* m_audio_taken(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("audio_taken", nargs, 0, 0)) return nullptr;
  return PyLong_FromUnsignedLong(console_taken());
}

// True when the synthesizer reaches the console's hook: it holds the slot, or it ran since
// the last question while another hook that chains to it holds the slot.
PyObject* m_audio_osc(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("audio_osc", nargs, 1, 1)) return nullptr;
  PyRef i(PyNumber_Index(args[0]));
  if (!i) return nullptr;
  ensure_hook();
  bool on = false;
  uint32_t count = console_hook_total();
  if (uvo_is_running()) {
    uvo_lock();
    // With another hook in the slot, a count that went from 50 to 80 since the last question still
    // means the sound gets through.
    on = uvo_config_in_force()->render_hook == console_hook || count != osc_seen;
    uvo_unlock();
  }
  osc_seen = count;
  return PyBool_FromLong(on);
}

// The detour through void (*)(void) quiets the compiler's warning about casting a function with
// three parameters to PyCFunction, which has two. METH_FASTCALL makes the interpreter call it with
// the real signature.
#define FAST(name, doc) {#name, (PyCFunction)(void (*)(void))m_##name, METH_FASTCALL, doc}

PyMethodDef nes_methods[] = {
    FAST(start, "start(rom, audio=True, tv=TV_AUTO): copies the image and starts the console"),
    FAST(stop, "stop(): stops the console"),
    FAST(running, "running() -> bool"),
    FAST(frame, "frame(image) -> bool: runs the frames due and draws the last into image"),
    FAST(pad, "pad(bits): the first controller's buttons"),
    FAST(reset, "reset(): soft reset"),
    FAST(fps, "fps() -> the emulated frame rate"),
    FAST(is_pal, "is_pal() -> bool"),
    FAST(frames, "frames() -> frames run since start"),
    FAST(profile, "profile() -> (emulate, blit, audio, pull, flush) microseconds since the last call"),
    FAST(apu_state, "apu_state() -> the sound unit's channels as a 12-tuple"),
    FAST(apu_rendered, "apu_rendered() -> samples rendered since start"),
    FAST(audio_level, "audio_level() -> samples waiting for the synthesizer"),
    FAST(audio_taken, "audio_taken() -> samples the synthesizer took since start"),
    FAST(audio_osc, "audio_osc(n) -> bool: whether the synthesizer plays the console's sound"),
    {nullptr, nullptr, 0, nullptr},
};

// Size -1 says the module keeps its state in globals, so it does not support several interpreters.
PyModuleDef nes_module = {
    PyModuleDef_HEAD_INIT, "c_nes", "The NES console.", -1, nes_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit_c_nes() {
  PyObject* m = PyModule_Create(&nes_module);
  if (!m) return nullptr;
  static const struct {
    const char* name;
    long value;
  } constants[] = {{"TV_AUTO", 0}, {"TV_NTSC", 1}, {"TV_PAL", 2}, {"W", 256}, {"H", 224},
                   {"A", 1}, {"B", 2}, {"SELECT", 4}, {"START", 8}, {"UP", 16},
                   {"DOWN", 32}, {"LEFT", 64}, {"RIGHT", 128}};
  for (auto& c : constants)
    if (PyModule_AddIntConstant(m, c.name, c.value) != 0) {
      Py_DECREF(m);
      return nullptr;
    }
  static bool registered = false;
  // Registered once even if the init function runs again. Py_AtExit callbacks run when the
  // interpreter is already finalized, so at_exit must not call the Python API. A failed
  // registration does not fail the import.
  if (!registered) registered = Py_AtExit(at_exit) == 0;
  return m;
}
