// Node's methods and attributes.
//
// The binding converts the arguments and calls the engine; the engine
// ignores an operation that does not fit the node's kind, and a destroyed
// node (a null pointer), so such calls do nothing and queries give the
// engine's empty answer. The exceptions are the checks the module makes
// itself: transforms, opacity, fades and tweens, set_image, hitboxes.
#include <cmath>

#include "motion/filmstrip.h"
#include "motion/hitbox.h"
#include "motion/scroll.h"
#include "state.h"
#include "surfer.h"
#include "text/text.h"
#include "text/textedit.h"
#include "text/textgrid.h"
#include "tween.h"

namespace {

// The cast is unchecked. It holds for self because Python's method and attribute descriptors
// verify the type of self before they call in here; an object that comes in as an argument goes
// through surfpy_node_arg instead.
node_object* as_node(PyObject* o) { return (node_object*)o; }

// The exception type is chosen where a text is raised, not here. The rot, property and ease texts
// go through fail() and the set_image text is raised directly, all as ValueError; the transform,
// opacity, fade and refused-tween texts are raised as TypeError because the node is of the wrong
// kind.
const char* const TRANSFORM_ERROR =
    "only a sprite or filmstrip can scale/rot/mirror - a group cannot; transform each child";
const char* const OPACITY_ERROR =
    "only a sprite, filmstrip, ninepatch, layer or label has opacity - a group cannot (it would need an "
    "offscreen target); fade the children";
const char* const FADE_ERROR =
    "only a sprite, filmstrip, ninepatch, layer or label can fade - a group cannot; fade the children";
const char* const ROT_TWEEN_ERROR =
    "rot cannot tween - the PPA turns in quarter turns only, so a smooth rotate would be four frames. Set "
    ".rot directly";
const char* const PROP_ERROR = "tween takes 'opacity', 'x_pos', 'y_pos' or 'scale'";
const char* const EASE_ERROR = "ease is 'linear', 'in', 'out' or 'in_out'";
const char* const TWEEN_REFUSED =
    "this node has no such property to tween - a group has a position but no opacity or scale";
const char* const SET_IMAGE_REFUSED = "set_image wants a sprite or a filmstrip big enough for its frame";

// ValueError with a fixed text; false.
bool fail(const char* text) {
  // Returning false lets a converter write "return fail(...)" in one step; its caller then returns
  // nullptr or -1 with the exception already set.
  PyErr_SetString(PyExc_ValueError, text);
  return false;
}

// The node of self for a method (null when destroyed), after the common checks.
bool begin(const char* fname, PyObject* self, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max, surf_node** n) {
  // The thread check comes first, so neither the binding state nor the node is looked at from
  // another thread. On false an exception is set and *n is not written, so callers must leave at
  // once.
  if (!surfpy_main_thread() || !vp_check_nargs(fname, nargs, min, max)) return false;
  *n = surfpy_node_of(self);
  // True does not mean that *n is set: a destroyed node, or one from before the last surfer.init,
  // gives null here without an exception. A method that reads the node itself or needs a definite
  // answer has to test n.
  return true;
}

// An opacity in 0..1 as 0..255.
bool arg_opacity(PyObject* o, int32_t* out) {
  // The added 0.5 rounds to the nearest step: 0.5 becomes 127.5 + 0.5 = 128, which the opacity
  // attribute reads back as 128 / 255, about 0.502. Values beyond the ends are clamped and raise
  // nothing, so 1.7 gives 255.
  double v;
  if (!vp_arg_float(o, &v)) return false;
  v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;  // NaN stays NaN and becomes 0 below
  *out = v >= 0.0 ? (int32_t)(v * 255.0 + 0.5) : 0;
  return true;
}

// Degrees normalised into 0..359, as quarter turns; ValueError unless a multiple of 90.
bool arg_turns(PyObject* o, int32_t* out) {
  int64_t v;
  if (!vp_arg_int64(o, &v)) return false;
  // C++ keeps the sign of the dividend in %, so the sum and the second % are needed for negative
  // angles: -90 stays -90, becomes 270 and ends as 3 turns. 450 becomes 90, then 450 again, then
  // 90, which is 1 turn.
  v = ((v % 360) + 360) % 360;
  if (v % 90 != 0) return fail("rot must be a multiple of 90");
  *out = (int32_t)(v / 90);
  return true;
}

// A rate in frames per second: negative is 0, 16.16.
bool arg_rate(PyObject* o, int32_t* out) {
  double v;
  // Sixteen fraction bits keep rates that are not whole: 12.5 frames per second is 819200. A
  // negative rate such as -5 becomes 0 and raises no error.
  if (!vp_arg_float(o, &v)) return false;
  *out = vp_fixed16_from_double(v < 0.0 ? 0.0 : v);
  return true;
}

PyObject* tuple2(int32_t a, int32_t b) { return Py_BuildValue("(ii)", a, b); }

// ---------------------------------------------------------------------------
// Tree and collisions
// ---------------------------------------------------------------------------

PyObject* m_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  // The child may be a Widget as well as a Node; surfpy_node_arg then yields the widget's root
  // node. A destroyed child arrives as null with no exception and is handed on to the engine like
  // that.
  surf_node *n, *child;
  if (!begin("add", self, nargs, 1, 1, &n) || !surfpy_node_arg(args[0], &child)) return nullptr;
  surf_node_add(n, child);
  Py_RETURN_NONE;
}

// Only the link to the parent goes. The wrapper keeps its node pointer, so the same object can be
// given to add() again.
PyObject* m_detach(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("detach", self, nargs, 0, 0, &n)) return nullptr;
  surf_node_detach(n);
  Py_RETURN_NONE;
}

