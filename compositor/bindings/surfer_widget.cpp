// The Widget type and the eleven widget constructors.
//
// A Widget wraps one engine widget. It sits in the wrapper registry at its
// root node's slot, so it lives as long as the widget; when the root is
// freed (or the scene goes) the registry forgets it: the record, the root
// and the Node it handed out are cleared and the engine's callbacks to it
// are switched off while the record still exists (an open dropdown list
// outlives its root until the next tick). Values reach Python through one
// trampoline per widget, under the dispatch rules of surfer_module.cpp: the
// first exception is held and leaves through the call that dispatched the
// touch.
#include <string>
#include <vector>

#include "state.h"
#include "surfer.h"
#include "widgets/widget.h"

namespace {

widget_object* as_widget(PyObject* o) { return (widget_object*)o; }

// Indexed by the widget kind in create_failed, so the order must follow the values of the SURFPY_
// kind constants.
const char* const kind_names[] = {"slider", "knob",      "checkbox",    "dropdown", "button", "scrollbar",
                                  "led",    "selector",  "colorpicker", "tabs",     "radio"};

// The engine record of a live widget; null once it is gone or from an older scene.
void* live(PyObject* o) {
  widget_object* w = as_widget(o);
  // The epoch is compared because a wrapper from an earlier scene can still hold a non-null record
  // pointer. Both fields must agree before the pointer may be used.
  return w->epoch == SURFPY.epoch ? w->widget : nullptr;
}

// The font set for widgets wins; without one the default font is used. Constructors read this when
// they build a style, so a later change of SURFPY.widget_font is not passed to existing widgets
// from here.
const surf_font* widget_font() { return SURFPY.widget_font ? SURFPY.widget_font : surfpy_default_font(); }

// ---------------------------------------------------------------------------
// Callbacks into Python
// ---------------------------------------------------------------------------

PyObject* value_object(int32_t kind, int32_t v) {
  // Gives the callback's argument as a new reference, or null with an exception set. Sliders and
  // knobs report 16.16 numbers, so 32768 arrives as 0.5; a button passes True whatever number came
  // in; the remaining kinds pass the integer as it is.
  switch (kind) {
    case SURFPY_CHECKBOX: return PyBool_FromLong(v != 0);
    case SURFPY_SLIDER:
    case SURFPY_KNOB: return PyFloat_FromDouble(v / 65536.0);
    case SURFPY_BUTTON: Py_RETURN_TRUE;
    default: return PyLong_FromLong(v);
  }
}

// Calls the callable with one argument; an exception is held for the dispatcher.
void call_python(widget_object* w, PyObject* stored, PyObject* arg) {
  // The argument is built by the caller, so a null here means that building it failed. The
  // engine's callback returns void and cannot pass the exception on, hence it is held like one
  // raised by the callable.
  if (!arg) {
    surfpy_hold_error();
    return;
  }
  Py_INCREF(w);  // the callable may destroy the widget
  // The callable may assign a new callback to this widget, which drops the reference stored in the
  // field. This extra one keeps the function object alive until its call has returned.
  PyObject* fn = Py_NewRef(stored);
  PyObject* r = PyObject_CallOneArg(fn, arg);
  if (r)
    Py_DECREF(r);
  else
    surfpy_hold_error();
  Py_DECREF(fn);
  Py_DECREF(arg);
  // Gives up the reference taken at the top. From here on w must not be touched, as the callable
  // may have dropped the others.
  surfpy_bury((PyObject*)w);
}

void on_value(int32_t v, void* data) {
  widget_object* w = as_widget((PyObject*)data);
  // While an exception is held no further Python code is run, so the first one is the one that
  // gets out. The callback is looked up at each event, which lets set_callback work without
  // telling the engine.
  if (SURFPY.held_type || w->callback == Py_None) return;
  call_python(w, w->callback, value_object(w->kind, v));
}

void on_tap(int32_t v, void* data) {
  widget_object* w = as_widget((PyObject*)data);
  // Same gate as in on_value: nothing is called while an exception is held or while no callable is
  // set.
  if (SURFPY.held_type || w->on_tap == Py_None) return;
  call_python(w, w->on_tap, PyFloat_FromDouble(v / 65536.0));
}

// Installs (or with null removes) the value callback of the record.
void set_engine_callback(int32_t kind, void* rec, surf_widget_fn fn, void* data) {
  // The record is an untyped pointer, so kind must be the one it was created with; a wrong pair
  // would cast it to another widget's struct.
  switch (kind) {
    case SURFPY_SLIDER: surf_slider_on_change((surf_slider*)rec, fn, data); break;
    case SURFPY_KNOB:
      surf_knob_on_change((surf_knob*)rec, fn, data);
      // A knob has a second callback, installed by set_on_tap and not here. On removal it has to
      // go too, or taps would still reach the wrapper after surfpy_widget_forget.
      if (!fn) surf_knob_on_tap((surf_knob*)rec, nullptr, nullptr);
      break;
    case SURFPY_CHECKBOX: surf_checkbox_on_change((surf_checkbox*)rec, fn, data); break;
    case SURFPY_DROPDOWN: surf_dropdown_on_change((surf_dropdown*)rec, fn, data); break;
    case SURFPY_BUTTON: surf_button_on_change((surf_button*)rec, fn, data); break;
    case SURFPY_SCROLLBAR: surf_scrollbar_on_change((surf_scrollbar*)rec, fn, data); break;
    case SURFPY_SELECTOR: surf_selector_on_change((surf_selector*)rec, fn, data); break;
    case SURFPY_COLORPICKER: surf_colorpicker_on_change((surf_colorpicker*)rec, fn, data); break;
    case SURFPY_TABS: surf_tabs_on_change((surf_tabs*)rec, fn, data); break;
    case SURFPY_RADIO: surf_radio_on_change((surf_radio*)rec, fn, data); break;
    default: break;  // the led reports nothing
  }
}

// ---------------------------------------------------------------------------
// Type
// ---------------------------------------------------------------------------

int widget_traverse(PyObject* self, visitproc visit, void* arg) {
  // Every Python reference the wrapper owns is reported to the collector, or a cycle through it
  // could not be found. The record and the root are engine pointers and are left out.
  widget_object* w = as_widget(self);
  Py_VISIT(w->callback);
  Py_VISIT(w->on_tap);
  Py_VISIT(w->node);
  Py_VISIT(w->font);
  // Instances of heap types own a reference to their type, so it is visited as well.
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int widget_clear(PyObject* self) {
  widget_object* w = as_widget(self);
  Py_CLEAR(w->callback);
  Py_CLEAR(w->on_tap);
  Py_CLEAR(w->node);
  // Pairs with surfpy_font_use in finish and must come before Py_CLEAR, which sets the field to
  // null. The null test keeps the count right when the collector has cleared the object before
  // widget_dealloc clears it again, and skips a wrapper that finish gave up before filling it in.
  if (w->font) surfpy_font_unuse(w->font);
  Py_CLEAR(w->font);
  return 0;
}

void widget_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  // Untracked first, so that a collection started by the releases below does not traverse a
  // half-cleared object.
  PyObject_GC_UnTrack(self);
  widget_clear(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

PyObject* get_value(PyObject* self, void*) {
  widget_object* w = as_widget(self);
  void* r = live(self);
  // The kind is stored in the wrapper and outlives the record, so the same case is taken for a
  // widget that is gone; r is then null.
  switch (w->kind) {
    case SURFPY_SLIDER: return PyFloat_FromDouble(surf_slider_value((surf_slider*)r) / 65536.0);
    case SURFPY_KNOB: return PyFloat_FromDouble(surf_knob_value((surf_knob*)r) / 65536.0);
    case SURFPY_CHECKBOX: return PyBool_FromLong(surf_checkbox_value((surf_checkbox*)r));
    // A button has no value to read and gives None, although its callback receives True.
    case SURFPY_BUTTON: Py_RETURN_NONE;
    // Levels are 16.16 here as well: 65536 reads as 1.0 and 16384 as 0.25.
    case SURFPY_LED: return PyFloat_FromDouble(surf_led_level((surf_led*)r) / 65536.0);
    case SURFPY_DROPDOWN: return PyLong_FromLong(surf_dropdown_value((surf_dropdown*)r));
    case SURFPY_SCROLLBAR: return PyLong_FromLong(surf_scrollbar_value((surf_scrollbar*)r));
    case SURFPY_SELECTOR: return PyLong_FromLong(surf_selector_value((surf_selector*)r));
    case SURFPY_COLORPICKER: return PyLong_FromLong(surf_colorpicker_value((surf_colorpicker*)r));
    case SURFPY_TABS: return PyLong_FromLong(surf_tabs_value((surf_tabs*)r));
    default: return PyLong_FromLong(surf_radio_value((surf_radio*)r));
  }
}

// A float value in 16.16, held inside the int32 range.
bool arg_level(PyObject* o, int32_t* out) { return vp_arg_fixed16_clamped(o, out); }

int set_value(PyObject* self, PyObject* v, void*) {
  // Python calls a setter with null for a del statement, so this has to be tested before v is
  // used.
  if (!v) return vp_raise_int(PyExc_AttributeError, "cannot delete value");
  widget_object* w = as_widget(self);
  void* r = live(self);
  int32_t level = 0;
  bool on = false;
  switch (w->kind) {
    // Assignment to a button is accepted and ignored; the value is not even checked for its type.
    case SURFPY_BUTTON: return 0;
    case SURFPY_CHECKBOX:
      if (!vp_arg_bool(v, &on)) return -1;
      surf_checkbox_set_value((surf_checkbox*)r, on);
      return 0;
    case SURFPY_LED:
      // True and False switch it; any other number is a level (1 is 1.0 too).
      if (PyBool_Check(v)) {
        // The bool test has to come before arg_level because bool is a subclass of int in Python:
        // True would otherwise be handled as the number 1.
        surf_led_set_on((surf_led*)r, v == Py_True);
        return 0;
      }
      if (!arg_level(v, &level)) return -1;
      surf_led_set_level((surf_led*)r, level);
      return 0;
    case SURFPY_SLIDER:
    case SURFPY_KNOB:
      // Slider and knob share the conversion from float to 16.16, so 0.5 is handed on as 32768. A
      // failed conversion leaves the widget as it was.
      if (!arg_level(v, &level)) return -1;
      if (w->kind == SURFPY_SLIDER)
        surf_slider_set_value((surf_slider*)r, level);
      else
        surf_knob_set_value((surf_knob*)r, level);
      return 0;
    default: break;
  }
  int32_t i;
  // The kinds that got past the first switch all take an integer, so it is converted once here and
  // then handed to the setter of the kind.
  if (!vp_arg_int32(v, &i)) return -1;
  switch (w->kind) {
    case SURFPY_DROPDOWN: surf_dropdown_set_value((surf_dropdown*)r, i); break;
    case SURFPY_SCROLLBAR: surf_scrollbar_set_value((surf_scrollbar*)r, i); break;
    case SURFPY_SELECTOR: surf_selector_set_value((surf_selector*)r, i); break;
    // Colours are 16 bits wide, so the cast keeps just the low half of the integer: 0x1F800 is set
    // as 0xF800.
    case SURFPY_COLORPICKER: surf_colorpicker_set_value((surf_colorpicker*)r, (uint16_t)i); break;
    case SURFPY_TABS: surf_tabs_set_value((surf_tabs*)r, i); break;
    default: surf_radio_set_value((surf_radio*)r, i); break;
  }
  return 0;
}

PyObject* get_callback(PyObject* self, void*) { return Py_NewRef(as_widget(self)->callback); }

int set_callback(PyObject* self, PyObject* v, void*) {
  widget_object* w = as_widget(self);
  // A del arrives as null and resets the callback to None, which on_value skips. Py_SETREF stores
  // the new object before it releases the old one, since that release can run Python code that
  // looks at this widget.
  Py_SETREF(w->callback, Py_NewRef(v ? v : Py_None));
  return 0;
}

PyObject* get_color(PyObject* self, void*) {
  widget_object* w = as_widget(self);
  uint16_t c = 0;
  // Kinds other than slider and knob leave c at 0 and so end in the missing attribute below. For
  // led, selector and tabs the colour can therefore be set but not read back.
  if (w->kind == SURFPY_SLIDER) c = surf_slider_color((surf_slider*)live(self));
  if (w->kind == SURFPY_KNOB) c = surf_knob_color((surf_knob*)live(self));
  // 0 is the built-in default: not a colour of the widget's own.
  if (c == 0) return surfpy_no_attr(self, "color");
  return PyLong_FromLong(c);
}

int set_color(PyObject* self, PyObject* v, void*) {
  widget_object* w = as_widget(self);
  int k = w->kind;
  // The test covers del and every kind without a settable colour. It also makes the default case
  // of the switch below mean tabs and nothing else; a kind added here needs its own case there.
  if (!v || (k != SURFPY_SLIDER && k != SURFPY_KNOB && k != SURFPY_LED && k != SURFPY_SELECTOR && k != SURFPY_TABS))
    return surfpy_no_attr_int(self, "color");
  uint16_t c;
  if (!vp_arg_uint16(v, &c)) return -1;
  void* r = live(self);
  switch (k) {
    case SURFPY_SLIDER: surf_slider_set_color((surf_slider*)r, c); break;
    case SURFPY_KNOB: surf_knob_set_color((surf_knob*)r, c); break;
    case SURFPY_LED: surf_led_set_color((surf_led*)r, c); break;
    case SURFPY_SELECTOR: surf_selector_set_color((surf_selector*)r, c); break;
    default: surf_tabs_set_color((surf_tabs*)r, c); break;
  }
  return 0;
}

PyObject* get_label(PyObject* self, void*) { return surfpy_no_attr(self, "label"); }

int set_label(PyObject* self, PyObject* v, void*) {
  // This attribute is for buttons only. The labels of a tabs widget are set by the method
  // set_label, which takes the index of the tab.
  if (!v || as_widget(self)->kind != SURFPY_BUTTON) return surfpy_no_attr_int(self, "label");
  std::string_view text;
  if (!vp_arg_text(v, &text)) return -1;
  // A string_view need not end in a null character, so the text is copied into a string first.
  // That temporary lives until the end of this statement, which makes the pointer valid for the
  // duration of the call only.
  surf_button_set_label((surf_button*)live(self), std::string(text).c_str());
  return 0;
}

PyObject* get_on_tap(PyObject* self, void*) { return surfpy_no_attr(self, "on_tap"); }

int set_on_tap(PyObject* self, PyObject* v, void*) {
  widget_object* w = as_widget(self);
  if (!v || w->kind != SURFPY_KNOB) return surfpy_no_attr_int(self, "on_tap");
  // The callable is stored before the engine is told about it, so a tap finds it in place. None
  // can be stored too, and on_tap then returns at once.
  Py_SETREF(w->on_tap, Py_NewRef(v));
  // The engine's tap callback is installed here and not in finish, so a knob that was never given
  // a callable has none. The third name is the trampoline function above, not the field; w goes
  // along as its data pointer.
  if (void* r = live(self)) surf_knob_on_tap((surf_knob*)r, on_tap, w);
  return 0;
}

PyObject* get_node(PyObject* self, void*) { return surfpy_widget_node(self); }

PyObject* get_x(PyObject* self, void*) {
  return PyLong_FromLong(surf_point_x(surf_node_pos(surfpy_widget_root(self))));
}
PyObject* get_y(PyObject* self, void*) {
  return PyLong_FromLong(surf_point_y(surf_node_pos(surfpy_widget_root(self))));
}

// Shared by x_pos and y_pos. The value is converted first, so a wrong type raises even when the
// widget is gone; a valid value is then ignored without an error.
int set_pos(PyObject* self, PyObject* v, bool x_axis) {
  if (!v) return vp_raise_int(PyExc_AttributeError, "cannot delete the position");
  int16_t c;
  if (!vp_arg_int16(v, &c)) return -1;
  if (surf_node* root = surfpy_widget_root(self)) {
    // The move takes both coordinates, so the one not being set is read back and passed again. For
    // a widget at (10, 20), x_pos = 5 moves it to (5, 20).
    surf_point p = surf_node_pos(root);
    surf_node_move(root, x_axis ? c : surf_point_x(p), x_axis ? surf_point_y(p) : c);
  }
  return 0;
}
int set_x(PyObject* self, PyObject* v, void*) { return set_pos(self, v, true); }
int set_y(PyObject* self, PyObject* v, void*) { return set_pos(self, v, false); }

// The size the widget takes: its own width and height, which a root group
// does not carry unless it clips.
void widget_size(PyObject* self, int32_t* w, int32_t* h) {
  *w = *h = 0;
  void* r = live(self);
  // A widget that is gone has the size 0 by 0, set at the top, and none of the struct fields below
  // may be read.
  if (!r) return;
  switch (as_widget(self)->kind) {
    case SURFPY_SLIDER: *w = ((surf_slider*)r)->w, *h = ((surf_slider*)r)->h; break;
    case SURFPY_KNOB: *w = ((surf_knob*)r)->frame_w, *h = ((surf_knob*)r)->frame_h; break;
    case SURFPY_CHECKBOX: *w = ((surf_checkbox*)r)->w, *h = ((surf_checkbox*)r)->h; break;
    // The height is that of one row, not of the open list.
    case SURFPY_DROPDOWN: *w = ((surf_dropdown*)r)->w, *h = ((surf_dropdown*)r)->row_h; break;
    case SURFPY_BUTTON: *w = ((surf_button*)r)->w, *h = ((surf_button*)r)->h; break;
    case SURFPY_SCROLLBAR: {
      // Length runs along the bar and thickness across it. With length 200 and thickness 12, a
      // vertical bar is 12 wide and 200 high, a horizontal one 200 wide and 12 high.
      surf_scrollbar* s = (surf_scrollbar*)r;
      *w = s->vertical ? s->thickness : s->length;
      *h = s->vertical ? s->length : s->thickness;
      break;
    }
    case SURFPY_SELECTOR: *w = ((surf_selector*)r)->frame_w, *h = ((surf_selector*)r)->frame_h; break;
    case SURFPY_TABS: *w = ((surf_tabs*)r)->w, *h = ((surf_tabs*)r)->h; break;
    // Led, colour picker and radio end up here and take the size of their root node.
    default: {
      surf_point s = surf_node_size(surfpy_widget_root(self));
      *w = surf_point_x(s);
      *h = surf_point_y(s);
      break;
    }
  }
}
PyObject* get_w(PyObject* self, void*) {
  int32_t w, h;
  widget_size(self, &w, &h);
  return PyLong_FromLong(w);
}
PyObject* get_h(PyObject* self, void*) {
  int32_t w, h;
  widget_size(self, &w, &h);
  return PyLong_FromLong(h);
}

PyObject* get_hidden(PyObject* self, void*) { return surfpy_no_attr(self, "hidden"); }

int set_hidden(PyObject* self, PyObject* v, void*) {
  if (!v) return surfpy_no_attr_int(self, "hidden");
  bool hidden;
  if (!vp_arg_bool(v, &hidden)) return -1;
  surf_node_set_hidden(surfpy_widget_root(self), hidden);
  return 0;
}

// A null setter makes an attribute read only, as for node, w and h. The write only ones do have a
// getter, which reports the attribute as missing.
PyGetSetDef widget_getset[] = {
    {"value", get_value, set_value, "the widget's value", nullptr},
    {"callback", get_callback, set_callback, "called with the new value on a change", nullptr},
    {"color", get_color, set_color, "the widget's colour (RGB565)", nullptr},
    {"label", get_label, set_label, "button: the label text (write only)", nullptr},
    {"on_tap", get_on_tap, set_on_tap, "knob: called with the tap's height 0.0 .. 1.0 (write only)", nullptr},
    {"node", get_node, nullptr, "the Node of the widget's root, None once gone", nullptr},
    {"x_pos", get_x, set_x, "x of the widget in its parent", nullptr},
    {"y_pos", get_y, set_y, "y of the widget in its parent", nullptr},
    {"w", get_w, nullptr, "the widget's width", nullptr},
    {"h", get_h, nullptr, "the widget's height", nullptr},
    {"hidden", get_hidden, set_hidden, "hides or shows the widget (write only)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

bool begin(const char* fname, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
  // Comes first in every method and constructor here: the thread is checked before anything else,
  // and the argument count before any element of args is read.
  return surfpy_main_thread() && vp_check_nargs(fname, nargs, min, max);
}

// The live tabs record of a tabs Widget (null once gone); TypeError for another kind.
bool tabs_arg(PyObject* self, surf_tabs** out) {
  // The kind is checked on the wrapper, so the TypeError also comes for a widget that is gone. A
  // true result says only that this is a tabs widget; the record may still be null.
  if (as_widget(self)->kind != SURFPY_TABS) {
    PyErr_SetString(PyExc_TypeError, "not a tabs widget");
    return false;
  }
  *out = (surf_tabs*)live(self);
  return true;
}

PyObject* m_detach(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!begin("detach", nargs, 0, 0)) return nullptr;
  // Only the link to the parent is cut. The wrapper keeps its record, root and epoch, so it stays
  // live and its attributes go on working.
  surf_node_detach(surfpy_widget_root(self));
  Py_RETURN_NONE;
}

PyObject* m_page(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_tabs* t;
  int32_t i;
  if (!begin("page", nargs, 1, 1) || !tabs_arg(self, &t) || !vp_arg_int32(args[0], &i)) return nullptr;
  surf_node* page = surf_tabs_page(t, i);
  // An index without a page comes back from the engine as null and is turned into a ValueError, so
  // that surfpy_node_wrap gets a real node.
  if (!page) return vp_raise(PyExc_ValueError, "no such tab");
  return surfpy_node_wrap(page);
}

PyObject* m_set_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  surf_tabs* t;
  int32_t i;
  std::string_view text;
  if (!begin("set_label", nargs, 2, 2) || !tabs_arg(self, &t) || !vp_arg_int32(args[0], &i) ||
      !vp_arg_text(args[1], &text))
    return nullptr;
  // The text is copied to get the null character at its end, and the copy is gone once this
  // statement is done.
  surf_tabs_set_label(t, i, std::string(text).c_str());
  Py_RETURN_NONE;
}

// set_face(i, color) and set_dim(i, color).
PyObject* tab_color(PyObject* self, PyObject* const* args, Py_ssize_t nargs, const char* fname,
                    void (*set)(surf_tabs*, int32_t, uint16_t)) {
  surf_tabs* t;
  int32_t i;
  uint16_t c;
  // All conversions are made before the setter runs, so a bad colour changes nothing. The name of
  // the calling method is passed in for the argument count message.
  if (!begin(fname, nargs, 2, 2) || !tabs_arg(self, &t) || !vp_arg_int32(args[0], &i) ||
      !vp_arg_uint16(args[1], &c))
    return nullptr;
  set(t, i, c);
  Py_RETURN_NONE;
}
PyObject* m_set_face(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return tab_color(self, args, nargs, "set_face", surf_tabs_set_face);
}
PyObject* m_set_dim(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return tab_color(self, args, nargs, "set_dim", surf_tabs_set_dim);
}

PyObject* m_set_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  // The third number is optional and starts as 0, so set_range(100, 10) also passes the position
  // 0. The count check limits nargs to 3, which is what keeps the loop below inside this array.
  int32_t v[3] = {0, 0, 0};
  if (!begin("set_range", nargs, 2, 3)) return nullptr;
  if (as_widget(self)->kind != SURFPY_SCROLLBAR) return vp_raise(PyExc_TypeError, "not a scrollbar");
  for (Py_ssize_t i = 0; i < nargs; i++)
    if (!vp_arg_int32(args[i], &v[i])) return nullptr;
  surf_scrollbar_set_range((surf_scrollbar*)live(self), v[0], v[1], v[2]);
  Py_RETURN_NONE;
}

// Expands to the function and the flags of a PyMethodDef entry. The function it names has to use
// the fastcall signature of self, args and nargs, since the cast hides a mismatch from the
// compiler.
#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef widget_methods[] = {
    {"detach", FASTCALL(m_detach), "detach(): unlinks the widget from its parent"},
    {"page", FASTCALL(m_page), "page(i) -> the Node of tab i's page"},
    {"set_label", FASTCALL(m_set_label), "set_label(i, text): the label of tab i"},
    {"set_face", FASTCALL(m_set_face), "set_face(i, color): tab i's face colour while selected"},
    {"set_dim", FASTCALL(m_set_dim), "set_dim(i, color): tab i's face colour while not selected"},
    {"set_range", FASTCALL(m_set_range), "set_range(total, visible [, position]): the scrollbar's range"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot widget_slots[] = {
    {Py_tp_dealloc, (void*)widget_dealloc},
    {Py_tp_traverse, (void*)widget_traverse},
    {Py_tp_clear, (void*)widget_clear},
    {Py_tp_methods, widget_methods},
    {Py_tp_getset, widget_getset},
    {Py_tp_doc, (void*)"A widget (made by the surfer widget constructors)."},
    {0, nullptr},
};

// The type takes part in garbage collection because a callback can refer back to its own widget,
// for instance through a closure, and form a cycle. The flag requires the traverse slot above and
// the untracking in widget_dealloc.
PyType_Spec widget_spec = {
    "surfer.Widget", sizeof(widget_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    widget_slots,
};

// ---------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------

PyObject* create_failed(int32_t kind) {
  // Gives a failed create its message, such as "slider create failed". It returns null so that
  // callers can return its result directly.
  PyErr_Format(PyExc_RuntimeError, "%s create failed", kind_names[kind]);
  return nullptr;
}

// Wraps a record just made: detached and placed at (x, y), registered at
// its root's slot, its value callback installed. Font is the Font object
// the widget's labels use (kept while the widget lives), or null.
PyObject* finish(int32_t kind, void* rec, int16_t x, int16_t y, PyObject* font) {
  // Constructors pass a null record straight through, so a refused create and a missing scene both
  // end here as a RuntimeError.
  if (!rec) return create_failed(kind);
  surf_node* root = surf_widget_root(rec);
  // The engine's index of the root node doubles as the slot in the registry, which ties the
  // wrapper to that node.
  int32_t index = surf_node_index(root);
  widget_object* w = (widget_object*)SURFPY.widget_type->tp_alloc(SURFPY.widget_type, 0);
  if (!w || !SURFPY.registry || index < 0 || index >= SURFPY_REGISTRY_SIZE) {
    // No wrapper owns the record yet, so it has to be destroyed here or it would stay in the
    // scene. The new object may be released as it is: tp_alloc zeroed its fields, and widget_clear
    // accepts null in each of them.
    surf_widget_destroy(rec);
    Py_XDECREF(w);
    // An exception set by the failed allocation is kept. The registry and index tests set none, so
    // those cases get the general message.
    return PyErr_Occurred() ? nullptr : create_failed(kind);
  }
  // The create functions need a parent and were given the scene's root. The widget is unlinked
  // from it here, so it has no parent until it is given one.
  surf_node_detach(root);
  surf_node_move(root, x, y);
  w->kind = kind;
  w->widget = rec;
  w->root = root;
  w->epoch = SURFPY.epoch;
  // Empty fields hold None and not null. The trampolines compare with None, and get_callback and
  // surfpy_widget_node take a new reference without testing for null.
  w->callback = Py_NewRef(Py_None);
  w->on_tap = Py_NewRef(Py_None);
  w->node = Py_NewRef(Py_None);
  w->font = Py_NewRef(font ? font : Py_None);
  // Called for None too, so that each wrapper has one use to be undone by widget_clear or
  // surfpy_widget_forget.
  surfpy_font_use(w->font);
  // The engine stores w as a plain pointer and owns no reference to it. The reference placed in
  // the registry below keeps the object alive, and surfpy_widget_forget switches the callback off.
  set_engine_callback(kind, rec, on_value, w);
  // PyList_SET_ITEM overwrites a slot without releasing what was there, so the old entry is
  // fetched first and its reference passes to this variable. It is given up only once the new
  // wrapper is in place, so code run by that release finds the registry complete.
  PyObject* old = PyList_GET_ITEM(SURFPY.registry, index);
  PyList_SET_ITEM(SURFPY.registry, index, Py_NewRef((PyObject*)w));
  surfpy_bury(old);
  // The caller gets the reference from tp_alloc; the registry has its own. The widget therefore
  // stays known even if the script drops the result at once.
  return (PyObject*)w;
}

// A tuple or list of str, copied; ValueError with the empty text for none.
bool text_list(PyObject* o, std::vector<std::string>* texts, std::vector<const char*>* ptrs, const char* empty) {
  // A plain str is refused although it is a sequence, so "abc" is not taken for three items. The
  // test also allows the PySequence_Fast macros below, which work directly on a tuple or list.
  if (!PyTuple_Check(o) && !PyList_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "expected a tuple or list of str");
    return false;
  }
  Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
  for (Py_ssize_t i = 0; i < n; i++) {
    PyObject* item = PySequence_Fast_GET_ITEM(o, i);
    std::string_view text;
    if (!PyUnicode_Check(item)) {
      PyErr_SetString(PyExc_TypeError, "expected a tuple or list of str");
      return false;
    }
    if (!vp_arg_text(item, &text)) return false;
    texts->emplace_back(text);
  }
  // vp_raise sets the exception and gives null, so the comparison is false and serves as the
  // failure result.
  if (texts->empty()) return vp_raise(PyExc_ValueError, empty) != nullptr;
  // The pointers are collected only when all strings are in. Growing the vector moves the strings,
  // and a short one may keep its text inside the object, so a pointer taken earlier could dangle.
  // For the same reason texts must stay alive and unchanged while ptrs is in use.
  for (const std::string& t : *texts) ptrs->push_back(t.c_str());
  return true;
}

// The scene's root, or null before init (the create then fails).
surf_node* parent() { return surf_root(); }

// slider(x, y [, w=48 [, h=330]])
PyObject* m_slider(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  // The defaults stay in place for arguments that are not given: slider(5, 6) gives {5, 6, 48,
  // 330}.
  int16_t v[4] = {0, 0, 48, 330};
  if (!begin("slider", nargs, 2, 4) || !surfpy_args_int16(args, nargs, v)) return nullptr;
  surf_slider_style large = surf_slider_style_large(), small = surf_slider_style_small();
  void* rec = nullptr;
  if (parent()) {
    // The small style also serves where the large thumb does not fit.
    if (std::min(v[2], v[3]) >= 30) rec = surf_slider_create(parent(), v[0], v[1], v[2], v[3], &large);
    // Reached with no record either because the shorter side is under 30 or because the large
    // style was refused. The default of 48 by 330 tries the large style first; 20 by 200 goes
    // directly to the small one.
    if (!rec) rec = surf_slider_create(parent(), v[0], v[1], v[2], v[3], &small);
  }
  return finish(SURFPY_SLIDER, rec, v[0], v[1], nullptr);
}

// knob(x, y [, size])
PyObject* m_knob(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[3] = {0, 0, 64};
  if (!begin("knob", nargs, 2, 3) || !surfpy_args_int16(args, nargs, v)) return nullptr;
  // There are two sizes only. A requested size up to 51 gives 40 and anything above gives 64, so
  // 51 becomes 40 and 52 becomes 64; without the argument it is 64.
  int16_t size = nargs > 2 && v[2] <= 51 ? 40 : 64;
  void* rec = nullptr;
  if (parent()) {
    // The face and the two frame measures must come from the same size, which is why the rounded
    // one is used and not v[2].
    surf_knob_style st{surf_knob_face(size), size, size, SURF_FACE_FRAMES, 0};
    rec = surf_knob_create(parent(), v[0], v[1], &st);
  }
  return finish(SURFPY_KNOB, rec, v[0], v[1], nullptr);
}

// checkbox(x, y)
PyObject* m_checkbox(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[2];
  // The array starts without values, which works because both arguments are required and a failed
  // conversion returns before it is read.
  if (!begin("checkbox", nargs, 2, 2) || !surfpy_args_int16(args, 2, v)) return nullptr;
  surf_checkbox_style st{&surf_art_checkbox, 28, 28};
  return finish(SURFPY_CHECKBOX, parent() ? surf_checkbox_create(parent(), v[0], v[1], &st) : nullptr, v[0], v[1],
                nullptr);
}

// dropdown(x, y, w, items)
PyObject* m_dropdown(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[3];
  std::vector<std::string> texts;
  std::vector<const char*> items;
  if (!begin("dropdown", nargs, 4, 4) || !surfpy_args_int16(args, 3, v) ||
      !text_list(args[3], &texts, &items, "no items"))
    return nullptr;
  surf_dropdown_style st{&surf_art_dropdown_box, 8, widget_font(), 0xF79F, 0x3AD1, &surf_art_dropdown_arrow, 12, 8};
  // The item pointers lead into texts, which lives until this function returns and so outlasts the
  // create call.
  void* rec =
      parent() ? surf_dropdown_create(parent(), v[0], v[1], v[2], &st, items.data(), (int32_t)items.size()) : nullptr;
  // The style holds only a bare font pointer, so the Font object is handed to finish, which keeps
  // a reference to it with the widget. If there is no such object, None is kept.
  return finish(SURFPY_DROPDOWN, rec, v[0], v[1], SURFPY.widget_font_obj);
}

// button(x, y, w, h [, label=""])
PyObject* m_button(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[4];
  std::string_view label;
  if (!begin("button", nargs, 4, 5) || !surfpy_args_int16(args, 4, v) || (nargs > 4 && !vp_arg_text(args[4], &label)))
    return nullptr;
  surf_button_style st{&surf_art_button_up, &surf_art_button_down, 6, widget_font(), 0xF79F};
  // Copied for the null character at the end. Without a label the view is empty and the button
  // gets an empty text.
  std::string text(label);
  void* rec = parent() ? surf_button_create(parent(), v[0], v[1], v[2], v[3], &st, text.c_str()) : nullptr;
  return finish(SURFPY_BUTTON, rec, v[0], v[1], SURFPY.widget_font_obj);
}

// scrollbar(x, y, length [, vertical=True])
PyObject* m_scrollbar(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[3];
  bool vertical = true;
  // The fourth argument is converted only if it was given, so the bar is vertical by default.
  if (!begin("scrollbar", nargs, 3, 4) || !surfpy_args_int16(args, 3, v) || (nargs > 3 && !vp_arg_bool(args[3], &vertical)))
    return nullptr;
  surf_scrollbar_style st = surf_scrollbar_style_builtin();
  void* rec = parent() ? surf_scrollbar_create(parent(), v[0], v[1], v[2], vertical, &st) : nullptr;
  return finish(SURFPY_SCROLLBAR, rec, v[0], v[1], nullptr);
}

// led(x, y [, color=0xF9E5])
PyObject* m_led(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[2];
  uint16_t color = 0xF9E5;
  if (!begin("led", nargs, 2, 3) || !surfpy_args_int16(args, 2, v) || (nargs > 2 && !vp_arg_uint16(args[2], &color)))
    return nullptr;
  surf_led_style st{&surf_art_led, 16, 16, 6, color};
  return finish(SURFPY_LED, parent() ? surf_led_create(parent(), v[0], v[1], &st) : nullptr, v[0], v[1], nullptr);
}

// selector(x, y, positions)
PyObject* m_selector(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[2];
  int32_t positions;
  if (!begin("selector", nargs, 3, 3) || !surfpy_args_int16(args, 2, v) || !vp_arg_int32(args[2], &positions))
    return nullptr;
  void* rec = nullptr;
  if (parent()) {
    // A selector takes the same style struct as a knob, here with a fixed frame of 56 by 56.
    surf_knob_style st{surf_selector_face(56), 56, 56, SURF_FACE_FRAMES, 0};
    // The number of positions goes to the engine as given. If it makes no record for it, finish
    // turns the null into the RuntimeError.
    rec = surf_selector_create(parent(), v[0], v[1], &st, positions);
  }
  return finish(SURFPY_SELECTOR, rec, v[0], v[1], nullptr);
}

// colorpicker(x, y, size)
PyObject* m_colorpicker(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[3];
  if (!begin("colorpicker", nargs, 3, 3) || !surfpy_args_int16(args, 3, v)) return nullptr;
  void* rec = parent() ? surf_colorpicker_create(parent(), v[0], v[1], v[2]) : nullptr;
  return finish(SURFPY_COLORPICKER, rec, v[0], v[1], nullptr);
}

// tabs(x, y, w, h, labels [, tab_h=36 [, selected face [, face [, label color [, selected label color]]]]])
PyObject* m_tabs(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[4], tab_h = 36;
  // In the order of the arguments: selected face, face, label, selected label.
  uint16_t colors[4] = {0x2987, 0x18E4, 0x94F5, 0xFFFF};
  std::vector<std::string> texts;
  std::vector<const char*> labels;
  if (!begin("tabs", nargs, 5, 10) || !surfpy_args_int16(args, 4, v) || !text_list(args[4], &texts, &labels, "no tabs") ||
      (nargs > 5 && !vp_arg_int16(args[5], &tab_h)))
    return nullptr;
  // Argument 6 fills colors[0] and argument 9 colors[3]. The limit of 10 arguments keeps the index
  // inside the array, and colours not given keep their defaults.
  for (Py_ssize_t i = 6; i < nargs; i++)
    if (!vp_arg_uint16(args[i], &colors[i - 6])) return nullptr;
  const surf_font* f = widget_font();
  // The last two colours change places: the script gives the label colour before the selected one,
  // while the style takes colors[3] before colors[2]. The same font is passed twice.
  surf_tabs_style st{&surf_art_tab_face, 10, 10, 2, f, f, colors[0], colors[1], colors[3], colors[2]};
  void* rec = parent() ? surf_tabs_create(parent(), v[0], v[1], v[2], v[3], tab_h, &st, labels.data(),
                                          (int32_t)labels.size())
                       : nullptr;
  return finish(SURFPY_TABS, rec, v[0], v[1], SURFPY.widget_font_obj);
}

// radio(x, y, options [, vertical=True])
PyObject* m_radio(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[2];
  bool vertical = true;
  std::vector<std::string> texts;
  std::vector<const char*> options;
  // The options are copied out of the Python list before the create, so a later change to that
  // list does not reach the widget.
  if (!begin("radio", nargs, 3, 4) || !surfpy_args_int16(args, 2, v) ||
      !text_list(args[2], &texts, &options, "no options") || (nargs > 3 && !vp_arg_bool(args[3], &vertical)))
    return nullptr;
  surf_radio_style st{&surf_art_radio, 24, 24, widget_font(), 0xE75E, 10};
  void* rec = parent() ? surf_radio_create(parent(), v[0], v[1], &st, options.data(), (int32_t)options.size(),
                                           vertical)
                       : nullptr;
  return finish(SURFPY_RADIO, rec, v[0], v[1], SURFPY.widget_font_obj);
}

}  // namespace

// The capitalised names are second entries for the same functions, not classes: they too return a
// Widget. A change to a constructor's arguments has to be made in the text of both entries.
PyMethodDef surfpy_widget_functions[] = {
    {"slider", FASTCALL(m_slider), "slider(x, y [, w [, h]]) -> Widget"},
    {"Slider", FASTCALL(m_slider), "Slider(x, y [, w [, h]]) -> Widget"},
    {"knob", FASTCALL(m_knob), "knob(x, y [, size]) -> Widget"},
    {"Knob", FASTCALL(m_knob), "Knob(x, y [, size]) -> Widget"},
    {"checkbox", FASTCALL(m_checkbox), "checkbox(x, y) -> Widget"},
    {"Checkbox", FASTCALL(m_checkbox), "Checkbox(x, y) -> Widget"},
    {"dropdown", FASTCALL(m_dropdown), "dropdown(x, y, w, items) -> Widget"},
    {"Dropdown", FASTCALL(m_dropdown), "Dropdown(x, y, w, items) -> Widget"},
    {"button", FASTCALL(m_button), "button(x, y, w, h [, label]) -> Widget"},
    {"Button", FASTCALL(m_button), "Button(x, y, w, h [, label]) -> Widget"},
    {"scrollbar", FASTCALL(m_scrollbar), "scrollbar(x, y, length [, vertical]) -> Widget"},
    {"led", FASTCALL(m_led), "led(x, y [, color]) -> Widget"},
    {"Led", FASTCALL(m_led), "Led(x, y [, color]) -> Widget"},
    {"selector", FASTCALL(m_selector), "selector(x, y, positions) -> Widget"},
    {"Selector", FASTCALL(m_selector), "Selector(x, y, positions) -> Widget"},
    {"colorpicker", FASTCALL(m_colorpicker), "colorpicker(x, y, size) -> Widget"},
    {"ColorPicker", FASTCALL(m_colorpicker), "ColorPicker(x, y, size) -> Widget"},
    {"tabs", FASTCALL(m_tabs), "tabs(x, y, w, h, labels [, tab_h [, colours...]]) -> Widget"},
    {"radio", FASTCALL(m_radio), "radio(x, y, options [, vertical]) -> Widget"},
    {nullptr, nullptr, 0, nullptr},
};

// Tests for the exact type. Null, and any object at all before surfpy_widget_init has run, gives
// false.
bool surfpy_is_widget(PyObject* o) { return o && SURFPY.widget_type && Py_IS_TYPE(o, SURFPY.widget_type); }

// Goes through live, so the root of a widget that is gone or from an older scene is never handed
// out. Callers get null then and have to allow for it.
surf_node* surfpy_widget_root(PyObject* o) { return live(o) ? as_widget(o)->root : nullptr; }

PyObject* surfpy_widget_node(PyObject* o) {
  widget_object* w = as_widget(o);
  if (!live(o)) Py_RETURN_NONE;
  // The Node is made on first use and then kept, so repeated reads of node give the same object.
  // Keeping it also lets surfpy_widget_forget find it and clear it along with the widget.
  if (w->node == Py_None) {
    PyObject* n = surfpy_node_new(w->root);
    if (!n) return nullptr;
    Py_SETREF(w->node, n);
  }
  return Py_NewRef(w->node);
}

void surfpy_widget_forget(PyObject* o) {
  widget_object* w = as_widget(o);
  // The record may outlive its root until the next tick: it must not call back.
  if (w->widget) set_engine_callback(w->kind, w->widget, nullptr, nullptr);
  // With the pointers cleared, live gives null from here on, before any Python object is released
  // below.
  w->widget = nullptr;
  w->root = nullptr;
  // The Node handed out earlier points at the same root, and a script may still hold it, so it has
  // to forget that root as well. The field is None if node was never read.
  if (surfpy_is_node(w->node)) surfpy_node_forget((node_object*)w->node);
  // The four references are moved aside and the fields refilled with None before anything is
  // released. Code run by a release then finds a complete widget, not one with dangling fields.
  PyObject* held[4] = {w->callback, w->on_tap, w->node, w->font};
  w->callback = Py_NewRef(Py_None);
  w->on_tap = Py_NewRef(Py_None);
  w->node = Py_NewRef(Py_None);
  w->font = Py_NewRef(Py_None);
  // Ends the use begun in finish while held[3] is still a valid reference. The field now holds
  // None, so widget_clear does not end the use of this font a second time.
  surfpy_font_unuse(held[3]);
  for (PyObject* h : held) surfpy_bury(h);
}

bool surfpy_widget_init(PyObject*) {
  PyObject* type = PyType_FromSpec(&widget_spec);
  // The dictionary takes a reference of its own, so the one from PyType_FromSpec can be dropped
  // below. This has to succeed before any constructor runs, because finish allocates through
  // SURFPY.widget_type.
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), "Widget", type) < 0) return false;
  SURFPY.widget_type = (PyTypeObject*)type;  // the keeper holds it for good
  Py_DECREF(type);
  return true;
}
