// The $2002 read against the dot vblank starts on (line 241, dot 1): a read on that dot
// sees the flag clear and no vblank follows; one or two dots later it sees the flag and
// cancels the NMI; later still the NMI stands.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace {

struct Race {
  const char *name;
  int first_dot;      // the dot of line 241 the picture unit is at, 3 x cycle dots before the read
  int dots_before;    // dots run before the read
  bool flag_read;     // bit 7 of the read
  bool nmi_after;     // an NMI still waits after it
};

const Race RACES[] = {
    {"read_on_the_vblank_dot", 1, 0, false, false},
    {"read_one_dot_later", 0, 2, true, false},
    {"read_three_dots_later", 1, 3, true, true},
};

class VblankRace : public testing::TestWithParam<Race> {};

TEST_P(VblankRace, ReadAndNmi) {
  const Race &r = GetParam();
  nes_test::Console con(nes_test::program({0x4C, 0x00, 0xC0}));
  ASSERT_TRUE(con.ok());
  nes_s &m = con.m();
  m.ppu.mask = 0;
  m.ppu.ctrl = 0x80;
  m.ppu.status = 0;
  m.nmi = false;
  m.ppu.line = 241;
  m.ppu.dot = r.first_dot;
  m.cycle = 100000;
  m.ppu.dots = 3 * m.cycle - r.dots_before;
  uint8_t v = nes::ppu_read_register(m, 0x2002);
  EXPECT_EQ((v & 0x80) != 0, r.flag_read);
  nes::ppu_run_to(m, m.cycle + 10);
  EXPECT_EQ(m.nmi, r.nmi_after);
  EXPECT_FALSE(m.ppu.status & 0x80);  // cleared by the read, or never set
}

INSTANTIATE_TEST_SUITE_P(Dots, VblankRace, testing::ValuesIn(RACES),
                         [](const auto &tc) { return std::string(tc.param.name); });

}  // namespace

namespace {

// Sprites drawn into a frame: flips, priority behind the background, 8x16 tiles, the
// left-edge mask, sprite order. Pattern tile 1 has only its top-left pixel set (colour 1),
// tile 2 is solid colour 2, tile 3 (the next 8x16 half) only its bottom-right pixel.
class SpriteFrame : public testing::Test {
 protected:
  nes_test::Console con{nes_test::program({0x4C, 0x00, 0xC0})};
  nes_s &m = con.m();
  void SetUp() override {
    ASSERT_TRUE(con.ok());
    std::vector<uint8_t> &chr = m.cart.chr;
    std::fill(chr.begin(), chr.end(), 0);
    chr[16 * 1] = 0x80;                                       // tile 1: top-left
    for (int r = 0; r < 8; r++) chr[16 * 2 + 8 + r] = 0xFF;  // tile 2: all colour 2
    chr[16 * 3 + 7] = 0x01;                                   // tile 3: bottom-right
    for (int i = 0; i < 32; i++) m.ppu.palette[i] = 0x0F;
    m.ppu.palette[0x11] = 0x16;  // sprite colour 1
    m.ppu.palette[0x12] = 0x2A;  // sprite colour 2
    m.ppu.palette[0x03] = 0x30;  // background colour 3
    memset(m.ciram, 0, sizeof m.ciram);
    memset(m.ppu.oam, 0xFF, sizeof m.ppu.oam);
    m.ppu.mask = 0x1E;
  }
  void sprite(int i, int x, int y, int tile, int attr) {
    uint8_t *e = &m.ppu.oam[i * 4];
    e[0] = y; e[1] = tile; e[2] = attr; e[3] = x;
  }
  uint8_t at(int x, int y) {
    con.frame(false);
    con.frame();
    return m.ppu.frame[y * 256 + x];
  }
};

TEST_F(SpriteFrame, FlipsMoveThePixel) {
  sprite(0, 16, 19, 1, 0x00);
  sprite(1, 32, 19, 1, 0x40);  // horizontal flip: top-right
  sprite(2, 48, 19, 1, 0x80);  // vertical flip: bottom-left
  sprite(3, 64, 19, 1, 0xC0);  // both: bottom-right
  EXPECT_EQ(at(16, 20), 0x16);
  EXPECT_EQ(at(32 + 7, 20), 0x16);
  EXPECT_EQ(at(32, 20), 0x0F);
  EXPECT_EQ(at(48, 27), 0x16);
  EXPECT_EQ(at(64 + 7, 27), 0x16);
}

TEST_F(SpriteFrame, BehindTheBackgroundShowsOnlyOverItsBackdrop) {
  m.ciram[(40 / 8) * 32 + 80 / 8] = 4;  // a background tile of colour 3 at (80, 40)
  for (int r = 0; r < 8; r++) m.cart.chr[16 * 4 + r] = m.cart.chr[16 * 4 + 8 + r] = 0xFF;
  sprite(0, 80, 39, 2, 0x20);
  sprite(1, 88, 39, 2, 0x20);
  EXPECT_EQ(at(80, 40), 0x30);  // the background wins
  EXPECT_EQ(at(88, 40), 0x2A);  // over the backdrop the sprite shows
}

TEST_F(SpriteFrame, TallSpritesTakeTwoTilesAndTheLowerIndexWins) {
  m.ppu.ctrl = 0x20;           // 8x16: tile 2 on top, tile 3 below
  sprite(0, 100, 59, 2, 0x00);
  m.ppu.palette[0x16] = 0x21;
  sprite(1, 100, 59, 2, 0x01);  // the same tiles in palette 1, under sprite 0
  EXPECT_EQ(at(100, 60), 0x2A);
  EXPECT_EQ(at(107, 75), 0x16);  // tile 3's bottom-right pixel, colour 1
}

TEST_F(SpriteFrame, GreyscaleKeepsTheLevelAndEmphasisIsNotShown) {
  sprite(0, 16, 19, 2, 0x00);
  m.ppu.mask = 0x1F;  // greyscale
  EXPECT_EQ(at(16, 20), 0x20);
  m.ppu.mask = 0xFE;  // all three emphasis bits
  EXPECT_EQ(at(16, 20), 0x2A);
}

TEST_F(SpriteFrame, LeftEdgeMaskHidesTheFirstEightPixels) {
  m.ppu.mask = 0x1A;  // sprites hidden in the left 8 pixels
  sprite(0, 2, 19, 2, 0x00);
  EXPECT_EQ(at(7, 20), 0x0F);
  EXPECT_EQ(at(8, 20), 0x2A);
}

}  // namespace
