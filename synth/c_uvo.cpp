// The `c_uvo` module: the Python face of the synthesizer. It starts the
// engine with the desktop configuration and the audio glue, takes wire
// messages and MIDI bytes, hands received MIDI back through a small ring,
// selects the audio devices and reports clocks and limits. The analysis
// taps' functions are in c_uvo_taps.cpp.
//
// Every function runs on the Python thread. Each one that reaches the engine
// first lets it do what the audio thread left for another thread (a restart
// a sequenced message asked for, diagnostics to print).
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio_glue.h"
#include "c_uvo.h"
#include "message.h"
#include "midi_ports.h"
#include "pyhelp.h"
#include "sequencer.h"
#include "taps.h"
#include "uvo.h"

namespace {

constexpr int WIRE_BUFFER = 4096;     // a text of at most 4095 bytes and its zero
constexpr int MIDI_RING = 32;
constexpr int MIDI_RING_BYTES = 8;    // longer messages are cut
constexpr int DEVICE_NAME = 256;

struct c_uvo_state {
  bool started;
  char wire[WIRE_BUFFER];             // send_wire's copy
  char wire_sysex[WIRE_BUFFER];       // send_wire_from_sysex's copy
  bool audio_in;                      // the audio-input choice
  int8_t playback_device = -1;        // the choice before start (start resets it)
  int8_t capture_device = -1;

  std::mutex midi_lock;                // the port reader thread writes the ring too
  uint8_t midi[MIDI_RING][MIDI_RING_BYTES];
  uint8_t midi_len[MIDI_RING];
  uint16_t midi_read, midi_write;     // empty when equal

  uint32_t noteon_count;
  uint32_t noteon_us;
  uint8_t noteon_note, noteon_channel;

  std::atomic<uint32_t> overload_count;  // written by the engine's overload guard
  std::atomic<float> overload_load;

  uvo_midi_in_fn kept_midi_in;
  uvo_overload_fn kept_overload;
};

c_uvo_state UVO;

// The interpreter's microsecond clock (micropython.ticks_us): 30 bits of
// the monotonic clock.
uint32_t ticks_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(((uint64_t)t.tv_sec * 1000000 + (uint64_t)t.tv_nsec / 1000) & ((1u << 30) - 1));
}

// The MIDI ring hook: the kept hook first, then every non-empty message
// that is not system-exclusive goes into the ring, dropping the oldest.
void midi_ring_hook(uint8_t* bytes, uint16_t len, uint8_t is_sysex) {
  if (UVO.kept_midi_in) UVO.kept_midi_in(bytes, len, is_sysex);
  if (is_sysex || len == 0) return;
  std::lock_guard<std::mutex> hold(UVO.midi_lock);
  if ((bytes[0] & 0xF0) == 0x90 && len >= 3 && bytes[2] != 0) {
    UVO.noteon_count++;
    UVO.noteon_us = ticks_us();
    UVO.noteon_note = bytes[1];
    UVO.noteon_channel = (uint8_t)((bytes[0] & 0x0F) + 1);
  }
  uint16_t n = len < MIDI_RING_BYTES ? len : MIDI_RING_BYTES;
  memcpy(UVO.midi[UVO.midi_write], bytes, n);
  UVO.midi_len[UVO.midi_write] = (uint8_t)n;
  UVO.midi_write = (UVO.midi_write + 1) % MIDI_RING;
  if (UVO.midi_write == UVO.midi_read) UVO.midi_read = (UVO.midi_read + 1) % MIDI_RING;
}

void overload_hook(float load) {
  UVO.overload_load = load;
  UVO.overload_count++;  // (the load first: a reader that sees the count sees its load)
  if (UVO.kept_overload) UVO.kept_overload(load);
}

void install_midi_hook() {
  uvo_hook_install(uvo_config_in_force()->midi_in_hook, midi_ring_hook, UVO.kept_midi_in);
}

// Before every engine call: what the audio thread left for this thread.
void service() { uvo_service(); }

