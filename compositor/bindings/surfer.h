// The surfer module's shared internals: its one state record, the Python
// object records of its types, and the helpers its source files share.
//
// Files: surfer_module.cpp (the module, display, frame and input functions),
// surfer_image.cpp (Image and the image functions), surfer_draw.cpp (the
// vector drawing methods), surfer_font.cpp (Font and the font functions),
// surfer_node.cpp (the wrapper registry, the constructors and touch
// callbacks), surfer_node_methods.cpp (Node's methods and attributes),
// surfer_hitbox.cpp (Hitboxes, Hitbox and their outline overlays),
// surfer_pad.cpp (Pad), surfer_widget.cpp (Widget and the widget
// constructors), surfer_mesh.cpp (Mesh and surfer.mesh).
//
// Rules every entry point follows: it runs on the main thread only (the
// compositor takes no locks), takes positional arguments only (Node.tween
// alone takes keywords), and never lets a Python callback run while the
// engine is half way through a change of the scene. Objects of the engine
// that Python holds are checked on every use: a Node made before the last
// surfer.init carries an older epoch and counts as destroyed.
#pragma once

#include "pyhelp.h"

#include <cstdint>

#include "text/font.h"
#include "image.h"
#include "node.h"

constexpr int32_t SURFPY_REGISTRY_SIZE = 4096;  // wrapper slots, one per pool slot
constexpr int32_t SURFPY_NODES = 4096;          // pool size surfer.init asks for
constexpr uint16_t SURFPY_BACKGROUND = 0x10A3;  // RGB565
constexpr uint16_t SURFPY_TEXT_COLOR = 0xF79F;  // default of labels and text edits

// ---------------------------------------------------------------------------
// Object records
// ---------------------------------------------------------------------------

struct image_object {
  PyObject_HEAD
  surf_image* img;     // null after destroy()
  surf_image* doomed;  // destroyed while buffers were exported: freed at the last release
  int32_t exports;     // buffers handed out and not yet released
};

struct font_object {
  PyObject_HEAD
  surf_font* font;     // null after destroy()
  surf_font* doomed;   // destroyed while in use: freed when the last user goes
  int32_t users;       // nodes that keep this object, plus the widget font
  bool owned;          // loaded from a blob; destroy() frees it
};

struct node_object {
  PyObject_HEAD
  surf_node* node;     // null once destroyed or freed
  uint32_t epoch;      // SURFPY.epoch when made; an older one means destroyed
  PyObject* on_touch;  // the stored callable (None at first)
  PyObject* keep;      // the Image or Font the node shows or uses (None at first)
  PyObject* overlays;  // list of hitbox outline items, or None
  bool text_edit;      // made by textinput or textarea
};

struct widget_object {
  PyObject_HEAD
  int32_t kind;        // SURFPY_SLIDER ..
  void* widget;        // the engine's record; null once gone
  surf_node* root;     // null once gone
  uint32_t epoch;      // SURFPY.epoch when made
  PyObject* callback;  // the stored callable (None at first)
  PyObject* on_tap;    // knob: the stored tap callable (None at first)
  PyObject* node;      // the Node handed out by the node attribute, or None
  PyObject* font;      // the Font the widget's labels use (kept as a user), or None
};

// Widget kinds, in the order the Python layer numbers them.
enum {
  SURFPY_SLIDER = 0,
  SURFPY_KNOB = 1,
  SURFPY_CHECKBOX = 2,
  SURFPY_DROPDOWN = 3,
  SURFPY_BUTTON = 4,
  SURFPY_SCROLLBAR = 5,
  SURFPY_LED = 6,
  SURFPY_SELECTOR = 7,
  SURFPY_COLORPICKER = 8,
  SURFPY_TABS = 9,
  SURFPY_RADIO = 10,
};

struct mesh_object {
  PyObject_HEAD
  struct surf_mesh* mesh;  // null after destroy()
};

struct pad_object {
  PyObject_HEAD
  int32_t index;  // 0..3
};

struct hitboxes_object {
  PyObject_HEAD
  PyObject* owner;  // the Node
};

struct hitbox_object {
  PyObject_HEAD
  PyObject* owner;  // the Node
  int32_t index;    // -1 after remove()
};

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

struct surfer_state {
  bool initialised;          // a display is open (the first init succeeded)
  bool memory_display;       // the display is the memory display (benchmarks)
  const surf_display_ops* ops;
  int16_t screen_w, screen_h;  // pixels, as given to the last successful init
  int32_t pad_for_keys;      // 0..3, or -1: the keyboard drives no pad
  uint32_t epoch;            // bumped each time the scene goes away
  PyObject* registry;        // list of SURFPY_REGISTRY_SIZE wrappers, or null (keeper owns it)
  PyObject* graveyard;       // references dropped inside engine calls (keeper owns it)
  int32_t dispatching;       // > 0 while tick or _touch calls into Python
  PyObject *held_type, *held_value, *held_tb;  // first callback exception of a dispatch
  // The widget font.
  const surf_font* widget_font;
  PyObject* widget_font_obj;   // the Font given, held while it is the widget font
  char widget_font_name[32];   // at most 31 bytes
  bool widget_font_unnamed;
  // Types.
  PyTypeObject* image_type;
  PyTypeObject* font_type;
  PyTypeObject* node_type;
  PyTypeObject* pad_type;
  PyTypeObject* hitboxes_type;
  PyTypeObject* hitbox_type;
  PyTypeObject* widget_type;
  PyTypeObject* mesh_type;
};