// A second destroy() finds n null, skips the block and returns None, so calling it twice is no
// error. The caller's reference keeps self alive throughout, even when the registry lets go of it.
PyObject* m_destroy(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("destroy", self, nargs, 0, 0, &n)) return nullptr;
  // The root is never destroyed, so its one wrapper stays live.
  if (n && n != surf_root()) {
    // The overlays have to go first, while the wrapper still points at a live node. Once the node
    // is freed, surfpy_node_forget has already replaced the overlays reference with None.
    surfpy_overlays_drop(as_node(self));
    surf_node_destroy(n);
    // The free hook reaches only the object stored in the registry slot. Where that slot holds a
    // Widget, or the node has no slot, this wrapper is a different object, and clearing its
    // pointer here is what marks it as destroyed.
    as_node(self)->node = nullptr;
    // The flush comes last because releasing buried objects can run Python code. By now the tree
    // operation is over and self already counts as destroyed, so such code cannot reach the freed
    // node through it.
    surfpy_graveyard_flush();
  }
  Py_RETURN_NONE;
}

PyObject* m_damage(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("damage", self, nargs, 0, 0, &n)) return nullptr;
  surf_node_damage(n);
  Py_RETURN_NONE;
}

// hits(other) -> bool without hitboxes, else the indices of the hitboxes that touch
PyObject* m_hits(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node *n, *other;
  if (!begin("hits", self, nargs, 1, 1, &n) || !surfpy_node_arg(args[0], &other)) return nullptr;
  // The kind of result depends on the hitboxes of self alone, not on those of the other node:
  // without any, the answer is a bool from the overlap test. A destroyed node on either side gives
  // False here.
  if (surf_hitbox_count(n) <= 0) return PyBool_FromLong(n && other && surf_node_overlaps(n, other));
  // Bit i stands for hitbox i of this node. Bits 0 and 2 set (value 5) give a tuple of length 2
  // holding (0, 2); a destroyed other node gives the empty tuple, which is false in Python just
  // like the bool answer.
  uint32_t bits = other ? surf_node_hits_mask(n, other) : 0;
  PyRef t(PyTuple_New(__builtin_popcount(bits)));
  // k counts the filled places while i walks the bits. The test of t covers a failed PyTuple_New:
  // the loop is skipped and release() returns null with the exception still set.
  for (int32_t i = 0, k = 0; t && i < SURF_HITBOX_MAX; i++) {
    if (!(bits >> i & 1)) continue;
    PyObject* v = PyLong_FromLong(i);
    // Leaving early lets the PyRef drop the half-filled tuple, whose unset items are null, which
    // tuple deallocation allows for.
    if (!v) return nullptr;
    // SET_ITEM takes over the reference to v, so v must not be released afterwards.
    PyTuple_SET_ITEM(t.get(), k++, v);
  }
  return t.release();
}

// ---------------------------------------------------------------------------
// Tweens and fades
// ---------------------------------------------------------------------------

// A property name as SURF_PROP_...
bool arg_prop(PyObject* o, int32_t* prop) {
  // The position in this list is the property number passed to the engine, so the order must stay
  // that of the SURF_PROP_ constants. A new name also needs the loop bound below raised and a
  // conversion in arg_tween_value.
  static const char* const names[] = {"opacity", "x_pos", "y_pos", "scale"};
  if (PyUnicode_Check(o)) {
    for (int32_t i = 0; i < 4; i++) {
      if (PyUnicode_CompareWithASCIIString(o, names[i]) != 0) continue;
      *prop = i;
      return true;
    }
    // rot is a real attribute of the node, so it gets a text of its own that explains the refusal.
    // An unknown name, or an object that is not a str, falls through to the general text; both are
    // ValueError.
    if (PyUnicode_CompareWithASCIIString(o, "rot") == 0) return fail(ROT_TWEEN_ERROR);
  }
  return fail(PROP_ERROR);
}

// A tween target of the property in 16.16.
bool arg_tween_value(PyObject* o, int32_t prop, int32_t* out) {
  // Opacity is tweened on the scale 0..255 with 16 fraction bits, so 0.5 becomes 127.5 * 65536 =
  // 8355840 and is not rounded to a whole step as in arg_opacity. The comparisons are false for
  // NaN, which therefore ends as 0.
  if (prop == SURF_PROP_OPACITY) {
    double v;
    if (!vp_arg_float(o, &v)) return false;
    v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
    *out = v >= 0.0 ? (int32_t)(v * 255.0 * 65536.0 + 0.5) : 0;
    return true;
  }
  // Scale is a plain factor: 1.5 becomes 98304.
  if (prop == SURF_PROP_SCALE) return vp_arg_fixed16(o, out);
  // Positions are whole pixels. The shift is done on the unsigned value because shifting a
  // negative signed number left was undefined before C++20: -3 becomes 0xFFFD0000, which is
  // -196608, or -3 in 16.16.
  int32_t v;
  if (!vp_arg_int32(o, &v)) return false;
  *out = (int32_t)((uint32_t)v << 16);
  return true;
}

bool arg_ease(PyObject* o, int32_t* ease) {
  // As with the property names, the index is the engine's number, here a SURF_EASE_ constant, so
  // the order is fixed.
  static const char* const names[] = {"linear", "in", "out", "in_out"};
  *ease = SURF_EASE_LINEAR;
  // A null pointer means the argument was left out, since tween_args leaves unused slots null.
  // None counts the same, and both keep the linear ease set above.
  if (!o || o == Py_None) return true;
  if (PyUnicode_Check(o))
    for (int32_t i = 0; i < 4; i++) {
      if (PyUnicode_CompareWithASCIIString(o, names[i]) != 0) continue;
      *ease = i;
      return true;
    }
  return fail(EASE_ERROR);
}

