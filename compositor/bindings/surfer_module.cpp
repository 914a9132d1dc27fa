// The surfer module: its state, its constants, opening the display and
// initialising the scene, the per-frame call, frame pacing, the input
// queries and test injectors, the keyboard-to-pad mapping and rgb().
//
// Python callbacks run only inside tick() and _touch() (touch handlers).
// Those two calls count as dispatching: while they run, init, tick and
// _touch refuse to start again (they would free or walk the scene under the
// engine's feet), and the first exception a callback raises is held, no
// further callback is called, and the exception leaves through the
// dispatching call once the engine has finished its frame.
#include <signal.h>

#include <cstring>
#include <ctime>

#include "desktop/events.h"
#include "desktop/desktop_host.h"
#include "motion/input.h"
#include "memdisplay.h"
#include "render.h"
#include "state.h"
#include "surfer.h"
#include "text/text.h"
#include "motion/tick.h"
#include "motion/touch.h"
#include "widgets/widget.h"

surfer_state SURFPY;

namespace {

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

uint64_t monotonic_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

// The memory display of the benchmarks: real time, no pacing, no present log.
const surf_display_ops* memory_open(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return nullptr;
  surf_display_ops* ops = surf_memdisplay_open(w, h);
  ops->clock_us = monotonic_us;
  ops->wait_frame = nullptr;
  surf_memdisplay_get()->record_presents = false;
  return ops;
}

const surf_display_ops* display_open(int32_t w, int32_t h) {
  return SURFPY.memory_display ? memory_open(w, h) : surf_host_display_open(w, h);
}

void display_close() {
  if (SURFPY.memory_display)
    surf_memdisplay_close();
  else
    surf_host_display_close();
}

bool display_set_size(int32_t w, int32_t h) {
  if (SURFPY.memory_display) return memory_open(w, h) != nullptr;
  return surf_host_set_size(w, h);
}

// What Ctrl-C in the window does: a KeyboardInterrupt at the interpreter's next check.
void request_interrupt() { PyErr_SetInterrupt(); }

// PyErr_SetInterrupt does nothing while SIGINT is ignored, as it is for a job
// started in the background or from a desktop launcher. The interpreter is
// given its SIGINT handler for the window's sake, and the signal itself stays
// ignored: a Ctrl-C typed in the terminal still does not reach such a job.
void window_takes_interrupts() {
  struct sigaction was{};
  if (sigaction(SIGINT, nullptr, &was) != 0 || was.sa_handler != SIG_IGN) return;
  PyRef signal_mod(PyImport_ImportModule("signal"));
  PyRef handler(signal_mod ? PyObject_GetAttrString(signal_mod.get(), "default_int_handler") : nullptr);
  PyRef done(handler ? PyObject_CallMethod(signal_mod.get(), "signal", "iO", SIGINT, handler.get()) : nullptr);
  if (!done) PyErr_Clear();
  sigaction(SIGINT, &was, nullptr);
}

void static_data_hook(const surf_font* f, void*) { surf_host_noop(f); }
void widget_image_hook(const surf_image* img, const char*, void*) { surf_host_noop(img); }

// Refuses the calls that would run a scene change inside a dispatch.
bool not_dispatching(const char* fname) {
  if (SURFPY.dispatching == 0) return true;
  PyErr_Format(PyExc_RuntimeError, "%s called from a surfer callback", fname);
  return false;
}

bool scene_init(int16_t w, int16_t h) {
  surf_config cfg{SURFPY_NODES, SURFPY_BACKGROUND};
  if (!surf_init(SURFPY.ops, w, h, &cfg)) return false;
  SURFPY.epoch++;
  return surfpy_registry_create();
}

PyObject* first_init(int16_t w, int16_t h) {
  surf_host_set_interrupt_hook(request_interrupt);
  window_takes_interrupts();
  const surf_display_ops* ops = display_open(w, h);
  if (!ops) return vp_raise(PyExc_RuntimeError, "display init failed");
  SURFPY.ops = ops;
  surf_set_node_freed_hook(surfpy_node_freed);
  if (!scene_init(w, h)) {
    surf_deinit();
    display_close();
    SURFPY.ops = nullptr;
    return PyErr_Occurred() ? nullptr : vp_raise(PyExc_RuntimeError, "surf init failed");
  }
  SURFPY.screen_w = w;
  SURFPY.screen_h = h;
  surf_widget_images_foreach(widget_image_hook, nullptr);
  surf_fonts_foreach(static_data_hook, nullptr);
  SURFPY.initialised = true;
  Py_RETURN_NONE;
}

// A new scene on the open display: every node, wrapper and registry entry
// of the old one is gone; images stay.
PyObject* re_init(int16_t w, int16_t h) {
  surfpy_widget_font_forget();
  surfpy_registry_retire();
  SURFPY.epoch++;
  surf_deinit();
  surfpy_graveyard_flush();
  if (w != SURFPY.screen_w || h != SURFPY.screen_h) {
    if (!display_set_size(w, h)) return vp_raise(PyExc_RuntimeError, "display cannot change size");
    SURFPY.screen_w = w;
    SURFPY.screen_h = h;
  }
  if (!scene_init(w, h)) {
    surf_deinit();
    return PyErr_Occurred() ? nullptr : vp_raise(PyExc_RuntimeError, "surf re-init failed");
  }
  Py_RETURN_NONE;
}

// Set while the system's own frame loop owns the screen: a new scene from
// code it runs would take the console away for good.
bool system_screen = false;

const char SYSTEM_SCREEN[] =
    "surfer.init: the system owns the screen; run the script with build/vorpa, or make an app with ui";

// init([width=1024 [, height=600 [, flag]]])
PyObject* m_init(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("init", nargs, 0, 3) || !not_dispatching("init"))
    return nullptr;
  if (system_screen) return vp_raise(PyExc_RuntimeError, SYSTEM_SCREEN);
  int16_t w = 1024, h = 600;
  bool flag;
  if ((nargs > 0 && !vp_arg_int16(args[0], &w)) || (nargs > 1 && !vp_arg_int16(args[1], &h)) ||
      (nargs > 2 && !vp_arg_bool(args[2], &flag)))
    return nullptr;
  return SURFPY.initialised ? re_init(w, h) : first_init(w, h);
}

