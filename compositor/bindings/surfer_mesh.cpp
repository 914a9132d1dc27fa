// The Mesh type and surfer.mesh: .glb meshes loaded by the engine's loader
// and drawn into images by its rasterizer.
//
// A Mesh has no finaliser: its arrays and textures are freed only by its
// destroy(), like an Image's pixels. Nothing keeps track of who draws a mesh,
// so destroy() frees at once; later calls raise "mesh destroyed".
#include <cmath>

#include "mesh/glb.h"
#include "mesh/mesh_render.h"
#include "surfer.h"

namespace {

mesh_object* as_mesh(PyObject* o) { return (mesh_object*)o; }

// A Python float for the rasterizer: beyond +-1e30 it is clamped, so the
// conversion to single precision stays defined (NaN stays NaN).
float to_single(double v) {
  if (v > 1e30) return 1e30f;
  if (v < -1e30) return -1e30f;
  return (float)v;
}

PyObject* get_tris(PyObject* self, void*) {
  if (!surfpy_main_thread()) return nullptr;
  return PyLong_FromLong(surf_mesh_tris(as_mesh(self)->mesh));
}

PyGetSetDef mesh_getset[] = {
    {"tris", get_tris, nullptr, "number of triangles (0 after destroy())", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// render(image, ax, ay, az, scale [, cx [, cy [, cull]]]). Reached through the
// class as well (an instance method), so a wrong self gets this type's text.
PyObject* m_render(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("render", nargs, 6, 9)) return nullptr;
  PyObject* self = args[0];
  if (!surfpy_is_mesh(self)) return vp_raise(PyExc_TypeError, "expected surfer Mesh");
  surf_mesh* mesh = as_mesh(self)->mesh;
  if (!mesh) return vp_raise(PyExc_ValueError, "mesh destroyed");
  surf_image* img;
  if (!surfpy_image_arg(args[1], &img)) return nullptr;
  double v[7] = {0, 0, 0, 0, img->w * 0.5, img->h * 0.5, 0};
  for (Py_ssize_t i = 2; i < nargs && i < 8; i++)
    if (!vp_arg_float(args[i], &v[i - 2])) return nullptr;
  int32_t cull = -1;
  if (nargs == 9 && args[8] != Py_None) {
    bool on;
    if (!vp_arg_bool(args[8], &on)) return nullptr;
    cull = on ? 1 : 0;
  }
  if (!surf_mesh_render(mesh, img, to_single(v[0]), to_single(v[1]), to_single(v[2]), to_single(v[3]),
                        to_single(v[4]), to_single(v[5]), cull))
    return vp_raise(PyExc_ValueError, "render needs an RGB565 or ARGB image");
  Py_RETURN_NONE;
}

PyObject* m_destroy(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("destroy", nargs, 0, 0)) return nullptr;
  surf_mesh_free(as_mesh(self)->mesh);
  as_mesh(self)->mesh = nullptr;
  Py_RETURN_NONE;
}

#define FASTCALL(f) (PyCFunction)(void (*)(void))(f), METH_FASTCALL

PyMethodDef mesh_methods[] = {
    {"destroy", FASTCALL(m_destroy), "destroy(): frees the mesh and its textures; a second call does nothing"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef render_def = {
    "render", FASTCALL(m_render),
    "render(image, ax, ay, az, scale [, cx [, cy [, cull]]]): draws the mesh into the image (not flushed)"};

void mesh_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyType_Slot mesh_slots[] = {
    {Py_tp_dealloc, (void*)mesh_dealloc},
    {Py_tp_getset, mesh_getset},
    {Py_tp_methods, mesh_methods},
    {Py_tp_doc, (void*)"A triangle mesh loaded from a .glb file by surfer.mesh."},
    {0, nullptr},
};

PyType_Spec mesh_spec = {
    "surfer.Mesh", sizeof(mesh_object), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, mesh_slots,
};

// mesh(glb [, texture [, textured]]) -> Mesh
PyObject* m_mesh(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!surfpy_main_thread() || !vp_check_nargs("mesh", nargs, 1, 3)) return nullptr;
  VpBuffer glb, tex;
  if (!glb.get(args[0], false)) return nullptr;
  if (nargs >= 2 && args[1] != Py_None && !tex.get(args[1], false)) return nullptr;
  bool textured = false;
  if (nargs == 3 && !vp_arg_bool(args[2], &textured)) return nullptr;
  char msg[64];
  surf_mesh* mesh = surf_glb_load((const uint8_t*)glb.data(), (size_t)glb.size(),
                                  tex.held() ? (const uint8_t*)tex.data() : nullptr,
                                  tex.held() ? (size_t)tex.size() : 0, textured, msg, sizeof msg);
  if (!mesh) return PyErr_Format(PyExc_ValueError, "glb: %s", msg);
  mesh_object* o = (mesh_object*)SURFPY.mesh_type->tp_alloc(SURFPY.mesh_type, 0);
  if (!o) {
    surf_mesh_free(mesh);
    return nullptr;
  }
  o->mesh = mesh;
  return (PyObject*)o;
}

}  // namespace

PyMethodDef surfpy_mesh_functions[] = {
    {"mesh", FASTCALL(m_mesh), "mesh(glb [, texture [, textured]]) -> Mesh"},
    {nullptr, nullptr, 0, nullptr},
};

bool surfpy_is_mesh(PyObject* o) { return o && SURFPY.mesh_type && Py_IS_TYPE(o, SURFPY.mesh_type); }

bool surfpy_mesh_init(PyObject*) {
  PyObject* type = PyType_FromSpec(&mesh_spec);
  if (!type || PyDict_SetItemString(vp_keeper("surfer"), "Mesh", type) < 0) return false;
  SURFPY.mesh_type = (PyTypeObject*)type;  // the keeper holds it for good
  Py_DECREF(type);
  PyRef fn(PyCFunction_New(&render_def, nullptr));
  PyRef method(fn ? PyInstanceMethod_New(fn.get()) : nullptr);
  if (!method || PyDict_SetItemString(SURFPY.mesh_type->tp_dict, "render", method.get()) < 0) return false;
  PyType_Modified(SURFPY.mesh_type);
  return true;
}
