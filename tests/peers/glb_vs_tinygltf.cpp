// glb_vs_tinygltf: checks the .glb loader against tinygltf (a test peer only).
//
//   glb_vs_tinygltf [--print] file.glb...
//
// Each file is parsed by tinygltf and flattened by the loader's own rules
// (default scene or every node, column-major matrices or T R S with the
// quaternion as given, depth and visit caps, triangle primitives, corners
// below the vertex count, the 65535-vertex limit, finite positions, the same
// normalisation); the loader loads it too. Both must accept or both refuse,
// and accepted meshes must have the same triangles with corners within 1e-5.
// A file tinygltf cannot parse is reported and skipped. Exit status 1 on any
// disagreement. --print writes every triangle's normalised corners.
#include <tiny_gltf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mesh/glb.h"
#include "memdisplay.h"
#include "state.h"

namespace {

// Filled by the whole walk: positions and corners grow together across primitives, and the first
// error set ends the walk. The corners stay in world space until normalise rewrites them in place.
struct Flat {
  std::vector<double> positions;  // every vertex appended, as the loader keeps them
  std::vector<double> corners;    // 9 per triangle
  const char* error = nullptr;
  int vertices = 0;
  int visits = 0;
};

// An affine transform by rows, with the translation in column 3. The fourth row is taken as 0 0 0
// 1 and not stored.
struct Xf {
  double m[3][4];
};

// Element e of an accessor as bytes, or null when the accessor does not fit its buffer.
struct View {
  // Borrows from the model's buffer, so a View must not outlive the Model it was resolved from.
  const uint8_t* data = nullptr;
  size_t stride = 0, count = 0;
  int comp = 0, type = 0;
};

// Follows accessor, buffer view and buffer, checking each index on the way. On failure *out is
// left as it was; a negative index fails too, which primitive relies on for meshes without
// indices.
bool resolve(const tinygltf::Model& g, int ai, View* out) {
  if (ai < 0 || ai >= (int)g.accessors.size()) return false;
  const tinygltf::Accessor& a = g.accessors[ai];
  if (a.bufferView < 0 || a.bufferView >= (int)g.bufferViews.size() || a.count == 0) return false;
  const tinygltf::BufferView& bv = g.bufferViews[a.bufferView];
  if (bv.buffer < 0 || bv.buffer >= (int)g.buffers.size()) return false;
  const std::vector<unsigned char>& data = g.buffers[bv.buffer].data;
  int comps = tinygltf::GetNumComponentsInType(a.type);
  int csize = tinygltf::GetComponentSizeInBytes(a.componentType);
  if (comps <= 0 || csize <= 0) return false;
  size_t elem = (size_t)comps * csize;
  // A zero byteStride means packed elements: float VEC3 then steps by 12 bytes.
  size_t stride = bv.byteStride ? bv.byteStride : elem;
  if (stride < elem) return false;
  if (bv.byteOffset + bv.byteLength > data.size()) return false;
  // The last element needs only its own bytes, not a full stride: 3 elements of 12 bytes at stride
  // 16 need 16 * 2 + 12 = 44. The zero count refused above keeps count - 1 from wrapping.
  if (bv.byteLength < stride * (a.count - 1) + elem + a.byteOffset) return false;
  *out = View{data.data() + bv.byteOffset + a.byteOffset, stride, a.count, a.componentType, a.type};
  return true;
}

// Whatever is neither byte nor short is read as four bytes, so primitive checks the component type
// before calling this. memcpy is used because the data may be unaligned.
uint32_t index_at(const View& v, size_t e) {
  const uint8_t* p = v.data + e * v.stride;
  if (v.comp == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) return p[0];
  if (v.comp == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) return p[0] | p[1] << 8;
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

Xf local(const tinygltf::Node& n) {
  Xf x{};
  // A full matrix wins over T, R and S. It is stored by columns, so element 12 lands in m[0][3] as
  // the x translation.
  if (n.matrix.size() == 16) {
    for (int c = 0; c < 4; c++)
      for (int r = 0; r < 3; r++) x.m[r][c] = n.matrix[c * 4 + r];
    return x;
  }
  double t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
  for (int k = 0; k < 3; k++) {
    if (n.translation.size() == 3) t[k] = n.translation[k];
    if (n.scale.size() == 3) s[k] = n.scale[k];
  }
  if (n.rotation.size() == 4)
    for (int k = 0; k < 4; k++) q[k] = n.rotation[k];
  double a = q[0], b = q[1], c = q[2], w = q[3];
  // The quaternion's length is not divided out, so a non-unit one also scales: (0, 0, 2, 0) puts
  // -7 in the first two diagonal entries where (0, 0, 1, 0) puts -1.
  double r[3][3] = {{1 - 2 * (b * b + c * c), 2 * (a * b - c * w), 2 * (a * c + b * w)},
                    {2 * (a * b + c * w), 1 - 2 * (a * a + c * c), 2 * (b * c - a * w)},
                    {2 * (a * c - b * w), 2 * (b * c + a * w), 1 - 2 * (a * a + b * b)}};
  for (int i = 0; i < 3; i++) {
    // Scaling whole columns makes the scale act before the rotation.
    for (int j = 0; j < 3; j++) x.m[i][j] = r[i][j] * s[j];
    x.m[i][3] = t[i];
  }
  return x;
}

// The product applies b first, then a. The extra term in column 3 adds a's translation, standing
// in for the fourth row that Xf leaves out.
Xf times(const Xf& a, const Xf& b) {
  Xf o{};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++)
      o.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + (c == 3 ? a.m[r][3] : 0);
  return o;
}

void primitive(const tinygltf::Model& g, const tinygltf::Primitive& p, const Xf& w, Flat* f) {
  // -1 is tinygltf's unset mode and counts as triangles. Other modes are passed over without an
  // error, so a file holding only lines ends as "no triangles" in flatten.
  if (p.mode != -1 && p.mode != TINYGLTF_MODE_TRIANGLES) return;
  auto pos_it = p.attributes.find("POSITION");
  View pos;
  if (pos_it == p.attributes.end() || !resolve(g, pos_it->second, &pos) ||
      pos.comp != TINYGLTF_COMPONENT_TYPE_FLOAT || pos.type != TINYGLTF_TYPE_VEC3) {
    f->error = "bad POSITION accessor";
    return;
  }
  // The total runs over every instance, so a mesh used by two nodes counts twice. A total of
  // exactly 65535 still passes.
  if (f->vertices + pos.count > 65535) {
    f->error = "mesh too big (>64k vertices)";
    return;
  }
  f->vertices += (int)pos.count;
  // Indices count from this primitive's first vertex, hence a list of its own beside f->positions,
  // which spans all primitives.
  std::vector<float> v;  // the loader keeps transformed positions in single precision
  for (size_t i = 0; i < pos.count; i++) {
    float in[3];
    std::memcpy(in, pos.data + i * pos.stride, 12);
    for (int r = 0; r < 3; r++) {
      float c = (float)(w.m[r][0] * in[0] + w.m[r][1] * in[1] + w.m[r][2] * in[2] + w.m[r][3]);
      // Tested after the narrowing to float, since a finite double can become infinite there.
      if (!std::isfinite(c)) {
        f->error = "bad POSITION accessor";
        return;
      }
      v.push_back(c);
      f->positions.push_back(c);
    }
  }
  View ix;
  bool indexed = resolve(g, p.indices, &ix);
  // Leftover corners are dropped: 7 indices make 2 triangles.
  size_t tris = (indexed ? ix.count : pos.count) / 3;
  if (indexed && ix.comp != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && ix.comp != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      ix.comp != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
    return;
  for (size_t t = 0; t < tris; t++) {
    uint32_t c[3];
    for (int k = 0; k < 3; k++) c[k] = indexed ? index_at(ix, 3 * t + k) : (uint32_t)(3 * t + k);
    // A corner out of range drops this triangle only; the rest of the primitive still counts.
    if (c[0] >= pos.count || c[1] >= pos.count || c[2] >= pos.count) continue;
    for (int k = 0; k < 3; k++)
      for (int r = 0; r < 3; r++) f->corners.push_back(v[3 * c[k] + r]);
  }
}

// Goes depth first, handing each node's world transform to its children. Nothing detects cycles: a
// node that is its own child stops once depth passes 32, and visits, shared by all roots, bounds
// graphs that branch widely.
void walk(const tinygltf::Model& g, int index, const Xf& parent, int depth, Flat* f) {
  if (f->error || depth > 32 || f->visits >= 65536 || index < 0 || index >= (int)g.nodes.size()) return;
  f->visits++;
  const tinygltf::Node& n = g.nodes[index];
  Xf world = times(parent, local(n));
  if (n.mesh >= 0 && n.mesh < (int)g.meshes.size())
    for (const tinygltf::Primitive& p : g.meshes[n.mesh].primitives) {
      primitive(g, p, world, f);
      if (f->error) return;
    }
  for (int c : n.children) walk(g, c, world, depth + 1, f);
}

// Recentres the corners on the bounds of all positions, scaled by the farthest
// position (vertices no triangle uses count too).
void normalise(const std::vector<double>& p, std::vector<double>* c) {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (size_t i = 0; i < p.size(); i++) {
    lo[i % 3] = std::fmin(lo[i % 3], p[i]);
    hi[i % 3] = std::fmax(hi[i % 3], p[i]);
  }
  double mid[3], r2 = 0;
  // The centre is that of the bounding box, not the mean of the positions.
  for (int k = 0; k < 3; k++) mid[k] = (lo[k] + hi[k]) / 2;
  for (size_t i = 0; i < p.size(); i += 3) {
    double d = 0;
    for (int k = 0; k < 3; k++) d += (p[i + k] - mid[k]) * (p[i + k] - mid[k]);
    r2 = std::fmax(r2, d);
  }
  // When all positions coincide r2 is 0, and a scale of 1 avoids the division. For positions (0,
  // 0, 0) and (4, 0, 0), mid is 2 and r2 is 4, so s = 0.5 and the corners land at -1 and 1.
  double s = r2 > 1e-20 ? 1 / std::sqrt(r2) : 1;
  for (size_t i = 0; i < c->size(); i++) (*c)[i] = ((*c)[i] - mid[i % 3]) * s;
}

Flat flatten(const tinygltf::Model& g) {
  Flat f;
  Xf id{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  int scene = g.defaultScene >= 0 ? g.defaultScene : 0;
  if (scene < (int)g.scenes.size() && !g.scenes[scene].nodes.empty()) {
    for (int r : g.scenes[scene].nodes) walk(g, r, id, 0, &f);
  } else {
    // Here each node starts from the identity, so a child is added once as a root and again below
    // its parent.
    for (int i = 0; i < (int)g.nodes.size(); i++) walk(g, i, id, 0, &f);
  }
  if (!f.error && f.corners.empty()) f.error = "no triangles";
  if (!f.error) normalise(f.positions, &f.corners);
  return f;
}

// 0 agree, 1 disagree, 2 skipped.
int compare(const char* path, bool print) {
  // A path that cannot be opened yields no bytes, which tinygltf fails to parse, so it is reported
  // as skipped.
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tinygltf::Model model;
  tinygltf::TinyGLTF peer;
  std::string err, warn;
  bool parsed = peer.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), (unsigned)bytes.size());
  char msg[64];
  surf_mesh* m = surf_glb_load(bytes.data(), bytes.size(), nullptr, 0, false, msg, sizeof msg);
  if (!parsed) {
    std::printf("%s: tinygltf cannot parse it (skipped); ours: %s\n", path, m ? "loads" : msg);
    surf_mesh_free(m);
    return 2;
  }
  Flat f = flatten(model);
  int status = 0;
  if (!m || f.error) {
    // At least one side refused. Two refusals agree whatever their reasons; a single one is a
    // disagreement.
    status = (!m) == (f.error != nullptr) ? 0 : 1;
    std::printf("%s: ours %s, peer %s%s\n", path, m ? "loads" : msg, f.error ? f.error : "loads",
                status ? "  DISAGREE" : "");
  } else {
    size_t tris = f.corners.size() / 9;
    double worst = 0;
    // With unequal counts no corners are compared and worst stays 0, so the count test below has
    // to decide.
    if (tris == (size_t)m->tri_count) {
      for (size_t i = 0; i < 9 * tris; i++) {
        // Triangles are matched by order. Value i is axis i % 3 of corner i / 3: i = 14 is z of
        // corner 4, the second corner of triangle 1.
        double ours = m->positions[3 * m->corners[i / 3] + i % 3];
        worst = std::fmax(worst, std::fabs(ours - f.corners[i]));
        if (print && i % 9 == 0) std::printf("  triangle %zu:", i / 9);
        if (print) std::printf(" %.6f/%.6f%s", ours, f.corners[i], i % 9 == 8 ? "\n" : "");
      }
    }
    status = tris == (size_t)m->tri_count && worst <= 1e-5 ? 0 : 1;
    std::printf("%s: ours %d triangles, peer %zu, largest corner difference %.2g%s\n", path, m->tri_count, tris,
                worst, status ? "  DISAGREE" : "");
  }
  surf_mesh_free(m);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  surf_init(surf_memdisplay_open(16, 16), 16, 16, nullptr);  // textures need a display
  bool print = false;
  int bad = 0, compared = 0;
  for (int i = 1; i < argc; i++) {
    // Takes effect only for the files named after it.
    if (std::strcmp(argv[i], "--print") == 0) {
      print = true;
      continue;
    }
    int r = compare(argv[i], print);
    bad += r == 1;
    compared += r != 2;
  }
  std::printf("%d compared, %d disagree\n", compared, bad);
  // A run in which every file was skipped, or none was given, also fails.
  return bad || compared == 0 ? 1 : 0;
}
