#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fire.h"
#include "fx_image.h"

TEST(Fire, HashOfOriginIsTheMinusOneCorner) {
  fire_grad g = fire_hash_grad(0, 0);
  EXPECT_EQ(g.x, -1.0f);
  EXPECT_EQ(g.y, -1.0f);
}

TEST(Fire, TopRowIsBlackAndBottomIsHotForAnyTime) {
  for (float t : {0.0f, 1.5f, -40.0f, 1e6f}) {
    for (bool warp : {false, true}) {
      FxImage img(40, 30);
      img.fill_random(1);
      fire_render(img.view(), t, warp);
      for (int x = 0; x < img.w; x++) EXPECT_EQ(img.at(x, 0), 0) << "t " << t << " x " << x;
      int hot = 0;
      for (int x = 0; x < img.w; x++) hot += red_of(img.at(x, img.h - 1));
      EXPECT_GT(hot, 0) << "t " << t;
    }
  }
}

TEST(Fire, OnePixelImage) {
  FxImage img(1, 1);
  img.at(0, 0) = 0xFFFF;
  fire_render(img.view(), 3.0f, true);
  EXPECT_EQ(img.at(0, 0), 0);  // its only row is the top one
}

TEST(Fire, NoiseStaysBoundedAndFiniteForExtremeInputs) {
  const float inf = INFINITY;
  for (float x : {0.0f, 0.3f, -7.75f, 1e30f, -1e30f, inf, -inf, NAN}) {
    for (float y : {0.0f, 12.5f, -1e30f, inf, NAN}) {
      float n = fire_simplex2(x, y);
      EXPECT_TRUE(std::isfinite(n)) << x << "," << y;
      EXPECT_LE(std::fabs(n), 1.5f) << x << "," << y;
      float f = fire_fbm(x, y);
      EXPECT_TRUE(std::isfinite(f)) << x << "," << y;
    }
  }
}

TEST(Fire, ExtremeTimesDrawValidPictures) {
  // Only checks that every pixel is written from a sane colour path; under
  // the sanitizers it also shows no conversion is undefined.
  for (float t : {1e30f, -1e30f, INFINITY, -INFINITY, NAN}) {
    FxImage img(16, 12);
    fire_render(img.view(), t, true);
    for (int x = 0; x < img.w; x++) EXPECT_EQ(img.at(x, 0), 0);
  }
}

TEST(Fire, RenderedPixelsEqualTheScalarNoise) {
  // The render runs four pixels at a time; each must be what fire_fbm gives,
  // the short last group of a row included (width 7).
  const float t = 2.75f;
  for (bool warp : {false, true}) {
    FxImage img(7, 5);
    fire_render(img.view(), t, warp);
    for (int y = 0; y < img.h; y++)
      for (int x = 0; x < img.w; x++) {
        float m = (float)y / 5.0f, r = (float)x / 7.0f, o = 5.0f * m * m, nx = r, ny = m;
        if (warp) {
          float p = r - 0.01f * t, q = 0.3f * m - 0.3f * t, v = fire_fbm(p, q);
          nx = r + std::clamp((v - fire_fbm(p + 1.0f / 7.0f, q)) * 40.0f * 0.1f, -1.0f, 1.0f);
          ny = m + std::clamp((v - fire_fbm(p, q + 1.0f / 5.0f)) * 40.0f * 0.1f, -1.0f, 1.0f);
        }
        float n = fire_fbm(8.0f * (nx - 0.01f * t), 8.0f * (0.5f * ny - 0.5f * t)), n2 = n * n;
        int red = (int)(std::clamp(2.0f * o * n2, 0.0f, 1.0f) * 31.0f + 0.5f);
        int green = (int)(std::clamp(2.0f * o * n2 * n2, 0.0f, 1.0f) * 63.0f + 0.5f);
        int blue = (int)(std::clamp(o * n2 * n2 * n, 0.0f, 1.0f) * 31.0f + 0.5f);
        EXPECT_EQ(img.at(x, y), red << 11 | green << 5 | blue) << "warp " << warp << " at " << x << "," << y;
      }
  }
}
