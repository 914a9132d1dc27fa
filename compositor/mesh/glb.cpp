// The .glb loader (see glb.h).
//
// One load runs in four steps: the container gives the JSON and BIN chunks,
// the tokenizer (json.h) indexes the JSON, the materials and their images are
// read, and the node walk appends each triangle primitive to growing arrays.
// Every number taken from the file is range-checked in 64 bits against what
// it indexes before it is used, and accessor data is read in place from the
// BIN chunk through memcpy (it may be unaligned).
#include "mesh/glb.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "alloc.h"
#include "image.h"
#include "mesh/json.h"

namespace {

// Turns the bytes of a .glb into one flat indexed mesh, with node transforms baked into the
// positions and one colour and one normal per triangle. surf_glb_load owns a single loader that
// the helpers share; they report failure as a string literal, null meaning success, and the first
// failure ends the load. JSON values are handled as token indices, with -1 for a missing one, and
// lookups are chained on the assumption that the surf_json functions accept -1. Bad optional data
// is mostly dropped, while unusable positions or exhausted memory fail the whole file.
constexpr uint32_t MAGIC_GLTF = 0x46546C67;  // "glTF"
constexpr uint32_t CHUNK_JSON = 0x4E4F534A;  // "JSON"
constexpr uint32_t CHUNK_BIN = 0x004E4942;   // "BIN\0"
constexpr double TWO_POW_23 = 8388608.0;

// A view into the caller's bytes, owning nothing. Once resolve_accessor has filled it, each
// element below count can be read without another range check.
struct glb_accessor {
  const uint8_t* data;  // first element, inside the BIN chunk
  int64_t count;        // elements, 1 .. BIN length
  int32_t type;         // glTF component type code
  int32_t comps;        // 1 SCALAR .. 4 VEC4
  int64_t stride;       // bytes from one element to the next
};

struct glb_material {
  float r, g, b;            // base colour factor
  int32_t image;            // texture image index, -1 for none
  float off_u, off_v;       // texture transform
  float scale_u, scale_v;
  uint8_t double_sided;
};

// The items of one JSON array, for constant-time lookups by index.
struct glb_list {
  int32_t* items;  // token of each item
  int32_t n;
};

// The bottom row is taken as 0 0 0 1 and never stored.
struct xform {
  double m[3][4];  // rows of the upper 3 x 4 part
};

// Starts zeroed, so cleanup can run after a failure at any stage. Token indices, lists and
// materials live only while parsing; the mesh arrays and images may outlive it.
struct loader {
  surf_json_ctx ctx;
  glb_list accessors, views, meshes, nodes, textures, images;
  glb_material* mats;
  int32_t mat_count;
  // Filled only for images that a material uses; null when unused or not decoded.
  surf_image** imgs;  // one slot per image
  surf_mesh m;        // the mesh being built
  const uint8_t* ext;
  size_t ext_len;
  // Counts node visits over the whole load, not per root, so shared children and cycles draw on
  // one budget.
  int32_t visits;
};

// Assembles a little-endian word byte by byte, so alignment and host byte order don't matter. The
// top byte is widened first because shifting it as an int could reach the sign bit.
uint32_t word_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

const char* read_container(const uint8_t* glb, size_t len, const uint8_t** json, uint32_t* json_len,
                           const uint8_t** bin, uint32_t* bin_len) {
  // 20 bytes are the 12-byte file header plus the 8-byte header of the first chunk.
  if (!glb || len < 20 || word_at(glb) != MAGIC_GLTF || word_at(glb + 4) != 2) return "not a glTF 2 .glb";
  uint64_t total = word_at(glb + 8);
  // A stated length beyond the buffer is cut down to what was really passed in.
  if (total > len) total = len;
  if (total < 20) return "no JSON chunk";
  bool found_json = false;
  // The offset is 64-bit, so adding a 32-bit chunk length can't wrap. If a chunk type occurs
  // twice, the later one wins.
  for (uint64_t at = 12; at + 8 <= total;) {
    uint32_t clen = word_at(glb + at), type = word_at(glb + at + 4);
    if (at + 8 + clen > total) {
      // A first chunk that overruns the file is fatal; a later one just ends the scan and keeps
      // the chunks found so far.
      if (at == 12) return "no JSON chunk";
      break;
    }
    if (type == CHUNK_JSON) {
      *json = glb + at + 8;
      *json_len = clen;
      found_json = true;
    } else if (type == CHUNK_BIN) {
      *bin = glb + at + 8;
      *bin_len = clen;
    }
    at += 8 + (uint64_t)clen;
  }
  return found_json ? nullptr : "no JSON chunk";
}

// ---------------------------------------------------------------------------
// JSON helpers
// ---------------------------------------------------------------------------

int32_t get(loader* L, int32_t tok, const char* key) { return surf_json_get(&L->ctx, tok, key); }
double num(loader* L, int32_t tok, double def) { return surf_json_double(&L->ctx, tok, def); }
int64_t inum(loader* L, int32_t tok, int64_t def) { return surf_json_int(&L->ctx, tok, def); }
// Tells a missing or non-numeric field from one that merely equals a default.
bool is_number(loader* L, int32_t tok) {
  double v;
  return surf_json_number(&L->ctx, tok, &v);
}
// The 64-bit index is checked before use, so a negative or oversized reference becomes -1, the
// same as a missing one.
int32_t list_item(const glb_list& l, int64_t i) { return i >= 0 && i < l.n ? l.items[i] : -1; }

bool list_make(loader* L, int32_t tok, glb_list* out) {
  out->n = surf_json_array_size(&L->ctx, tok);
  // An empty or absent array keeps items null, and list_item then returns -1 for any index.
  if (out->n == 0) return true;
  out->items = (int32_t*)surf_mem_alloc(sizeof(int32_t) * out->n);
  if (!out->items) return false;
  for (int32_t i = 0; i < out->n; i++) out->items[i] = surf_json_item(&L->ctx, tok, i);
  return true;
}

// A non-negative number that is at most limit, else -1.
int64_t bounded(loader* L, int32_t tok, int64_t def, int64_t limit) {
  // The default passes through the same check, and out-of-range values come back as -1 instead of
  // being clamped.
  int64_t v = inum(L, tok, def);
  return v >= 0 && v <= limit ? v : -1;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

int32_t component_size(int64_t type) {
  switch (type) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5125: case 5126: return 4;
    // Zero marks an unknown code, which resolve_accessor rejects.
    default: return 0;
  }
}

int32_t type_comps(loader* L, int32_t tok) {
  // The position in this table gives the component count: "VEC3" is at 2 and yields 3. Other
  // types, matrices included, yield 0.
  const char* names[] = {"SCALAR", "VEC2", "VEC3", "VEC4"};
  if (tok < 0 || L->ctx.tokens[tok].kind != SURF_JSON_STRING) return 0;
  for (int32_t i = 0; i < 4; i++)
    if (surf_json_text_is(&L->ctx, tok, names[i])) return i + 1;
  return 0;
}

// Resolves accessor ai; false when it is unusable. Offsets, lengths and the
// count must each lie in 0..BIN length, so no sum below can wrap.
bool resolve_accessor(loader* L, int64_t ai, glb_accessor* out) {
  int32_t acc = list_item(L->accessors, ai);
  if (acc < 0) return false;
  int32_t view = list_item(L->views, inum(L, get(L, acc, "bufferView"), -1));
  if (view < 0 || !L->ctx.bin) return false;
  int64_t bin_len = L->ctx.bin_len;
  int64_t count = inum(L, get(L, acc, "count"), 0);
  if (count <= 0 || count > bin_len) return false;
  int32_t comps = type_comps(L, get(L, acc, "type"));
  int64_t type = inum(L, get(L, acc, "componentType"), 0);
  int32_t csize = component_size(type);
  if (comps == 0 || csize == 0) return false;
  int64_t elem = (int64_t)csize * comps;
  int64_t stride = elem;
  // Without a byteStride the elements are packed. An explicit 0 is refused as smaller than an
  // element, which also keeps the division below from dividing by zero.
  if (is_number(L, get(L, view, "byteStride"))) {
    stride = bounded(L, get(L, view, "byteStride"), 0, bin_len);
    if (stride < elem) return false;
  }
  int64_t view_off = bounded(L, get(L, view, "byteOffset"), 0, bin_len);
  int64_t view_len = bounded(L, get(L, view, "byteLength"), 0, bin_len);
  int64_t acc_off = bounded(L, get(L, acc, "byteOffset"), 0, bin_len);
  // Example for the fit test below: 10 elements of 12 bytes at stride 16 and offset 0 need 9 x 16
  // + 12 = 156 bytes. With 156, (156 - 12) / 16 = 9 covers count - 1; with 155 the quotient is 8
  // and the accessor is refused.
  if (view_off < 0 || view_len < 0 || acc_off < 0 || view_off + view_len > bin_len) return false;
  // view length >= stride x (count - 1) + element + accessor offset, without the product.
  if (view_len < elem + acc_off || (count - 1) > (view_len - elem - acc_off) / stride) return false;
  *out = glb_accessor{L->ctx.bin + view_off + acc_off, count, (int32_t)type, comps, stride};
  return true;
}

float read_f32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// One colour component as a float: unsigned bytes and shorts scaled to 0..1.
double component(const glb_accessor& a, int64_t element, int32_t comp) {
  const uint8_t* p = a.data + element * a.stride + comp * component_size(a.type);
  // A byte of 51 gives 0.2. Types not listed count as full intensity, so they leave the material
  // colour unchanged.
  switch (a.type) {
    case 5121: return p[0] / 255.0;
    case 5123: return (p[0] | p[1] << 8) / 65535.0;
    case 5126: return read_f32(p);
    default: return 1.0;
  }
}

// Any type other than the two tested is read as four bytes, so read_primitive must filter the
// index type before calling this.
uint32_t index_at(const glb_accessor& a, int64_t element) {
  const uint8_t* p = a.data + element * a.stride;
  if (a.type == 5121) return p[0];
  if (a.type == 5123) return p[0] | p[1] << 8;
  return word_at(p);
}

// ---------------------------------------------------------------------------
// Materials and images
// ---------------------------------------------------------------------------

void read_material(loader* L, int32_t t, glb_material* mat) {
  *mat = glb_material{1, 1, 1, -1, 0, 0, 1, 1, 0};
  mat->double_sided = surf_json_text_is(&L->ctx, get(L, t, "doubleSided"), "true");
  int32_t pbr = get(L, t, "pbrMetallicRoughness");
  // Each early return leaves the defaults set above: white, no image, and a texture transform that
  // changes nothing.
  if (pbr < 0) return;
  int32_t f = get(L, pbr, "baseColorFactor");
  mat->r = (float)num(L, surf_json_item(&L->ctx, f, 0), 1);
  mat->g = (float)num(L, surf_json_item(&L->ctx, f, 1), 1);
  mat->b = (float)num(L, surf_json_item(&L->ctx, f, 2), 1);
  int32_t bct = get(L, pbr, "baseColorTexture");
  if (bct < 0) return;
  int32_t tex = list_item(L->textures, inum(L, get(L, bct, "index"), -1));
  int64_t source = inum(L, get(L, tex, "source"), -1);
  // The range test comes before the narrowing to 32 bits, so a huge index can't turn into a valid
  // one.
  mat->image = source >= 0 && source < L->images.n ? (int32_t)source : -1;
  // Only offset and scale are taken from the extension; missing items keep 0 and 1.
  int32_t tt = get(L, get(L, bct, "extensions"), "KHR_texture_transform");
  int32_t off = get(L, tt, "offset"), scale = get(L, tt, "scale");
  mat->off_u = (float)num(L, surf_json_item(&L->ctx, off, 0), 0);
  mat->off_v = (float)num(L, surf_json_item(&L->ctx, off, 1), 0);
  mat->scale_u = (float)num(L, surf_json_item(&L->ctx, scale, 0), 1);
  mat->scale_v = (float)num(L, surf_json_item(&L->ctx, scale, 1), 1);
}

// Decodes image i from its bufferView in the BIN chunk, or from the external
// texture bytes when it has no such bufferView; a failure leaves the slot empty.
void load_image(loader* L, int32_t i) {
  int32_t image = list_item(L->images, i);
  int32_t view = list_item(L->views, inum(L, get(L, image, "bufferView"), -1));
  // A bufferView that exists but doesn't fit the chunk leaves the slot empty; it doesn't fall back
  // to the external bytes.
  if (view >= 0 && L->ctx.bin) {
    int64_t bin_len = L->ctx.bin_len;
    int64_t off = bounded(L, get(L, view, "byteOffset"), 0, bin_len);
    int64_t len = bounded(L, get(L, view, "byteLength"), 0, bin_len);
    if (off >= 0 && len >= 0 && off + len <= bin_len)
      L->imgs[i] = surf_image_decode_png(L->ctx.bin + off, (size_t)len);
  } else if (L->ext) {
    // Every image without a view decodes its own copy, so each slot can be freed separately.
    L->imgs[i] = surf_image_decode_png(L->ext, L->ext_len);
  }
}

const char* read_materials(loader* L, int32_t root) {
  int32_t mats = get(L, root, "materials");
  L->mat_count = surf_json_array_size(&L->ctx, mats);
  if (L->mat_count > 0) {
    L->mats = (glb_material*)surf_mem_calloc(L->mat_count, sizeof(glb_material));
    if (!L->mats) return "out of memory";
  }
  for (int32_t i = 0; i < L->mat_count; i++) read_material(L, surf_json_item(&L->ctx, mats, i), &L->mats[i]);
  if (L->images.n > 0) {
    L->imgs = (surf_image**)surf_mem_calloc(L->images.n, sizeof(surf_image*));
    if (!L->imgs) return "out of memory";
  }
  // Images are decoded after all materials are read and only when referenced. A filled slot is
  // shared by later materials, while a failed one is tried again by the next that names it.
  for (int32_t i = 0; i < L->mat_count; i++) {
    int32_t img = L->mats[i].image;
    if (img >= 0 && img < L->images.n && !L->imgs[img]) load_image(L, img);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Triangles
// ---------------------------------------------------------------------------

template <typename T>
bool grow(T** p, int64_t n) {
  // On failure *p still holds the old block, which free_arrays releases later.
  void* q = surf_mem_realloc(*p, (size_t)n * sizeof(T));
  if (!q) return false;
  *p = (T*)q;
  return true;
}

// Doubles from at least 256, so repeated appends rarely reallocate: a need of 1000 goes 256, 512,
// 1024.
int64_t capacity_for(int64_t cap, int64_t need) {
  if (cap < 256) cap = 256;
  while (cap < need) cap *= 2;
  return cap;
}

bool reserve_vertices(surf_mesh* m, int64_t need) {
  if (need <= m->vertex_cap) return true;
  int64_t cap = capacity_for(m->vertex_cap, need);
  if (!grow(&m->positions, cap * 3)) return false;
  m->vertex_cap = (int32_t)cap;
  return true;
}

bool reserve_triangles(surf_mesh* m, int64_t need) {
  if (need <= m->tri_cap) return true;
  // Checked before the doubling, so the limit applies to triangles needed, not to the rounded
  // capacity.
  if (need > SURF_MESH_MAX_TRIANGLES) return false;
  int64_t cap = capacity_for(m->tri_cap, need);
  // If a later array fails to grow, the earlier ones are merely larger than tri_cap says. The
  // capacity is raised last, so it holds for every array at all times.
  if (!grow(&m->corners, cap * 3) || !grow(&m->colors, cap * 3) || !grow(&m->normals, cap * 3) ||
      !grow(&m->flags, cap))
    return false;
  // Six floats are one u, v pair for each corner. These arrays exist only in a textured mesh.
  if (m->textured && (!grow(&m->uvs, cap * 6) || !grow(&m->tex_index, cap))) return false;
  m->tri_cap = (int32_t)cap;
  return true;
}

// The fraction of a texture coordinate; 0 where a float has no fraction left
// (2^23 and beyond), for infinities and NaN.
double wrap_coord(double u) {
  // Written as a negated test so that NaN, which fails every comparison, also ends up here.
  if (!(std::fabs(u) < TWO_POW_23)) return 0;
  // Using floor makes negative coordinates repeat as well: -0.25 becomes 0.75.
  return u - std::floor(u);
}

int32_t texel_index(double u, int32_t size) {
  double t = size * wrap_coord(u);
  // With size 64, u = 1.25 gives texel 16. A tiny negative u can round up to a fraction of exactly
  // 1, which would land one past the end, so it takes the last texel.
  int32_t i = t < (double)size ? (int32_t)t : size - 1;
  if (i > size - 1) i = size - 1;
  return i < 0 ? 0 : i;
}

uint8_t color_byte(double c) {
  double v = c * 255;
  if (!(v > 0)) return 0;  // NaN too
  if (v > 255) return 255;
  // Truncates instead of rounding: 0.5 gives 127.
  return (uint8_t)v;
}

// What one primitive needs while its triangles are made.
struct prim_inputs {
  glb_accessor pos, uv, color, index;
  // When a flag is false its accessor may be empty or of the wrong type and must not be read.
  bool has_uv, has_color, has_index;
  const glb_material* mat;
  // Set only together with mat and has_uv, so code that finds it non-null may use both without
  // asking.
  const surf_image* tex;  // the texture image, null when untextured
  int32_t base;           // vertex count of the mesh before this primitive
};

// The corners are indices into the whole mesh, so the positions must already be appended and
// transformed. The normal is the cross product of the edges from corner 0, so its direction
// follows the winding: (0,0,0), (1,0,0), (0,1,0) gives 0, 0, 127.
void triangle_normal(const surf_mesh* m, const uint16_t* c, int8_t* out) {
  const float* p0 = m->positions + 3 * c[0];
  const float* p1 = m->positions + 3 * c[1];
  const float* p2 = m->positions + 3 * c[2];
  double e1[3] = {(double)p1[0] - p0[0], (double)p1[1] - p0[1], (double)p1[2] - p0[2]};
  double e2[3] = {(double)p2[0] - p0[0], (double)p2[1] - p0[1], (double)p2[2] - p0[2]};
  double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int32_t k = 0; k < 3; k++) {
    // A triangle with almost no area isn't divided by its tiny length; its components truncate to
    // a zero normal.
    double v = len < 1e-12 ? n[k] : n[k] / len;
    out[k] = (int8_t)(v * 127);
  }
}

// Colour of a triangle (corners relative to the primitive), before the byte clamp.
void triangle_color(const prim_inputs& in, const uint32_t* v, bool sample, double* c) {
  const glb_material* mat = in.mat;
  // In an untextured mesh, one texel stands for the whole triangle. The coordinates are averaged
  // before wrapping, so a triangle across a texture seam samples near the seam instead of the
  // middle of the image.
  if (in.tex && sample) {
    double u = 0, w = 0;
    for (int32_t k = 0; k < 3; k++) {
      u += read_f32(in.uv.data + v[k] * in.uv.stride) * mat->scale_u + mat->off_u;
      w += read_f32(in.uv.data + v[k] * in.uv.stride + 4) * mat->scale_v + mat->off_v;
    }
    int32_t col = texel_index(u / 3, in.tex->w), row = texel_index(w / 3, in.tex->h);
    uint32_t texel = surf_image_row32(in.tex, row)[col];
    c[0] = ((texel >> 16) & 255) / 255.0 * mat->r;
    c[1] = ((texel >> 8) & 255) / 255.0 * mat->g;
    c[2] = (texel & 255) / 255.0 * mat->b;
    return;
  }
  if (in.tex) {  // textured mode: the texture supplies the rest per pixel
    c[0] = mat->r, c[1] = mat->g, c[2] = mat->b;
    return;
  }
  // Without a texture, the colour is the mean of the three vertex colours, or white, times the
  // material factor. Vertex colours play no part when there is a texture.
  for (int32_t k = 0; k < 3; k++) {
    c[k] = 1;
    if (in.has_color) c[k] = (component(in.color, v[0], k) + component(in.color, v[1], k) + component(in.color, v[2], k)) / 3;
    if (mat) c[k] *= k == 0 ? mat->r : k == 1 ? mat->g : mat->b;
  }
}

// Expects room to be reserved and v to hold checked indices relative to the primitive. The corners
// are written first because the normal is computed from them.
void add_triangle(surf_mesh* m, const prim_inputs& in, const uint32_t* v) {
  int32_t t = m->tri_count++;
  uint16_t* c = m->corners + 3 * t;
  // The base shifts the indices past earlier primitives. The vertex limit in read_primitive has to
  // keep the sum within 16 bits.
  for (int32_t k = 0; k < 3; k++) c[k] = (uint16_t)(v[k] + in.base);
  triangle_normal(m, c, m->normals + 3 * t);
  double color[3];
  triangle_color(in, v, !m->textured, color);
  for (int32_t k = 0; k < 3; k++) m->colors[3 * t + k] = color_byte(color[k]);
  m->flags[t] = in.mat ? in.mat->double_sided : 0;
  if (!m->textured) return;
  float* uv = m->uvs + 6 * t;
  // Grown memory isn't cleared, so a triangle without a texture needs explicit zeros and the index
  // -1.
  std::memset(uv, 0, 6 * sizeof(float));
  m->tex_index[t] = -1;
  if (!in.tex) return;
  for (int32_t k = 0; k < 3; k++) {
    // Coordinates are stored transformed but not wrapped.
    uv[2 * k] = read_f32(in.uv.data + v[k] * in.uv.stride) * in.mat->scale_u + in.mat->off_u;
    uv[2 * k + 1] = read_f32(in.uv.data + v[k] * in.uv.stride + 4) * in.mat->scale_v + in.mat->off_v;
  }
  m->tex_index[t] = (int16_t)in.mat->image;
}

// Appends the primitive's positions through the world transform.
const char* add_positions(surf_mesh* m, const glb_accessor& pos, const xform& w) {
  // The capacity covers the whole primitive up front, so the loop writes without checks.
  // vertex_count moves only after every position has passed.
  if (!reserve_vertices(m, m->vertex_count + pos.count)) return "out of memory";
  for (int64_t i = 0; i < pos.count; i++) {
    const uint8_t* p = pos.data + i * pos.stride;
    double x = read_f32(p), y = read_f32(p + 4), z = read_f32(p + 8);
    float* out = m->positions + 3 * (m->vertex_count + i);
    for (int32_t r = 0; r < 3; r++) {
      out[r] = (float)(w.m[r][0] * x + w.m[r][1] * y + w.m[r][2] * z + w.m[r][3]);
      // Finite input can still overflow in the transform. A single infinity or NaN would spoil the
      // centre and scale that normalise computes for the whole mesh.
      if (!std::isfinite(out[r])) return "bad POSITION accessor";
    }
  }
  m->vertex_count += (int32_t)pos.count;
  return nullptr;
}

// An optional attribute, usable only when it covers every vertex.
bool optional_attribute(loader* L, int32_t attrs, const char* name, int64_t v, glb_accessor* out) {
  // Extra elements are fine; too few make the attribute count as absent.
  return resolve_accessor(L, inum(L, get(L, attrs, name), -1), out) && out->count >= v;
}

const char* read_primitive(loader* L, int32_t prim, const xform& w) {
  surf_mesh* m = &L->m;
  int32_t mode = get(L, prim, "mode");
  // A missing mode means triangles. Primitives of another mode are skipped without an error.
  if (is_number(L, mode) && inum(L, mode, 4) != 4) return nullptr;
  int32_t attrs = get(L, prim, "attributes");
  prim_inputs in{};
  if (!resolve_accessor(L, inum(L, get(L, attrs, "POSITION"), -1), &in.pos) || in.pos.type != 5126 ||
      in.pos.comps != 3)
    return "bad POSITION accessor";
  int64_t v = in.pos.count;
  in.has_uv = optional_attribute(L, attrs, "TEXCOORD_0", v, &in.uv) && in.uv.type == 5126 && in.uv.comps == 2;
  in.has_color = optional_attribute(L, attrs, "COLOR_0", v, &in.color) && in.color.comps >= 3;
  // Indices that can't be resolved count as absent, so the vertices are then taken in order.
  in.has_index = resolve_accessor(L, inum(L, get(L, prim, "indices"), -1), &in.index);
  // The limit is for the merged mesh, not one primitive, and the sum is 64-bit before anything is
  // narrowed.
  if (m->vertex_count + v > SURF_MESH_MAX_VERTICES) return "mesh too big (>64k vertices)";
  // Must be read before add_positions raises the count.
  in.base = m->vertex_count;
  if (const char* err = add_positions(m, in.pos, w)) return err;
  int64_t mi = inum(L, get(L, prim, "material"), -1);
  if (mi >= 0 && mi < L->mat_count) {
    in.mat = &L->mats[mi];
    int32_t img = in.mat->image;
    // A texture needs coordinates, a decoded image and an index that fits the 16-bit tex_index;
    // otherwise the primitive is coloured as untextured.
    if (img >= 0 && img <= INT16_MAX && in.has_uv && img < L->images.n && L->imgs[img]) in.tex = L->imgs[img];
  }
  // Leftover indices are ignored: 7 make 2 triangles.
  int64_t tris = (in.has_index ? in.index.count : v) / 3;
  if (tris < 1) return nullptr;
  if (in.has_index && in.index.type != 5121 && in.index.type != 5123 && in.index.type != 5125) return nullptr;
  if (!reserve_triangles(m, m->tri_count + tris)) return "out of memory";
  for (int64_t t = 0; t < tris; t++) {
    uint32_t c[3];
    // Without an index list, triangle 2 uses vertices 6, 7 and 8.
    for (int32_t k = 0; k < 3; k++) c[k] = in.has_index ? index_at(in.index, 3 * t + k) : (uint32_t)(3 * t + k);
    // One bad index drops only its own triangle; the space reserved for it stays unused.
    if (c[0] >= v || c[1] >= v || c[2] >= v) continue;
    add_triangle(m, in, c);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------

void local_transform(loader* L, int32_t node, xform* out) {
  surf_json_ctx* ctx = &L->ctx;
  int32_t matrix = get(L, node, "matrix");
  if (matrix >= 0) {
    // The matrix is stored column by column, so the translation comes from items 12, 13 and 14.
    // The bottom row is not read, and missing items take their identity value.
    for (int32_t col = 0; col < 4; col++)
      for (int32_t row = 0; row < 3; row++)
        out->m[row][col] = num(L, surf_json_item(ctx, matrix, col * 4 + row), row == col ? 1 : 0);
    return;
  }
  int32_t tr = get(L, node, "translation"), rot = get(L, node, "rotation"), sc = get(L, node, "scale");
  double t[3], s[3], q[4] = {0, 0, 0, 1};
  for (int32_t k = 0; k < 3; k++) {
    t[k] = num(L, surf_json_item(ctx, tr, k), 0);
    s[k] = num(L, surf_json_item(ctx, sc, k), 1);
  }
  // A rotation that isn't an array keeps the identity quaternion 0, 0, 0, 1.
  if (rot >= 0 && ctx->tokens[rot].kind == SURF_JSON_ARRAY)
    for (int32_t k = 0; k < 4; k++) q[k] = num(L, surf_json_item(ctx, rot, k), k == 3 ? 1 : 0);
  double x = q[0], y = q[1], z = q[2], w = q[3];
  // Standard rotation matrix of the quaternion x, y, z, w; the formula presumes unit length.
  double r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  for (int32_t row = 0; row < 3; row++) {
    // Scaling the columns applies the scale first, then the rotation, then the translation.
    for (int32_t col = 0; col < 3; col++) out->m[row][col] = r[row][col] * s[col];
    out->m[row][3] = t[row];
  }
}

// The result applies b first, then a. The unstored bottom row of b is 0 0 0 1, so a's translation
// enters only column 3. out must be neither input, as it is written while they are read.
void multiply(const xform& a, const xform& b, xform* out) {
  for (int32_t r = 0; r < 3; r++)
    for (int32_t c = 0; c < 4; c++)
      out->m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + (c == 3 ? a.m[r][3] : 0);
}

const char* walk_node(loader* L, int64_t index, const xform& parent, int32_t depth) {
  // These limits end the recursion even when nodes form a cycle. Whatever lies beyond them is left
  // out without failing the load.
  if (depth > SURF_GLB_MAX_DEPTH || L->visits >= SURF_GLB_MAX_VISITS) return nullptr;
  int32_t node = list_item(L->nodes, index);
  if (node < 0) return nullptr;
  L->visits++;
  xform local, world;
  local_transform(L, node, &local);
  multiply(parent, local, &world);
  int32_t mesh_tok = get(L, node, "mesh");
  if (is_number(L, mesh_tok)) {
    int32_t prims = get(L, list_item(L->meshes, inum(L, mesh_tok, -1)), "primitives");
    // A mesh used by several nodes is appended once for each visit, because its positions are
    // stored already transformed.
    for (int32_t i = 0; i < surf_json_array_size(&L->ctx, prims); i++)
      if (const char* err = read_primitive(L, surf_json_item(&L->ctx, prims, i), world)) return err;
  }
  int32_t children = get(L, node, "children");
  for (int32_t i = 0; i < surf_json_array_size(&L->ctx, children); i++) {
    int32_t child = surf_json_item(&L->ctx, children, i);
    if (!is_number(L, child)) continue;  // a missing node
    if (const char* err = walk_node(L, inum(L, child, -1), world, depth + 1)) return err;
  }
  return nullptr;
}

const char* walk_scene(loader* L, int32_t root) {
  const xform identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  int32_t scenes = get(L, root, "scenes");
  // A missing scene number selects scene 0. A negative one becomes -1, finds no scene and leads to
  // the fallback below.
  int32_t scene = surf_json_item(&L->ctx, scenes, (int32_t)bounded(L, get(L, root, "scene"), 0, INT32_MAX));
  int32_t roots = get(L, scene, "nodes");
  if (roots < 0 || L->ctx.tokens[roots].kind != SURF_JSON_ARRAY) {
    // No scene to draw: every node is a root (children are visited again under it).
    if (L->nodes.n == 0) return "no triangles";
    for (int32_t i = 0; i < L->nodes.n; i++)
      if (const char* err = walk_node(L, i, identity, 0)) return err;
    return nullptr;
  }
  int32_t n = surf_json_array_size(&L->ctx, roots);
  if (n == 0) return "no triangles";
  for (int32_t i = 0; i < n; i++) {
    int32_t r = surf_json_item(&L->ctx, roots, i);
    if (!is_number(L, r)) continue;
    if (const char* err = walk_node(L, inum(L, r, -1), identity, 0)) return err;
  }
  return nullptr;
}

// Recentres on the bounding box and scales the farthest vertex to distance 1.
void normalise(surf_mesh* m) {
  // The bounds start inside out, so the first vertex sets both. A mesh that gets here has at least
  // one triangle and therefore vertices.
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int32_t i = 0; i < m->vertex_count; i++)
    for (int32_t k = 0; k < 3; k++) {
      double p = m->positions[3 * i + k];
      if (p < lo[k]) lo[k] = p;
      if (p > hi[k]) hi[k] = p;
    }
  double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  double r2 = 0;
  // Needs a second pass because distances are measured from the centre, known only after the
  // first.
  for (int32_t i = 0; i < m->vertex_count; i++) {
    const float* p = m->positions + 3 * i;
    double d = (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]);
    if (d > r2) r2 = d;
  }
  // With the farthest vertex 4 away, r2 is 16 and the scale 0.25. When all vertices practically
  // coincide the scale stays 1, avoiding a division by zero. One positive factor for all axes
  // keeps the stored normals valid.
  double s = r2 > 1e-20 ? 1 / std::sqrt(r2) : 1;
  for (int32_t i = 0; i < 3 * m->vertex_count; i++) m->positions[i] = (float)((m->positions[i] - c[i % 3]) * s);
}

// Releases what only parsing needs. The list lengths survive on purpose: images.n is still used to
// free the images or hand them over.
void free_building(loader* L) {
  surf_mem_free(L->ctx.tokens);
  for (glb_list* l : {&L->accessors, &L->views, &L->meshes, &L->nodes, &L->textures, &L->images})
    surf_mem_free(l->items);
  surf_mem_free(L->mats);
  L->ctx.tokens = nullptr;
  L->mats = nullptr;
  for (glb_list* l : {&L->accessors, &L->views, &L->meshes, &L->nodes, &L->textures, &L->images})
    l->items = nullptr;
}

void free_images(loader* L) {
  // The array can be null while images.n is positive, for example when its allocation failed.
  for (int32_t i = 0; L->imgs && i < L->images.n; i++) surf_image_free(L->imgs[i]);
  surf_mem_free(L->imgs);
  L->imgs = nullptr;
}

// Leaves the pointers dangling, so the mesh must be discarded afterwards.
void free_arrays(surf_mesh* m) {
  surf_mem_free(m->positions);
  surf_mem_free(m->corners);
  surf_mem_free(m->colors);
  surf_mem_free(m->normals);
  surf_mem_free(m->flags);
  surf_mem_free(m->uvs);
  surf_mem_free(m->tex_index);
}

const char* parse_document(loader* L, const uint8_t* json, uint32_t json_len) {
  // The length is narrowed to 32 bits signed just below, so larger documents are turned away
  // first.
  if (json_len > INT32_MAX / 2) return "out of memory";
  L->ctx.json = (const char*)json;
  L->ctx.len = (int32_t)json_len;
  L->ctx.cap = surf_json_capacity(L->ctx.len);
  L->ctx.tokens = (surf_json_token*)surf_mem_alloc(sizeof(surf_json_token) * L->ctx.cap);
  if (!L->ctx.tokens) return "out of memory";
  if (!surf_json_tokenize(&L->ctx)) return "bad glTF JSON";
  int32_t accessors = get(L, 0, "accessors"), views = get(L, 0, "bufferViews"), meshes = get(L, 0, "meshes");
  // Only these three arrays are required; nodes, textures and images may be missing and become
  // empty lists.
  if (accessors < 0 || views < 0 || meshes < 0) return "no meshes";
  if (!list_make(L, accessors, &L->accessors) || !list_make(L, views, &L->views) ||
      !list_make(L, meshes, &L->meshes) || !list_make(L, get(L, 0, "nodes"), &L->nodes) ||
      !list_make(L, get(L, 0, "textures"), &L->textures) || !list_make(L, get(L, 0, "images"), &L->images))
    return "out of memory";
  // The order matters: materials look up textures and images through the lists, and primitives
  // take pointers into the finished material array.
  if (const char* err = read_materials(L, 0)) return err;
  if (const char* err = walk_scene(L, 0)) return err;
  // A well-formed file can still end up here, for instance when it holds only lines or every
  // triangle had a bad index.
  if (L->m.tri_count == 0) return "no triangles";
  return nullptr;
}

}  // namespace

surf_mesh* surf_glb_load(const uint8_t* glb, size_t len, const uint8_t* tex, size_t tex_len, bool textured,
                         char* msg, size_t msg_size) {
  if (msg && msg_size) msg[0] = 0;
  const uint8_t *json = nullptr, *bin = nullptr;
  uint32_t json_len = 0, bin_len = 0;
  const char* err = read_container(glb, len, &json, &json_len, &bin, &bin_len);
  loader L{};
  L.ctx.bin = bin;
  L.ctx.bin_len = bin ? bin_len : 0;
  L.ext = tex;
  L.ext_len = tex ? tex_len : 0;
  L.m.textured = textured;
  if (!err) err = parse_document(&L, json, json_len);
  // Runs on success and failure alike, before the mesh is allocated. The error text survives
  // because it is a literal, not part of the document.
  free_building(&L);
  surf_mesh* mesh = nullptr;
  if (!err) {
    // Allocated while the loader still owns everything, so a failure here can share the cleanup
    // below.
    mesh = (surf_mesh*)surf_mem_alloc(sizeof(surf_mesh));
    if (!mesh) err = "out of memory";
  }
  if (err) {
    free_images(&L);
    free_arrays(&L.m);
    if (msg && msg_size) std::snprintf(msg, msg_size, "%s", err);
    return nullptr;
  }
  // Ownership of the images passes to the mesh. Otherwise they are freed now, since their texels
  // are already baked into the triangle colours.
  if (textured) {
    L.m.textures = L.imgs;
    L.m.texture_count = L.imgs ? L.images.n : 0;
  } else {
    free_images(&L);
  }
  // Done once over the merged mesh, so the parts keep their relative size and place. The copy that
  // follows hands over the array pointers, so the loader must not free them.
  normalise(&L.m);
  *mesh = L.m;
  return mesh;
}

void surf_mesh_free(surf_mesh* mesh) {
  if (!mesh) return;
  free_arrays(mesh);
  // Textures come before the array that holds them; slots of unused or undecoded images are null.
  for (int32_t i = 0; mesh->textures && i < mesh->texture_count; i++) surf_image_free(mesh->textures[i]);
  surf_mem_free(mesh->textures);
  surf_mem_free(mesh);
}

int32_t surf_mesh_tris(const surf_mesh* mesh) { return mesh ? mesh->tri_count : 0; }