// Positional and keyword arguments of tween into slots (prop, to, ms, ease, start).
bool tween_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* slot[5]) {
  static const char* const names[] = {"prop", "to", "ms", "ease", "start"};
  // This stops the copy below from running past the five slots. The count is known to be too
  // large, so vp_check_nargs is called for its error text and its false result. Too few positional
  // arguments are not an error yet, as keywords may supply the rest.
  if (nargs > 5) return vp_check_nargs("tween", nargs, 2, 5);
  for (Py_ssize_t i = 0; i < nargs; i++) slot[i] = args[i];
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // In the fastcall convention the keyword values follow the positional ones in args, in the order
  // of kwnames. For tween("x_pos", 40, ease="out") nargs is 2 and kwnames is ("ease",), so the
  // name matches i = 3 and slot[3] takes args[2].
  for (Py_ssize_t k = 0; k < nkw; k++) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int32_t i = 0;
    while (i < 5 && PyUnicode_CompareWithASCIIString(key, names[i]) != 0) i++;
    if (i == 5) {
      PyErr_Format(PyExc_TypeError, "tween() got an unexpected keyword argument '%U'", key);
      return false;
    }
    // A filled slot was given by position or by an earlier keyword. This works only because the
    // caller passes slot with all five entries null.
    if (slot[i]) {
      PyErr_Format(PyExc_TypeError, "tween() got multiple values for argument '%s'", names[i]);
      return false;
    }
    slot[i] = args[nargs + k];
  }
  // Only prop and to are required; the other slots may stay null and m_tween supplies their
  // defaults.
  for (int32_t i = 0; i < 2; i++)
    if (!slot[i]) {
      PyErr_Format(PyExc_TypeError, "tween() missing required argument '%s'", names[i]);
      return false;
    }
  return true;
}

// tween(prop, to, ms=250, ease=None, start=None)
PyObject* m_tween(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // begin() is not used because it checks a positional count, while here tween_args must weigh
  // positional and keyword arguments together. The thread check therefore stands alone.
  if (!surfpy_main_thread()) return nullptr;
  PyObject* slot[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int32_t prop, to, start = 0, ms = 250, ease;
  // Everything is converted before the engine is called, so a wrong argument leaves a tween that
  // is already running as it was. The order matters too: arg_tween_value needs the property number
  // that arg_prop finds.
  if (!tween_args(args, nargs, kwnames, slot) || !arg_prop(slot[0], &prop) || !arg_tween_value(slot[1], prop, &to) ||
      (slot[2] && !vp_arg_int32(slot[2], &ms)) || !arg_ease(slot[3], &ease))
    return nullptr;
  // start=None counts as left out. Otherwise start is converted by the same rule as the target,
  // because both must be on the same scale.
  bool jump = slot[4] && slot[4] != Py_None;
  if (jump && !arg_tween_value(slot[4], prop, &start)) return nullptr;
  surf_node* n = surfpy_node_of(self);
  // The start value is applied as a tween of 0 ms ahead of the real one. Its result is ignored
  // because the next call names the same node and property and reports a refusal.
  if (jump) surf_tween_start(n, prop, start, 0, SURF_EASE_LINEAR);
  if (!surf_tween_start(n, prop, to, ms, ease)) return vp_raise(PyExc_TypeError, TWEEN_REFUSED);
  Py_RETURN_NONE;
}

// The optional property of tween_cancel and tweening; -1 for all.
bool optional_prop(const char* fname, PyObject* self, PyObject* const* args, Py_ssize_t nargs, surf_node** n,
                   int32_t* prop) {
  *prop = -1;
  // begin() runs first, so args[0] is read only once the count is known to be 0 or 1. Without an
  // argument prop stays -1, the value for all properties.
  return begin(fname, self, nargs, 0, 1, n) && (nargs == 0 || arg_prop(args[0], prop));
}

PyObject* m_tween_cancel(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t prop;
  if (!optional_prop("tween_cancel", self, args, nargs, &n, &prop)) return nullptr;
  surf_tween_cancel(n, prop);
  Py_RETURN_NONE;
}

PyObject* m_tweening(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t prop;
  if (!optional_prop("tweening", self, args, nargs, &n, &prop)) return nullptr;
  // The test of n makes a destroyed node answer False.
  return PyBool_FromLong(n && surf_tween_active(n, prop));
}

// The shared end of the three fade methods; ms_index says where the optional time stands.
// fade_to(0.5, 400) passes opacity 128 and index 1, so args[1] gives 400 ms; fade_in() passes 255
// and index 0, finds no argument and keeps 250. Opacity is 0..255 here, not 16.16 as for tween.
PyObject* fade(surf_node* n, int32_t opacity, PyObject* const* args, Py_ssize_t nargs, Py_ssize_t ms_index) {
  int32_t ms = 250;
  if (nargs > ms_index && !vp_arg_int32(args[ms_index], &ms)) return nullptr;
  if (!surf_fade_to(n, opacity, ms)) return vp_raise(PyExc_TypeError, FADE_ERROR);
  Py_RETURN_NONE;
}

PyObject* m_fade_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t opacity;
  if (!begin("fade_to", self, nargs, 1, 2, &n) || !arg_opacity(args[0], &opacity)) return nullptr;
  return fade(n, opacity, args, nargs, 1);
}

PyObject* m_fade_in(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("fade_in", self, nargs, 0, 1, &n)) return nullptr;
  return fade(n, 255, args, nargs, 0);
}

PyObject* m_fade_out(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("fade_out", self, nargs, 0, 1, &n)) return nullptr;
  return fade(n, 0, args, nargs, 0);
}

PyObject* m_fade_cancel(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("fade_cancel", self, nargs, 0, 0, &n)) return nullptr;
  surf_fade_cancel(n);
  Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Sprites, filmstrips, rects, groups, layers, scroll views
// ---------------------------------------------------------------------------

// play([fps])
PyObject* m_play(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t rate;
  // rate is filled only when an argument was given, which is why both uses test nargs. The rate is
  // set before playback starts; without an argument the filmstrip keeps the rate it has.
  if (!begin("play", self, nargs, 0, 1, &n) || (nargs == 1 && !arg_rate(args[0], &rate))) return nullptr;
  if (nargs == 1) surf_filmstrip_set_fps(n, rate);
  surf_filmstrip_play(n, true);
  Py_RETURN_NONE;
}

