// The Node type: the wrapper registry, the node constructors and the touch
// handler that calls Python.
//
// One scene node has at most one Node object. The registry, a list with one
// entry per pool slot held by the helper layer's keeper, keeps the wrapper
// of every live node alive, and with it its touch callable and the Image or
// Font it keeps. When the engine frees a node its hook clears the entry and
// the wrapper; what the wrapper held is buried (released after the engine
// call), so no Python code runs inside a tree operation. A new surfer.init
// retires the registry and bumps the epoch: wrappers of the old scene then
// count as destroyed, whatever their node pointers say.
#include "state.h"
#include "surfer.h"
#include "text/text.h"
#include "text/textedit.h"
#include "text/textgrid.h"

namespace {

node_object* as_node(PyObject* o) { return (node_object*)o; }

}  // namespace

void surfpy_node_forget(node_object* w) {
  w->node = nullptr;
  PyObject* held[3] = {w->on_touch, w->keep, w->overlays};
  w->on_touch = Py_NewRef(Py_None);
  w->keep = Py_NewRef(Py_None);
  w->overlays = Py_NewRef(Py_None);
  surfpy_font_unuse(held[1]);
  for (PyObject* o : held) surfpy_bury(o);
}

namespace {

// ---------------------------------------------------------------------------
// Type
// ---------------------------------------------------------------------------

int node_traverse(PyObject* self, visitproc visit, void* arg) {
  node_object* w = as_node(self);
  Py_VISIT(w->on_touch);
  Py_VISIT(w->keep);
  Py_VISIT(w->overlays);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int node_clear(PyObject* self) {
  node_object* w = as_node(self);
  surfpy_font_unuse(w->keep);
  Py_CLEAR(w->on_touch);
  Py_CLEAR(w->keep);
  Py_CLEAR(w->overlays);
  return 0;
}

void node_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  node_clear(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyType_Slot node_slots[] = {
    {Py_tp_dealloc, (void*)node_dealloc},
    {Py_tp_traverse, (void*)node_traverse},
    {Py_tp_clear, (void*)node_clear},
    {Py_tp_methods, surfpy_node_methods},
    {Py_tp_getset, surfpy_node_getset},
    {Py_tp_doc, (void*)"A scene node (made by the surfer constructors)."},
    {0, nullptr},
};

PyType_Spec node_spec = {
    "surfer.Node", sizeof(node_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    node_slots,
};

// ---------------------------------------------------------------------------
// Touch
// ---------------------------------------------------------------------------

PyObject* call_touch(PyObject* fn, const surf_touch_event* e) {
  PyObject* args[3] = {PyLong_FromLong(e->type), PyLong_FromLong(e->x), PyLong_FromLong(e->y)};
  PyObject* r = args[0] && args[1] && args[2] ? PyObject_Vectorcall(fn, args, 3, nullptr) : nullptr;
  for (PyObject* a : args) Py_XDECREF(a);
  return r;
}

// The handler of every node with on_touch or a text edit: places the caret
// of a text edit, then calls the stored callable with (type, x, y).
void py_touch(surf_node* n, const surf_touch_event* e, void* data) {
  node_object* w = as_node((PyObject*)data);
  if (w->text_edit && e->type != SURF_TOUCH_UP) {
    int32_t ax, ay;
    surf_node_abs_pos(n, &ax, &ay);
    surf_edit_set_caret(n, surf_edit_index_from_point(n, e->x - ax, e->y - ay), e->type == SURF_TOUCH_MOVE);
  }
  // After a callback failed the dispatch calls no more Python.
  if (SURFPY.held_type || w->on_touch == Py_None) return;
  Py_INCREF(w);
  PyObject* fn = Py_NewRef(w->on_touch);
  PyObject* r = call_touch(fn, e);
  if (r)
    Py_DECREF(r);
  else
    surfpy_hold_error();
  Py_DECREF(fn);
  surfpy_bury((PyObject*)w);
}

// ---------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------

// Wraps a node just made; a node that cannot be wrapped is destroyed again.
PyObject* finish(surf_node* n, PyObject* keep = nullptr, bool text_edit = false) {
  PyObject* w = surfpy_node_wrap(n);
  if (!w) {
    if (n) surf_node_destroy(n);
    return nullptr;
  }
  if (keep) surfpy_node_keep(as_node(w), keep);
  if (text_edit) {
    as_node(w)->text_edit = true;
    surfpy_node_install_touch(as_node(w));
  }
  return w;
}

// The optional colour and font of the text constructors at index i.
bool text_style(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t i, uint16_t* color, const surf_font** font,
                PyObject** font_obj) {
  *color = SURFPY_TEXT_COLOR;
  *font = surfpy_default_font();
  *font_obj = nullptr;
  return (nargs <= i || vp_arg_uint16(args[i], color)) &&
         (nargs <= i + 1 || surfpy_font_arg(args[i + 1], font, font_obj));
}

bool begin(const char* fname, Py_ssize_t nargs, Py_ssize_t min, Py_ssize_t max) {
  return surfpy_main_thread() && vp_check_nargs(fname, nargs, min, max);
}

PyObject* m_screen(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!begin("screen", nargs, 0, 0)) return nullptr;
  return surfpy_node_wrap(surf_root());
}

// group(x, y)
PyObject* m_group(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[2];
  if (!begin("group", nargs, 2, 2) || !surfpy_args_int16(args, 2, v)) return nullptr;
  return finish(surf_group_new(v[0], v[1]));
}

// rect(x, y, w, h [, color=0x632F])
PyObject* m_rect(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[4];
  uint16_t color = 0x632F;
  if (!begin("rect", nargs, 4, 5) || !surfpy_args_int16(args, 4, v) ||
      (nargs > 4 && !vp_arg_uint16(args[4], &color)))
    return nullptr;
  return finish(surf_rect_new(v[0], v[1], v[2], v[3], color));
}

// scrollview(x, y, w, h)
PyObject* m_scrollview(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[4];
  if (!begin("scrollview", nargs, 4, 4) || !surfpy_args_int16(args, 4, v)) return nullptr;
  return finish(surf_scrollview_new(v[0], v[1], v[2], v[3]));
}

// sprite(image, x, y)
PyObject* m_sprite(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img;
  int16_t v[2];
  if (!begin("sprite", nargs, 3, 3) || !surfpy_image_arg(args[0], &img) || !surfpy_args_int16(args + 1, 2, v))
    return nullptr;
  return finish(surf_sprite_new(img, v[0], v[1]), args[0]);
}

// filmstrip(image, fw, fh, x, y)
PyObject* m_filmstrip(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img;
  int16_t v[4];
  if (!begin("filmstrip", nargs, 5, 5) || !surfpy_image_arg(args[0], &img) || !surfpy_args_int16(args + 1, 4, v))
    return nullptr;
  if (v[0] <= 0 || v[1] <= 0) return vp_raise(PyExc_ValueError, "frame size must be positive");
  surf_node* n = surf_filmstrip_new(img, v[0], v[1], v[2], v[3]);
  if (!n) return vp_raise(PyExc_ValueError, "filmstrip create failed");
  return finish(n, args[0]);
}

// layer(image, x, y, w)
PyObject* m_layer(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  surf_image* img;
  int16_t v[3];
  if (!begin("layer", nargs, 4, 4) || !surfpy_image_arg(args[0], &img) || !surfpy_args_int16(args + 1, 3, v))
    return nullptr;
  return finish(surf_layer_new(img, v[0], v[1], v[2]), args[0]);
}

// label(text, x, y [, color [, font]])
PyObject* m_label(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string_view text;
  int16_t v[2];
  uint16_t color;
  const surf_font* font;
  PyObject* font_obj;
  if (!begin("label", nargs, 3, 5) || !vp_arg_text(args[0], &text) || !surfpy_args_int16(args + 1, 2, v) ||
      !text_style(args, nargs, 3, &color, &font, &font_obj))
    return nullptr;
  return finish(surf_label_new(font, text.data(), v[0], v[1], color), font_obj);
}

// textinput(x, y, w [, color [, font]])
PyObject* m_textinput(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[3];
  uint16_t color;
  const surf_font* font;
  PyObject* font_obj;
  if (!begin("textinput", nargs, 3, 5) || !surfpy_args_int16(args, 3, v) ||
      !text_style(args, nargs, 3, &color, &font, &font_obj))
    return nullptr;
  return finish(surf_textinput_new(font, v[0], v[1], v[2], color), font_obj, true);
}

// textarea(x, y, w, rows [, color [, font]])
PyObject* m_textarea(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[4];
  uint16_t color;
  const surf_font* font;
  PyObject* font_obj;
  if (!begin("textarea", nargs, 4, 6) || !surfpy_args_int16(args, 4, v) ||
      !text_style(args, nargs, 4, &color, &font, &font_obj))
    return nullptr;
  return finish(surf_textarea_new(font, v[0], v[1], v[2], v[3], color), font_obj, true);
}

// textgrid(cols, rows [, fg=0xCE7A [, bg=0x10A3 [, font="mono16"]]])
PyObject* m_textgrid(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  int16_t v[2];
  uint16_t fg = 0xCE7A, bg = SURFPY_BACKGROUND;
  const surf_font* font = surf_font_by_name("mono16");
  PyObject* font_obj = nullptr;
  if (!begin("textgrid", nargs, 2, 5) || !surfpy_args_int16(args, 2, v) ||
      (nargs > 2 && !vp_arg_uint16(args[2], &fg)) || (nargs > 3 && !vp_arg_uint16(args[3], &bg)) ||
      (nargs > 4 && !surfpy_font_arg(args[4], &font, &font_obj)))
    return nullptr;
  if (font && surf_font_is_emoji(font)) return vp_raise(PyExc_ValueError, "that is an emoji set, not a font");
  if (font && !surf_font_is_mono(font)) return vp_raise(PyExc_ValueError, "textgrid needs a monospace font");
  // Cells of no height would divide by zero; say so rather than blame the pool.
  if (font && surf_font_line_height(font) <= 0)
    return PyErr_Format(PyExc_ValueError, "textgrid: the font's line height is %d; it must be at least 1",
                        (int)surf_font_line_height(font));
  if (v[0] < 1 || v[1] < 1)
    return PyErr_Format(PyExc_ValueError, "textgrid: %d x %d cells; it needs at least 1 x 1", v[0], v[1]);
  if (font) {
    surf_fonts_prepare();
    const surf_glyph* m = surf_font_glyph(font, 'M');
    const int cw = m ? m->adv : 0, ch = surf_font_line_height(font);
    if (cw > 0 && ((int32_t)v[0] * cw > INT16_MAX || (int32_t)v[1] * ch > INT16_MAX))
      return PyErr_Format(PyExc_ValueError, "textgrid: %d x %d cells of %d x %d pixels are larger than %d pixels",
                          v[0], v[1], cw, ch, INT16_MAX);
  }
  return finish(surf_grid_new(font, v[0], v[1], fg, bg), font_obj);
}

}  // namespace

#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef surfpy_node_functions[] = {
    {"screen", FASTCALL(m_screen), "screen() -> the root node"},
    {"group", FASTCALL(m_group), "group(x, y) -> Node"},
    {"Group", FASTCALL(m_group), "Group(x, y) -> Node"},
    {"rect", FASTCALL(m_rect), "rect(x, y, w, h [, color]) -> Node"},
    {"scrollview", FASTCALL(m_scrollview), "scrollview(x, y, w, h) -> Node"},
    {"sprite", FASTCALL(m_sprite), "sprite(image, x, y) -> Node"},
    {"filmstrip", FASTCALL(m_filmstrip), "filmstrip(image, fw, fh, x, y) -> Node"},
    {"layer", FASTCALL(m_layer), "layer(image, x, y, w) -> Node"},
    {"label", FASTCALL(m_label), "label(text, x, y [, color [, font]]) -> Node"},
    {"textinput", FASTCALL(m_textinput), "textinput(x, y, w [, color [, font]]) -> Node"},
    {"TextInput", FASTCALL(m_textinput), "TextInput(x, y, w [, color [, font]]) -> Node"},
    {"textarea", FASTCALL(m_textarea), "textarea(x, y, w, rows [, color [, font]]) -> Node"},
    {"textgrid", FASTCALL(m_textgrid), "textgrid(cols, rows [, fg [, bg [, font]]]) -> Node"},
    {nullptr, nullptr, 0, nullptr},
};

bool surfpy_args_int16(PyObject* const* args, Py_ssize_t n, int16_t* out) {
  for (Py_ssize_t i = 0; i < n; i++)
    if (!vp_arg_int16(args[i], &out[i])) return false;
  return true;
}

bool surfpy_is_node(PyObject* o) { return o && SURFPY.node_type && Py_IS_TYPE(o, SURFPY.node_type); }

surf_node* surfpy_node_of(PyObject* o) {
  node_object* w = as_node(o);
  return w->epoch == SURFPY.epoch ? w->node : nullptr;
}

bool surfpy_node_arg(PyObject* o, surf_node** out) {
  if (surfpy_is_widget(o)) {
    *out = surfpy_widget_root(o);
    return true;
  }
  if (!surfpy_is_node(o)) {
    PyErr_SetString(PyExc_TypeError, "expected a surfer node or widget");
    return false;
  }
  *out = surfpy_node_of(o);
  return true;
}

PyObject* surfpy_node_wrap(surf_node* n) {
  int32_t index = surf_node_index(n);
  bool slot = SURFPY.registry && index >= 0 && index < SURFPY_REGISTRY_SIZE;
  if (slot) {
    PyObject* entry = PyList_GET_ITEM(SURFPY.registry, index);
    if (surfpy_is_node(entry) && surfpy_node_of(entry) == n) return Py_NewRef(entry);
    // The slot of a widget's root keeps the Widget.
    if (surfpy_is_widget(entry) && surfpy_widget_root(entry) == n) return surfpy_widget_node(entry);
  }
  PyObject* o = surfpy_node_new(n);
  if (!o) return nullptr;
  node_object* w = as_node(o);
  if (slot && !surfpy_is_widget(PyList_GET_ITEM(SURFPY.registry, index))) {
    PyObject* old = PyList_GET_ITEM(SURFPY.registry, index);
    PyList_SET_ITEM(SURFPY.registry, index, Py_NewRef((PyObject*)w));
    surfpy_bury(old);
  }
  return (PyObject*)w;
}

PyObject* surfpy_node_new(surf_node* n) {
  if (!n) return vp_raise(PyExc_RuntimeError, "node pool exhausted");
  node_object* w = (node_object*)SURFPY.node_type->tp_alloc(SURFPY.node_type, 0);
  if (!w) return nullptr;
  w->node = n;
  w->epoch = SURFPY.epoch;
  w->on_touch = Py_NewRef(Py_None);
  w->keep = Py_NewRef(Py_None);
  w->overlays = Py_NewRef(Py_None);
  return (PyObject*)w;
}

void surfpy_node_keep(node_object* w, PyObject* obj) {
  PyObject* old = w->keep;
  w->keep = Py_NewRef(obj ? obj : Py_None);
  surfpy_font_use(w->keep);
  surfpy_font_unuse(old);
  surfpy_bury(old);
}

void surfpy_node_install_touch(node_object* w) {
  if (surf_node* n = surfpy_node_of((PyObject*)w)) surf_node_set_touch_handler(n, py_touch, w);
}

void surfpy_node_freed(surf_node*, int32_t index) {
  if (!SURFPY.registry || index < 0 || index >= SURFPY_REGISTRY_SIZE) return;
  PyObject* entry = PyList_GET_ITEM(SURFPY.registry, index);
  if (entry == Py_None) return;
  PyList_SET_ITEM(SURFPY.registry, index, Py_NewRef(Py_None));
  if (surfpy_is_node(entry)) surfpy_node_forget(as_node(entry));
  if (surfpy_is_widget(entry)) surfpy_widget_forget(entry);
  surfpy_bury(entry);
}

bool surfpy_registry_create() {
  PyRef list(PyList_New(SURFPY_REGISTRY_SIZE));
  if (!list) return false;
  for (Py_ssize_t i = 0; i < SURFPY_REGISTRY_SIZE; i++) PyList_SET_ITEM(list.get(), i, Py_NewRef(Py_None));
  if (PyDict_SetItemString(vp_keeper("surfer"), "registry", list.get()) < 0) return false;
  SURFPY.registry = list.get();  // the keeper holds it
  return true;
}

void surfpy_registry_retire() {
  PyObject* list = SURFPY.registry;
  if (!list) return;
  SURFPY.registry = nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); i++) {
    PyObject* entry = PyList_GET_ITEM(list, i);
    if (surfpy_is_node(entry)) surfpy_node_forget(as_node(entry));
    if (surfpy_is_widget(entry)) surfpy_widget_forget(entry);
  }
  // The keeper lets go of the list after the engine's shutdown, with the graveyard.
  Py_INCREF(list);
  if (PyDict_SetItemString(vp_keeper("surfer"), "registry", Py_None) < 0) PyErr_Clear();
  surfpy_bury(list);
}

bool surfpy_node_init(PyObject*) {
  PyObject* type = PyType_FromSpec(&node_spec);
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), "Node", type) < 0) return false;
  SURFPY.node_type = (PyTypeObject*)type;  // the keeper holds it for good
  Py_DECREF(type);
  return true;
}