// Ends a dispatch: releases what the engine dropped, raises what a callback raised.
PyObject* dispatch_end(PyObject* result) {
  SURFPY.dispatching--;
  surfpy_graveyard_flush();
  if (!surfpy_raise_held()) {
    Py_XDECREF(result);
    return nullptr;
  }
  return result;
}

// tick() -> False once the window is closing
PyObject* m_tick(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("tick", nargs, 0, 0) || !not_dispatching("tick"))
    return nullptr;
  if (SURFPY.initialised && !SURFPY.memory_display && !surf_host_poll()) Py_RETURN_FALSE;
  if (SURFPY.pad_for_keys >= 0) surf_pad_set_from_held_keys(SURFPY.pad_for_keys);
  SURFPY.dispatching++;
  surf_tick();
  return dispatch_end(Py_NewRef(Py_True));
}

// _system_screen(flag): the system's frame loop owns the screen (init refuses).
PyObject* m_system_screen(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  bool flag;
  if (!surfpy_main_thread() || !vp_check_nargs("_system_screen", nargs, 1, 1) || !vp_arg_bool(args[0], &flag))
    return nullptr;
  system_screen = flag;
  Py_RETURN_NONE;
}

// _live_frame([pump=True]) -> False once the window asked to close. A frame
// for the time Python code runs between two ticks: the window's events are
// taken (Ctrl-C interrupts; keys stay queued for the next keys(), touches for
// the next tick) and the scene is drawn, but no touch handler runs.
PyObject* m_live_frame(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  bool pump = true;
  if (!surfpy_main_thread() || !vp_check_nargs("_live_frame", nargs, 0, 1) ||
      (nargs == 1 && !vp_arg_bool(args[0], &pump)))
    return nullptr;
  if (!SURFPY.initialised) Py_RETURN_TRUE;
  bool open = true;
  if (pump && !SURFPY.memory_display) open = surf_host_poll();
  if (SURFPY.dispatching == 0 && SURFPY.ops) surf_render();
  return PyBool_FromLong(open);
}

