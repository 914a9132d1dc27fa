// The palette computed from the video-signal model: hues where the console has them, the
// greys and blacks, and entries above 63 repeating the 64 colours.
#include <gtest/gtest.h>

#include "machine.h"

namespace {

// Compares colour components mostly with each other, not with fixed RGB values; only black and one
// brightness floor are absolute. The enumerators double as indexes into the hue test's r, g, b
// array, so their order must stay red, green, blue. A second test covers colours without hue and
// the wrap of the index.
enum Dominant { RED, GREEN, BLUE };

struct Hue {
  int index;
  Dominant dominant;
};

class PaletteHue : public testing::TestWithParam<Hue> {};

TEST_P(PaletteHue, HasItsDominantComponent) {
  rgb_t c = nes::palette_colour(GetParam().index);
  int v[3] = {c.r, c.g, c.b};
  int d = GetParam().dominant;
  for (int i = 0; i < 3; i++) {
    if (i != d) {
      // Strictly greater: a tie with either other component fails, so a grey cannot pass.
      EXPECT_GT(v[d], v[i]) << "colour $" << std::hex << GetParam().index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, PaletteHue,
                         testing::Values(Hue{0x01, BLUE}, Hue{0x12, BLUE}, Hue{0x16, RED}, Hue{0x06, RED},
                                         Hue{0x1A, GREEN}, Hue{0x2A, GREEN}, Hue{0x09, GREEN}, Hue{0x21, BLUE}));

TEST(Palette, GreysBlacksAndRepeats) {
  for (int i : {0x0D, 0x0E, 0x0F, 0x1E, 0x3F}) {
    rgb_t c = nes::palette_colour(i);
    EXPECT_EQ(c.r + c.g + c.b, 0) << std::hex << i;
  }
  for (int i : {0x00, 0x10, 0x20, 0x2D, 0x3D}) {
    rgb_t c = nes::palette_colour(i);
    EXPECT_EQ(c.r, c.g) << std::hex << i;
    EXPECT_EQ(c.g, c.b) << std::hex << i;
  }
  EXPECT_LT(nes::palette_colour(0x2D).r, nes::palette_colour(0x00).r);
  EXPECT_LT(nes::palette_colour(0x00).r, nes::palette_colour(0x10).r);
  EXPECT_GT(nes::palette_colour(0x20).r, 240);
  // $16 + 192 is $D6, whose low six bits are $16 again.
  rgb_t a = nes::palette_colour(0x16), b = nes::palette_colour(0x16 + 64 * 3);
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(a.b, b.b);
}

}  // namespace
