// Hitboxes and Hitbox: the hitboxes of a sprite or filmstrip as Python
// objects, and their outline overlays.
//
// A node's overlay list (in its wrapper) has one item per hitbox index, None
// or [outline group Node or None, colour, visible]. Making a hitbox visible
// puts an outline group beside the node, in its parent, at the hitbox's
// screen rectangle; the outlines are rebuilt after the writes that move or
// transform the node or change a hitbox, not when a tween or the parent moves it.
#include "motion/hitbox.h"
#include "state.h"
#include "surfer.h"

namespace {

// These three casts check nothing at run time. The callers pass a `self` that the slot machinery
// has typed already, or an `owner` stored by hitbox_new() or surfpy_hitboxes_new().
node_object* as_node(PyObject* o) { return (node_object*)o; }
hitboxes_object* as_hitboxes(PyObject* o) { return (hitboxes_object*)o; }
hitbox_object* as_hitbox(PyObject* o) { return (hitbox_object*)o; }

// White in RGB565, the colour a new overlay item starts with until visible_color is written.
constexpr uint16_t OUTLINE_COLOR = 0xFFFF;
// outline_build() tests for sizes above 4, which is twice this value, so a change here must change
// that test as well.
constexpr int32_t FRAME = 2;  // pixels of the outline

// Sets the exception and yields false, so a bool check can raise and leave in one return
// statement.
bool fail(PyObject* type, const char* text) {
  PyErr_SetString(type, text);
  return false;
}

// ---------------------------------------------------------------------------
// Overlays
// ---------------------------------------------------------------------------

// Destroys the outline group of an overlay item and clears its slot.
void item_clear_group(PyObject* item) {
  // A borrowed pointer: the list still owns the reference until the slot is overwritten below.
  PyObject* group = PyList_GET_ITEM(item, 0);
  if (group == Py_None) return;
  if (surfpy_is_node(group)) surf_node_destroy(surfpy_node_of(group));
  // PyList_SET_ITEM does not release what the slot held, so the list's reference to the group is
  // now carried by `group` and handed to surfpy_bury(). The slot already reads None by then, so
  // nothing can find the dead group through the item.
  PyList_SET_ITEM(item, 0, Py_NewRef(Py_None));
  surfpy_bury(group);
}

// The outline of one screen rectangle, as a group in the parent.
void outline_build(PyObject* item, surf_node* parent, surf_rect r) {
  // The rectangle is in screen coordinates but a child is placed relative to its parent, so the
  // parent's absolute position is subtracted. With the parent at (10, 20) and a hitbox at (50,
  // 40), the group goes to (40, 20).
  int32_t px, py;
  surf_node_abs_pos(parent, &px, &py);
  int32_t w = surf_rect_w(r), h = surf_rect_h(r);
  uint16_t color = (uint16_t)PyLong_AsUnsignedLongMask(PyList_GET_ITEM(item, 1));
  surf_node* g = surf_group_new(surf_rect_x(r) - px, surf_rect_y(r) - py);
  if (!g) return;
  // Four bars that meet without overlapping: for 10 x 6 the top covers rows 0-1, the bottom rows
  // 4-5, and the sides are 2 high starting at row 2. At a width or height of 4 or less the side
  // bars would have no length or no gap between them, so one filled rectangle is drawn instead.
  if (w > 4 && h > 4) {
    surf_node_add(g, surf_rect_new(0, 0, w, FRAME, color));
    surf_node_add(g, surf_rect_new(0, h - FRAME, w, FRAME, color));
    surf_node_add(g, surf_rect_new(0, FRAME, FRAME, h - 2 * FRAME, color));
    surf_node_add(g, surf_rect_new(w - FRAME, FRAME, FRAME, h - 2 * FRAME, color));
  } else {
    surf_node_add(g, surf_rect_new(0, 0, w, h, color));
  }
  surf_node_add(parent, g);
  // The wrapper is what the overlay item keeps, and item_clear_group() later reaches the engine
  // node through it. Without a wrapper the group could not be removed again, so it is destroyed at
  // once. The Python error is cleared too: a missing outline does not make the attribute write
  // that caused the rebuild fail.
  PyObject* wrapper = surfpy_node_wrap(g);
  if (!wrapper) {
    PyErr_Clear();
    surf_node_destroy(g);
    return;
  }
  // The new wrapper's reference moves into the slot, and the one the slot held goes to
  // surfpy_bury(). During a rebuild that old value is None, because item_clear_group() ran first.
  PyObject* old = PyList_GET_ITEM(item, 0);
  PyList_SET_ITEM(item, 0, wrapper);
  surfpy_bury(old);
}

// The overlay item of hitbox i, created (and the list grown) when missing.
PyObject* overlay_item(node_object* w, int32_t i) {
  // The list is made on first use, so a node whose outlines were not touched keeps None here. The
  // pointer returned by this function is borrowed from the list.
  if (w->overlays == Py_None) {
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    surfpy_bury(w->overlays);
    w->overlays = list;
  }
  // Pads with None up to index i: asking for hitbox 3 on an empty list appends four entries, and
  // just the last of them becomes an item below.
  while (PyList_GET_SIZE(w->overlays) <= i)
    if (PyList_Append(w->overlays, Py_None) < 0) return nullptr;
  PyObject* item = PyList_GET_ITEM(w->overlays, i);
  if (item != Py_None) return item;
  // The starting state is no group, the default colour and not visible. PyList_SetItem takes over
  // the new reference even when it fails, so there is nothing to release on the error path.
  item = Py_BuildValue("[OiO]", Py_None, OUTLINE_COLOR, Py_False);
  if (!item || PyList_SetItem(w->overlays, i, item) < 0) return nullptr;
  return item;
}

// ---------------------------------------------------------------------------
// Hitbox
// ---------------------------------------------------------------------------

PyObject* hitbox_new(PyObject* owner, int32_t index) {
  // tp_alloc returns zeroed memory and takes a reference to the heap type, which hitbox_dealloc()
  // gives back. The object stores an index, not an identity: after a lower hitbox is removed,
  // another Hitbox object with index 3 refers to the one that used to be at 4.
  hitbox_object* h = (hitbox_object*)SURFPY.hitbox_type->tp_alloc(SURFPY.hitbox_type, 0);
  if (!h) return nullptr;
  h->owner = Py_NewRef(owner);
  h->index = index;
  return (PyObject*)h;
}

// The checks every Hitbox attribute makes, in their order.
bool hitbox_check(hitbox_object* h, surf_node** n, surf_rect* r) {
  // On success `n` is a live node and `r` holds the hitbox in source pixels. On failure an
  // exception is set and neither may be used. An index of -1 marks an object whose own remove()
  // succeeded, and the count test catches an index left over after other removals or a clear().
  if (!surfpy_main_thread()) return false;
  if (h->index < 0) return fail(PyExc_ValueError, "hitbox removed");
  *n = surfpy_node_of(h->owner);
  // The owner reference keeps the Python wrapper alive, not the engine node, so the node has to be
  // looked up again on each access.
  if (!*n) return fail(PyExc_ValueError, "node destroyed");
  if (h->index >= surf_hitbox_count(*n)) return fail(PyExc_IndexError, "hitbox removed or out of range");
  if (!surf_hitbox_get(*n, h->index, r)) return fail(PyExc_IndexError, "hitbox gone");
  return true;
}

// Used as getset closures and as indices into hitbox_attr_names, so both must keep the same order.
// H_X to H_H must also stay consecutive for the arithmetic in hitbox_set().
enum { H_INDEX, H_X, H_Y, H_W, H_H, H_VISIBLE, H_COLOR };
const char* const hitbox_attr_names[] = {"index", "x", "y", "w", "h", "visible", "visible_color"};

PyObject* hitbox_get(PyObject* self, void* closure) {
  hitbox_object* h = as_hitbox(self);
  surf_node* n;
  surf_rect r;
  if (!hitbox_check(h, &n, &r)) return nullptr;
  node_object* w = as_node(h->owner);
  switch ((intptr_t)closure) {
    case H_INDEX: return PyLong_FromLong(h->index);
    case H_X: return PyLong_FromLong(surf_rect_x(r));
    case H_Y: return PyLong_FromLong(surf_rect_y(r));
    case H_W: return PyLong_FromLong(surf_rect_w(r));
    case H_H: return PyLong_FromLong(surf_rect_h(r));
    case H_VISIBLE: {
      // Reading `visible` creates no overlay item: a missing list, a list that is too short or a
      // None entry all read as False.
      bool has = w->overlays != Py_None && PyList_GET_SIZE(w->overlays) > h->index &&
                 PyList_GET_ITEM(w->overlays, h->index) != Py_None;
      return Py_NewRef(has ? PyList_GET_ITEM(PyList_GET_ITEM(w->overlays, h->index), 2) : Py_False);
    }
    default: {
      // Reading the colour does create the item, so the default comes from overlay_item() alone
      // and is not repeated here.
      PyObject* item = overlay_item(w, h->index);
      return item ? Py_NewRef(PyList_GET_ITEM(item, 1)) : nullptr;
    }
  }
}

int hitbox_set(PyObject* self, PyObject* value, void* closure) {
  hitbox_object* h = as_hitbox(self);
  surf_node* n;
  surf_rect r;
  intptr_t which = (intptr_t)closure;
  if (!hitbox_check(h, &n, &r)) return -1;
  // A null value means `del h.x`. Deleting an attribute and writing `index` are refused in the
  // same way.
  if (!value || which == H_INDEX) return surfpy_no_attr_int(self, hitbox_attr_names[which]);
  node_object* w = as_node(h->owner);
  if (which >= H_X && which <= H_H) {
    int16_t v;
    if (!vp_arg_int16(value, &v)) return -1;
    // The engine call takes the whole rectangle, so the other three fields are passed back as they
    // were read. Setting `w` gives which - H_X = 3 - 1 = 2, which replaces f[2].
    int32_t f[4] = {surf_rect_x(r), surf_rect_y(r), surf_rect_w(r), surf_rect_h(r)};
    f[which - H_X] = v;
    surf_hitbox_set(n, h->index, f[0], f[1], f[2], f[3]);
  } else {
    PyObject* item = overlay_item(w, h->index);
    if (!item) return -1;
    PyObject* v;
    if (which == H_VISIBLE) {
      bool on;
      if (!vp_arg_bool(value, &on)) return -1;
      // Storing the True or False singleton matters: surfpy_overlays_rebuild() compares this slot
      // with Py_True by identity.
      v = Py_NewRef(on ? Py_True : Py_False);
    } else {
      uint16_t color;
      if (!vp_arg_uint16(value, &color) || !(v = PyLong_FromLong(color))) return -1;
    }
    PyObject* old = PyList_GET_ITEM(item, which == H_VISIBLE ? 2 : 1);
    PyList_SET_ITEM(item, which == H_VISIBLE ? 2 : 1, v);
    // The old value is a bool or an int, whose release runs no Python code, so it can be dropped
    // here directly instead of going through surfpy_bury().
    Py_DECREF(old);
  }
  // The outlines take position and colour when they are built, so any of these writes needs a
  // rebuild to show. The flush comes last, once the overlay list is consistent again.
  surfpy_overlays_rebuild(w);
  surfpy_graveyard_flush();
  return 0;
}

// remove(): later hitboxes move down one index; so do their overlay items.
PyObject* hitbox_remove(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  hitbox_object* h = as_hitbox(self);
  if (!surfpy_main_thread() || !vp_check_nargs("remove", nargs, 0, 0)) return nullptr;
  // A second remove() on the same object returns None quietly, even if the node has been destroyed
  // since.
  if (h->index < 0) Py_RETURN_NONE;
  surf_node* n = surfpy_node_of(h->owner);
  if (!n) return vp_raise(PyExc_ValueError, "node destroyed");
  if (h->index >= surf_hitbox_count(n)) return vp_raise(PyExc_IndexError, "hitbox removed or out of range");
  surf_hitbox_remove(n, h->index);
  node_object* w = as_node(h->owner);
  if (w->overlays != Py_None && PyList_GET_SIZE(w->overlays) > h->index) {
    PyObject* item = PyList_GET_ITEM(w->overlays, h->index);
    // The group has to go before its item is deleted, because a rebuild finds groups through the
    // list and could not reach this one afterwards.
    if (item != Py_None) item_clear_group(item);
    // Closes the gap just as the engine does: with items 0, 1 and 2, removing 1 moves item 2 to
    // index 1, so colours and visibility stay with their hitboxes.
    PySequence_DelItem(w->overlays, h->index);
  }
  surfpy_overlays_rebuild(w);
  surfpy_graveyard_flush();
  // Marks this object as spent; hitbox_check() reports it as removed from now on.
  h->index = -1;
  Py_RETURN_NONE;
}

int hitbox_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_hitbox(self)->owner);
  // Instances of a heap type own a reference to the type, so the collector must be told about it
  // to be able to free the type.
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int hitbox_clear(PyObject* self) {
  // Runs from the collector and again from hitbox_dealloc(); Py_CLEAR accepts the null left by the
  // first run.
  Py_CLEAR(as_hitbox(self)->owner);
  return 0;
}

