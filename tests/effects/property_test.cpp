// The fire and every generator and filter, in place and apart, with
// parameters drawn from the values that break careless float handling. Under
// the sanitizer build this shows no conversion or index goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fire.h"
#include "fx_image.h"
#include "shade.h"

TEST(EffectsProperty, ExtremeParametersNeverMisbehave) {
  const float picks[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e30f, -1e30f, NAN, INFINITY, -INFINITY};
  std::mt19937 rng(20261219);
  auto param = [&]() -> float {
    uint32_t k = rng() % 12;
    if (k < 9) return picks[k];
    return std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
  };
  for (int round = 0; round < 400; round++) {
    int w = 1 + (int)(rng() % 9), h = 1 + (int)(rng() % 7);
    FxImage img(w, h, (int)(rng() % 3));
    img.fill_random(rng());
    float p[5];
    for (float& v : p) v = param();
    fire_render(img.view(), p[0], (rng() & 1) != 0);
    for (int x = 0; x < w; x++) ASSERT_EQ(img.at(x, 0), 0) << "fire's top row at t " << p[0];
    int gen = (int)(rng() % SHADE_GENERATORS);
    ASSERT_TRUE(shade_render(img.view(), gen, p[0], p[1], p[2], p[3], p[4], (uint16_t)rng()));
    int kind = (int)(rng() % SHADE_FILTERS);
    FxImage from = img, apart = img, same = img;
    ASSERT_TRUE(shade_filter(apart.view(), from.view(), kind, p[1], p[2], p[3]));
    ASSERT_TRUE(shade_filter(same.view(), same.view(), kind, p[1], p[2], p[3]));
    ASSERT_EQ(apart.pixels(), same.pixels()) << "filter " << kind << " p " << p[1] << " " << p[2] << " " << p[3];
  }
}
