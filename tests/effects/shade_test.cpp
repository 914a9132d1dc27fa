#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "fx_image.h"
#include "shade.h"

namespace {

uint16_t rgb(int r, int g, int b) { return (uint16_t)(r << 11 | g << 5 | b); }

// filter(src) into a separate image that starts as a copy of src (FEEDBACK
// reads dst), and the same filter with dst and src one image.
struct FilterPair {
  std::vector<uint16_t> apart, in_place;
};
FilterPair run_both(int kind, float p1, float p2, float p3, const FxImage& src) {
  FxImage from = src, dst = src, same = src;
  shade_filter(dst.view(), from.view(), kind, p1, p2, p3);
  shade_filter(same.view(), same.view(), kind, p1, p2, p3);
  return {dst.pixels(), same.pixels()};
}

}  // namespace

TEST(ShadePack, DitherEndsOfMidGrey) {
  struct { int d; int r, g, b; } cases[] = {{0, 15, 31, 15}, {15, 16, 32, 16}};
  for (auto c : cases) {
    uint16_t p = shade_pack565(0.5f, 0.5f, 0.5f, c.d);
    EXPECT_EQ(red_of(p), c.r);
    EXPECT_EQ(green_of(p), c.g);
    EXPECT_EQ(blue_of(p), c.b);
  }
}

TEST(ShadePack, OutOfRangeAndNonFiniteComponentsClampAtBothEnds) {
  EXPECT_EQ(shade_pack565(-5.0f, -1e30f, -INFINITY, 7), 0);
  EXPECT_EQ(shade_pack565(5.0f, 1e30f, INFINITY, 7), 0xFFFF);
  EXPECT_EQ(shade_pack565(NAN, NAN, NAN, 15), 0);
}

TEST(ShadeSinTurns, TableValuesAndNonFiniteInput) {
  struct { float x, want; } cases[] = {
      {0.0f, 0.0f}, {0.25f, 1.0f}, {0.75f, -1.0f}, {-0.25f, -1.0f}, {3.5f, 0.0f},
      {-1e-9f, 0.0f},  // a fraction that rounds up to a whole turn
      {NAN, 0.0f}, {INFINITY, 0.0f}, {-INFINITY, 0.0f}, {1e30f, 0.0f},
  };
  for (auto c : cases) EXPECT_NEAR(shade_sin_turns(c.x), c.want, 1e-5f) << c.x;
}

TEST(ShadeBlur, ImpulseOnShortImagesSmoothsRowsAndColumns) {
  // A red 16 in the middle of a 5-wide strip, one and two rows high: the
  // rows spread it 1 4 6 4 1; with the edge rows repeated the columns keep
  // a one-row image as it is and halve nothing either for two equal rows.
  for (int h : {1, 2}) {
    FxImage img(5, h);
    for (int y = 0; y < h; y++) img.at(2, y) = rgb(16, 0, 0);
    shade_blur5(img.view());
    int want[5] = {1, 4, 6, 4, 1};
    for (int y = 0; y < h; y++)
      for (int x = 0; x < 5; x++) EXPECT_EQ(red_of(img.at(x, y)), want[x]) << "h " << h << " x " << x;
  }
  // Two rows, the impulse only in the top one: columns see rows 0,0,0,1,1
  // for row 0 (11/16 of the top) and 0,0,1,1,1 for row 1 (5/16).
  FxImage img(1, 2);
  img.at(0, 0) = rgb(16, 32, 16);
  shade_blur5(img.view());
  EXPECT_EQ(img.at(0, 0), rgb(11, 22, 11));
  EXPECT_EQ(img.at(0, 1), rgb(5, 10, 5));
}

TEST(ShadeBlur, ComponentsDoNotBleedIntoEachOther) {
  FxImage img(7, 7);
  img.at(3, 3) = 0xFFFF;
  shade_blur5(img.view());
  // Centre weight 36/256 of 31, 63, 31, truncated per pass.
  uint16_t c = img.at(3, 3);
  EXPECT_EQ(red_of(c), (31 * 6 / 16) * 6 / 16);
  EXPECT_EQ(green_of(c), (63 * 6 / 16) * 6 / 16);
  EXPECT_EQ(blue_of(c), (31 * 6 / 16) * 6 / 16);
}

TEST(ShadeGenerators, EdgeCases) {
  FxImage img(24, 16);
  for (float t : {0.0f, 2.5f, -9.0f}) {
    img.fill_random(3);
    shade_render(img.view(), SHADE_STATIC, t, 0.5f, 0.5f, 0.5f, 0.5f, 0);
    for (uint16_t p : img.pixels()) ASSERT_EQ(p, 0) << "black static at t " << t;
  }
  EXPECT_FALSE(shade_render(img.view(), 6, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0xFFFF));
}