// frame_rate(fps) -> the rate the divisor gives
PyObject* m_frame_rate(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  double fps;
  if (!surfpy_main_thread() || !vp_check_nargs("frame_rate", nargs, 1, 1) || !vp_arg_float(args[0], &fps))
    return nullptr;
  return PyFloat_FromDouble(surf_frame_rate(fps));
}

PyObject* m_cpu(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("cpu", nargs, 0, 0)) return nullptr;
  float loads[4];
  int32_t n = surf_host_cpu_percent(loads, 4);
  PyRef t(PyTuple_New(n));
  for (int32_t i = 0; t && i < n; i++) {
    PyObject* v = PyFloat_FromDouble(loads[i]);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(t.get(), i, v);
  }
  return t.release();
}

PyObject* m_screenshot(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string_view path;
  if (!surfpy_main_thread() || !vp_check_nargs("screenshot", nargs, 1, 1) || !vp_arg_text(args[0], &path))
    return nullptr;
  return PyBool_FromLong(SURFPY.initialised && !SURFPY.memory_display && surf_host_screenshot(path.data()));
}

// ---------------------------------------------------------------------------
// Framebuffer reads
// ---------------------------------------------------------------------------

struct fb_region {
  int32_t x, y, w, h;
};

// Parses [x [, y [, w [, h]]]] with the defaults of fb_image, checks the
// display and the bounds, and returns the framebuffer.
const uint16_t* fb_region_arg(const char* fname, PyObject* const* args, Py_ssize_t nargs, Py_ssize_t min,
                              fb_region* r, int32_t* stride) {
  if (!surfpy_main_thread() || !vp_check_nargs(fname, nargs, min, 4)) return nullptr;
  int32_t v[4] = {0, 0, 0, 0};
  for (Py_ssize_t i = 0; i < nargs; i++)
    if (!vp_arg_int32(args[i], &v[i])) return nullptr;
  *r = fb_region{v[0], v[1], nargs > 2 ? v[2] : SURFPY.screen_w - v[0], nargs > 3 ? v[3] : SURFPY.screen_h - v[1]};
  if (!SURFPY.ops || !SURFPY.ops->framebuffer) return (uint16_t*)vp_raise(PyExc_RuntimeError, "no framebuffer");
  if (r->x < 0 || r->y < 0 || r->w <= 0 || r->h <= 0 || (int64_t)r->x + r->w > SURFPY.screen_w ||
      (int64_t)r->y + r->h > SURFPY.screen_h)
    return (uint16_t*)vp_raise(PyExc_ValueError, "region out of bounds");
  surf_host_noop2();
  const uint16_t* fb = SURFPY.ops->framebuffer(stride);
  if (!fb) return (uint16_t*)vp_raise(PyExc_RuntimeError, "no framebuffer");
  return fb;
}

const uint16_t* fb_row(const uint16_t* fb, int32_t stride, int32_t y) {
  return (const uint16_t*)((const uint8_t*)fb + (ptrdiff_t)y * stride);
}

// fb_image([x [, y [, w [, h]]]]) -> a new RGB565 Image of the region
PyObject* m_fb_image(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  fb_region r;
  int32_t stride = 0;
  const uint16_t* fb = fb_region_arg("fb_image", args, nargs, 0, &r, &stride);
  if (!fb) return nullptr;
  surf_image* img = surf_image_new(r.w, r.h, SURF_RGB565);
  if (!img) return vp_raise(PyExc_ValueError, "image_new failed");
  for (int32_t y = 0; y < r.h; y++)
    std::memcpy(surf_image_row16(img, y), fb_row(fb, stride, r.y + y) + r.x, (size_t)r.w * 2);
  surf_image_flush(img);
  return surfpy_image_wrap(img);
}