// The bytes of a channel message: 3, or 2 for program change and channel
// pressure; 0 for anything else.
int channel_message_length(uint8_t status) {
  if (status < 0x80 || status >= 0xF0) return 0;
  uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

PyObject* new_tuple_of(std::initializer_list<PyObject*> items) {
  std::vector<PyRef> owned;
  for (PyObject* o : items) owned.emplace_back(o);
  for (const PyRef& o : owned)
    if (!o) return nullptr;
  PyObject* t = PyTuple_New((Py_ssize_t)owned.size());
  if (!t) return nullptr;
  for (size_t i = 0; i < owned.size(); i++) PyTuple_SET_ITEM(t, (Py_ssize_t)i, owned[i].release());
  return t;
}

// ---------------------------------------------------------------------------
// Start and wire messages

// A device that fails at the first start ends the process from C: what
// Python buffered so far goes out first.
void flush_python_streams() {
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) continue;
    PyRef done(PyObject_CallMethod(stream, "flush", nullptr));
    if (!done) PyErr_Clear();
  }
}

// start() -> True
PyObject* m_start(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("start", nargs, 0, 0)) return nullptr;
    service();
    if (!UVO.started) {
      flush_python_streams();
      uvo_config c;
      uvo_desktop_config(&c);
      UVO.audio_in = false;
      UVO.playback_device = UVO.capture_device = -1;
      uvo_set_audio_driver(audio_glue_driver());
      pcm_set_external_blob(uvo_blob_samples);
      uvo_start(&c);
      uvo_config* f = uvo_config_in_force();
      uvo_hook_install(f->overload_hook, overload_hook, UVO.kept_overload);
      taps_install();
      if (midi_ports_start(midi_alsa_backend())) std::atexit(midi_ports_stop);
      UVO.started = true;
      const char* silent = audio_device_silent_line();
      if (silent) PySys_WriteStdout("%s", silent);  // onto the console too
    }
    install_midi_hook();
    Py_RETURN_TRUE;
  });
}

// The text of a wire argument (str as UTF-8, or bytes) copied with its zero.
bool wire_text(const char* fname, PyObject* o, char* buffer) {
  const char* text;
  Py_ssize_t n;
  if (PyBytes_Check(o)) {
    text = PyBytes_AS_STRING(o);
    n = PyBytes_GET_SIZE(o);
  } else if (PyUnicode_Check(o)) {
    text = PyUnicode_AsUTF8AndSize(o, &n);
    if (!text) return false;
  } else {
    PyErr_Format(PyExc_TypeError, "%s() argument must be str or bytes", fname);
    return false;
  }
  if (n >= WIRE_BUFFER) {
    vp_raise(PyExc_ValueError, "uvo message too long");
    return false;
  }
  memcpy(buffer, text, (size_t)n);
  buffer[n] = 0;
  return true;
}

PyObject* send(const char* fname, PyObject* const* args, Py_ssize_t nargs, char* buffer,
               void (*entry)(const char*)) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs(fname, nargs, 1, 1)) return nullptr;
    if (!UVO.started) return vp_raise(PyExc_RuntimeError, "uvo not running");
    if (!wire_text(fname, args[0], buffer)) return nullptr;
    service();
    entry(buffer);
    Py_RETURN_NONE;
  });
}

// send_wire(text)
PyObject* m_send_wire(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return send("send_wire", args, nargs, UVO.wire, uvo_add_message);
}

// send_wire_from_sysex(text): a running file or audio transfer takes it as payload.
PyObject* m_send_wire_from_sysex(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return send("send_wire_from_sysex", args, nargs, UVO.wire_sysex, uvo_add_message_from_sysex);
}

// ---------------------------------------------------------------------------
// Audio devices

