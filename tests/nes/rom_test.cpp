// Our self-checking programs (tests/nes/roms): each runs until it leaves its status at $6000.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs each listed ROM as a test of its own, with its region and pad byte set from the table.
// Between frames it polls the byte at $6000, seen here as wram[0], and goes on while that means
// running or not yet started. The harness then turns the memory into the verdict.
struct Program {
  const char *name;
  bool pal;
  int pad;  // button byte held from the start
};

const Program PROGRAMS[] = {
    {"cpu_ops", false, 0},
    {"ppu_regs", false, 0},
    {"ppu_vblank", false, 0},
    {"sprites", false, 0},
    {"apu_irq", false, 0},
    {"mapper_nrom", false, 0},
    {"mapper_mmc1", false, 0},
    {"mapper_uxrom", false, 0},
    {"mapper_cnrom", false, 0},
    {"mapper_axrom", false, 0},
    {"mapper_mmc3", false, 0},
    {"mmc3_irq", false, 0},
    {"pads", false, 0xA5},
    {"pal", true, 0},
};

class SelfCheck : public testing::TestWithParam<Program> {};

TEST_P(SelfCheck, Passes) {
  const Program &p = GetParam();
  auto rom = nes_test::read_rom(p.name);
  ASSERT_FALSE(rom.empty()) << "not built: " << p.name;
  nes_test::Console con(rom, p.pal);
  ASSERT_TRUE(con.ok()) << con.messages();
  con.set_pad(p.pad);
  // 0 is the passing status, so a byte left at 0 would end the loop before its first frame.
  con.m().wram[0] = 0xFF;  // the program sets $80 when it starts
  // 600 frames bound a program that never finishes; a CPU that stops fails the test at once.
  for (int i = 0; i < 600 && (con.m().wram[0] == 0x80 || con.m().wram[0] == 0xFF); i++)
    ASSERT_EQ(con.frame(false), 1);
  EXPECT_EQ(nes_test::rom_result(con.m()), "passed");
}

INSTANTIATE_TEST_SUITE_P(Programs, SelfCheck, testing::ValuesIn(PROGRAMS),
                         [](const auto &tc) { return std::string(tc.param.name); });

}  // namespace