PyObject* m_stop(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("stop", self, nargs, 0, 0, &n)) return nullptr;
  surf_filmstrip_play(n, false);
  Py_RETURN_NONE;
}

PyObject* m_set_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  surf_image* img;
  if (!begin("set_image", self, nargs, 1, 1, &n) || !surfpy_image_arg(args[0], &img)) return nullptr;
  // The engine has to accept the image before the wrapper's keep reference changes. On a refusal
  // the node still shows the old image, and keep is what holds that image alive.
  if (!n || !surf_node_set_image(n, img)) return vp_raise(PyExc_ValueError, SET_IMAGE_REFUSED);
  // Takes a reference to the new Image and buries the old one, which the node no longer uses.
  surfpy_node_keep(as_node(self), args[0]);
  Py_RETURN_NONE;
}

// set_src(x, y, w, h)
PyObject* m_set_src(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t v[4];
  if (!begin("set_src", self, nargs, 4, 4, &n)) return nullptr;
  for (int i = 0; i < 4; i++)
    if (!vp_arg_int16(args[i], &v[i])) return nullptr;
  surf_sprite_set_src(n, surf_rect_make(v[0], v[1], v[2], v[3]));
  Py_RETURN_NONE;
}

// set_offset(x): a layer's offset in pixels, kept as 16.16
PyObject* m_set_offset(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t x;
  // Fractions of a pixel survive the conversion: 10.25 is kept as 671744.
  if (!begin("set_offset", self, nargs, 1, 1, &n) || !vp_arg_fixed16(args[0], &x)) return nullptr;
  surf_layer_set_offset(n, x);
  Py_RETURN_NONE;
}

PyObject* m_set_color(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  uint16_t color;
  if (!begin("set_color", self, nargs, 1, 1, &n) || !vp_arg_uint16(args[0], &color)) return nullptr;
  surf_rect_set_color(n, color);
  Py_RETURN_NONE;
}

PyObject* m_set_clip(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t w, h;
  if (!begin("set_clip", self, nargs, 2, 2, &n) || !vp_arg_int16(args[0], &w) || !vp_arg_int16(args[1], &h))
    return nullptr;
  surf_group_set_clip(n, w, h);
  Py_RETURN_NONE;
}

PyObject* m_fast_scroll(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  bool on;
  if (!begin("fast_scroll", self, nargs, 1, 1, &n) || !vp_arg_bool(args[0], &on)) return nullptr;
  // One Python method serves four kinds of node. Each call acts only on its own kind and is
  // ignored for the others, so no check of the kind is needed here.
  surf_grid_set_fast_scroll(n, on);
  surf_scroll_set_fast_scroll(n, on);
  surf_layer_set_fast_scroll(n, on);
  surf_sprite_set_fast_scroll(n, on);
  Py_RETURN_NONE;
}

PyObject* m_scroll_offset(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("scroll_offset", self, nargs, 0, 0, &n)) return nullptr;
  // surf_point is one integer that packs both coordinates; 0 unpacks to (0, 0), the answer for a
  // destroyed node.
  surf_point p = n ? surf_scroll_offset(n) : 0;
  return tuple2(surf_point_x(p), surf_point_y(p));
}

PyObject* m_scroll_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t x, y;
  if (!begin("scroll_to", self, nargs, 2, 2, &n) || !vp_arg_int16(args[0], &x) || !vp_arg_int16(args[1], &y))
    return nullptr;
  surf_scroll_to(n, x, y);
  Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Labels and text edits
// ---------------------------------------------------------------------------

PyObject* m_set_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  std::string_view text;
  if (!begin("set_text", self, nargs, 1, 1, &n) || !vp_arg_text(args[0], &text)) return nullptr;
  // Labels and text edits share this method, and the call that does not fit the node does nothing.
  // Only data() is passed on, not the length, so the text must end in a zero byte. It is borrowed
  // from args[0], which the caller keeps alive during the call.
  surf_label_set_text(n, text.data());
  surf_edit_set_text(n, text.data());
  Py_RETURN_NONE;
}

PyObject* m_set_align(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  uint8_t align;
  if (!begin("set_align", self, nargs, 1, 1, &n) || !vp_arg_uint8(args[0], &align)) return nullptr;
  surf_label_set_align(n, align);
  Py_RETURN_NONE;
}

PyObject* m_set_wrap(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t wrap;
  if (!begin("set_wrap", self, nargs, 1, 1, &n) || !vp_arg_int16(args[0], &wrap)) return nullptr;
  surf_label_set_wrap(n, wrap);
  Py_RETURN_NONE;
}

// key((code, text [, shift])) -> True when the text edit used it
PyObject* m_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("key", self, nargs, 1, 1, &n)) return nullptr;
  PyObject* e = args[0];
  // The PySequence_Fast macros read the object's memory directly and are valid only for a tuple or
  // a list. Anything else gets length 0 and so the same ValueError as an event that is too short.
  bool seq = PyTuple_Check(e) || PyList_Check(e);
  Py_ssize_t len = seq ? PySequence_Fast_GET_SIZE(e) : 0;
  if (len < 2) return vp_raise(PyExc_ValueError, "not a key event");
  PyObject** item = PySequence_Fast_ITEMS(e);
  int32_t code;
  std::string_view text;
  bool shift = false;
  // Shift is optional and stays false for a pair; items after the third are ignored.
  if (!vp_arg_int32(item[0], &code) || !vp_arg_text(item[1], &text) || (len > 2 && !vp_arg_bool(item[2], &shift)))
    return nullptr;
  return PyBool_FromLong(n && surf_edit_key(n, code, shift, text.data()));
}

