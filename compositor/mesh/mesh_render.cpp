// The mesh rasterizer (see mesh_render.h).
//
// Everything is single precision, in the order the comments give, and the
// file is built without contracting products into fused multiply-adds, so a
// picture comes out the same on every machine. Every float is clamped before
// it becomes an integer (corners, rows, span ends, depth, depth step), so a
// huge scale or a degenerate sliver can only draw too little, never misbehave.
#include "mesh/mesh_render.h"

#include <cmath>
#include <cstring>

#include "alloc.h"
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

template <bool TEX, typename PIX>
void fill_span(const target& t, const paint& p, int32_t y, const span_end& l, const span_end& r) {
  float fx0 = std::ceil(l.x - 0.5f), fx1 = std::floor(r.x - 0.5f);
  if (fx0 < 0) fx0 = 0;
  if (fx1 > (float)(t.w - 1)) fx1 = (float)(t.w - 1);
  if (!(fx0 <= fx1)) return;  // NaN too
  int32_t x0 = (int32_t)fx0, x1 = (int32_t)fx1;
  float width = r.x - l.x;
  float iw = width > 1e-9f ? 1.0f / width : 0.0f;
  float off = ((float)x0 + 0.5f) - l.x;
  float dz = (r.z - l.z) * iw;
  int64_t d = depth_fixed(l.z + off * dz), step = depth_step(dz);
  uint16_t* zb = t.depth + (int64_t)y * t.w;
  PIX* row = (PIX*)(t.pixels + (int64_t)y * t.stride);
  if constexpr (!TEX) {
    PIX value = (PIX)p.flat;
    for (int32_t x = x0; x <= x1; x++, d += step) {
      if (d < 0) continue;
      uint16_t dv = d > 65535 ? 65535 : (uint16_t)d;
      if (dv > zb[x]) {
        zb[x] = dv;
        row[x] = value;
      }
    }
  } else {
    float du = (r.u - l.u) * iw, dv_ = (r.v - l.v) * iw;
    float u = l.u + off * du, v = l.v + off * dv_;
    const surf_image* tex = p.tex;
    for (int32_t x = x0; x <= x1; x++, d += step, u += du, v += dv_) {
      if (d < 0) continue;
      uint16_t dv = d > 65535 ? 65535 : (uint16_t)d;
      if (dv <= zb[x]) continue;
      zb[x] = dv;
      uint32_t texel = surf_image_row32(tex, texel_at(v, tex->h))[texel_at(u, tex->w)];
      row[x] = pack<PIX>((((texel >> 16) & 255) * p.r) >> 8, (((texel >> 8) & 255) * p.g) >> 8,
                         ((texel & 255) * p.b) >> 8);
    }
  }
}

void edge_setup(edge* e, const surf_mesh_vertex* s, const surf_mesh_vertex* end, const float* us, const float* ue) {
  e->sx = s->x;
  e->sy = s->y;
  e->ey = end->y;
  e->dy = end->y - s->y;
  float inv = std::fabs(e->dy) > 1e-9f ? 1.0f / e->dy : 0.0f;
  e->kx = (end->x - s->x) * inv;
  e->sz = s->z;
  e->kz = (end->z - s->z) * inv;
  e->su = us ? us[0] : 0;
  e->sv = us ? us[1] : 0;
  e->ku = us ? (ue[0] - us[0]) * inv : 0;
  e->kv = us ? (ue[1] - us[1]) * inv : 0;
}

template <bool TEX, typename PIX>
void fill_triangle(const target& t, const surf_mesh_vertex* const v[3], const paint& p) {
  float lo = std::fmin(v[0]->y, std::fmin(v[1]->y, v[2]->y));
  float hi = std::fmax(v[0]->y, std::fmax(v[1]->y, v[2]->y));
  float fy0 = std::ceil(lo - 0.5f), fy1 = std::floor(hi - 0.5f);
  if (fy0 < 0) fy0 = 0;
  if (fy1 > (float)(t.h - 1)) fy1 = (float)(t.h - 1);
  if (!(fy0 <= fy1)) return;
  int32_t y0 = (int32_t)fy0, y1 = (int32_t)fy1;
  edge e[3];
  for (int32_t i = 0; i < 3; i++) {
    int32_t j = i == 2 ? 0 : i + 1;
    edge_setup(&e[i], v[i], v[j], TEX ? p.uv + 2 * i : nullptr, TEX ? p.uv + 2 * j : nullptr);
  }
  for (int32_t y = y0; y <= y1; y++) {
    float yc = (float)y + 0.5f;
    span_end l{}, r{};
    bool found = false;
    for (const edge& k : e) {
      if (k.dy == 0.0f) continue;
      if (!((k.sy <= yc && yc < k.ey) || (k.ey <= yc && yc < k.sy))) continue;
      float dt = yc - k.sy;
      span_end at{k.sx + dt * k.kx, k.sz + dt * k.kz, k.su + dt * k.ku, k.sv + dt * k.kv};
      if (!found) {
        l = r = at;
        found = true;
      } else if (at.x < l.x) {
        l = at;
      } else if (at.x > r.x) {
        r = at;
      }
    }
    if (found) fill_span<TEX, PIX>(t, p, y, l, r);
  }
}

template <typename PIX>
void fill_any(const target& t, const surf_mesh_vertex* const v[3], const paint& p) {
  if (p.tex)
    fill_triangle<true, PIX>(t, v, p);
  else
    fill_triangle<false, PIX>(t, v, p);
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
    fill_any<uint16_t>(t, v, p);
  else
    fill_any<uint32_t>(t, v, p);
}

bool surf_mesh_render(const surf_mesh* mesh, surf_image* img, float ax, float ay, float az, float scale, float cx,
                      float cy, int32_t cull) {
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
  bool wide = img->format == SURF_ARGB8888;
  for (int32_t i = 0; i < mesh->tri_count; i++) {
    const uint16_t* c = mesh->corners + 3 * i;
    const surf_mesh_vertex* v[3] = {&SCRATCH.verts[c[0]], &SCRATCH.verts[c[1]], &SCRATCH.verts[c[2]]};
    float w = (v[2]->y - v[0]->y) * (v[1]->x - v[0]->x) - (v[1]->y - v[0]->y) * (v[2]->x - v[0]->x);
    bool back = !(w < 0);
    if (back && (cull > 0 || w == 0 || (cull < 0 && !(mesh->flags[i] & 1)))) continue;
    uint32_t k = shade_factor(rot, mesh->normals + 3 * i, back);
    const uint8_t* rgb = mesh->colors + 3 * i;
    paint p{};
    p.r = (rgb[0] * k) >> 8;
    p.g = (rgb[1] * k) >> 8;
    p.b = (rgb[2] * k) >> 8;
    if (p.r > 255) p.r = 255;
    if (p.g > 255) p.g = 255;
    if (p.b > 255) p.b = 255;
    p.flat = wide ? pack<uint32_t>(p.r, p.g, p.b) : pack<uint16_t>(p.r, p.g, p.b);
    if (is_textured(mesh, i, &p.tex)) p.uv = mesh->uvs + 6 * i;
    if (wide)
      fill_any<uint32_t>(t, v, p);
    else
      fill_any<uint16_t>(t, v, p);
  }
  return true;
}

void surf_mesh_scratch_free() {
  surf_mem_free(SCRATCH.verts);
  surf_mem_free(SCRATCH.depth);
  SCRATCH = scratch{};
}