// fb_read(x, y, w, h) -> bytes of R, G, B per pixel
PyObject* m_fb_read(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  fb_region r;
  int32_t stride = 0;
  const uint16_t* fb = fb_region_arg("fb_read", args, nargs, 4, &r, &stride);
  if (!fb) return nullptr;
  PyObject* out = PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)r.w * r.h * 3);
  if (!out) return nullptr;
  uint8_t* p = (uint8_t*)PyBytes_AS_STRING(out);
  for (int32_t y = 0; y < r.h; y++) {
    const uint16_t* row = fb_row(fb, stride, r.y + y) + r.x;
    for (int32_t x = 0; x < r.w; x++) {
      uint16_t c = row[x];
      uint32_t r5 = c >> 11, g6 = (c >> 5) & 63, b5 = c & 31;
      *p++ = (uint8_t)(r5 << 3 | r5 >> 2);
      *p++ = (uint8_t)(g6 << 2 | g6 >> 4);
      *p++ = (uint8_t)(b5 << 3 | b5 >> 2);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

PyObject* key_text(const surf_key_event& e) { return vp_text_out(e.text, (Py_ssize_t)strnlen(e.text, 7)); }

PyObject* m_keys(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("keys", nargs, 0, 0)) return nullptr;
  PyRef list(PyList_New(0));
  surf_key_event e;
  while (list && surf_key_pop(&e)) {
    PyRef text(key_text(e));
    PyRef item(text ? Py_BuildValue("(iOOO)", e.code, text.get(), e.shift ? Py_True : Py_False,
                                    e.ctrl ? Py_True : Py_False)
                    : nullptr);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* m_keys_held(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("keys_held", nargs, 0, 0)) return nullptr;
  surf_key_event held[SURF_KEYS_HELD_MAX];
  int32_t n = surf_keys_held_get(held, SURF_KEYS_HELD_MAX);
  PyRef t(PyTuple_New(n));
  for (int32_t i = 0; t && i < n; i++) {
    PyRef text(key_text(held[i]));
    PyObject* item = text ? Py_BuildValue("(iO)", held[i].code, text.get()) : nullptr;
    if (!item) return nullptr;
    PyTuple_SET_ITEM(t.get(), i, item);
  }
  return t.release();
}

PyObject* m_wheel(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("wheel", nargs, 0, 0)) return nullptr;
  PyRef list(PyList_New(0));
  surf_wheel_event e;
  while (list && surf_wheel_pop(&e)) {
    PyRef item(Py_BuildValue("(iiii)", e.x, e.y, e.dx, e.dy));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* m_touches(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("touches", nargs, 0, 0)) return nullptr;
  surf_touch_point pts[8];
  int32_t n = surf_touches(pts, 8);
  PyRef t(PyTuple_New(n));
  for (int32_t i = 0; t && i < n; i++) {
    PyObject* item = Py_BuildValue("(iii)", pts[i].id, pts[i].x, pts[i].y);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(t.get(), i, item);
  }
  return t.release();
}

PyObject* m_has_touch(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("has_touch", nargs, 0, 0)) return nullptr;
  return PyBool_FromLong(surf_host_has_touch());
}

PyObject* m_touch_info(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("_touch_info", nargs, 0, 0)) return nullptr;
  int32_t a = 0, b = 0;
  if (!surf_host_touch_info(&a, &b)) Py_RETURN_NONE;
  return Py_BuildValue("(ii)", a, b);
}

// screen_keyboard([show]) -> shown, or None without an on-screen keyboard
PyObject* m_screen_keyboard(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("screen_keyboard", nargs, 0, 1)) return nullptr;
  int32_t request = 2;  // only ask
  if (nargs == 1) {
    bool show;
    if (!vp_arg_bool(args[0], &show)) return nullptr;
    request = show ? 1 : 0;
  }
  int32_t r = SURFPY.memory_display ? -1 : view_screen_keyboard(request);
  if (r < 0) Py_RETURN_NONE;
  return PyBool_FromLong(r);
}

// pad_keys([index]): the pad the keyboard drives; any index but 0..3 switches it off.
PyObject* m_pad_keys(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("pad_keys", nargs, 0, 1)) return nullptr;
  int64_t index = 0;
  if (nargs == 1 && !vp_arg_int64(args[0], &index)) return nullptr;
  int32_t pad = index >= 0 && index < SURF_PADS ? (int32_t)index : -1;
  // The keyboard's bits leave the pad it stops driving, or a key held at
  // the switch would stay pressed there.
  if (SURFPY.pad_for_keys >= 0 && SURFPY.pad_for_keys != pad) {
    surf_pad_set_dpad_src(SURFPY.pad_for_keys, SURF_PAD_KEYBOARD, 0);
    surf_pad_set_buttons_src(SURFPY.pad_for_keys, SURF_PAD_KEYBOARD, 0);
  }
  SURFPY.pad_for_keys = pad;
  Py_RETURN_NONE;
}