PyObject* m_insert(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  std::string_view text;
  if (!begin("insert", self, nargs, 1, 1, &n) || !vp_arg_text(args[0], &text)) return nullptr;
  surf_edit_insert(n, text.data());
  Py_RETURN_NONE;
}

PyObject* m_backspace(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("backspace", self, nargs, 0, 0, &n)) return nullptr;
  surf_edit_backspace(n);
  Py_RETURN_NONE;
}

PyObject* m_delete(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("delete", self, nargs, 0, 0, &n)) return nullptr;
  surf_edit_delete(n);
  Py_RETURN_NONE;
}

// move(n [, select])
PyObject* m_move(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t count;
  bool select = false;
  if (!begin("move", self, nargs, 1, 2, &n) || !vp_arg_int32(args[0], &count) ||
      (nargs > 1 && !vp_arg_bool(args[1], &select)))
    return nullptr;
  surf_edit_move(n, count, select);
  Py_RETURN_NONE;
}

PyObject* m_focus(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  bool on = true;
  if (!begin("focus", self, nargs, 0, 1, &n) || (nargs == 1 && !vp_arg_bool(args[0], &on))) return nullptr;
  surf_edit_set_focus(n, on);
  Py_RETURN_NONE;
}

PyObject* m_index_from_x(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t x;
  if (!begin("index_from_x", self, nargs, 1, 1, &n) || !vp_arg_int32(args[0], &x)) return nullptr;
  return PyLong_FromLong(n ? surf_edit_index_from_x(n, x) : 0);
}

// ---------------------------------------------------------------------------
// Text grids
// ---------------------------------------------------------------------------

PyObject* m_set_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t row;
  std::string_view text;
  if (!begin("set_row", self, nargs, 2, 2, &n) || !vp_arg_int16(args[0], &row) || !vp_arg_text(args[1], &text))
    return nullptr;
  surf_grid_set_row(n, row, text.data());
  Py_RETURN_NONE;
}

// col, row and the colours of set_cell and set_cells (defaults 0xFFFF on 0).
bool cell_args(PyObject* const* args, Py_ssize_t nargs, int16_t* col, int16_t* row, uint16_t* fg, uint16_t* bg) {
  *fg = 0xFFFF;
  *bg = 0;
  // args[2] is passed over because the callers treat it differently: a character or code point in
  // set_cell, a text in set_cells. Both have checked that there are at least 3 arguments. With
  // exactly 4, fg comes from args[3] and bg keeps its default.
  return vp_arg_int16(args[0], col) && vp_arg_int16(args[1], row) && (nargs <= 3 || vp_arg_uint16(args[3], fg)) &&
         (nargs <= 4 || vp_arg_uint16(args[4], bg));
}

// set_cell(col, row, ch [, fg [, bg]]): ch a str (its first character) or a code point
PyObject* m_set_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t col, row;
  uint16_t fg, bg;
  if (!begin("set_cell", self, nargs, 3, 5, &n) || !cell_args(args, nargs, &col, &row, &fg, &bg)) return nullptr;
  uint32_t cp;
  if (PyUnicode_Check(args[2])) {
    // The length test comes first because index 0 of an empty string is out of range; an empty
    // string writes a space. "AB" stores only the code point of A, 65.
    cp = PyUnicode_GET_LENGTH(args[2]) > 0 ? PyUnicode_ReadChar(args[2], 0) : ' ';
  } else {
    int64_t v;
    if (!vp_arg_int64(args[2], &v)) return nullptr;
    cp = (uint32_t)v;
  }
  surf_grid_set_cell(n, col, row, cp, fg, bg);
  Py_RETURN_NONE;
}

// set_cells(col, row, text [, fg [, bg]]): one cell per character from col on
PyObject* m_set_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int16_t col, row;
  uint16_t fg, bg;
  std::string_view text;
  if (!begin("set_cells", self, nargs, 3, 5, &n) || !cell_args(args, nargs, &col, &row, &fg, &bg) ||
      !vp_arg_text(args[2], &text))
    return nullptr;
  int32_t i = 0;
  // Two counters run side by side: i is a byte offset that surf_utf8_next advances, c a column
  // that grows by one per character. For "é!" from column 3, é takes bytes 0 and 1 and goes to
  // column 3, then "!" at byte 2 goes to column 4, and i = 3 ends the loop. The row never changes,
  // so text does not wrap.
  for (int32_t c = col; i < (int32_t)text.size(); c++) {
    uint32_t cp = surf_utf8_next(text.data(), &i);
    // A zero code point ends the text early, so an embedded zero character cuts off what follows
    // it.
    if (cp == 0) break;
    surf_grid_set_cell(n, c, row, cp, fg, bg);
  }
  Py_RETURN_NONE;
}

PyObject* m_set_colors(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  uint16_t fg, bg;
  if (!begin("set_colors", self, nargs, 2, 2, &n) || !vp_arg_uint16(args[0], &fg) || !vp_arg_uint16(args[1], &bg))
    return nullptr;
  surf_grid_set_colors(n, fg, bg);
  Py_RETURN_NONE;
}

PyObject* m_grid_scroll(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t lines;
  if (!begin("grid_scroll", self, nargs, 1, 1, &n) || !vp_arg_int32(args[0], &lines)) return nullptr;
  surf_grid_scroll(n, lines);
  Py_RETURN_NONE;
}

PyObject* m_history(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  surf_node* n;
  if (!begin("history", self, nargs, 0, 0, &n)) return nullptr;
  return PyLong_FromLong(n ? surf_grid_history(n) : 0);
}

// view([n]) -> the history view offset
PyObject* m_view(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t v;
  if (!begin("view", self, nargs, 0, 1, &n) || (nargs == 1 && !vp_arg_int32(args[0], &v))) return nullptr;
  // The view is set first and then read back, so the caller gets the offset the grid really holds,
  // not an echo of the argument.
  if (nargs == 1) surf_grid_set_view(n, v);
  return PyLong_FromLong(n ? surf_grid_view(n) : 0);
}