// Feature bit 0x08 of the running engine follows the choice; the device
// opens again with it.
void restart_audio() {
  uvo_config* c = uvo_config_in_force();
  uvo_lock();  // the feature bits are read by every block
  if (UVO.audio_in)
    c->features |= UVO_FEATURE_AUDIO_IN;
  else
    c->features &= (uint8_t)~UVO_FEATURE_AUDIO_IN;
  uvo_unlock();
  audio_device_restart();
  // The choice reports what runs: a device that would not take input leaves it off.
  if (UVO.audio_in && !audio_input_running()) UVO.audio_in = false;
}

// audio_in() or audio_in(flag) -> the audio-input choice
PyObject* m_audio_in(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("audio_in", nargs, 0, 1)) return nullptr;
    if (nargs == 1) {
      bool flag;
      if (!vp_arg_bool(args[0], &flag)) return nullptr;
      service();
      if (flag != UVO.audio_in) {
        UVO.audio_in = flag;
        if (UVO.started) restart_audio();
      }
    }
    return PyBool_FromLong(UVO.audio_in);
  });
}

PyObject* device_names(bool capture) {
  uint32_t n = audio_device_count(capture);
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (uint32_t i = 0; i < n; i++) {
    char name[DEVICE_NAME];
    uint32_t len = audio_device_name(capture, i, name, sizeof name);
    PyRef text(vp_text_out(name, (Py_ssize_t)len));
    if (!text || PyList_Append(list.get(), text.get()) != 0) return nullptr;
  }
  return list.release();
}

// audio_devices() -> (playback names, capture names)
PyObject* m_audio_devices(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("audio_devices", nargs, 0, 0)) return nullptr;
    return new_tuple_of({device_names(false), device_names(true)});
  });
}

// A device index: one that is negative or not below the device count is -1.
bool device_index(PyObject* o, bool capture, int8_t* out) {
  int64_t v;
  if (!vp_arg_int64(o, &v)) return false;
  *out = (v < 0 || v >= (int64_t)audio_device_count(capture) || v > INT8_MAX) ? -1 : (int8_t)v;
  return true;
}

// audio_device() or audio_device(playback, capture, audio_in)
//   -> (playback index, capture index, audio-input choice)
PyObject* m_audio_device(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("audio_device", nargs, 0, 3)) return nullptr;
    service();
    uvo_config* c = uvo_config_in_force();
    if (nargs == 3) {
      int8_t playback, capture;
      bool flag;
      if (!device_index(args[0], false, &playback) || !device_index(args[1], true, &capture) ||
          !vp_arg_bool(args[2], &flag))
        return nullptr;
      UVO.audio_in = flag;
      if (UVO.started) {
        c->playback_device = playback;
        c->capture_device = capture;
        restart_audio();
      } else {
        UVO.playback_device = playback;
        UVO.capture_device = capture;
      }
    }
    int playback = UVO.started ? c->playback_device : UVO.playback_device;
    int capture = UVO.started ? c->capture_device : UVO.capture_device;
    return Py_BuildValue("(iiO)", playback, capture, UVO.audio_in ? Py_True : Py_False);
  });
}

// ---------------------------------------------------------------------------
// MIDI

// midi_ports() -> (input names, output names): the desktop has no ports.
PyObject* m_midi_ports(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_ports", nargs, 0, 0)) return nullptr;
    midi_ports_refresh();
    auto names = [](bool input) -> PyObject* {
      std::vector<std::string> n = midi_ports_names(input);
      PyObject* list = PyList_New((Py_ssize_t)n.size());
      if (!list) return nullptr;
      for (size_t i = 0; i < n.size(); i++) {
        PyObject* s = PyUnicode_DecodeUTF8(n[i].data(), (Py_ssize_t)n[i].size(), "replace");
        if (!s) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, s);
      }
      return list;
    };
    return new_tuple_of({names(true), names(false)});
  });
}