void hitbox_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  // Untracked first, so that a collection started while the owner is released cannot visit a
  // half-cleared object. The type is released last, since tp_free is still read from it.
  PyObject_GC_UnTrack(self);
  hitbox_clear(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// The id travels in the closure pointer, which lets one getter and one setter serve the whole
// table. `index` gets the setter as well, and hitbox_set() refuses it there.
#define HB(name, id, doc) {name, hitbox_get, hitbox_set, doc, (void*)(intptr_t)(id)}

PyGetSetDef hitbox_getset[] = {
    HB("index", H_INDEX, "the hitbox's index"),
    HB("x", H_X, "x in the node's source pixels"),
    HB("y", H_Y, "y in the node's source pixels"),
    HB("w", H_W, "width"),
    HB("h", H_H, "height"),
    HB("visible", H_VISIBLE, "the outline is shown"),
    HB("visible_color", H_COLOR, "RGB565 colour of the outline"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef hitbox_methods[] = {
    {"remove", (PyCFunction)(void (*)(void))hitbox_remove, METH_FASTCALL, "remove(): removes the hitbox"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot hitbox_slots[] = {
    {Py_tp_dealloc, (void*)hitbox_dealloc},
    {Py_tp_traverse, (void*)hitbox_traverse},
    {Py_tp_clear, (void*)hitbox_clear},
    {Py_tp_getset, hitbox_getset},
    {Py_tp_methods, hitbox_methods},
    {Py_tp_doc, (void*)"One hitbox of a sprite or filmstrip."},
    {0, nullptr},
};

// Python code cannot construct a Hitbox: instances come from hitbox_new(), which guarantees that
// owner and index are set.
PyType_Spec hitbox_spec = {
    "surfer.Hitbox", sizeof(hitbox_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    hitbox_slots,
};

// ---------------------------------------------------------------------------
// Hitboxes
// ---------------------------------------------------------------------------

Py_ssize_t hitboxes_len(PyObject* self) {
  // -1 is the length slot's error value, which hitboxes_item() and hitboxes_subscript() pass on as
  // null. A negative count from the engine is turned into 0 so that it cannot be mistaken for that
  // error.
  if (!surfpy_main_thread()) return -1;
  int32_t n = surf_hitbox_count(surfpy_node_of(as_hitboxes(self)->owner));
  return n > 0 ? n : 0;
}

// The type has no iterator slot, so a for loop falls back on this one, asking for 0, 1, 2 and so
// on until the IndexError ends it.
PyObject* hitboxes_item(PyObject* self, Py_ssize_t i) {
  Py_ssize_t n = hitboxes_len(self);
  if (n < 0) return nullptr;
  if (i < 0) i += n;
  if (i < 0 || i >= n) return vp_raise(PyExc_IndexError, "hitbox index");
  return hitbox_new(as_hitboxes(self)->owner, (int32_t)i);
}

PyObject* hitboxes_subscript(PyObject* self, PyObject* key) {
  // -1 is both a valid index and the error value, so PyErr_Occurred() has to tell them apart. A
  // slice fails here with TypeError because it has no __index__.
  Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  // Negative indices count from the end here; sq_item gets them adjusted already.
  Py_ssize_t n = hitboxes_len(self);
  if (n < 0) return nullptr;
  // With three hitboxes, -1 becomes 2, while -4 becomes -1 and raises IndexError.
  if (i < 0) i += n;
  if (i < 0 || i >= n) return vp_raise(PyExc_IndexError, "hitbox index");
  return hitbox_new(as_hitboxes(self)->owner, (int32_t)i);
}

// The same slot serves assignment and `del`, so both raise TypeError.
int hitboxes_ass_subscript(PyObject*, PyObject*, PyObject*) {
  return vp_raise_int(PyExc_TypeError, "edit a hitbox through its item");
}

// add(x, y, w, h) -> Hitbox
PyObject* hitboxes_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("add", nargs, 4, 4)) return nullptr;
  // The four values are converted before the node is looked up, so a bad argument is reported
  // ahead of a destroyed node.
  int16_t v[4];
  for (int i = 0; i < 4; i++)
    if (!vp_arg_int16(args[i], &v[i])) return nullptr;
  surf_node* n = surfpy_node_of(as_hitboxes(self)->owner);
  if (!n) return vp_raise(PyExc_ValueError, "node destroyed");
  int32_t index = surf_hitbox_add(n, v[0], v[1], v[2], v[3]);
  if (index < 0) return vp_raise(PyExc_ValueError, "hitbox add failed (32 max, w/h > 0)");
  return hitbox_new(as_hitboxes(self)->owner, index);
}

// clear(): every hitbox and every outline
PyObject* hitboxes_clear(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("clear", nargs, 0, 0)) return nullptr;
  surf_node* n = surfpy_node_of(as_hitboxes(self)->owner);
  if (!n) return vp_raise(PyExc_ValueError, "node destroyed");
  // Counts down so that no removal shifts a hitbox still to be removed. Hitbox objects made
  // earlier keep their index and raise IndexError on use, as long as the count does not grow past
  // it again.
  for (int32_t i = surf_hitbox_count(n) - 1; i >= 0; i--) surf_hitbox_remove(n, i);
  surfpy_overlays_drop(as_node(as_hitboxes(self)->owner));
  surfpy_graveyard_flush();
  Py_RETURN_NONE;
}

int hitboxes_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_hitboxes(self)->owner);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// The collector's tp_clear, which drops the owner; it has nothing to do with the Python method
// clear().
int hitboxes_clear_refs(PyObject* self) {
  Py_CLEAR(as_hitboxes(self)->owner);
  return 0;
}

void hitboxes_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  hitboxes_clear_refs(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyMethodDef hitboxes_methods[] = {
    {"add", (PyCFunction)(void (*)(void))hitboxes_add, METH_FASTCALL, "add(x, y, w, h) -> Hitbox"},
    {"clear", (PyCFunction)(void (*)(void))hitboxes_clear, METH_FASTCALL, "clear(): removes every hitbox"},
    {nullptr, nullptr, 0, nullptr},
};

// `h[i]` goes through the mapping slots, while iteration uses the sequence ones, so both sets are
// filled.
PyType_Slot hitboxes_slots[] = {
    {Py_tp_dealloc, (void*)hitboxes_dealloc},
    {Py_tp_traverse, (void*)hitboxes_traverse},
    {Py_tp_clear, (void*)hitboxes_clear_refs},
    {Py_tp_methods, hitboxes_methods},
    {Py_sq_length, (void*)hitboxes_len},
    {Py_sq_item, (void*)hitboxes_item},
    {Py_mp_length, (void*)hitboxes_len},
    {Py_mp_subscript, (void*)hitboxes_subscript},
    {Py_mp_ass_subscript, (void*)hitboxes_ass_subscript},
    {Py_tp_doc, (void*)"The hitboxes of a sprite or filmstrip."},
    {0, nullptr},
};

PyType_Spec hitboxes_spec = {
    "surfer.Hitboxes", sizeof(hitboxes_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    hitboxes_slots,
};

bool make_type(PyType_Spec* spec, const char* key, PyTypeObject** out) {
  PyObject* type = PyType_FromSpec(spec);
  // The dictionary takes its own reference, so the one from PyType_FromSpec can be dropped and
  // `out` is left as a borrowed pointer.
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), key, type) < 0) return false;
  *out = (PyTypeObject*)type;  // the keeper holds it for good
  Py_DECREF(type);
  return true;
}

}  // namespace

