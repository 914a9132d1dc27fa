// mesh_bench: the mesh rasterizer and the .glb loader beside their peers.
//
// Workloads (each "<name>/ours" and "<name>/peer", see bench_summary.h):
// - sphere: a generated 20,480-triangle sphere drawn flat and depth-tested
//   into a 640 x 480 RGB565 image; the peer is OSMesa's llvmpipe on one
//   thread (LP_NUM_THREADS=1) drawing the same projected, front-facing
//   triangles with glDrawArrays and glFinish into a 640 x 480 RGBA buffer.
// - cube: the 12-triangle cube at 256 x 256, the same way.
// - sphere_textured: the sphere in textured mode (ours only).
// - load: a file the size of a large engine model (about 1.8 MB, 64,800
//   vertices in 400 nodes) loaded by ours and parsed by tinygltf.
// Run pinned to one core for steady figures: taskset -c 2 build/bench/mesh_bench --summary
#include <GL/osmesa.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench_summary.h"
#include "mesh/glb.h"
#include "glb_fixture.h"
#include "image.h"
#include "memdisplay.h"
#include "mesh/mesh_render.h"
#include "state.h"

namespace {

// Builds .glb files in memory, loads them as meshes and times drawing and loading them beside
// OSMesa and tinygltf. The generators produce bytes, `load` turns them into a mesh, and a `Scene`
// pairs that mesh with an image size and scale. `ours` renders the scene directly, while `peer`
// first has `projected` work out the visible triangles and then times only OpenGL drawing them.
// These angles are used on both sides, so both show the same pose.
constexpr float AX = 20, AY = 30, AZ = 0;

// An icosahedron subdivided `levels` times onto the unit sphere.
void icosphere(int levels, std::vector<float>* pos, std::vector<uint16_t>* idx) {
  // Each level splits every triangle in four, so five levels give 20 * 4^5 = 20480 triangles on
  // 10242 vertices. Level 6 still fits 16-bit indices with 40962 vertices; level 7 would need
  // 163842.
  const float t = (1 + std::sqrt(5.0f)) / 2;
  std::vector<float> p = {-1, t, 0, 1, t, 0, -1, -t, 0, 1, -t, 0, 0, -1, t, 0, 1, t,
                          0, -1, -t, 0, 1, -t, t, 0, -1, t, 0, 1, -t, 0, -1, -t, 0, 1};
  std::vector<uint16_t> f = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2,
                             10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5,
                             2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  auto unit = [&](size_t i) {
    float l = std::sqrt(p[3 * i] * p[3 * i] + p[3 * i + 1] * p[3 * i + 1] + p[3 * i + 2] * p[3 * i + 2]);
    for (int k = 0; k < 3; k++) p[3 * i + k] /= l;
  };
  for (size_t i = 0; i < p.size() / 3; i++) unit(i);
  for (int l = 0; l < levels; l++) {
    // Remembers the midpoints made in this level, so two triangles that share an edge also share
    // its new vertex.
    std::map<uint32_t, uint16_t> mid;
    auto middle = [&](uint16_t a, uint16_t b) {
      // The smaller index goes into the high half, so edge 3-7 and edge 7-3 find the same entry.
      uint32_t key = a < b ? (uint32_t)a << 16 | b : (uint32_t)b << 16 | a;
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      for (int k = 0; k < 3; k++) p.push_back((p[3 * a + k] + p[3 * b + k]) / 2);
      uint16_t m = (uint16_t)(p.size() / 3 - 1);
      // The middle of a chord lies inside the sphere, so it is pushed out to length one.
      unit(m);
      mid[key] = m;
      return m;
    };
    std::vector<uint16_t> g;
    for (size_t i = 0; i < f.size(); i += 3) {
      uint16_t a = f[i], b = f[i + 1], c = f[i + 2];
      uint16_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      // Three corner triangles and the centre one, all wound like their parent; `projected` tells
      // front from back by that winding.
      g.insert(g.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f = g;
  }
  *pos = p;
  *idx = f;
}

Bytes checker_png() {
  // Squares of 8 pixels: x = 8, y = 0 gives an odd sum and the first colour, x = 8, y = 8 an even
  // sum and the second.
  return png_of(64, 64, [](int32_t x, int32_t y) { return ((x / 8 + y / 8) % 2) ? 0xFF303030u : 0xFFF0E0C0u; });
}

Bytes sphere_glb(bool textured) {
  std::vector<float> pos;
  std::vector<uint16_t> idx;
  icosphere(5, &pos, &idx);
  Gltf g;
  int p = g.positions(pos);
  int ix = g.indices16(idx);
  // The attributes object is left open here; each branch below closes it, the textured one after
  // adding its coordinates.
  std::string prim = "\"attributes\":{\"POSITION\":" + std::to_string(p);
  if (textured) {
    std::vector<float> uv;
    for (size_t i = 0; i < pos.size(); i += 3) {
      // Longitude over a full turn, shifted by half, so the point x = 1, z = 0 gets u = 0.5.
      uv.push_back(0.5f + std::atan2(pos[i + 2], pos[i]) / 6.2831853f);
      // Latitude over half a turn: the top of the sphere, y = 1, gets v = 0, the upper edge of a
      // glTF image.
      uv.push_back(0.5f - std::asin(pos[i + 1]) / 3.1415927f);
    }
    int t = g.floats(uv, "VEC2", 2);
    Bytes png = checker_png();
    int v = g.view(png.data(), png.size());
    g.images.push_back("{\"bufferView\":" + std::to_string(v) + "}");
    g.textures.push_back("{\"source\":0}");
    g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}");
    prim += ",\"TEXCOORD_0\":" + std::to_string(t) + "},\"material\":0";
  } else {
    g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.9,0.6,0.3,1]}}");
    prim += "},\"material\":0";
  }
  g.mesh(prim + ",\"indices\":" + std::to_string(ix));
  g.node("\"mesh\":0");
  return g.glb();
}