PyObject* m_scrollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_node* n;
  int32_t screens;
  if (!begin("scrollback", self, nargs, 1, 1, &n) || !vp_arg_int32(args[0], &screens)) return nullptr;
  return PyBool_FromLong(n && surf_grid_set_scrollback(n, screens));
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

enum {
  // These numbers index attr_names and travel as the closure of each entry in surfpy_node_getset.
  // The order carries meaning: from A_TEXT on, everything belongs to text edits only, so a general
  // attribute must be inserted before A_TEXT. A_COUNT stays last because it sizes the name table.
  A_X, A_Y, A_W, A_H, A_HIDDEN, A_ON_TOUCH, A_OPACITY, A_FADING, A_SCALE, A_ROT, A_MIRROR_X, A_MIRROR_Y,
  A_HITBOXES, A_FRAME, A_FPS, A_PLAYING, A_TEXT, A_ROWS, A_LINES, A_SCROLL_Y, A_MASK, A_CARET, A_COUNT,
};

// Must list the names in the order of the enum, as they are used in the error messages. A missing
// name would still compile and leave a null pointer at the end.
const char* const attr_names[A_COUNT] = {
    "x_pos", "y_pos", "w", "h", "hidden", "on_touch", "opacity", "fading", "scale", "rot", "mirror_x",
    "mirror_y", "hitboxes", "frame", "fps", "playing", "text", "rows", "lines", "scroll_y", "mask", "caret",
};

// Holds for text, rows, lines, scroll_y, mask and caret, purely through their place at the end of
// the enum.
bool is_edit_attr(intptr_t a) { return a >= A_TEXT; }

// The node behind an attribute, or null with AttributeError set (destroyed,
// or a text attribute of a node that is no text edit).
surf_node* attr_node(PyObject* self, intptr_t a) {
  if (!surfpy_main_thread()) return nullptr;
  surf_node* n = surfpy_node_of(self);
  // hidden is refused here because it can only be written. The text_edit flag sits on the wrapper
  // and is set by finish() for text inputs and text areas. As the error is an AttributeError,
  // hasattr(node, "text") is simply False for other nodes.
  if (!n || a == A_HIDDEN || (is_edit_attr(a) && !as_node(self)->text_edit)) {
    surfpy_no_attr(self, attr_names[a]);
    return nullptr;
  }
  return n;
}

PyObject* get_mask(const surf_node* n) {
  // The mask is a single byte, and 0 means no mask, shown to Python as None.
  char m = (char)surf_edit_mask(n);
  if (!m) Py_RETURN_NONE;
  return vp_text_out(&m, 1);
}

PyObject* get_attr(PyObject* self, void* closure) {
  // All attributes share this getter; the closure pointer holds the enum number itself and is
  // never dereferenced.
  intptr_t a = (intptr_t)closure;
  surf_node* n = attr_node(self, a);
  if (!n) return nullptr;
  switch (a) {
    case A_X: return PyLong_FromLong(n->x);
    case A_Y: return PyLong_FromLong(n->y);
    case A_W: return PyLong_FromLong(n->w);
    case A_H: return PyLong_FromLong(n->h);
    case A_ON_TOUCH: return Py_NewRef(as_node(self)->on_touch);
    case A_OPACITY: return PyFloat_FromDouble(n->opacity / 255.0);
    case A_FADING: return PyBool_FromLong(surf_node_fading(n));
    case A_SCALE: return PyFloat_FromDouble(surf_node_scale(n) / 65536.0);
    // The engine counts quarter turns, so an angle reads back normalised: after rot = -90 the node
    // has 3 turns and rot gives 270.
    case A_ROT: return PyLong_FromLong(surf_node_rot(n) * 90);
    case A_MIRROR_X: return PyBool_FromLong(surf_node_mirror(n) & 1);
    // The mirror state is two bits, 1 for x and 2 for y. The shift binds tighter than &, so this
    // reads bit 1.
    case A_MIRROR_Y: return PyBool_FromLong(surf_node_mirror(n) >> 1 & 1);
    case A_HITBOXES:
      // A TypeError rather than an AttributeError, so hasattr() on another kind of node raises it
      // instead of answering False.
      if (!surf_node_is_transformable(n)) return vp_raise(PyExc_TypeError, "only a sprite or filmstrip has hitboxes");
      // The hitboxes object is made from the wrapper, not from the bare node pointer.
      return surfpy_hitboxes_new(self);
    case A_FRAME: return PyLong_FromLong(surf_filmstrip_frame(n));
    case A_FPS: return PyFloat_FromDouble(surf_filmstrip_fps(n) / 65536.0);
    case A_PLAYING: return PyBool_FromLong(surf_filmstrip_playing(n));
    case A_TEXT: {
      const char* t = surf_edit_text(n);
      return vp_text_out(t, surf_edit_length(n));
    }
    case A_ROWS: return PyLong_FromLong(surf_edit_rows(n));
    case A_LINES: return PyLong_FromLong(surf_edit_lines(n));
    case A_SCROLL_Y: return PyLong_FromLong(surf_edit_scroll_y(n));
    case A_MASK: return get_mask(n);
    case A_CARET: return PyLong_FromLong(surf_edit_caret(n));
    default: return surfpy_no_attr(self, "hidden");  // the one attribute that cannot be read
  }
}

// Moves the node on one axis; the outline overlays follow.
int set_position(PyObject* self, surf_node* n, intptr_t a, PyObject* value) {
  int16_t v;
  if (!vp_arg_int16(value, &v)) return -1;
  // The engine moves both axes at once, so the other one is taken from the node as it stands:
  // x_pos = 10 on a node at (3, 7) moves it to (10, 7).
  if (a == A_X)
    surf_node_move(n, v, n->y);
  else
    surf_node_move(n, n->x, v);
  // Runs after the move, because the overlays are rebuilt from the node's new position.
  surfpy_overlays_rebuild(as_node(self));
  return 0;
}

