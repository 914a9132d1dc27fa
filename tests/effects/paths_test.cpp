// The baseline and x86-64-v3 builds of the effect kernels give the same
// pixels, on sizes that leave partial vectors and rows of one pixel, with
// parameters at and past the ends of their ranges, in place and apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cpu_level.h"
#include "fire.h"
#include "fx_image.h"
#include "shade.h"

namespace {

struct Size {
  int w, h, pad;
};
const Size sizes[] = {{1, 1, 0}, {1, 9, 3}, {13, 1, 0}, {37, 11, 5}, {160, 90, 0}};
const float params[] = {0.0f, 0.37f, 1.0f, -2.0f, 40.0f, std::numeric_limits<float>::quiet_NaN()};

// Runs `draw` on both paths into pictures that start alike and compares them.
template <class Draw>
void same_on_both(const Size& s, Draw draw, const char* what) {
  FxImage a(s.w, s.h, s.pad), b(s.w, s.h, s.pad);
  a.fill_random(11);
  b.fill_random(11);
  draw(false, a);
  draw(true, b);
  EXPECT_EQ(a.px, b.px) << what << " at " << s.w << " x " << s.h;
}

class KernelPaths : public ::testing::TestWithParam<Size> {
 protected:
  void SetUp() override {
    if (!vorpa_cpu_v3()) GTEST_SKIP() << "this processor runs the baseline kernels only";
  }
};

TEST_P(KernelPaths, GeneratorsAgree) {
  for (int kind = 0; kind < SHADE_GENERATORS; kind++)
    for (float p : params)
      same_on_both(GetParam(), [&](bool v3, FxImage& img) {
        shade_render_at(v3, img.view(), kind, 2.5f, p, 0.6f, p, 0.4f, 0xFBE0);
      }, "generator");
}

TEST_P(KernelPaths, FiltersAgreeApartAndInPlace) {
  FxImage src(GetParam().w, GetParam().h, GetParam().pad);
  src.fill_random(5);
  for (int kind = 0; kind < SHADE_FILTERS; kind++)
    for (float p : params) {
      same_on_both(GetParam(), [&](bool v3, FxImage& img) {
        shade_filter_at(v3, img.view(), src.view(), kind, p, 0.5f, p);
      }, "filter apart");
      same_on_both(GetParam(), [&](bool v3, FxImage& img) {
        shade_filter_at(v3, img.view(), img.view(), kind, p, 0.5f, p);
      }, "filter in place");
    }
}

TEST_P(KernelPaths, BlurAndFireAgree) {
  same_on_both(GetParam(), [](bool v3, FxImage& img) { shade_blur5_at(v3, img.view()); }, "blur");
  for (bool warp : {false, true})
    for (float t : {0.0f, 3.7f, 1e9f})
      same_on_both(GetParam(), [&](bool v3, FxImage& img) { fire_render_at(v3, img.view(), t, warp); }, "fire");
}

INSTANTIATE_TEST_SUITE_P(Sizes, KernelPaths, ::testing::ValuesIn(sizes));

}  // namespace