Bytes cube_glb() {
  Gltf g;
  std::vector<float> p;
  std::vector<uint16_t> ix;
  // Each row holds the outward normal, then one direction along the face.
  const int faces[6][6] = {{1, 0, 0, 0, 1, 0}, {-1, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 1},
                           {0, -1, 0, 0, 0, 1}, {0, 0, 1, 1, 0, 0}, {0, 0, -1, 1, 0, 0}};
  for (int f = 0; f < 6; f++) {
    const int* n = faces[f];
    const int* u = faces[f] + 3;
    // The second direction is the cross product n x u. For the first face that is (0, 0, 1), and u
    // x v gives n back, so the corners run counter-clockwise seen from outside.
    int v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    const int corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corner)
      for (int k = 0; k < 3; k++) p.push_back((float)(n[k] + c[0] * u[k] + c[1] * v[k]));
    // Two triangles share the corners 0 and 2. Faces don't share vertices, so indices run up to 4
    // * 5 + 3 = 23.
    for (int k : {0, 1, 2, 0, 2, 3}) ix.push_back((uint16_t)(4 * f + k));
  }
  int a = g.positions(p), b = g.indices16(ix);
  g.mesh("\"attributes\":{\"POSITION\":" + std::to_string(a) + "},\"indices\":" + std::to_string(b));
  g.node("\"mesh\":0");
  return g.glb();
}