// _key(code [, text [, shift [, ctrl]]])
PyObject* m_key(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("_key", nargs, 1, 4)) return nullptr;
  uint8_t code;
  std::string_view text;
  bool shift = false, ctrl = false;
  if (!vp_arg_uint8(args[0], &code) || (nargs > 1 && !vp_arg_text(args[1], &text)) ||
      (nargs > 2 && !vp_arg_bool(args[2], &shift)) || (nargs > 3 && !vp_arg_bool(args[3], &ctrl)))
    return nullptr;
  surf_key_event e = surf_key_make(code, shift, ctrl, text.data());
  surf_key_push(&e);
  Py_RETURN_NONE;
}

PyObject* m_wheel_inject(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("_wheel", nargs, 4, 4)) return nullptr;
  int32_t v[4];
  for (int i = 0; i < 4; i++)
    if (!vp_arg_int32(args[i], &v[i])) return nullptr;
  surf_wheel_inject(v[0], v[1], v[2], v[3]);
  Py_RETURN_NONE;
}

// _touch(x, y, type [, id=0]): into touch routing, as the tick would route it.
PyObject* m_touch(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("_touch", nargs, 3, 4) || !not_dispatching("_touch"))
    return nullptr;
  surf_touch_event e{};
  if (!vp_arg_int16(args[0], &e.x) || !vp_arg_int16(args[1], &e.y) || !vp_arg_uint8(args[2], &e.type) ||
      (nargs > 3 && !vp_arg_uint8(args[3], &e.id)))
    return nullptr;
  SURFPY.dispatching++;
  surf_touch_inject(&e);
  return dispatch_end(Py_NewRef(Py_None));
}

// rgb(r, g, b) -> RGB565
PyObject* m_rgb(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("rgb", nargs, 3, 3)) return nullptr;
  int64_t r, g, b;
  if (!vp_arg_int64(args[0], &r) || !vp_arg_int64(args[1], &g) || !vp_arg_int64(args[2], &b)) return nullptr;
  return PyLong_FromLong((long)(((uint64_t)r << 8 & 0xF800) | ((uint64_t)g << 3 & 0x07E0) | ((uint64_t)b >> 3 & 0x001F)));
}

// _memory_display(): the next first init draws into memory instead of a
// window (benchmarks measure the compositor without SDL).
PyObject* m_memory_display(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("_memory_display", nargs, 0, 0)) return nullptr;
  if (SURFPY.initialised) return vp_raise(PyExc_RuntimeError, "the display is already open");
  SURFPY.memory_display = true;
  Py_RETURN_NONE;
}

// _drawn(node) -> [(kind, x, y, w, h)]: the screen rectangle of every shown
// node beneath it that draws (groups and scroll views draw nothing of their
// own), clipped as the renderer clips it; what a layout check looks at.
PyObject* m_drawn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* top;
  if (!surfpy_main_thread() || !vp_check_nargs("_drawn", nargs, 1, 1) || !surfpy_node_arg(args[0], &top))
    return nullptr;
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  if (!top || (top->flags & SURF_HIDDEN)) return list.release();
  for (surf_node* n = top->first; n && n != top;) {
    bool shown = !(n->flags & SURF_HIDDEN);
    if (shown && n->kind != SURF_GROUP && n->kind != SURF_SCROLLVIEW) {
      surf_rect r = surf_node_screen_rect(n);
      if (!surf_rect_is_empty(r)) {
        PyRef item(Py_BuildValue("(iiiii)", n->kind, surf_rect_x(r), surf_rect_y(r), surf_rect_w(r),
                                  surf_rect_h(r)));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
      }
    }
    if (shown && n->first) {
      n = n->first;
      continue;
    }
    while (n != top && !n->next) n = n->parent;
    if (n != top) n = n->next;
  }
  return list.release();
}