// midi_port() or midi_port(in, out) -> (input port, output port)
PyObject* m_midi_port(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_port", nargs, 0, 2)) return nullptr;
    int64_t in, out;
    if (nargs == 1) {
      PyErr_SetString(PyExc_TypeError, "midi_port() takes no or two arguments");
      return nullptr;
    }
    if (nargs == 2) {
      if (!vp_arg_int64(args[0], &in) || !vp_arg_int64(args[1], &out)) return nullptr;
      auto narrow = [](int64_t v) { return v < 0 || v > INT32_MAX ? -1 : (int)v; };
      Py_BEGIN_ALLOW_THREADS  // the port reader may be waiting for the engine
      midi_ports_select(narrow(in), narrow(out));
      Py_END_ALLOW_THREADS
    }
    return Py_BuildValue("(ii)", midi_ports_current(true), midi_ports_current(false));
  });
}

// midi_in() -> the oldest received message as bytes, or None
PyObject* m_midi_in(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_in", nargs, 0, 0)) return nullptr;
    uint8_t msg[MIDI_RING_BYTES];
    uint8_t len;
    {
      std::lock_guard<std::mutex> hold(UVO.midi_lock);
      if (UVO.midi_read == UVO.midi_write) Py_RETURN_NONE;
      uint16_t i = UVO.midi_read;
      UVO.midi_read = (UVO.midi_read + 1) % MIDI_RING;
      len = UVO.midi_len[i];
      memcpy(msg, UVO.midi[i], len);
    }
    return PyBytes_FromStringAndSize((const char*)msg, len);
  });
}

// The buffer's bytes, copied (hooks get a pointer they may not keep), cut
// to the 16-bit length MIDI messages carry.
bool midi_arg(PyObject* o, std::vector<uint8_t>* bytes) {
  VpBuffer buffer;
  if (!buffer.get(o, false, "expected bytes or a buffer")) return false;
  size_t n = (size_t)buffer.size() < 0xFFFF ? (size_t)buffer.size() : 0xFFFF;
  const uint8_t* p = (const uint8_t*)buffer.data();
  bytes->assign(p, p + n);
  return true;
}

// midi_bytes(buffer): one whole MIDI message into the engine. A channel
// message shorter than its length is dropped: the engine reads its data
// bytes by the status alone.
PyObject* m_midi_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_bytes", nargs, 1, 1)) return nullptr;
    std::vector<uint8_t> bytes;
    if (!midi_arg(args[0], &bytes)) return nullptr;
    if (bytes.empty() || bytes.size() < (size_t)channel_message_length(bytes[0])) Py_RETURN_NONE;
    service();
    uvo_midi_message(bytes.data(), (uint16_t)bytes.size(), 0);
    Py_RETURN_NONE;
  });
}

// midi_out(buffer): the bytes to the engine's MIDI output.
PyObject* m_midi_out(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_out", nargs, 1, 1)) return nullptr;
    std::vector<uint8_t> bytes;
    if (!midi_arg(args[0], &bytes)) return nullptr;
    if (bytes.empty()) Py_RETURN_NONE;
    service();
    uvo_midi_out(bytes.data(), (uint16_t)bytes.size());
    Py_RETURN_NONE;
  });
}

// midi_debug() -> (read index, write index, installed midi_in_hook, ring hook)
PyObject* m_midi_debug(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_debug", nargs, 0, 0)) return nullptr;
    uintptr_t installed = (uintptr_t)uvo_config_in_force()->midi_in_hook;
    return Py_BuildValue("(iiKK)", UVO.midi_read, UVO.midi_write, (unsigned long long)installed,
                         (unsigned long long)(uintptr_t)midi_ring_hook);
  });
}

// midi_hook() -> midi_debug(), with the ring hook installed
PyObject* m_midi_hook(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("midi_hook", nargs, 0, 0)) return nullptr;
  install_midi_hook();
  return m_midi_debug(self, args, 0);
}

// midi_noteon() -> (count, time in microseconds, note, channel 1..16)
PyObject* m_midi_noteon(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("midi_noteon", nargs, 0, 0)) return nullptr;
    return Py_BuildValue("(IIii)", UVO.noteon_count, UVO.noteon_us, UVO.noteon_note,
                         UVO.noteon_channel);
  });
}

