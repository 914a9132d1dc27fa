// The mesh rasterizer: projection, the tone curve, culling and lighting,
// depth order, textures, coverage by pixel centres, hostile numbers and the
// kept scratch.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "cpu_level.h"
#include "mesh/glb.h"
#include "mesh/mesh_render.h"
#include "scene_fixture.h"

namespace {

// A mesh built by hand (the loader's normalisation is not wanted here).
struct HandMesh {
  std::vector<float> pos;
  std::vector<uint16_t> corners;
  std::vector<uint8_t> colors, flags;
  std::vector<int8_t> normals;
  std::vector<float> uvs;
  std::vector<int16_t> tex;
  std::vector<surf_image*> textures;
  surf_mesh m{};

  void tri(std::vector<float> p, uint8_t r, uint8_t g, uint8_t b, std::vector<int8_t> n, uint8_t flag = 0) {
    uint16_t base = (uint16_t)(pos.size() / 3);
    pos.insert(pos.end(), p.begin(), p.end());
    for (uint16_t k = 0; k < 3; k++) corners.push_back(base + k);
    colors.insert(colors.end(), {r, g, b});
    normals.insert(normals.end(), n.begin(), n.end());
    flags.push_back(flag);
    uvs.insert(uvs.end(), 6, 0.0f);
    tex.push_back(-1);
  }
  surf_mesh* get() {
    m = surf_mesh{pos.data(), (int32_t)pos.size() / 3, corners.data(), colors.data(), normals.data(), flags.data(),
                  (int32_t)flags.size(), nullptr, nullptr, nullptr, 0, 0, 0, false};
    if (!textures.empty()) {
      m.uvs = uvs.data();
      m.tex_index = tex.data();
      m.textures = textures.data();
      m.texture_count = (int32_t)textures.size();
    }
    return &m;
  }
};

// The normal that faces the light: (-0.3, 0.55, 0.78) x 127, rounded.
const std::vector<int8_t> TO_LIGHT = {-38, 70, 99};
// A big triangle facing the viewer around the centre, at depth z.
std::vector<float> front_triangle(float z, float s = 0.8f) { return {-s, -s, z, s, -s, z, 0, s, z}; }
// The same seen from behind (clockwise on screen).
std::vector<float> back_triangle(float z) { return {-0.8f, -0.8f, z, 0, 0.8f, z, 0.8f, -0.8f, z}; }

class SurfMeshRender : public Scene {
 protected:
  surf_image* img = nullptr;
  void SetUp() override {
    Scene::SetUp();
    img = surf_image_new(64, 64, SURF_ARGB8888);
  }
  void TearDown() override {
    surf_image_free(img);
    Scene::TearDown();
  }
  void clear() { std::memset(img->pixels, 0, (size_t)img->stride * img->h); }
  uint32_t at(int32_t x, int32_t y) const { return surf_image_row32(img, y)[x]; }
  int32_t painted() const {
    int32_t n = 0;
    for (int32_t y = 0; y < img->h; y++)
      for (int32_t x = 0; x < img->w; x++) n += at(x, y) != 0;
    return n;
  }
  bool draw(HandMesh& h, int32_t cull, float scale = 20) {
    return surf_mesh_render(h.get(), img, 0, 0, 0, scale, 32, 32, cull);
  }
};

TEST_F(SurfMeshRender, ProjectsThroughTheFixedCamera) {
  HandMesh h;
  h.tri({1, 0, 0, 0, 1, 0, 0, 0, 1}, 255, 255, 255, {0, 0, 127});
  h.tri({0.01f, 0, 2.96f, 0, 0, -1, 0, 0, 2.951f}, 255, 255, 255, {0, 0, 127});
  surf_mesh_vertex v[6];
  surf_mesh_project(h.get(), 0, 0, 0, 100, 100, 100, v);
  EXPECT_FLOAT_EQ(v[0].x, 200);
  EXPECT_FLOAT_EQ(v[0].y, 100);
  EXPECT_FLOAT_EQ(v[1].x, 100);
  EXPECT_FLOAT_EQ(v[1].y, 0);
  EXPECT_FLOAT_EQ(v[2].x, 100);
  EXPECT_FLOAT_EQ(v[2].y, 100);
  EXPECT_FLOAT_EQ(v[2].z, 0.5f);
  // 3 - Z below 0.05: factor 60 and depth 20, whatever Z is.
  EXPECT_FLOAT_EQ(v[3].x, 0.01f * 100 * 60 + 100);
  EXPECT_FLOAT_EQ(v[3].z, 20);
  EXPECT_FLOAT_EQ(v[5].z, 20);
  EXPECT_FLOAT_EQ(v[4].z, 0.25f);
  // Turning by -90 degrees about y brings +x to the viewer.
  surf_mesh_project(h.get(), 0, -90, 0, 100, 100, 100, v);
  EXPECT_NEAR(v[0].z, 0.5f, 1e-6);
}

TEST_F(SurfMeshRender, ToneCurveEntries) {
  EXPECT_EQ(surf_mesh_tone(0), 0);
  EXPECT_EQ(surf_mesh_tone(1), 28);
  EXPECT_EQ(surf_mesh_tone(45), 159);
  EXPECT_EQ(surf_mesh_tone(128), 256);
}

struct CullCase {
  const char* name;
  bool back;       // seen from behind
  uint8_t flag;    // double-sided
  int32_t cull;
  bool drawn;
};

class SurfMeshCull : public SurfMeshRender, public testing::WithParamInterface<CullCase> {};

TEST_P(SurfMeshCull, DrawsTheFacesTheModeAsksFor) {
  const CullCase& c = GetParam();
  HandMesh h;
  // A back face's normal points away; negated it faces the light, so it is lit fully.
  std::vector<int8_t> n = c.back ? std::vector<int8_t>{38, -70, -99} : TO_LIGHT;
  h.tri(c.back ? back_triangle(0) : front_triangle(0), 200, 100, 50, n, c.flag);
  ASSERT_TRUE(draw(h, c.cull));
  EXPECT_EQ(at(32, 32), c.drawn ? 0xFFC86432u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfMeshCull, testing::Values(
    CullCase{"front_cull_on", false, 0, 1, true},
    CullCase{"front_cull_off", false, 0, 0, true},
    CullCase{"front_cull_default", false, 0, -1, true},
    CullCase{"back_cull_on", true, 1, 1, false},
    CullCase{"back_cull_off", true, 0, 0, true},
    CullCase{"back_cull_default_single_sided", true, 0, -1, false},
    CullCase{"back_cull_default_double_sided", true, 1, -1, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

struct ShadeCase {
  const char* name;
  std::vector<int8_t> normal;
  uint8_t r, g, b;
  int32_t format;
  uint32_t pixel;
};

class SurfMeshShade : public SurfMeshRender, public testing::WithParamInterface<ShadeCase> {};

TEST_P(SurfMeshShade, LightsThroughTheToneCurve) {
  const ShadeCase& c = GetParam();
  surf_image_free(img);
  img = surf_image_new(64, 64, c.format);
  HandMesh h;
  h.tri(front_triangle(0), c.r, c.g, c.b, c.normal);
  ASSERT_TRUE(draw(h, 1));
  uint32_t got = c.format == SURF_RGB565 ? surf_image_row16(img, 32)[32] : at(32, 32);
  EXPECT_EQ(got, c.pixel) << std::hex << got;
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfMeshShade, testing::Values(
    // L below 0: index 45, factor 159: white becomes 158.
    ShadeCase{"turned_away_from_the_light", {38, -70, -99}, 255, 255, 255, SURF_ARGB8888, 0xFF9E9E9E},
    ShadeCase{"facing_the_light", TO_LIGHT, 200, 100, 50, SURF_ARGB8888, 0xFFC86432},
    ShadeCase{"facing_the_light_rgb565", TO_LIGHT, 200, 100, 50, SURF_RGB565, 0xCB26},
    // L = 0 exactly: index 0.35 x 128 + 0.5, truncated to 45 as well.
    ShadeCase{"zero_normal", {0, 0, 0}, 255, 255, 255, SURF_ARGB8888, 0xFF9E9E9E},
    // A hand-made normal longer than 1 would index past the table: clamped to 128.
    ShadeCase{"overlong_normal_clamped", {-128, 127, 127}, 255, 255, 255, SURF_ARGB8888, 0xFFFFFFFF}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfMeshRender, NearerWinsAndTiesKeepTheFirstDrawn) {
  for (bool near_first : {false, true}) {
    HandMesh h;
    auto add = [&](bool near) { h.tri(front_triangle(near ? 0.5f : 0), near ? 255 : 0, 0, near ? 0 : 255, TO_LIGHT); };
    add(near_first);
    add(!near_first);
    clear();
    ASSERT_TRUE(draw(h, 1));
    EXPECT_EQ(at(32, 34), 0xFFFF0000u) << near_first;
  }
  HandMesh tie;
  tie.tri(front_triangle(0), 255, 0, 0, TO_LIGHT);
  tie.tri(front_triangle(0), 0, 255, 0, TO_LIGHT);
  ASSERT_TRUE(draw(tie, 1));
  EXPECT_EQ(at(32, 34), 0xFFFF0000u);
}

TEST_F(SurfMeshRender, TexelsModulatedByTheShadedColour) {
  HandMesh h;
  h.tri(front_triangle(0), 200, 100, 50, TO_LIGHT);
  surf_image* tex = surf_image_new(2, 1, SURF_ARGB8888);
  surf_image_row32(tex, 0)[0] = 0x00FFFFFF;  // alpha is ignored
  surf_image_row32(tex, 0)[1] = 0xFF808080;
  h.textures.push_back(tex);
  h.tex[0] = 0;
  for (float& u : h.uvs) u = 0.25f;
  ASSERT_TRUE(draw(h, 1));
  EXPECT_EQ(at(32, 32), 0xFFC76331u);  // (199, 99, 49)
  // Coordinates with no fraction left, infinite or NaN read column 0.
  for (float u : {3e7f, -3e7f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    for (float& c : h.uvs) c = u;
    ASSERT_TRUE(draw(h, 1));
    EXPECT_EQ(at(32, 32), 0xFFC76331u) << u;
  }
  for (float& u : h.uvs) u = 0.75f;
  ASSERT_TRUE(draw(h, 1));
  EXPECT_EQ(at(32, 32), 0xFF643219u);
  surf_image_free(tex);
}

TEST_F(SurfMeshRender, RefusesWhatItCannotDraw) {
  HandMesh h;
  h.tri(front_triangle(0), 255, 255, 255, TO_LIGHT);
  surf_image* a8 = surf_image_new(8, 8, SURF_A8);
  EXPECT_FALSE(surf_mesh_render(h.get(), a8, 0, 0, 0, 10, 4, 4, 1));
  surf_image_free(a8);
  EXPECT_FALSE(surf_mesh_render(nullptr, img, 0, 0, 0, 10, 4, 4, 1));
  EXPECT_FALSE(surf_mesh_render(h.get(), nullptr, 0, 0, 0, 10, 4, 4, 1));
  HandMesh empty;
  EXPECT_FALSE(surf_mesh_render(empty.get(), img, 0, 0, 0, 10, 4, 4, 1));
  EXPECT_EQ(painted(), 0);
}

TEST_F(SurfMeshRender, ScratchIsKeptOnceGrown) {
  HandMesh h;
  h.tri(front_triangle(0), 255, 255, 255, TO_LIGHT);
  ASSERT_TRUE(draw(h, 1));
  surf_image* bigger = surf_image_new(65, 64, SURF_ARGB8888);
  surf_mem_fail_after(0);
  EXPECT_TRUE(draw(h, 1));
  EXPECT_FALSE(surf_mesh_render(h.get(), bigger, 0, 0, 0, 10, 4, 4, 1));  // its depth buffer cannot grow
  surf_mem_fail_after(-1);
  EXPECT_TRUE(surf_mesh_render(h.get(), bigger, 0, 0, 0, 10, 4, 4, 1));
  surf_image_free(bigger);
}

// Pixel centres inside the span are drawn, ends included: a square of two
// triangles from (10, 10) to (20, 20) covers exactly 10 x 10 pixels.
TEST_F(SurfMeshRender, FillsByPixelCentres) {
  std::vector<uint16_t> depth(64 * 64, 0);
  surf_mesh_vertex a{10, 10, 1}, b{20, 10, 1}, c{20, 20, 1}, d{10, 20, 1};
  surf_mesh_fill_flat(img, depth.data(), &a, &d, &c, 0xFF0000FF);
  surf_mesh_fill_flat(img, depth.data(), &a, &c, &b, 0xFF00FF00);
  EXPECT_EQ(painted(), 100);
  EXPECT_EQ(at(10, 10), 0xFF0000FFu);  // on the shared diagonal: the first triangle stays
  EXPECT_EQ(at(19, 10), 0xFF00FF00u);
  EXPECT_EQ(at(10, 19), 0xFF0000FFu);
  EXPECT_EQ(at(20, 15), 0u);
  // A sliver thinner than a pixel between centres draws nothing.
  clear();
  std::fill(depth.begin(), depth.end(), 0);
  surf_mesh_vertex s0{30.6f, 5, 1}, s1{30.9f, 5, 1}, s2{30.9f, 40, 1};
  surf_mesh_fill_flat(img, depth.data(), &s0, &s2, &s1, 0xFFFFFFFF);
  EXPECT_EQ(painted(), 0);
}

// Huge scales, centres and NaN draw what they can and never convert an
// out-of-range float (the sanitizer build checks the conversions).
TEST_F(SurfMeshRender, HostileNumbersStayInRange) {
  HandMesh h;
  h.tri(front_triangle(0), 255, 255, 255, TO_LIGHT);
  h.tri({0, 0, 2.99f, 1, 0, 2.99f, 0, 1, -5}, 255, 255, 255, TO_LIGHT);  // one corner behind the camera
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float values[] = {1e30f, -1e30f, 3e38f, inf, -inf, nan, 1e-30f};
  for (float v : values) {
    EXPECT_TRUE(surf_mesh_render(h.get(), img, 0, 0, 0, v, 32, 32, 0)) << v;
    EXPECT_TRUE(surf_mesh_render(h.get(), img, 0, 0, 0, 20, v, 32, 0)) << v;
    EXPECT_TRUE(surf_mesh_render(h.get(), img, v, v, v, 20, 32, 32, 0)) << v;
  }
  // A full-image triangle at an enormous scale still fills the image.
  HandMesh big;
  big.tri({-1, -1, 0, 1, -1, 0, 0, 1, 0}, 255, 255, 255, TO_LIGHT);
  clear();
  ASSERT_TRUE(surf_mesh_render(big.get(), img, 0, 0, 0, 1e20f, 32, 40, 1));
  EXPECT_EQ(at(32, 0), 0xFFFFFFFFu);
}

// The baseline and x86-64-v3 builds of the filling draw the same pixels: many
// small and slivered triangles crossing the edges, flat and textured, both
// formats, every culling mode.
TEST_F(SurfMeshRender, BothProcessorPathsDrawTheSame) {
  if (!vorpa_cpu_v3()) GTEST_SKIP() << "this processor runs the baseline path only";
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> at(-1.3f, 1.3f), step(-0.2f, 0.2f);
  surf_image* tex = surf_image_new(5, 3, SURF_ARGB8888);
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 5; x++) surf_image_row32(tex, y)[x] = rng();
  HandMesh h;
  h.textures.push_back(tex);
  for (int i = 0; i < 400; i++) {
    float x = at(rng), y = at(rng), z = at(rng);
    h.tri({x, y, z, x + step(rng), y + step(rng), z + step(rng), x + step(rng), y + step(rng), z},
          (uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), {(int8_t)rng(), (int8_t)rng(), (int8_t)rng()},
          (uint8_t)(i & 1));
    if (i % 3 == 0) {
      h.tex.back() = 0;
      for (int k = 1; k <= 6; k++) h.uvs[h.uvs.size() - k] = 4 * step(rng);
    }
  }
  for (int32_t format : {SURF_RGB565, SURF_ARGB8888}) {
    surf_image* a = surf_image_new(61, 47, format);
    surf_image* b = surf_image_new(61, 47, format);
    for (int32_t cull : {-1, 0, 1}) {
      for (surf_image* i : {a, b}) std::memset(i->pixels, 0x5A, (size_t)i->stride * i->h);
      ASSERT_TRUE(surf_mesh_render_at(false, h.get(), a, 20, 30, 5, 22, 30, 23, cull));
      ASSERT_TRUE(surf_mesh_render_at(true, h.get(), b, 20, 30, 5, 22, 30, 23, cull));
      EXPECT_EQ(std::memcmp(a->pixels, b->pixels, (size_t)a->stride * a->h), 0) << format << " cull " << cull;
      size_t drawn = 0;
      for (size_t k = 0; k < (size_t)a->stride * a->h; k++) drawn += a->pixels[k] != 0x5A;
      EXPECT_GT(drawn, (size_t)a->stride * a->h / 8) << "the triangles cover too little to compare";
    }
    surf_image_free(a);
    surf_image_free(b);
  }
  surf_image_free(tex);
}

}  // namespace