#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef module_functions[] = {
    {"init", FASTCALL(m_init), "init([width [, height [, flag]]]): opens the display, starts a scene"},
    {"tick", FASTCALL(m_tick), "tick() -> False once the window is closing"},
    {"_live_frame", FASTCALL(m_live_frame), "_live_frame([pump]) -> False once the window asked to close"},
    {"_system_screen", FASTCALL(m_system_screen), "_system_screen(flag): init refuses while set"},
    {"frame_rate", FASTCALL(m_frame_rate), "frame_rate(fps) -> the rate the pacing gives"},
    {"cpu", FASTCALL(m_cpu), "cpu() -> CPU use in percent since the last call"},
    {"screenshot", FASTCALL(m_screenshot), "screenshot(path) -> True when written"},
    {"fb_image", FASTCALL(m_fb_image), "fb_image([x [, y [, w [, h]]]]) -> Image"},
    {"fb_read", FASTCALL(m_fb_read), "fb_read(x, y, w, h) -> bytes of R, G, B"},
    {"keys", FASTCALL(m_keys), "keys() -> [(code, text, shift, ctrl), ...]"},
    {"keys_held", FASTCALL(m_keys_held), "keys_held() -> ((code, text), ...)"},
    {"wheel", FASTCALL(m_wheel), "wheel() -> [(x, y, dx, dy), ...]"},
    {"touches", FASTCALL(m_touches), "touches() -> ((id, x, y), ...)"},
    {"has_touch", FASTCALL(m_has_touch), "has_touch() -> bool"},
    {"_touch_info", FASTCALL(m_touch_info), "_touch_info() -> (a, b) or None"},
    {"screen_keyboard", FASTCALL(m_screen_keyboard), "screen_keyboard([show]) -> bool or None"},
    {"pad_keys", FASTCALL(m_pad_keys), "pad_keys([index]): the pad the keyboard drives"},
    {"_key", FASTCALL(m_key), "_key(code [, text [, shift [, ctrl]]]): queues a key"},
    {"_wheel", FASTCALL(m_wheel_inject), "_wheel(x, y, dx, dy): injects a wheel turn"},
    {"_touch", FASTCALL(m_touch), "_touch(x, y, type [, id]): injects a touch"},
    {"rgb", FASTCALL(m_rgb), "rgb(r, g, b) -> RGB565"},
    {"_drawn", FASTCALL(m_drawn), "_drawn(node) -> [(kind, x, y, w, h)] of the shown nodes that draw"},
    {"_memory_display", FASTCALL(m_memory_display), "_memory_display(): draw into memory, not a window"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef surfer_module = {
    PyModuleDef_HEAD_INIT, "surfer", "The compositor: scenes of nodes, images, fonts and input.", -1,
    module_functions, nullptr, nullptr, nullptr, nullptr,
};

struct int_constant {
  const char* name;
  long value;
};

const int_constant int_constants[] = {
    {"DPAD_UP", SURF_DPAD_UP}, {"DPAD_DOWN", SURF_DPAD_DOWN}, {"DPAD_LEFT", SURF_DPAD_LEFT},
    {"DPAD_RIGHT", SURF_DPAD_RIGHT}, {"BTN_A", SURF_BTN_A}, {"BTN_B", SURF_BTN_B}, {"BTN_X", SURF_BTN_X},
    {"BTN_Y", SURF_BTN_Y}, {"BTN_L", SURF_BTN_L}, {"BTN_R", SURF_BTN_R}, {"BTN_START", SURF_BTN_START},
    {"BTN_SELECT", SURF_BTN_SELECT}, {"KEY_TEXT", SURF_KEY_TEXT}, {"KEY_LEFT", SURF_KEY_LEFT},
    {"KEY_RIGHT", SURF_KEY_RIGHT}, {"KEY_UP", SURF_KEY_UP}, {"KEY_DOWN", SURF_KEY_DOWN},
    {"KEY_PGUP", SURF_KEY_PGUP}, {"KEY_PGDN", SURF_KEY_PGDN}, {"KEY_HOME", SURF_KEY_HOME},
    {"KEY_END", SURF_KEY_END}, {"KEY_BACKSPACE", SURF_KEY_BACKSPACE}, {"KEY_DELETE", SURF_KEY_DELETE},
    {"KEY_ENTER", SURF_KEY_ENTER}, {"KEY_ESC", SURF_KEY_ESC}, {"ALIGN_LEFT", SURF_ALIGN_LEFT},
    {"ALIGN_CENTER", SURF_ALIGN_CENTER}, {"ALIGN_RIGHT", SURF_ALIGN_RIGHT}, {"TOUCH_DOWN", SURF_TOUCH_DOWN},
    {"TOUCH_MOVE", SURF_TOUCH_MOVE}, {"TOUCH_UP", SURF_TOUCH_UP}, {"A8", SURF_A8},
};

bool add_constants(PyObject* m) {
  for (const int_constant& c : int_constants)
    if (PyModule_AddIntConstant(m, c.name, c.value) < 0) return false;
  return PyModule_AddStringConstant(m, "FONT_UI16", "ui16") == 0 &&
         PyModule_AddStringConstant(m, "FONT_UI28", "ui28") == 0 &&
         PyModule_AddStringConstant(m, "FONT_MONO16", "mono16") == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

bool surfpy_main_thread() {
  if (vp_on_main_thread()) return true;
  PyErr_SetString(PyExc_RuntimeError, "surfer runs on the main thread only");
  return false;
}

void surfpy_bury(PyObject* o) {
  if (!o) return;
  if (SURFPY.graveyard && PyList_Append(SURFPY.graveyard, o) < 0) PyErr_Clear();
  Py_DECREF(o);
}

void surfpy_graveyard_flush() {
  if (SURFPY.graveyard && PyList_GET_SIZE(SURFPY.graveyard) > 0)
    PyList_SetSlice(SURFPY.graveyard, 0, PY_SSIZE_T_MAX, nullptr);
}

void surfpy_hold_error() {
  if (SURFPY.held_type) {
    PyErr_Clear();
    return;
  }
  PyErr_Fetch(&SURFPY.held_type, &SURFPY.held_value, &SURFPY.held_tb);
}

bool surfpy_raise_held() {
  if (!SURFPY.held_type) return true;
  PyErr_Restore(SURFPY.held_type, SURFPY.held_value, SURFPY.held_tb);
  SURFPY.held_type = SURFPY.held_value = SURFPY.held_tb = nullptr;
  return false;
}

PyObject* surfpy_no_attr(PyObject* self, const char* name) {
  PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", Py_TYPE(self)->tp_name, name);
  return nullptr;
}

int surfpy_no_attr_int(PyObject* self, const char* name) {
  surfpy_no_attr(self, name);
  return -1;
}

extern "C" PyObject* PyInit_surfer() {
  PyObject* keeper = vp_keeper("surfer");
  if (!keeper) return nullptr;
  if (!SURFPY.graveyard) {
    PyRef graveyard(PyList_New(0));
    if (!graveyard || PyDict_SetItemString(keeper, "graveyard", graveyard.get()) < 0) return nullptr;
    SURFPY.graveyard = graveyard.get();  // the keeper holds it for good
  }
  PyRef m(PyModule_Create(&surfer_module));
  if (!m || !add_constants(m.get())) return nullptr;
  PyMethodDef* tables[] = {surfpy_image_functions, surfpy_font_functions, surfpy_node_functions,
                           surfpy_pad_functions, surfpy_widget_functions};
  for (PyMethodDef* t : tables)
    if (PyModule_AddFunctions(m.get(), t) < 0) return nullptr;
  if (!surfpy_image_init(m.get()) || !surfpy_font_init(m.get()) || !surfpy_node_init(m.get()) ||
      !surfpy_hitbox_init(m.get()) || !surfpy_pad_init(m.get()) || !surfpy_widget_init(m.get()))
    return nullptr;
  if (PyModule_AddFunctions(m.get(), surfpy_mesh_functions) < 0 || !surfpy_mesh_init(m.get())) return nullptr;
  return m.release();
}