// 400 nodes, each a 162-vertex patch of its own: about the size of a large engine model.
Bytes big_glb() {
  Gltf g;
  std::vector<float> p;
  std::vector<uint16_t> ix;
  // A grid of 9 columns and 18 rows with small bumps in z: point 11 is at x = 2, y = 1 and z = (77
  // % 5) * 0.1 = 0.2.
  for (int i = 0; i < 162; i++) p.insert(p.end(), {(float)(i % 9), (float)(i / 9), (float)((i * 7) % 5) * 0.1f});
  for (int y = 0; y < 17; y++)
    for (int x = 0; x < 8; x++) {
      // The lower left point of a cell. The largest is 16 * 9 + 7 = 151, whose opposite corner 161
      // is the last vertex.
      uint16_t a = (uint16_t)(y * 9 + x);
      ix.insert(ix.end(), {a, (uint16_t)(a + 1), (uint16_t)(a + 9), (uint16_t)(a + 1), (uint16_t)(a + 10), (uint16_t)(a + 9)});
    }
  std::string children;
  for (int n = 0; n < 400; n++) {
    // The same data is added again for every node, so that each mesh has accessors of its own and
    // the file grows to the wanted size.
    int a = g.positions(p), b = g.indices16(ix);
    g.mesh("\"attributes\":{\"POSITION\":" + std::to_string(a) + "},\"indices\":" + std::to_string(b));
    // Nodes stand in rows of 20, so node 45 is at x = 50, y = 36. The quaternion turns each by
    // about 0.2 radians around z.
    g.node("\"mesh\":" + std::to_string(n) + ",\"translation\":[" + std::to_string(n % 20 * 10) + "," +
           std::to_string(n / 20 * 18) + ",0],\"rotation\":[0,0,0.0998,0.995]");
    children += (n ? "," : "") + std::to_string(n);
  }
  // Names all 400 nodes as roots of the scene.
  g.scenes = "[{\"nodes\":[" + children + "]}]";
  return g.glb();
}

// Prints the loader's message and returns null when loading fails; otherwise the caller owns the
// mesh.
surf_mesh* load(const Bytes& b, bool textured) {
  char msg[64];
  surf_mesh* m = surf_glb_load(b.data(), b.size(), nullptr, 0, textured, msg, sizeof msg);
  if (!m) std::fprintf(stderr, "mesh_bench: %s\n", msg);
  return m;
}

struct Scene {
  // Copying a scene copies just this pointer, so the mesh must stay loaded while benchmarks that
  // hold a copy can run.
  surf_mesh* mesh;
  int w, h;
  float scale;
};

void ours(benchmark::State& state, const Scene& s) {
  surf_image* img = surf_image_new(s.w, s.h, SURF_RGB565);
  for (auto _ : state) {
    if (!surf_mesh_render(s.mesh, img, AX, AY, AZ, s.scale, s.w * 0.5f, s.h * 0.5f, -1))
      state.SkipWithError("render failed");
    benchmark::DoNotOptimize(img->pixels);
  }
  // Counts all triangles of the mesh, culled ones included. The peer reports the same count though
  // it draws only front faces, so the two rates can be compared.
  state.SetItemsProcessed(state.iterations() * s.mesh->tri_count);
  surf_image_free(img);
}

// The triangles the rasterizer draws (front faces), projected, with their colours.
void projected(const Scene& s, std::vector<float>* xyz, std::vector<uint8_t>* rgba) {
  std::vector<surf_mesh_vertex> v(s.mesh->vertex_count);
  surf_mesh_project(s.mesh, AX, AY, AZ, s.scale, s.w * 0.5f, s.h * 0.5f, v.data());
  for (int t = 0; t < s.mesh->tri_count; t++) {
    const uint16_t* c = s.mesh->corners + 3 * t;
    const surf_mesh_vertex &a = v[c[0]], &b = v[c[1]], &d = v[c[2]];
    // The sign of twice the screen area, with y pointing down. Corners (0,0), (0,10), (10,0) give
    // -100 and stay; swapping the last two gives 100 and the triangle is dropped, as are edge-on
    // ones at 0.
    if ((d.y - a.y) * (b.x - a.x) - (b.y - a.y) * (d.x - a.x) >= 0) continue;
    for (const surf_mesh_vertex* p : {&a, &b, &d}) {
      xyz->insert(xyz->end(), {p->x, p->y, p->z});
      // All three corners get the triangle's colour, so flat shading gives the same result
      // whichever corner it takes.
      rgba->insert(rgba->end(), {s.mesh->colors[3 * t], s.mesh->colors[3 * t + 1], s.mesh->colors[3 * t + 2], 255});
    }
  }
}