extern surfer_state SURFPY;

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

// RuntimeError unless on the main thread.
bool surfpy_main_thread();
// Keeps a reference until the next graveyard flush (steals it); used where
// releasing it at once could run Python code inside an engine call.
void surfpy_bury(PyObject* o);
// Releases what was buried.
void surfpy_graveyard_flush();
// The first exception of a callback is held until the dispatching call returns.
void surfpy_hold_error();
// Re-raises a held exception; false when one was raised.
bool surfpy_raise_held();
// The first n arguments as 16-bit ints (truncated).
bool surfpy_args_int16(PyObject* const* args, Py_ssize_t n, int16_t* out);
// AttributeError for a missing attribute.
int surfpy_no_attr_int(PyObject* self, const char* name);
PyObject* surfpy_no_attr(PyObject* self, const char* name);

// Types and registration, one per source file.
bool surfpy_image_init(PyObject* m);
bool surfpy_font_init(PyObject* m);
bool surfpy_node_init(PyObject* m);
bool surfpy_hitbox_init(PyObject* m);
bool surfpy_pad_init(PyObject* m);
bool surfpy_widget_init(PyObject* m);
extern PyMethodDef surfpy_image_functions[];
extern PyMethodDef surfpy_font_functions[];
extern PyMethodDef surfpy_node_functions[];
extern PyMethodDef surfpy_pad_functions[];
extern PyMethodDef surfpy_widget_functions[];
// The drawing methods of Image (surfer_draw.cpp).
PyObject* surfpy_image_poly(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* surfpy_image_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* surfpy_image_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* surfpy_image_circle(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* surfpy_image_ellipse(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* surfpy_image_bezier(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

// Images.
bool surfpy_is_image(PyObject* o);
// The live image of an Image object: TypeError "expected surfer Image" for
// another object, ValueError "image destroyed" once destroyed.
bool surfpy_image_arg(PyObject* o, surf_image** out, PyObject** obj = nullptr);
// A new Image object for the image (null: the image is freed and the error set).
PyObject* surfpy_image_wrap(surf_image* img);

// Fonts.
bool surfpy_is_font(PyObject* o);
// The font argument rule: a Font (kept in *obj), a built-in name or an index.
bool surfpy_font_arg(PyObject* o, const surf_font** out, PyObject** obj);
// The default font of labels, text edits and text images: "ui12", else the first.
const surf_font* surfpy_default_font();
// A node starts / stops keeping a Font object (users count).
void surfpy_font_use(PyObject* font_obj);
void surfpy_font_unuse(PyObject* font_obj);
// Drops the widget font (re-init).
void surfpy_widget_font_forget();

// Meshes (surfer_mesh.cpp).
bool surfpy_mesh_init(PyObject* m);
extern PyMethodDef surfpy_mesh_functions[];
bool surfpy_is_mesh(PyObject* o);

// Nodes.
bool surfpy_is_node(PyObject* o);
// The node of a live wrapper; null when destroyed, freed or from an older scene.
surf_node* surfpy_node_of(PyObject* o);
// The node argument of add and hits: TypeError "expected a surfer node or widget".
bool surfpy_node_arg(PyObject* o, surf_node** out);
// The one wrapper of a node (new reference); RuntimeError "node pool exhausted" for null.
// The root of a widget gives the widget's Node.
PyObject* surfpy_node_wrap(surf_node* n);
// A new wrapper of the node that the registry does not hold (a widget's Node).
PyObject* surfpy_node_new(surf_node* n);
// Clears a wrapper: it behaves as destroyed from now on.
void surfpy_node_forget(node_object* w);
// Makes the wrapper keep obj (None allowed); releases the previous one.
void surfpy_node_keep(node_object* w, PyObject* obj);
// Creates the registry of a new scene; the old one's wrappers count as destroyed.
bool surfpy_registry_create();
void surfpy_registry_retire();
// Installs the Python touch handler on the wrapper's node.
void surfpy_node_install_touch(node_object* w);
// The node-freed hook of the engine.
void surfpy_node_freed(surf_node* n, int32_t index);
// Node methods and attributes (surfer_node_methods.cpp).
extern PyMethodDef surfpy_node_methods[];
extern PyGetSetDef surfpy_node_getset[];

// Widgets.
bool surfpy_is_widget(PyObject* o);
// The root of a live Widget; null once it is gone.
surf_node* surfpy_widget_root(PyObject* o);
// The Widget's Node (new reference; made on first use), None once it is gone.
PyObject* surfpy_widget_node(PyObject* o);
// The root was freed or the scene went: the Widget is gone from now on.
void surfpy_widget_forget(PyObject* o);

// Hitboxes.
PyObject* surfpy_hitboxes_new(PyObject* node);
// Rebuilds the node's outline overlays (nothing without an overlay list).
void surfpy_overlays_rebuild(node_object* w);
// Destroys every outline group and drops the overlay list.
void surfpy_overlays_drop(node_object* w);
