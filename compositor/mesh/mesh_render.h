// The software mesh rasterizer: draws a surf_mesh (glb.h) into an RGB565 or
// ARGB8888 image.
//
// One rotation from three angles, a fixed perspective camera at distance 3
// looking at the unit sphere, flat shading by one directional light through a
// tone-curve table, a 16-bit depth buffer (larger is nearer; on a tie the
// triangle drawn first stays), scanline filling by pixel centres, optional
// back-face culling, and affine texture mapping for meshes loaded in textured
// mode. The depth buffer is cleared at every call, so a mesh is tested only
// against itself, never against what the image already shows.
//
// NOTE: the projected vertices and the depth buffer are static scratch, grown
// to the largest mesh and image drawn so far and kept: main thread only, not
// reentrant. surf_deinit releases them.
#pragma once

#include <cstdint>

struct surf_image;
struct surf_mesh;

// A projected vertex.
struct surf_mesh_vertex {
  float x, y;  // screen pixels, y down
  float z;     // depth value: 1 / distance from the camera (20 when nearer than 0.05)
};

// Draws the mesh rotated by ax, ay, az degrees (V = Rz Rx Ry), scale pixels
// per unit, centred on (cx, cy) pixels. cull > 0: back faces are never drawn;
// 0: both faces of every triangle; < 0: back faces only of double-sided
// triangles. False, without drawing, for a null or empty mesh, a null image
// or one without pixels, a format other than RGB565 and ARGB8888, or scratch
// that cannot grow. The caller flushes the image.
bool surf_mesh_render(const surf_mesh* mesh, surf_image* target, float ax, float ay, float az, float scale,
                      float cx, float cy, int32_t cull);
// The same on a chosen path: v3 true for the x86-64-v3 build of the filling,
// which needs vorpa_cpu_v3(); false for the baseline one. Both draw the same.
bool surf_mesh_render_at(bool v3, const surf_mesh* mesh, surf_image* target, float ax, float ay, float az,
                         float scale, float cx, float cy, int32_t cull);
// Frees the scratch buffers (compositor shutdown).
void surf_mesh_scratch_free();

// Projects every vertex of the mesh as surf_mesh_render does; out has one
// entry per vertex. Coordinates are clamped to +-1e30 (NaN to 0).
void surf_mesh_project(const surf_mesh* mesh, float ax, float ay, float az, float scale, float cx, float cy,
                       surf_mesh_vertex* out);
// Fills one triangle with a flat pixel value (16 or 32 bits by the image's
// format) through the depth buffer depth (w x h values), exactly as
// surf_mesh_render fills its triangles. For tools and tests.
void surf_mesh_fill_flat(surf_image* target, uint16_t* depth, const surf_mesh_vertex* a,
                         const surf_mesh_vertex* b, const surf_mesh_vertex* c, uint32_t pixel);
// Entry i of the tone curve: 256 x (i / 128)^(1/2.2), i in 0..128.
uint16_t surf_mesh_tone(int32_t i);