TEST(ShadeGenerators, StaticRunsAndBlocks) {
  // run 23 p1 + 1 = 4 pixels, block 23 p2 + 1 = 3 rows.
  FxImage img(16, 7);
  shade_render(img.view(), SHADE_STATIC, 1.0f, 3.5f / 23, 2.5f / 23, 0.5f, 0.5f, 0xFFFF);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 16; x++) {
      EXPECT_EQ(img.at(x, y), img.at(x & ~3, y)) << x << "," << y;
      EXPECT_EQ(img.at(x, y), img.at(x, y - y % 3)) << x << "," << y;
    }
}

TEST(ShadeFilters, EdgeCases) {
  FxImage src(12, 9), dst(12, 9);
  src.fill_random(5);
  // BLUR with p1 = -1: a plain copy.
  shade_filter(dst.view(), src.view(), SHADE_BLUR, -1.0f, 0.5f, 0.5f);
  EXPECT_EQ(dst.pixels(), src.pixels());
  // GRADE at L = 8: red in multiples of 4.
  shade_filter(dst.view(), src.view(), SHADE_GRADE, 0.5f, 0.5f, 0.5f);
  for (uint16_t p : dst.pixels()) EXPECT_EQ(red_of(p) % 4, 0);
  // SOBEL on a flat picture: 0 everywhere, borders too.
  FxImage flat(12, 9);
  for (auto& p : flat.px) p = rgb(20, 40, 9);
  dst.fill_random(6);
  shade_filter(dst.view(), flat.view(), SHADE_SOBEL, 1.0f, 0.5f, 0.5f);
  for (uint16_t p : dst.pixels()) EXPECT_EQ(p, 0);
  // Sizes must match, and unknown kinds draw nothing.
  FxImage wider(13, 9);
  EXPECT_FALSE(shade_filter(wider.view(), src.view(), SHADE_BLUR, 0.5f, 0.5f, 0.5f));
  EXPECT_FALSE(shade_filter(dst.view(), src.view(), 6, 0.5f, 0.5f, 0.5f));
}

TEST(ShadeFilters, GradeBelowOneLevelDrawsTheGainedColour) {
  FxImage src(4, 1), dst(4, 1);
  src.at(0, 0) = rgb(10, 20, 30);
  src.at(1, 0) = rgb(31, 63, 31);
  // p1 = -0.1: trunc(-1.4) + 1 = 0 levels; p2 = 1: gain 2.
  shade_filter(dst.view(), src.view(), SHADE_GRADE, -0.1f, 1.0f, 0.5f);
  EXPECT_EQ(dst.at(0, 0), rgb(20, 40, 31));
  EXPECT_EQ(dst.at(1, 0), rgb(31, 63, 31));
}

TEST(ShadeFilters, NegativeGainsClampAtZero) {
  // A bright left half beside a dim right half: SOBEL sees an edge.
  FxImage src(8, 6), dst(8, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) src.at(x, y) = x < 4 ? rgb(30, 60, 30) : rgb(2, 4, 2);
  struct { int kind; float p1, p2, p3; } cases[] = {
      {SHADE_BLOOM, 0.0f, 0.0f, -3.0f},   // gain -6 takes more than src holds
      {SHADE_GRADE, 0.9f, -2.0f, 0.5f},   // gain -2.5
      {SHADE_CRT, 4.0f, 0.0f, 0.0f},      // odd rows times -3
      {SHADE_SOBEL, -9.0f, 0.0f, 0.0f},
  };
  for (auto c : cases) {
    dst.fill_random(7);
    shade_filter(dst.view(), src.view(), c.kind, c.p1, c.p2, c.p3);
    for (int y = 0; y < dst.h; y++)
      for (int x = 0; x < dst.w; x++) {
        uint16_t p = dst.at(x, y);
        if (c.kind == SHADE_CRT && y % 2 == 0) EXPECT_EQ(p, src.at(x, y));
        else EXPECT_EQ(p, 0) << "kind " << c.kind << " at " << x << "," << y;
      }
  }
}

TEST(ShadeFilters, CrtShiftIsHeldInsideTheRowBothWays) {
  // A red ramp along x: red at x - s and blue at x + s, each held to the row.
  FxImage src(6, 2), dst(6, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 6; x++) src.at(x, y) = rgb(x, 0, x + 10);
  // s = trunc(4 p3 + 0.5): 4, -3 (reading past both ends unclamped), held at INT32_MIN.
  struct { float p3; int64_t s; } cases[] = {{1.0f, 4}, {-1.0f, -3}, {-1e30f, INT32_MIN}};
  for (auto c : cases) {
    shade_filter(dst.view(), src.view(), SHADE_CRT, 0.0f, 0.0f, c.p3);
    for (int x = 0; x < 6; x++) {
      int rx = (int)std::clamp<int64_t>(x - c.s, 0, 5), bx = (int)std::clamp<int64_t>(x + c.s, 0, 5);
      EXPECT_EQ(red_of(dst.at(x, 0)), rx) << "p3 " << c.p3 << " x " << x;
      EXPECT_EQ(blue_of(dst.at(x, 0)), bx + 10) << "p3 " << c.p3 << " x " << x;
    }
  }
}