// scale, rot and the mirrors of a sprite or filmstrip; the overlays follow.
int set_transform(PyObject* self, surf_node* n, intptr_t a, PyObject* value) {
  // The kind is checked before the value is converted, so a group gets the text about transforms
  // even when the value is wrong too.
  if (!surf_node_is_transformable(n)) return vp_raise_int(PyExc_TypeError, TRANSFORM_ERROR);
  // The engine takes scale, turns and mirror together. All three are read first and one is
  // replaced, otherwise setting rot would reset the scale and the mirrors.
  int32_t scale = surf_node_scale(n), turns = surf_node_rot(n), mirror = surf_node_mirror(n);
  bool on;
  switch (a) {
    case A_SCALE:
      if (!vp_arg_fixed16(value, &scale)) return -1;
      surf_node_set_transform(n, scale, turns, mirror);
      break;
    case A_ROT:
      if (!arg_turns(value, &turns)) return -1;
      surf_node_apply_transform(n, scale, turns, mirror);
      break;
    default:
      if (!vp_arg_bool(value, &on)) return -1;
      // Only the bit of the named axis changes. With x mirrored (1), mirror_y = True gives 1 | 2 =
      // 3; mirror_x = False then gives 3 & ~1 = 2, leaving y mirrored.
      int32_t bit = a == A_MIRROR_X ? 1 : 2;
      surf_node_apply_transform(n, scale, turns, on ? mirror | bit : mirror & ~bit);
      break;
  }
  surfpy_overlays_rebuild(as_node(self));
  return 0;
}

int set_on_touch(PyObject* self, PyObject* value) {
  node_object* w = as_node(self);
  PyObject* old = w->on_touch;
  // The new callable is in place before the old one is buried, so the field always holds a valid
  // reference. The value is not tested for being callable; None turns the callback off, since
  // py_touch returns early on it.
  w->on_touch = Py_NewRef(value);
  surfpy_bury(old);
  // Installed for None as well, because the same handler places the caret of a text edit and must
  // stay on the node. The engine gets the wrapper as a plain pointer and holds no reference.
  surfpy_node_install_touch(w);
  return 0;
}

int set_opacity(surf_node* n, PyObject* value) {
  if (!surf_kind_has_opacity(n->kind)) return vp_raise_int(PyExc_TypeError, OPACITY_ERROR);
  int32_t v;
  if (!arg_opacity(value, &v)) return -1;
  surf_node_set_opacity(n, v);
  return 0;
}

int set_mask(surf_node* n, PyObject* value) {
  if (value == Py_None) {
    surf_edit_set_mask(n, 0);
    return 0;
  }
  std::string_view m;
  if (!vp_arg_text(value, &m)) return -1;
  // Only the first byte is stored, so "**" masks with "*". An empty string removes the mask, just
  // as None does.
  surf_edit_set_mask(n, m.empty() ? 0 : (uint8_t)m[0]);
  return 0;
}

int set_attr(PyObject* self, PyObject* value, void* closure) {
  intptr_t a = (intptr_t)closure;
  if (!surfpy_main_thread()) return -1;
  surf_node* n = surfpy_node_of(self);
  // value is null when Python runs "del node.x_pos"; that is refused here with an AttributeError,
  // so the cases below can rely on a real object.
  if (!n || !value || (is_edit_attr(a) && !as_node(self)->text_edit)) return surfpy_no_attr_int(self, attr_names[a]);
  bool on;
  int32_t v;
  std::string_view text;
  // Each case converts its value before it calls the engine, so a failed conversion returns -1 and
  // leaves the node unchanged.
  switch (a) {
    case A_X:
    case A_Y: return set_position(self, n, a, value);
    case A_HIDDEN:
      if (!vp_arg_bool(value, &on)) return -1;
      surf_node_set_hidden(n, on);
      return 0;
    case A_ON_TOUCH: return set_on_touch(self, value);
    case A_OPACITY: return set_opacity(n, value);
    case A_SCALE:
    case A_ROT:
    case A_MIRROR_X:
    case A_MIRROR_Y: return set_transform(self, n, a, value);
    case A_FRAME:
      if (!vp_arg_int32(value, &v)) return -1;
      surf_filmstrip_set_frame(n, v);
      return 0;
    case A_FPS:
      if (!arg_rate(value, &v)) return -1;
      surf_filmstrip_set_fps(n, v);
      return 0;
    case A_PLAYING:
      if (!vp_arg_bool(value, &on)) return -1;
      surf_filmstrip_play(n, on);
      return 0;
    case A_TEXT:
      if (!vp_arg_text(value, &text)) return -1;
      surf_edit_set_text(n, text.data());
      return 0;
    case A_SCROLL_Y:
      if (!vp_arg_int32(value, &v)) return -1;
      surf_edit_set_scroll_y(n, v);
      return 0;
    case A_MASK: return set_mask(n, value);
    case A_CARET:
      if (!vp_arg_int32(value, &v)) return -1;
      // false places the caret without extending a selection; py_touch passes true only while a
      // finger moves.
      surf_edit_set_caret(n, v, false);
      return 0;
    // The read-only attributes end here: w, h, fading, hitboxes, rows and lines. They raise the
    // same AttributeError as a missing attribute.
    default: return surfpy_no_attr_int(self, attr_names[a]);
  }
}

}  // namespace

// Expands to two fields of a PyMethodDef, the function and its flags. The detour through void
// (*)(void) keeps compilers from warning about a cast between unlike function types; the flag
// tells Python how to call it, so the two must agree.
#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

