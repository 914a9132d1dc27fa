// raster_vs_osmesa: checks the mesh rasterizer's coverage against Mesa's
// softpipe driver through OSMesa, headless (a test peer only).
//
//   raster_vs_osmesa [--seed N] [--rounds N] [--count N] [--out ours.ppm gl.ppm]
//
// The same seeded flat triangles (big ones, thin ones, sub-pixel ones and ones
// with corners on pixel centres, each at its own constant depth) are drawn by
// surf_mesh_fill_flat and by GL, a few dozen to a picture (so that few hide
// each other) in as many rounds as asked, (glOrtho in pixels, GL_GREATER with depth
// cleared to 0, as the rasterizer's larger-is-nearer). Corners lie on a
// 1/16-pixel grid, which GL's vertex snapping keeps exact. The two pictures
// may differ only where a pixel centre lies on a triangle's edge, since GL
// fills by its top-left rule and the rasterizer includes both span ends: every
// differing pixel must have its centre within 1e-3 px of an edge of one of the
// two triangles it shows. Exit status 1 otherwise.
#include <GL/osmesa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "image.h"
#include "memdisplay.h"
#include "mesh/mesh_render.h"
#include "state.h"

namespace {

constexpr int W = 160, H = 120;

struct Tri {
  surf_mesh_vertex v[3];
};

float snap(double v) { return (float)(std::round(v * 16) / 16); }

std::vector<Tri> make_triangles(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(-20, W + 20), y(-20, H + 20), unit(0, 1);
  std::vector<Tri> out;
  for (int i = 0; i < count; i++) {
    Tri t;
    double cx = x(rng), cy = y(rng);
    for (int k = 0; k < 3; k++) {
      switch (i % 4) {
        case 0:  // anything
          t.v[k] = {snap(x(rng)), snap(y(rng)), 0};
          break;
        case 1:  // thin: the third corner within 1/8 px of the first edge's line
          if (k < 2) {
            t.v[k] = {snap(cx + 40 * (unit(rng) - 0.5)), snap(cy + 40 * (unit(rng) - 0.5)), 0};
          } else {
            double s = unit(rng);
            t.v[2] = {snap(t.v[0].x + s * (t.v[1].x - t.v[0].x) + 0.125 * (unit(rng) - 0.5)),
                      snap(t.v[0].y + s * (t.v[1].y - t.v[0].y) + 0.125 * (unit(rng) - 0.5)), 0};
          }
          break;
        case 2:  // sub-pixel
          t.v[k] = {snap(cx + unit(rng)), snap(cy + unit(rng)), 0};
          break;
        default:  // corners on pixel centres and pixel edges
          t.v[k] = {(float)std::floor(cx + 12 * unit(rng)) + 0.5f * (float)(rng() % 2),
                    (float)std::floor(cy + 12 * unit(rng)) + 0.5f * (float)(rng() % 2), 0};
      }
    }
    // Below 0.617, where the 16-bit depth saturates, and apart by more than its step.
    for (int k = 0; k < 3; k++) t.v[k].z = 0.05f + 0.5f * (float)i / (float)count;
    out.push_back(t);
  }
  return out;
}

uint32_t id_colour(int i) { return 0xFF000000u | (uint32_t)(i + 1); }

std::vector<uint32_t> draw_ours(const std::vector<Tri>& tris) {
  surf_image* img = surf_image_new(W, H, SURF_ARGB8888);
  std::vector<uint16_t> depth(W * H, 0);
  for (size_t i = 0; i < tris.size(); i++)
    surf_mesh_fill_flat(img, depth.data(), &tris[i].v[0], &tris[i].v[1], &tris[i].v[2], id_colour((int)i));
  std::vector<uint32_t> out(W * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) out[y * W + x] = surf_image_row32(img, y)[x] & 0xFFFFFF;
  surf_image_free(img);
  return out;
}

// One context for every round (Mesa keeps a little of each context it frees).
bool draw_gl(const std::vector<Tri>& tris, std::vector<uint32_t>* out) {
  static std::vector<uint8_t> rgba(W * H * 4);
  static OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (!ctx || !OSMesaMakeCurrent(ctx, rgba.data(), GL_UNSIGNED_BYTE, W, H)) return false;
  OSMesaPixelStore(OSMESA_Y_UP, 0);  // the first row is the top one
  glViewport(0, 0, W, H);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, W, H, 0, 1, -1);  // y down; depth = (z + 1) / 2, so larger z is nearer
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DITHER);
  glShadeModel(GL_FLAT);
  glClearColor(0, 0, 0, 0);
  glClearDepth(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glBegin(GL_TRIANGLES);
  for (size_t i = 0; i < tris.size(); i++) {
    uint32_t c = id_colour((int)i);
    glColor4ub((GLubyte)(c >> 16), (GLubyte)(c >> 8), (GLubyte)c, 255);
    for (const surf_mesh_vertex& v : tris[i].v) glVertex3f(v.x, v.y, v.z);
  }
  glEnd();
  glFinish();
  out->resize(W * H);
  for (int i = 0; i < W * H; i++) (*out)[i] = rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2];
  return true;
}

