// The glTF 2.0 binary (.glb) loader: one flat triangle mesh for the software
// rasterizer (mesh_render.h).
//
// The default scene's node tree is walked with every node transform baked into
// the positions; only triangle primitives are kept, each triangle gets one
// normal and one colour (base colour factor, base colour texture with its
// texture transform, vertex colours), and the whole mesh is recentred and
// scaled into the unit sphere. All binary data comes from the BIN chunk; the
// loader ignores skins, animations, cameras, buffers named by URI, Draco
// compression and alpha.
//
// The file is outside input: every failure is one of the texts listed at
// surf_glb_load, nothing is read outside the buffer, and everything allocated
// is released on every failure path.
#pragma once

#include <cstddef>
#include <cstdint>

struct surf_image;

struct surf_mesh {
  float* positions;         // x, y, z per vertex, inside the unit sphere
  int32_t vertex_count;     // at most 65535
  uint16_t* corners;        // 3 vertex indices per triangle
  uint8_t* colors;          // r, g, b per triangle
  int8_t* normals;          // x, y, z per triangle: the unit normal x 127
  uint8_t* flags;           // per triangle: 1 when its material is double-sided
  int32_t tri_count;
  float* uvs;               // textured mode: u, v of each of the 3 corners per triangle; else null
  int16_t* tex_index;       // textured mode: image index per triangle, -1 for none; else null
  surf_image** textures;    // textured mode: ARGB8888 images (null entries allowed); else null
  int32_t texture_count;
  // While building.
  int32_t vertex_cap, tri_cap;
  bool textured;
};

constexpr int32_t SURF_MESH_MAX_VERTICES = 65535;
// Triangles of one mesh: primitives may reuse one index buffer any number of
// times, so past this the load fails as "out of memory" before any count wraps.
constexpr int64_t SURF_MESH_MAX_TRIANGLES = int64_t(1) << 28;
// Node visits of one load; a node that lists itself twice as a child stops here.
constexpr int32_t SURF_GLB_MAX_VISITS = 65536;
// Nodes deeper than this below a root are not visited.
constexpr int32_t SURF_GLB_MAX_DEPTH = 32;

// Loads a mesh from .glb bytes. tex/tex_len: optional PNG bytes for textures
// whose image has no data in the BIN chunk. textured: keep the decoded
// textures and per-corner coordinates for the rasterizer instead of baking one
// texel per triangle. On failure returns null with one of "not a glTF 2 .glb",
// "no JSON chunk", "bad glTF JSON", "no meshes", "bad POSITION accessor",
// "mesh too big (>64k vertices)", "out of memory", "no triangles" in msg (which
// is emptied first; msg may be null). Textures need the compositor's display.
surf_mesh* surf_glb_load(const uint8_t* glb, size_t len, const uint8_t* tex, size_t tex_len, bool textured,
                         char* msg, size_t msg_size);
// Frees the arrays, the textures and the record; null is ignored.
void surf_mesh_free(surf_mesh* mesh);
// Triangle count, 0 for null.
int32_t surf_mesh_tris(const surf_mesh* mesh);
