// The Font type, the font argument rule and the font functions of the
// surfer module (font, fonts, emoji, widget_font).
//
// A Font has no finaliser: a font loaded from a blob is freed only by its
// destroy(). Labels, text edits and grids point at their font, so a Font in
// use counts its users (the nodes that keep it and the widget font); a
// destroy() while it has users forgets the font at once, as Python sees it,
// and frees it when the last user goes.
#include <cstring>

#include "desktop/desktop_host.h"
#include "surfer.h"

namespace {

font_object* as_font(PyObject* o) { return (font_object*)o; }

// The result is false in every case, so a caller can write "return found || fail(text)" and set
// the error only when nothing was found.
bool fail(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  return false;
}

// Takes over f when owned is true: if no object can be made, the font is freed here, so callers
// must not free it after a null result. tp_alloc zeroes the record, so users starts at 0 and
// doomed at null.
PyObject* font_new_object(surf_font* f, bool owned) {
  font_object* o = (font_object*)SURFPY.font_type->tp_alloc(SURFPY.font_type, 0);
  if (!o) {
    if (owned) surf_font_free(f);
    return nullptr;
  }
  o->font = f;
  o->owned = owned;
  return (PyObject*)o;
}

// The prepared built-in font of that exact name (a name with a NUL in it is none).
const surf_font* builtin_by_name(std::string_view name) {
  // The lookup takes a C string and would stop at the first NUL. A 6-byte name of "ui12", a NUL
  // and "x" has strlen 4, so it is turned down instead of matching "ui12".
  if (std::strlen(name.data()) != name.size()) return nullptr;
  return surf_font_by_name(name.data());
}

// ---------------------------------------------------------------------------
// Font members
// ---------------------------------------------------------------------------

PyObject* get_cell_w(PyObject* self, void*) {
  if (!surfpy_main_thread()) return nullptr;
  const surf_font* f = as_font(self)->font;
  // After destroy() the attribute reads as missing (AttributeError), while codepoints() on the
  // same object returns an empty list.
  if (!f) return surfpy_no_attr(self, "cell_w");
  // The advance of M stands for the cell width; a font without that glyph reports 0.
  const surf_glyph* g = surf_font_find(f, 'M');
  return PyLong_FromLong(g ? g->adv : 0);
}

PyObject* get_cell_h(PyObject* self, void*) {
  if (!surfpy_main_thread()) return nullptr;
  const surf_font* f = as_font(self)->font;
  if (!f) return surfpy_no_attr(self, "cell_h");
  return PyLong_FromLong(surf_font_line_height(f));
}

PyGetSetDef font_getset[] = {
    {"cell_w", get_cell_w, nullptr, "advance of the glyph for M", nullptr},
    {"cell_h", get_cell_h, nullptr, "line height", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* m_codepoints(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("codepoints", nargs, 0, 0)) return nullptr;
  const surf_font* f = as_font(self)->font;
  uint32_t n = f ? f->glyph_count : 0;
  PyRef list(PyList_New(n));
  for (uint32_t i = 0; list && i < n; i++) {
    PyObject* cp = PyLong_FromUnsignedLong(f->glyphs[i].code);
    // Leaving early drops a partly filled list, which is allowed: PyList_New sets the slots to
    // null and list deallocation skips those.
    if (!cp) return nullptr;
    PyList_SET_ITEM(list.get(), i, cp);
  }
  return list.release();
}

// Built-in fonts only lose their pointer here. Clearing font in every case makes a second call do
// nothing, so it can neither free twice nor disturb doomed while users remain.
PyObject* m_destroy(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("destroy", nargs, 0, 0)) return nullptr;
  font_object* o = as_font(self);
  if (o->font && o->owned) {
    if (o->users > 0)
      o->doomed = o->font;
    else
      surf_font_free(o->font);
  }
  o->font = nullptr;
  Py_RETURN_NONE;
}

// The step through void (*)(void) avoids compiler warnings about casting between unlike function
// types. METH_FASTCALL must match the handlers' signature of an argument array plus a count.
#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef font_methods[] = {
    {"codepoints", FASTCALL(m_codepoints), "codepoints() -> the code points of the glyphs"},
    {"destroy", FASTCALL(m_destroy), "destroy(): frees a loaded font; a second call does nothing"},
    {nullptr, nullptr, 0, nullptr},
};