// ---------------------------------------------------------------------------
// CV: none on the desktop

// set_cv_from_osc(a, b): nothing to connect on the desktop.
PyObject* m_set_cv_from_osc(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("set_cv_from_osc", nargs, 2, 2)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* m_cv_in(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("cv_in", nargs, 1, 1)) return nullptr;
  return vp_raise(PyExc_RuntimeError, "no CV on the desktop");
}

PyObject* m_cv_out(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("cv_out", nargs, 2, 2)) return nullptr;
  return vp_raise(PyExc_RuntimeError, "no CV on the desktop");
}

// ---------------------------------------------------------------------------
// Clocks, load and limits

PyObject* m_ticks_ms(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("ticks_ms", nargs, 0, 0)) return nullptr;
  service();
  return PyLong_FromUnsignedLong(uvo_sysclock_ms());
}

PyObject* m_seq_tick(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("seq_tick", nargs, 0, 0)) return nullptr;
  service();
  return PyLong_FromUnsignedLong(sequencer_tick_count());
}

// blocks(): engine milliseconds x 1000 / 1451.
PyObject* m_blocks(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("blocks", nargs, 0, 0)) return nullptr;
  service();
  return PyLong_FromUnsignedLongLong((uint64_t)uvo_sysclock_ms() * 1000 / UVO_BLOCK_US);
}

PyObject* m_render_load(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("render_load", nargs, 0, 0)) return nullptr;
  return PyFloat_FromDouble(uvo_render_load());
}

PyObject* m_set_render_load_threshold(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("set_render_load_threshold", nargs, 1, 1)) return nullptr;
  double x;
  if (!vp_arg_float(args[0], &x)) return nullptr;
  uvo_set_render_load_threshold((float)x);
  Py_RETURN_NONE;
}

PyObject* m_overloads(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("overloads", nargs, 0, 0)) return nullptr;
  uint32_t count = UVO.overload_count;
  return Py_BuildValue("(Id)", count, (double)UVO.overload_load.load());
}

// get_synth_commands(synth, include_fx=True) -> the wire texts that rebuild the synth
PyObject* m_get_synth_commands(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("get_synth_commands", nargs, 1, 2)) return nullptr;
    int32_t synth;
    if (!vp_arg_int32(args[0], &synth)) return nullptr;
    int fx = nargs > 1 ? PyObject_IsTrue(args[1]) : 1;
    if (fx < 0) return nullptr;
    service();
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    std::string text;
    for (int i = 0; (i = uvo_get_synth_commands(synth, text, fx != 0, i)) != 0;) {
      if (text.empty()) continue;
      PyRef item(PyUnicode_FromStringAndSize(text.data(), (Py_ssize_t)text.size()));
      if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    uvo_flush_diagnostics();
    return list.release();
  });
}

PyObject* m_dump_state(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("dump_state", nargs, 0, 0)) return nullptr;
  service();
  uvo_dump_state(1);
  uvo_flush_diagnostics();
  Py_RETURN_NONE;
}

PyObject* m_live(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("live", nargs, 0, 0)) return nullptr;
  Py_RETURN_NONE;
}

bool dict_set(PyObject* d, const char* key, PyObject* value) {
  PyRef v(value);
  return v && PyDict_SetItemString(d, key, v.get()) == 0;
}

// limits() -> the table sizes in force (before start, those start uses)
PyObject* m_limits(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("limits", nargs, 0, 0)) return nullptr;
    uvo_config desktop;
    const uvo_config& c = UVO.started ? *uvo_config_in_force() : *uvo_desktop_config(&desktop);
    PyRef d(PyDict_New());
    if (!d || !dict_set(d.get(), "oscs", PyLong_FromLong(c.max_oscs)) ||
        !dict_set(d.get(), "buses", PyLong_FromLong(c.max_buses)) ||
        !dict_set(d.get(), "voices", PyLong_FromUnsignedLong(c.max_voices)) ||
        !dict_set(d.get(), "synths", PyLong_FromUnsignedLong(c.max_synths)) ||
        !dict_set(d.get(), "slots", PyLong_FromUnsignedLong(c.max_sequences)) ||
        !dict_set(d.get(), "audio_in", PyBool_FromLong(c.features & UVO_FEATURE_AUDIO_IN)) ||
        !dict_set(d.get(), "pcm", PyLong_FromLong(24)) ||
        !dict_set(d.get(), "block", PyLong_FromLong(UVO_BLOCK_FRAMES)) ||
        !dict_set(d.get(), "rate", PyLong_FromLong(UVO_SAMPLE_RATE)))
      return nullptr;
    return d.release();
  });
}

