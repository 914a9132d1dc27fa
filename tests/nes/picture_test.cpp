// The busy program's picture (background, 64 sprites, the MMC3 split) against a golden
// image kept beside the test: colour numbers times 4 as an 8-bit grey PNG, looked at once.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "harness.h"

namespace {

TEST(Picture, BusyProgramAtFrame120MatchesItsGolden) {
  int w, h, channels;
  unsigned char *golden = stbi_load(NES_GOLDEN_DIR "/busy_frame120.png", &w, &h, &channels, 1);
  ASSERT_NE(golden, nullptr);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  nes_test::Console con(nes_test::read_rom("busy"));
  ASSERT_TRUE(con.ok());
  for (int i = 0; i < 119; i++) con.frame(false);
  con.frame(true);
  bitmap_t *b = con.screen();
  int differ = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) differ += b->line[y][x] * 4 != golden[y * 256 + x];
  stbi_image_free(golden);
  EXPECT_EQ(differ, 0);
}

}  // namespace