// The type's slot table in surfer_node.cpp points here. tween is written out in full because it
// takes a fourth parameter, kwnames, and needs METH_KEYWORDS as well. The null entry marks the
// end.
PyMethodDef surfpy_node_methods[] = {
    {"add", FASTCALL(m_add), "add(child): appends the child to this group or scroll view"},
    {"detach", FASTCALL(m_detach), "detach(): unlinks the node from its parent"},
    {"destroy", FASTCALL(m_destroy), "destroy(): destroys the node and its subtree"},
    {"damage", FASTCALL(m_damage), "damage(): redraws the node's rectangle"},
    {"hits", FASTCALL(m_hits), "hits(other) -> bool, or the indices of the hitboxes that touch"},
    {"tween", (PyCFunction)(void (*)(void))m_tween, METH_FASTCALL | METH_KEYWORDS,
     "tween(prop, to, ms=250, ease=None, start=None)"},
    {"tween_cancel", FASTCALL(m_tween_cancel), "tween_cancel([prop])"},
    {"tweening", FASTCALL(m_tweening), "tweening([prop]) -> bool"},
    {"fade_to", FASTCALL(m_fade_to), "fade_to(opacity [, ms=250])"},
    {"fade_in", FASTCALL(m_fade_in), "fade_in([ms=250])"},
    {"fade_out", FASTCALL(m_fade_out), "fade_out([ms=250])"},
    {"fade_cancel", FASTCALL(m_fade_cancel), "fade_cancel()"},
    {"play", FASTCALL(m_play), "play([fps]): plays a filmstrip"},
    {"stop", FASTCALL(m_stop), "stop(): pauses a filmstrip"},
    {"set_image", FASTCALL(m_set_image), "set_image(image): another image for a sprite or filmstrip"},
    {"set_src", FASTCALL(m_set_src), "set_src(x, y, w, h): the part of the image a sprite shows"},
    {"set_offset", FASTCALL(m_set_offset), "set_offset(x): a layer's offset in pixels"},
    {"set_color", FASTCALL(m_set_color), "set_color(color): a rect's colour"},
    {"set_clip", FASTCALL(m_set_clip), "set_clip(w, h): a group's clip size"},
    {"fast_scroll", FASTCALL(m_fast_scroll), "fast_scroll(on): scrolling by copying pixels"},
    {"scroll_offset", FASTCALL(m_scroll_offset), "scroll_offset() -> (x, y)"},
    {"scroll_to", FASTCALL(m_scroll_to), "scroll_to(x, y)"},
    {"set_text", FASTCALL(m_set_text), "set_text(text)"},
    {"set_align", FASTCALL(m_set_align), "set_align(align)"},
    {"set_wrap", FASTCALL(m_set_wrap), "set_wrap(width)"},
    {"key", FASTCALL(m_key), "key(event) -> True when handled"},
    {"insert", FASTCALL(m_insert), "insert(text): at the caret"},
    {"backspace", FASTCALL(m_backspace), "backspace()"},
    {"delete", FASTCALL(m_delete), "delete()"},
    {"move", FASTCALL(m_move), "move(n [, select]): moves the caret n characters"},
    {"focus", FASTCALL(m_focus), "focus([on=True])"},
    {"index_from_x", FASTCALL(m_index_from_x), "index_from_x(x) -> byte index"},
    {"set_row", FASTCALL(m_set_row), "set_row(row, text)"},
    {"set_cell", FASTCALL(m_set_cell), "set_cell(col, row, ch [, fg [, bg]])"},
    {"set_cells", FASTCALL(m_set_cells), "set_cells(col, row, text [, fg [, bg]])"},
    {"set_colors", FASTCALL(m_set_colors), "set_colors(fg, bg)"},
    {"grid_scroll", FASTCALL(m_grid_scroll), "grid_scroll(n)"},
    {"history", FASTCALL(m_history), "history() -> rows of history"},
    {"view", FASTCALL(m_view), "view([n]) -> the history view offset"},
    {"scrollback", FASTCALL(m_scrollback), "scrollback(screens) -> True on success"},
    {nullptr, nullptr, 0, nullptr},
};

// Every attribute gets both functions, even a read-only one, which set_attr then refuses. The
// number is stored in the closure pointer, so no object has to live behind it.
#define ATTR(name, id, doc) {name, get_attr, set_attr, doc, (void*)(intptr_t)(id)}

// A new attribute needs four things in step: an enum number, its name at the same place in
// attr_names, an entry here and a case in get_attr, set_attr or both.
PyGetSetDef surfpy_node_getset[] = {
    ATTR("x_pos", A_X, "x relative to the parent"),
    ATTR("y_pos", A_Y, "y relative to the parent"),
    ATTR("w", A_W, "width"),
    ATTR("h", A_H, "height"),
    ATTR("hidden", A_HIDDEN, "write only: hides or shows the node"),
    ATTR("on_touch", A_ON_TOUCH, "called with (type, x, y) for touches"),
    ATTR("opacity", A_OPACITY, "0.0 to 1.0"),
    ATTR("fading", A_FADING, "an opacity tween runs"),
    ATTR("scale", A_SCALE, "sprite or filmstrip scale"),
    ATTR("rot", A_ROT, "quarter turns in degrees"),
    ATTR("mirror_x", A_MIRROR_X, "mirrored left to right"),
    ATTR("mirror_y", A_MIRROR_Y, "mirrored top to bottom"),
    ATTR("hitboxes", A_HITBOXES, "the hitboxes of a sprite or filmstrip"),
    ATTR("frame", A_FRAME, "filmstrip frame"),
    ATTR("fps", A_FPS, "filmstrip frames per second"),
    ATTR("playing", A_PLAYING, "filmstrip plays"),
    ATTR("text", A_TEXT, "text of a text edit"),
    ATTR("rows", A_ROWS, "rows of a text area (0 for a text input)"),
    ATTR("lines", A_LINES, "wrapped line count"),
    ATTR("scroll_y", A_SCROLL_Y, "vertical scroll of a text area"),
    ATTR("mask", A_MASK, "mask character or None"),
    ATTR("caret", A_CARET, "caret byte index"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