// pcm_len(preset) -> frames of the preset's sample
PyObject* m_pcm_len(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return vp_guarded([&]() -> PyObject* {
    if (!vp_check_nargs("pcm_len", nargs, 1, 1)) return nullptr;
    long preset = PyLong_AsLong(args[0]);
    if (preset == -1 && PyErr_Occurred()) return nullptr;
    if (preset < -32768 || preset > 32767) preset = 0;  // any other number reads ROM preset 0
    return PyLong_FromUnsignedLong(pcm_len((int)preset));
  });
}

#define FAST(name, doc) {#name, (PyCFunction)(void (*)(void))m_##name, METH_FASTCALL, doc}

PyMethodDef uvo_methods[] = {
    FAST(start, "start() -> True: starts the engine and the audio device once"),
    FAST(send_wire, "send_wire(text): one or more wire messages"),
    FAST(send_wire_from_sysex, "send_wire_from_sysex(text): wire text as from a MIDI system-exclusive frame"),
    FAST(audio_in, "audio_in([flag]) -> bool: audio input on or off"),
    FAST(audio_devices, "audio_devices() -> (playback names, capture names)"),
    FAST(audio_device, "audio_device([playback, capture, audio_in]) -> (playback, capture, audio_in)"),
    FAST(midi_ports, "midi_ports() -> (input names, output names)"),
    FAST(midi_port, "midi_port([in, out]) -> (in, out)"),
    FAST(midi_in, "midi_in() -> bytes or None: the oldest received MIDI message"),
    FAST(midi_bytes, "midi_bytes(buffer): one MIDI message into the engine"),
    FAST(midi_out, "midi_out(buffer): bytes to the MIDI output"),
    FAST(midi_hook, "midi_hook() -> midi_debug(), with the MIDI ring hook installed"),
    FAST(midi_debug, "midi_debug() -> (read, write, installed hook, ring hook)"),
    FAST(midi_noteon, "midi_noteon() -> (count, time_us, note, channel)"),
    FAST(set_cv_from_osc, "set_cv_from_osc(a, b): no effect on the desktop"),
    FAST(cv_in, "cv_in(channel): no CV on the desktop"),
    FAST(cv_out, "cv_out(channel, value): no CV on the desktop"),
    FAST(ticks_ms, "ticks_ms() -> engine clock in milliseconds"),
    FAST(seq_tick, "seq_tick() -> the sequencer's tick count"),
    FAST(blocks, "blocks() -> blocks rendered"),
    FAST(render_load, "render_load() -> float"),
    FAST(set_render_load_threshold, "set_render_load_threshold(x)"),
    FAST(overloads, "overloads() -> (count, last render load)"),
    FAST(dump_state, "dump_state(): the engine state on standard error"),
    FAST(get_synth_commands, "get_synth_commands(synth, include_fx=True) -> the wire texts that rebuild it"),
    FAST(live, "live()"),
    FAST(limits, "limits() -> dict of the engine's sizes"),
    FAST(pcm_len, "pcm_len(preset) -> the length in frames of a preset's sample"),
    C_UVO_TAP_METHODS
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef uvo_module = {
    PyModuleDef_HEAD_INIT, "c_uvo", "The synthesizer: wire messages, MIDI, audio devices and taps.",
    -1, uvo_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit_c_uvo() { return PyModule_Create(&uvo_module); }