// Holds a strong reference to the node's wrapper and caches nothing: count and rectangles are read
// from the engine when asked for.
PyObject* surfpy_hitboxes_new(PyObject* node) {
  hitboxes_object* h = (hitboxes_object*)SURFPY.hitboxes_type->tp_alloc(SURFPY.hitboxes_type, 0);
  if (!h) return nullptr;
  h->owner = Py_NewRef(node);
  return (PyObject*)h;
}

void surfpy_overlays_rebuild(node_object* w) {
  surf_node* n = surfpy_node_of((PyObject*)w);
  if (w->overlays == Py_None || !n) return;
  surf_node* parent = surf_node_parent(n);
  // The extra reference keeps the list alive for the whole loop, even if the wrapper's own
  // `overlays` is replaced meanwhile.
  PyObject* list = Py_NewRef(w->overlays);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); i++) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (item == Py_None) continue;
    // Old outlines go unconditionally, which also handles a hitbox that has just been hidden.
    // Colour and visibility stay in the item for a later rebuild.
    item_clear_group(item);
    surf_rect r;
    // A node without a parent has nowhere to put the outline. The item keeps its visible flag, so
    // the outline appears at the first rebuild that finds a parent and a non-empty screen
    // rectangle.
    if (!parent || PyList_GET_ITEM(item, 2) != Py_True || !surf_hitbox_screen_rect(n, (int32_t)i, &r) ||
        surf_rect_is_empty(r))
      continue;
    outline_build(item, parent, r);
  }
  Py_DECREF(list);
}

void surfpy_overlays_drop(node_object* w) {
  PyObject* list = w->overlays;
  if (list == Py_None) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); i++) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (item != Py_None) item_clear_group(item);
  }
  // Unlike a rebuild this forgets colours and visibility too. The wrapper is switched to None
  // before the list is buried, and the flush is left to the caller, as in hitboxes_clear().
  w->overlays = Py_NewRef(Py_None);
  surfpy_bury(list);
}

bool surfpy_hitbox_init(PyObject*) {
  // Stops at the first failure. Both types must exist before a node hands out hitboxes, because
  // the two constructors allocate through these pointers.
  return make_type(&hitbox_spec, "Hitbox", &SURFPY.hitbox_type) &&
         make_type(&hitboxes_spec, "Hitboxes", &SURFPY.hitboxes_type);
}