TEST(ShadeFilters, InPlaceEqualsApart) {
  FxImage src(19, 13);
  src.fill_random(11);
  struct { int kind; float p1, p2, p3; } cases[] = {
      {SHADE_BLUR, 0.7f, 0.5f, 0.5f}, {SHADE_BLOOM, 0.3f, 0.6f, 0.8f}, {SHADE_FEEDBACK, 0.6f, 0.5f, 0.5f},
      {SHADE_CRT, 0.3f, 0.4f, 0.9f},  {SHADE_GRADE, 0.5f, 0.7f, 0.5f}, {SHADE_SOBEL, 0.8f, 0.5f, 0.5f},
  };
  for (auto c : cases) {
    FilterPair r = run_both(c.kind, c.p1, c.p2, c.p3, src);
    EXPECT_EQ(r.apart, r.in_place) << "kind " << c.kind;
  }
}

TEST(ShadeFilters, SobelOfAVerticalEdge) {
  // A white left column: |Gx| = 4 x 93 beside it, scaled by 0.05 at p1 = 0
  // to trunc(18.6) = 18; the far column sees no change.
  FxImage src(3, 3), dst(3, 3);
  for (int y = 0; y < 3; y++) src.at(0, y) = 0xFFFF;
  shade_filter(dst.view(), src.view(), SHADE_SOBEL, 0.0f, 0.5f, 0.5f);
  const uint16_t grey18 = rgb(18, 36, 18);
  for (int y = 0; y < 3; y++) {
    EXPECT_EQ(dst.at(0, y), grey18) << y;
    EXPECT_EQ(dst.at(1, y), grey18) << y;
    EXPECT_EQ(dst.at(2, y), 0) << y;
  }
  // p1 = 1: 372 x 0.55 passes 31 and is held there.
  shade_filter(dst.view(), src.view(), SHADE_SOBEL, 1.0f, 0.5f, 0.5f);
  EXPECT_EQ(dst.at(1, 1), rgb(31, 62, 31));
}

TEST(ShadeFilters, SobelMatchesTheFloatFormulaAtEveryScale) {
  // Random pictures, bright ones reaching the largest sums, against the plain
  // formula with clamped reads: the kernel's integer levels must give the
  // float formula's at every scale, the odd ones and the non-finite ones too.
  const float p1s[] = {0.0f, 0.1f, 1.0f / 3.0f, 0.5f, 0.9f, 1.0f, -0.1f, -1.0f, 0.0999f, 2.7f, 61.9f, 1e30f,
                       INFINITY, -INFINITY, NAN};
  for (int bright = 0; bright < 2; bright++) {
    FxImage src(41, 7, 3), dst(41, 7);
    src.fill_random(17 + bright);
    if (bright)
      for (uint16_t& p : src.px) p = (p & 1) ? 0xFFFF : 0;
    auto luma = [&](int x, int y) {
      uint16_t p = src.at(std::clamp(x, 0, src.w - 1), std::clamp(y, 0, src.h - 1));
      return red_of(p) + (green_of(p) >> 1) + blue_of(p);
    };
    for (float p1 : p1s) {
      shade_filter(dst.view(), src.view(), SHADE_SOBEL, p1, 0.5f, 0.5f);
      const float scale = 0.5f * p1 + 0.05f;
      for (int y = 0; y < src.h; y++)
        for (int x = 0; x < src.w; x++) {
          int gx = luma(x + 1, y - 1) + 2 * luma(x + 1, y) + luma(x + 1, y + 1) - luma(x - 1, y - 1) -
                   2 * luma(x - 1, y) - luma(x - 1, y + 1);
          int gy = luma(x - 1, y + 1) + 2 * luma(x, y + 1) + luma(x + 1, y + 1) - luma(x - 1, y - 1) -
                   2 * luma(x, y - 1) - luma(x + 1, y - 1);
          float f = (float)(std::abs(gx) + std::abs(gy)) * scale;
          int v = f > 0.0f ? (f < 31.0f ? (int)f : 31) : 0;
          ASSERT_EQ(dst.at(x, y), rgb(v, 2 * v, v)) << "p1 " << p1 << " at " << x << ", " << y;
        }
    }
  }
}