void font_dealloc(PyObject* self) {
  // The type is read first because self is gone after tp_free. Each instance of a heap type holds
  // a reference to its type, which is given back last.
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyType_Slot font_slots[] = {
    {Py_tp_dealloc, (void*)font_dealloc},
    {Py_tp_getset, font_getset},
    {Py_tp_methods, font_methods},
    {Py_tp_doc, (void*)"A font: built in, or loaded from an SFN1 blob by surfer.font."},
    {0, nullptr},
};

PyType_Spec font_spec = {
    "surfer.Font", sizeof(font_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, font_slots,
};

// ---------------------------------------------------------------------------
// Module functions
// ---------------------------------------------------------------------------

// font(name or blob) -> Font
PyObject* m_font(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("font", nargs, 1, 1)) return nullptr;
  if (PyUnicode_Check(args[0])) {
    std::string_view name;
    if (!vp_arg_text(args[0], &name)) return nullptr;
    const surf_font* f = builtin_by_name(name);
    if (!f) return vp_raise(PyExc_ValueError, "no such font");
    // The const is cast away only to fit the record; owned is false, so destroy() and the user
    // count never free a built-in font.
    return font_new_object((surf_font*)f, false);
  }
  VpBuffer blob;
  if (!blob.get(args[0], false)) return nullptr;
  surf_font* f = surf_font_load_sfn1((const uint8_t*)blob.data(), (size_t)blob.size());
  if (!f) return vp_raise(PyExc_ValueError, "bad font blob");
  surf_host_noop(f);
  return font_new_object(f, true);
}

// fonts([mono]) -> names of the built-in fonts but the emoji sets
PyObject* m_fonts(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("fonts", nargs, 0, 1)) return nullptr;
  bool mono = false;
  if (nargs == 1 && !vp_arg_bool(args[0], &mono)) return nullptr;
  PyRef list(PyList_New(0));
  for (int32_t i = 0; list && i < surf_font_count(); i++) {
    const surf_font* f = surf_font_builtin(i);
    if (surf_font_is_emoji(f) || (mono && !surf_font_is_mono(f))) continue;
    // PyList_Append takes its own reference, so this one is dropped by PyRef, unlike
    // PyList_SET_ITEM in codepoints and emoji, which steals it.
    PyRef name(vp_text_out(surf_font_name(i), (Py_ssize_t)std::strlen(surf_font_name(i))));
    if (!name || PyList_Append(list.get(), name.get()) < 0) return nullptr;
  }
  return list.release();
}

// The code point as a str of its UTF-8 bytes.
PyObject* utf8_char(uint32_t cp) {
  // Holds no terminator; the length goes to vp_text_out separately. In the expressions below,
  // shifts bind tighter than &, and & tighter than |.
  char b[4];
  Py_ssize_t n;
  if (cp < 0x80) {
    b[0] = (char)cp;
    n = 1;
  } else if (cp < 0x800) {
    b[0] = (char)(0xC0 | cp >> 6);
    b[1] = (char)(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp <= 0xFFFF) {
    // For example 0x2764 gives E2 9D A4: the top 4 bits go in the lead byte, then 6 bits in each
    // of the two that follow.
    b[0] = (char)(0xE0 | cp >> 12);
    b[1] = (char)(0x80 | (cp >> 6 & 0x3F));
    b[2] = (char)(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    // For example 0x1F600 gives F0 9F 98 80.
    b[0] = (char)(0xF0 | cp >> 18);
    b[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    b[2] = (char)(0x80 | (cp >> 6 & 0x3F));
    b[3] = (char)(0x80 | (cp & 0x3F));
    n = 4;
  }
  return vp_text_out(b, n);
}

// emoji([name]) -> the list of names, or one emoji as a str (None when unknown)
PyObject* m_emoji(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("emoji", nargs, 0, 1)) return nullptr;
  if (nargs == 1) {
    std::string_view name;
    if (!vp_arg_text(args[0], &name)) return nullptr;
    // Code point 0 doubles as "not found", so a name with a NUL in it and an unknown name both end
    // in None.
    uint32_t cp = std::strlen(name.data()) == name.size() ? surf_emoji_lookup(name.data()) : 0;
    if (cp == 0) Py_RETURN_NONE;
    return utf8_char(cp);
  }
  PyRef list(PyList_New(surf_emoji_count()));
  for (int32_t i = 0; list && i < surf_emoji_count(); i++) {
    const char* name = surf_emoji_name(i);
    PyObject* s = vp_text_out(name, (Py_ssize_t)std::strlen(name));
    if (!s) return nullptr;
    PyList_SET_ITEM(list.get(), i, s);
  }
  return list.release();
}

// Swaps the held Font, with null meaning none. The old one is unused before its reference goes,
// since surfpy_font_unuse reads the object. Giving the same Font again works: its count goes from
// 1 to 0 and back, nothing is freed because a Font that passed surfpy_font_arg is not doomed, and
// the caller's argument keeps the object alive.
void widget_font_hold(PyObject* font_obj) {
  PyObject* old = SURFPY.widget_font_obj;
  SURFPY.widget_font_obj = nullptr;
  if (old) {
    surfpy_font_unuse(old);
    Py_DECREF(old);
  }
  if (font_obj) {
    SURFPY.widget_font_obj = Py_NewRef(font_obj);
    surfpy_font_use(font_obj);
  }
}

PyObject* widget_font_name() {
  if (SURFPY.widget_font_unnamed) Py_RETURN_NONE;
  // An empty name means that no font was chosen since surfpy_widget_font_forget, so the first
  // choice of surfpy_default_font is reported.
  const char* name = SURFPY.widget_font_name[0] ? SURFPY.widget_font_name : "ui12";
  return vp_text_out(name, (Py_ssize_t)std::strlen(name));
}

// widget_font([font]) -> the widget font's name, or None when given unnamed
PyObject* m_widget_font(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("widget_font", nargs, 0, 1)) return nullptr;
  if (nargs == 0) return widget_font_name();
  const surf_font* f;
  PyObject* obj = nullptr;
  // Resolved before any state changes, so a bad argument leaves the current widget font and its
  // name as they were.
  if (!surfpy_font_arg(args[0], &f, &obj)) return nullptr;
  // Replaced before widget_font_hold runs, because releasing the old Font may free the font this
  // pointer referred to.
  SURFPY.widget_font = f;
  // NOTE: held, so that destroying the Font cannot leave widgets a freed font.
  widget_font_hold(obj);
  // Only a str leaves a name behind. A Font object or an index makes the font unnamed, even when
  // it is a built-in one, and the call then returns None.
  if (PyUnicode_Check(args[0])) {
    std::string_view name;
    vp_arg_text(args[0], &name);
    // The array has 32 bytes, so at most 31 are copied and the terminator lands at index 31 at the
    // latest.
    size_t n = name.size() < sizeof SURFPY.widget_font_name - 1 ? name.size() : sizeof SURFPY.widget_font_name - 1;
    std::memcpy(SURFPY.widget_font_name, name.data(), n);
    SURFPY.widget_font_name[n] = 0;
    SURFPY.widget_font_unnamed = false;
  } else {
    SURFPY.widget_font_unnamed = true;
  }
  return widget_font_name();
}

}  // namespace

