// The $2002 read against the dot vblank starts on (line 241, dot 1): a read on that dot
// sees the flag clear and no vblank follows; one or two dots later it sees the flag and
// cancels the NMI; later still the NMI stands.
#include <gtest/gtest.h>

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
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