void peer(benchmark::State& state, const Scene& s) {
  std::vector<uint8_t> fb((size_t)s.w * s.h * 4);
  // 16 bits of depth, with no stencil or accumulation buffer.
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
  if (!ctx || !OSMesaMakeCurrent(ctx, fb.data(), GL_UNSIGNED_BYTE, s.w, s.h)) {
    state.SkipWithError("no OSMesa context");
    return;
  }
  std::vector<float> xyz;
  std::vector<uint8_t> rgba;
  projected(s, &xyz, &rgba);
  glViewport(0, 0, s.w, s.h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Puts pixel coordinates on the viewport with y = 0 at the top. Near 1 and far -1 leave z
  // unchanged, where the usual order would negate it.
  glOrtho(0, s.w, s.h, 0, 1, -1);
  glShadeModel(GL_FLAT);
  glEnable(GL_DEPTH_TEST);
  // A larger z wins, which is why the depth buffer is cleared to 0 below rather than to 1.
  glDepthFunc(GL_GREATER);
  glClearDepth(0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // OpenGL reads client arrays at draw time, so both vectors must stay unchanged until the loop is
  // done.
  glVertexPointer(3, GL_FLOAT, 0, xyz.data());
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, rgba.data());
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(xyz.size() / 3));
    // Waits for the drawing to finish; without it an iteration could end with work still queued.
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * s.mesh->tri_count);
  OSMesaDestroyContext(ctx);
}

void load_ours(benchmark::State& state, const Bytes* b) {
  // Freeing is part of the timed work, as it is for the peer, whose model is destroyed at the end
  // of each iteration.
  for (auto _ : state) surf_mesh_free(load(*b, false));
  state.SetBytesProcessed(state.iterations() * (int64_t)b->size());
}

void load_peer(benchmark::State& state, const Bytes* b) {
  for (auto _ : state) {
    tinygltf::Model model;
    tinygltf::TinyGLTF gltf;
    std::string err, warn;
    if (!gltf.LoadBinaryFromMemory(&model, &err, &warn, b->data(), (unsigned)b->size()))
      state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(model.accessors.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)b->size());
}

}  // namespace

int main(int argc, char** argv) {
  // Both variables are set before the first OSMesa context is created, since the driver reads them
  // when it starts.
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  setenv("LP_NUM_THREADS", "1", 1);
  surf_init(surf_memdisplay_open(16, 16), 16, 16, nullptr);
  static Scene sphere{load(sphere_glb(false), false), 640, 480, 220};
  static Scene textured{load(sphere_glb(true), true), 640, 480, 220};
  static Scene cube{load(cube_glb(), false), 256, 256, 90};
  // The load benchmarks hold a pointer to these bytes, so they have to outlive the run.
  static Bytes big = big_glb();
  // A failed load has already printed its reason, so the process ends before any benchmark can use
  // a null mesh.
  if (!sphere.mesh || !textured.mesh || !cube.mesh) return 1;
  benchmark::RegisterBenchmark("sphere/ours", ours, sphere)->Repetitions(5)->ReportAggregatesOnly(false);
  benchmark::RegisterBenchmark("sphere/peer", peer, sphere)->Repetitions(5);
  benchmark::RegisterBenchmark("cube/ours", ours, cube)->Repetitions(5);
  benchmark::RegisterBenchmark("cube/peer", peer, cube)->Repetitions(5);
  benchmark::RegisterBenchmark("sphere_textured/ours", ours, textured)->Repetitions(5);
  benchmark::RegisterBenchmark("load/ours", load_ours, &big)->Repetitions(3);
  benchmark::RegisterBenchmark("load/peer", load_peer, &big)->Repetitions(3);
  vorpa_bench::describe("sphere",
                        "ours: 20,480 triangles culled, shaded and filled flat with a 16-bit depth test into "
                        "640 x 480 RGB565; peer: OSMesa llvmpipe on one thread (LP_NUM_THREADS=1) drawing the same "
                        "projected front faces, glDrawArrays + glFinish into RGBA8888 with a 16-bit depth buffer",
                        0.5);
  vorpa_bench::describe("cube", "the same for the 12-triangle cube at 256 x 256");
  return vorpa_bench::main(argc, argv);
}