PyMethodDef surfpy_font_functions[] = {
    {"font", FASTCALL(m_font), "font(name or blob) -> Font"},
    {"fonts", FASTCALL(m_fonts), "fonts([mono]) -> names of the built-in fonts"},
    {"emoji", FASTCALL(m_emoji), "emoji([name]) -> the names, or one emoji as a str"},
    {"widget_font", FASTCALL(m_widget_font), "widget_font([font]) -> the widget font's name"},
    {nullptr, nullptr, 0, nullptr},
};

// Accepts null, and answers false until surfpy_font_init has set the type.
bool surfpy_is_font(PyObject* o) { return o && SURFPY.font_type && Py_IS_TYPE(o, SURFPY.font_type); }

// The Font in *obj is borrowed from the argument: a caller that keeps it must take its own
// reference and count itself as a user, as widget_font_hold does. For a name or an index *obj
// stays null, as built-in fonts need no holding.
bool surfpy_font_arg(PyObject* o, const surf_font** out, PyObject** obj) {
  *obj = nullptr;
  if (surfpy_is_font(o)) {
    if (!as_font(o)->font) return fail("font destroyed");
    *out = as_font(o)->font;
    *obj = o;
    return true;
  }
  if (PyUnicode_Check(o)) {
    std::string_view name;
    if (!vp_arg_text(o, &name)) return false;
    *out = builtin_by_name(name);
    return *out || fail("no such font");
  }
  // Read as 64 bits and range-checked before narrowing: 4294967296 cast straight to int32_t would
  // become 0 and pick the first font.
  int64_t i;
  if (!vp_arg_int64(o, &i)) return false;
  *out = i >= 0 && i < surf_font_count() ? surf_font_builtin((int32_t)i) : nullptr;
  return *out || fail("bad font");
}

const surf_font* surfpy_default_font() {
  const surf_font* f = surf_font_by_name("ui12");
  return f ? f : surf_font_builtin(0);
}

// Other objects, such as the None or Image a node may keep, are ignored here and in
// surfpy_font_unuse, so callers need not check the type. Each use needs exactly one matching
// unuse.
void surfpy_font_use(PyObject* font_obj) {
  if (surfpy_is_font(font_obj)) as_font(font_obj)->users++;
}

void surfpy_font_unuse(PyObject* font_obj) {
  if (!surfpy_is_font(font_obj)) return;
  font_object* o = as_font(font_obj);
  // With two users, destroy() moves the font to doomed; the first unuse leaves 1 and returns, the
  // second reaches 0 and frees it. Without a destroy(), reaching 0 frees nothing and Python can go
  // on using the Font.
  if (--o->users > 0 || !o->doomed) return;
  surf_font_free(o->doomed);
  o->doomed = nullptr;
}

// The pointer and name are cleared before the hold is released, since that release may free a font
// already destroyed from Python.
void surfpy_widget_font_forget() {
  SURFPY.widget_font = nullptr;
  SURFPY.widget_font_name[0] = 0;
  SURFPY.widget_font_unnamed = false;
  widget_font_hold(nullptr);
}

bool surfpy_font_init(PyObject*) {
  PyObject* type = PyType_FromSpec(&font_spec);
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), "Font", type) < 0) return false;
  SURFPY.font_type = (PyTypeObject*)type;  // the keeper holds it for good
  // The dict took its own reference, so this drops only the one from PyType_FromSpec.
  Py_DECREF(type);
  return true;
}