double segment_distance(double px, double py, const surf_mesh_vertex& a, const surf_mesh_vertex& b) {
  double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

double edge_distance(const Tri& t, double px, double py) {
  double d = 1e9;
  for (int k = 0; k < 3; k++) d = std::fmin(d, segment_distance(px, py, t.v[k], t.v[(k + 1) % 3]));
  return d;
}

void write_ppm(const char* path, const std::vector<uint32_t>& px) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", W, H);
  for (uint32_t c : px) {
    uint32_t h = c * 2654435761u;  // spread the ids into visible colours
    uint8_t rgb[3] = {(uint8_t)(c ? h >> 24 : 0), (uint8_t)(c ? h >> 16 : 0), (uint8_t)(c ? h >> 8 : 0)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

// Draws one round; returns the pixels off the edges, counting what it compared.
int compare_round(uint32_t seed, int count, int* covered, int* differ, const char* out_ours, const char* out_gl) {
  std::vector<Tri> tris = make_triangles(seed, count);
  std::vector<uint32_t> ours = draw_ours(tris), gl;
  if (!draw_gl(tris, &gl)) {
    std::printf("raster_vs_osmesa: no OSMesa context\n");
    return 1;
  }
  if (out_ours) {
    write_ppm(out_ours, ours);
    write_ppm(out_gl, gl);
  }
  int bad = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint32_t a = ours[y * W + x], b = gl[y * W + x];
      *covered += a != 0;
      if (a == b) continue;
      (*differ)++;
      double px = x + 0.5, py = y + 0.5, d = 1e9;
      for (uint32_t id : {a, b})
        if (id) d = std::fmin(d, edge_distance(tris[id - 1], px, py));
      if (d > 1e-3 && bad++ < 10)
        std::printf("seed %u pixel (%d, %d): ours triangle %d, GL triangle %d, centre %.4f px from their edges\n",
                    seed, x, y, (int)a - 1, (int)b - 1, d);
    }
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 1;
  int count = 40, rounds = 50;
  const char *out_ours = nullptr, *out_gl = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = (uint32_t)std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--count") && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--out") && i + 2 < argc) out_ours = argv[++i], out_gl = argv[++i];
  }
  setenv("GALLIUM_DRIVER", "softpipe", 0);
  if (!surf_init(surf_memdisplay_open(16, 16), 16, 16, nullptr)) return 1;
  int covered = 0, differ = 0, bad = 0;
  for (int r = 0; r < rounds; r++)
    bad += compare_round(seed + r, count, &covered, &differ, r == 0 ? out_ours : nullptr, out_gl);
  std::printf("%d triangles in %d rounds (seed %u), %d pixels covered, %d differ, %d of them off the edges\n",
              count * rounds, rounds, seed, covered, differ, bad);
  return bad ? 1 : 0;
}
