// The mesh rasterizer (see mesh_render.h).
//
// Everything is single precision, in the order the comments give, and the
// file is built without contracting products into fused multiply-adds, so a
// picture comes out the same on every machine. Every float is clamped before
// it becomes an integer (corners, rows, span ends, depth, depth step), so a
// huge scale or a degenerate sliver can only draw too little, never misbehave.
// The filling is in mesh_kernels.h, built for two processor levels.
#include "mesh/mesh_render.h"

#include <cmath>
#include <cstring>

#include "alloc.h"
#include "cpu_level.h"
#include "mesh/glb.h"
#include "image.h"

namespace {

constexpr float COORD_LIMIT = 1e30f;
constexpr float DEPTH_UNIT = 65536.0f;  // times 1.8 and 0.9: 106168.3 per unit of 1 / distance

struct scratch {
  surf_mesh_vertex* verts;
  int32_t vert_cap;
  uint16_t* depth;
  int64_t depth_cap;  // pixels
};
scratch SCRATCH;

uint16_t tone_table[129];
bool tone_ready;

void tone_build() {
  for (int32_t i = 0; i <= 128; i++) {
    float p = (float)std::pow((double)(i / 128.0f), 0.45454543828964233);
    tone_table[i] = (uint16_t)(256.0f * p + 0.5f);
  }
  tone_ready = true;
}

float clamp_coord(float v) {
  if (v > COORD_LIMIT) return COORD_LIMIT;
  if (v < -COORD_LIMIT) return -COORD_LIMIT;
  return v == v ? v : 0.0f;
}

struct rotation {
  float m[3][3];
};

rotation view_matrix(float ax, float ay, float az) {
  float a[3] = {ax, ay, az}, c[3], s[3];
  for (int32_t i = 0; i < 3; i++) {
    float r = a[i] * 3.14159265358979f / 180.0f;
    c[i] = std::cos(r);
    s[i] = std::sin(r);
  }
  float rx[3][3] = {{1, 0, 0}, {0, c[0], -s[0]}, {0, s[0], c[0]}};
  float ry[3][3] = {{c[1], 0, s[1]}, {0, 1, 0}, {-s[1], 0, c[1]}};
  float rz[3][3] = {{c[2], -s[2], 0}, {s[2], c[2], 0}, {0, 0, 1}};
  float xy[3][3];
  rotation v;
  for (int32_t i = 0; i < 3; i++)
    for (int32_t j = 0; j < 3; j++) xy[i][j] = rx[i][0] * ry[0][j] + rx[i][1] * ry[1][j] + rx[i][2] * ry[2][j];
  for (int32_t i = 0; i < 3; i++)
    for (int32_t j = 0; j < 3; j++) v.m[i][j] = rz[i][0] * xy[0][j] + rz[i][1] * xy[1][j] + rz[i][2] * xy[2][j];
  return v;
}

void project(const surf_mesh* mesh, const rotation& v, float scale, float cx, float cy, surf_mesh_vertex* out) {
  scale = clamp_coord(scale);
  cx = clamp_coord(cx);
  cy = clamp_coord(cy);
  for (int32_t i = 0; i < mesh->vertex_count; i++) {
    const float* p = mesh->positions + 3 * i;
    float X = v.m[0][0] * p[0] + v.m[0][1] * p[1] + v.m[0][2] * p[2];
    float Y = v.m[1][0] * p[0] + v.m[1][1] * p[1] + v.m[1][2] * p[2];
    float Z = v.m[2][0] * p[0] + v.m[2][1] * p[1] + v.m[2][2] * p[2];
    float d = 3.0f - Z;
    float z = 20.0f, f = 60.0f;
    if (d >= 0.05f) {
      z = 1.0f / d;
      f = 3.0f / d;
    }
    out[i].x = clamp_coord(X * scale * f + cx);
    out[i].y = clamp_coord(cy - Y * scale * f);
    out[i].z = clamp_coord(z);
  }
}

// The integer depth of a depth value; negative (never drawn) for NaN.
int64_t depth_fixed(float z) {
  float d = z * DEPTH_UNIT * 1.8f * 0.9f;
  if (!(d > -2147483648.0f)) return -1;
  if (d > 2147483520.0f) return INT32_MAX;
  return (int64_t)d;
}

// The per-pixel depth step, saturated to 32 bits (0 for NaN).
int64_t depth_step(float dz) {
  float d = dz * DEPTH_UNIT * 1.8f * 0.9f;
  if (d > 2147483520.0f) return INT32_MAX;
  if (d < -2147483648.0f) return INT32_MIN;
  return d == d ? (int64_t)d : 0;
}

// The texel column or row of a coordinate: its fraction (0 from 2^23 on, for
// infinities and NaN) times the size, within 0 .. size - 1.
int32_t texel_at(float u, int32_t size) {
  float f = std::fabs(u) < 8388608.0f ? u - std::floor(u) : 0.0f;
  int32_t i = (int32_t)(size * f);
  if (i > size - 1) i = size - 1;
  return i < 0 ? 0 : i;
}

struct target {
  uint8_t* pixels;
  int32_t stride, w, h;
  uint16_t* depth;  // w x h
};

// What a triangle paints: a flat value, or texels modulated by the shade.
struct paint {
  uint32_t flat;            // the pixel value in the target's format
  const surf_image* tex;    // textured: the ARGB8888 image, else null
  const float* uv;          // textured: (u, v) of the three corners
  uint32_t r, g, b;         // shaded colour 0..255
};

struct edge {
  float sx, sy, ey, dy;  // start x, y, end y, end y - start y
  float sz, su, sv;      // depth value and texture coordinates at the start
  float kx, kz, ku, kv;  // their change per unit of y
};

struct span_end {
  float x, z, u, v;
};

template <typename PIX>
PIX pack(uint32_t r, uint32_t g, uint32_t b) {
  if constexpr (sizeof(PIX) == 2)
    return (PIX)(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
  else
    return 0xFF000000u | r << 16 | g << 8 | b;
}

bool scratch_grow(int32_t verts, int64_t pixels) {
  if (verts > SCRATCH.vert_cap) {
    void* q = surf_mem_alloc(sizeof(surf_mesh_vertex) * (size_t)verts);
    if (!q) return false;
    surf_mem_free(SCRATCH.verts);
    SCRATCH.verts = (surf_mesh_vertex*)q;
    SCRATCH.vert_cap = verts;
  }
  if (pixels > SCRATCH.depth_cap) {
    void* q = surf_mem_alloc(sizeof(uint16_t) * (size_t)pixels);
    if (!q) return false;
    surf_mem_free(SCRATCH.depth);
    SCRATCH.depth = (uint16_t*)q;
    SCRATCH.depth_cap = pixels;
  }
  return true;
}

// The shade factor of a triangle from its normal seen through the rotation.
uint32_t shade_factor(const rotation& rot, const int8_t* n8, bool back) {
  float n[3] = {n8[0] * 0.007874016f, n8[1] * 0.007874016f, n8[2] * 0.007874016f};
  float r[3];
  for (int32_t i = 0; i < 3; i++) r[i] = rot.m[i][0] * n[0] + rot.m[i][1] * n[1] + rot.m[i][2] * n[2];
  if (back)
    for (float& c : r) c = -c;
  float light = -0.3f * r[0] + 0.55f * r[1] + 0.78f * r[2];
  int32_t index = 45;
  if (light >= 0) {
    float s = (light * 0.65f + 0.35f) * 128.0f + 0.5f;
    index = s >= 128.0f ? 128 : (int32_t)s;
  }
  return tone_table[index];
}

bool is_textured(const surf_mesh* mesh, int32_t t, const surf_image** tex) {
  if (!mesh->tex_index || !mesh->textures || !mesh->uvs) return false;
  int32_t i = mesh->tex_index[t];
  if (i < 0 || i >= mesh->texture_count) return false;
  const surf_image* img = mesh->textures[i];
  if (!img || !img->pixels || img->format != SURF_ARGB8888) return false;
  *tex = img;
  return true;
}

}  // namespace

namespace mesh_base {
#include "mesh/mesh_kernels.h"
}  // namespace mesh_base

VORPA_V3_BEGIN
namespace mesh_v3 {
#include "mesh/mesh_kernels.h"
}  // namespace mesh_v3
VORPA_V3_END

uint16_t surf_mesh_tone(int32_t i) {
  if (!tone_ready) tone_build();
  return i < 0 ? tone_table[0] : i > 128 ? tone_table[128] : tone_table[i];
}

void surf_mesh_project(const surf_mesh* mesh, float ax, float ay, float az, float scale, float cx, float cy,
                       surf_mesh_vertex* out) {
  project(mesh, view_matrix(ax, ay, az), scale, cx, cy, out);
}

void surf_mesh_fill_flat(surf_image* img, uint16_t* depth, const surf_mesh_vertex* a, const surf_mesh_vertex* b,
                         const surf_mesh_vertex* c, uint32_t pixel) {
  target t{img->pixels, img->stride, img->w, img->h, depth};
  const surf_mesh_vertex* v[3] = {a, b, c};
  paint p{pixel, nullptr, nullptr, 0, 0, 0};
  if (img->format == SURF_RGB565)
    mesh_base::fill_any<uint16_t>(t, v, p);
  else
    mesh_base::fill_any<uint32_t>(t, v, p);
}

bool surf_mesh_render(const surf_mesh* mesh, surf_image* img, float ax, float ay, float az, float scale, float cx,
                      float cy, int32_t cull) {
  return surf_mesh_render_at(vorpa_cpu_v3(), mesh, img, ax, ay, az, scale, cx, cy, cull);
}

bool surf_mesh_render_at(bool v3, const surf_mesh* mesh, surf_image* img, float ax, float ay, float az, float scale,
                         float cx, float cy, int32_t cull) {
  if (!mesh || mesh->tri_count <= 0 || !img || !img->pixels) return false;
  if (img->format != SURF_RGB565 && img->format != SURF_ARGB8888) return false;
  if (img->w <= 0 || img->h <= 0) return false;
  int64_t pixels = (int64_t)img->w * img->h;
  if (!scratch_grow(mesh->vertex_count > 0 ? mesh->vertex_count : 1, pixels)) return false;
  if (!tone_ready) tone_build();
  surf_mask_invalidate(img);
  std::memset(SCRATCH.depth, 0, sizeof(uint16_t) * (size_t)pixels);
  rotation rot = view_matrix(ax, ay, az);
  project(mesh, rot, scale, cx, cy, SCRATCH.verts);
  target t{img->pixels, img->stride, img->w, img->h, SCRATCH.depth};
  if (v3)
    mesh_v3::draw(mesh, t, rot, img->format == SURF_ARGB8888, cull);
  else
    mesh_base::draw(mesh, t, rot, img->format == SURF_ARGB8888, cull);
  return true;
}

void surf_mesh_scratch_free() {
  surf_mem_free(SCRATCH.verts);
  surf_mem_free(SCRATCH.depth);
  SCRATCH = scratch{};
}
