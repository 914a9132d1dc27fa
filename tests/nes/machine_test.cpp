// The machine through the host interface: priming frames, the presented lines, resets,
// a stopped CPU, refusals, battery RAM, sound samples and the APU snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "harness.h"

namespace {

using nes_test::program;

const std::vector<uint8_t> LOOP = {0x4C, 0x00, 0xC0};  // jmp $C000

TEST(Machine, PrimesWithFourDrawnFramesThenDrawsOnlyWhenAsked) {
  nes_test::Console con(nes_test::read_rom("busy"));
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(con.blits(), 4);
  EXPECT_EQ(con.frame(true), 1);
  EXPECT_EQ(con.blits(), 5);
  EXPECT_EQ(con.frame(false), 1);
  EXPECT_EQ(con.blits(), 5);
}

// A frame nobody draws skips its picture, not what the program sees: the same memory,
// status (sprite-0 hit, overflow) and clock after every frame as drawn frames give, and
// the same picture once a frame is drawn again.
TEST(Machine, FramesNobodyDrawsKeepWhatTheProgramSees) {
  for (const char *rom : {"busy", "sprites", "mmc3_irq"}) {
    std::vector<uint8_t> seen[2], picture[2];
    for (int draw = 0; draw < 2; draw++) {
      nes_test::Console con(nes_test::read_rom(rom));
      ASSERT_TRUE(con.ok()) << rom;
      for (int i = 0; i < 40; i++) {
        con.frame(draw);
        nes_s &m = con.m();
        seen[draw].insert(seen[draw].end(), m.ram, m.ram + 2048);
        seen[draw].push_back(m.ppu.status);
        for (int k = 0; k < 8; k++) seen[draw].push_back((uint8_t)(m.cycle >> (8 * k)));
      }
      con.frame(true);
      picture[draw].assign(con.m().ppu.frame, con.m().ppu.frame + 256 * 240);
    }
    EXPECT_TRUE(seen[0] == seen[1]) << rom;
    EXPECT_TRUE(picture[0] == picture[1]) << rom;
  }
}

TEST(Machine, PresentsLines8To231) {
  nes_test::Console con(nes_test::read_rom("busy"));
  ASSERT_TRUE(con.ok());
  for (int i = 0; i < 10; i++) con.frame(false);
  con.frame(true);
  bitmap_t *b = con.screen();
  for (int y = 0; y < 224; y++)
    ASSERT_EQ(memcmp(b->line[y], &con.m().ppu.frame[(y + 8) * 256], 256), 0) << "line " << y;
}

TEST(Machine, SoftResetKeepsRamAndRestartsTheProgram) {
  // inc $0300; jmp $C000
  nes_test::Console con(program({0xEE, 0x00, 0x03, 0x4C, 0x00, 0xC0}));
  ASSERT_TRUE(con.ok());
  con.frame();
  con.m().ram[0x700] = 0x5A;
  nes_reset(SOFT_RESET);
  EXPECT_EQ(con.m().ram[0x700], 0x5A);
  EXPECT_EQ(con.m().cpu.pc, 0xC000);
  nes_reset(HARD_RESET);
  EXPECT_EQ(con.m().ram[0x700], 0);
}

TEST(Machine, SoftResetLeavesTheMappersBanks) {
  // The UxROM program ends with bank 9 (bank 1 of 8) at $8000.
  nes_test::Console con(nes_test::read_rom("mapper_uxrom"));
  ASSERT_TRUE(con.ok());
  for (int i = 0; i < 10; i++) con.frame(false);
  ASSERT_EQ(con.m().prg_map[0], &con.m().cart.prg[1 * 0x4000]);
  nes_reset(SOFT_RESET);
  EXPECT_EQ(con.m().prg_map[0], &con.m().cart.prg[1 * 0x4000]);
  nes_reset(HARD_RESET);
  EXPECT_EQ(con.m().prg_map[0], &con.m().cart.prg[0]);
}

// An IRQ already pending when CLI or PLP clears I waits for one more instruction; the
// handler at $FF00 (stx $10; jmp *) records how many INXs ran first.
TEST(Machine, IrqWaitsOneInstructionAfterCliAndPlp) {
  struct Case { const char *name; std::vector<uint8_t> code; };
  const Case cases[] = {
      {"cli", {0xA2, 0x00, 0x58, 0xE8, 0xE8, 0xE8, 0x4C, 0x06, 0xC0}},
      {"plp", {0xA2, 0x00, 0xA9, 0x00, 0x48, 0x28, 0xE8, 0xE8, 0xE8, 0x4C, 0x09, 0xC0}},
  };
  for (const Case &c : cases) {
    auto rom = program(c.code);
    const uint8_t handler[] = {0x86, 0x10, 0x4C, 0x02, 0xFF};
    std::copy(handler, handler + sizeof handler, &rom[16 + 0x3F00]);
    nes_test::Console con(rom);
    ASSERT_TRUE(con.ok());
    con.m().mapper.irq = true;  // the cartridge's IRQ line held low from the start
    con.frame(false);
    EXPECT_EQ(con.m().ram[0x10], 1) << c.name;
  }
}

TEST(Machine, OamDmaTakes513CyclesOr514OnAnOddCycleAndCopiesThePage) {
  nes_test::Console con(program(LOOP));
  ASSERT_TRUE(con.ok());
  nes_s &m = con.m();
  for (int i = 0; i < 256; i++) m.ram[0x200 + i] = (uint8_t)(i ^ 0x5A);
  for (uint64_t start : {1000ull, 1001ull}) {
    m.cycle = start;
    m.ppu.oam_addr = 0;
    nes::bus_write(m, 0x4014, 0x02);
    EXPECT_EQ(m.cycle - start, start & 1 ? 514u : 513u);
  }
  EXPECT_EQ(m.ppu.oam[0], 0x5A);
  EXPECT_EQ(m.ppu.oam[255], 0xA5);
}

TEST(Machine, JamStopsEmulationForGood) {
  nes_test::Console con(program({0xEA, 0x02}));
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(con.frame(), 0);
  EXPECT_TRUE(con.m().stopped);
  uint64_t cycle = con.m().cycle;
  EXPECT_EQ(con.frame(false), 0);
  EXPECT_EQ(con.m().cycle, cycle);  // no busy loop
}

TEST(Machine, RunsNoFrameWithoutACartridge) {
  nes_t *machine = nes_create();
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(nes_emulate_frame(), 0);
  EXPECT_EQ(nes_emulate_frame_nodraw(), 0);
  nes_reset(SOFT_RESET);
  nes_destroy(&machine);
  EXPECT_EQ(machine, nullptr);
  EXPECT_EQ(nes_emulate_frame(), 0);
}

TEST(Machine, LoadsATrainerAt7000) {
  auto rom = program(LOOP, 0x04);
  std::vector<uint8_t> trainer(512);
  for (int i = 0; i < 512; i++) trainer[i] = (uint8_t)(i * 7);
  rom.insert(rom.begin() + 16, trainer.begin(), trainer.end());
  nes_test::Console con(rom);
  ASSERT_TRUE(con.ok());
  EXPECT_EQ(memcmp(&con.m().wram[0x1000], trainer.data(), 512), 0);
  EXPECT_EQ(con.m().cpu.pc, 0xC000);  // the program after it is where it should be
}

TEST(Machine, RefusesWhatItCannotLoad) {
  nes_test::Console con(program(LOOP, 0, 5));
  EXPECT_FALSE(con.ok());
  EXPECT_EQ(con.messages(), "unsupported mapper 5\n");
  auto short_image = program(LOOP);
  short_image.resize(16 + 100);
  nes_test::Console con2(short_image);
  EXPECT_FALSE(con2.ok());
  EXPECT_EQ(con2.messages(), "ROM image truncated\n");
}

TEST(Machine, BatteryRamIsReadAtInsertionAndWrittenAtDestruction) {
  std::string path = testing::TempDir() + "battery_test.sav";
  remove(path.c_str());
  auto rom = program({0xEE, 0x00, 0x60, 0x4C, 0x03, 0xC0}, 0x02);  // inc $6000; jmp *
  { nes_test::Console con(rom, false, path.c_str()); ASSERT_TRUE(con.ok()); }  // ran once: 1
  std::ifstream f(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(data.size(), 8192u);
  EXPECT_EQ(data[0], 1);
  nes_test::Console again(rom, false, path.c_str());
  EXPECT_EQ(again.m().wram[0], 2);
}

// lda #$BF; sta $4000; lda #253; sta $4002; lda #$08; sta $4003; lda #$01; sta $4015 first.
const std::vector<uint8_t> TONE_440 = {0xA9, 0x01, 0x8D, 0x15, 0x40, 0xA9, 0xBF, 0x8D, 0x00, 0x40,
                                       0xA9, 0xFD, 0x8D, 0x02, 0x40, 0xA9, 0x08, 0x8D, 0x03, 0x40,
                                       0x4C, 0x14, 0xC0};

TEST(Sound, GivesExactlyTheCountAskedAndThePulsePitch) {
  nes_test::Console con(program(TONE_440));
  ASSERT_TRUE(con.ok());
  ASSERT_NE(con.sound(), nullptr);
  std::vector<int16_t> all;
  int16_t buf[800];
  for (int i = 0; i < 120; i++) {
    con.frame(false);
    buf[733] = 0x7777;
    con.sound()(buf, 733);
    EXPECT_EQ(buf[733], 0x7777);
    all.insert(all.end(), buf, buf + 733);
  }
  // Rising zero crossings over the second second: the period is 253 -> 440.4 Hz.
  int crossings = 0;
  for (size_t i = 44100; i + 1 < all.size(); i++) crossings += all[i] < 0 && all[i + 1] >= 0;
  double seconds = (all.size() - 44100) / 44100.0;
  EXPECT_NEAR(crossings / seconds, 440.4, 3.0);
}

TEST(Sound, SnapshotReadsTheChannels) {
  // After the tone's set-up: noise mode and period, and the triangle off.
  std::vector<uint8_t> code = TONE_440;
  code.resize(20);
  const uint8_t noise[] = {0xA9, 0x8A, 0x8D, 0x0E, 0x40, 0x4C, 0x19, 0xC0};
  code.insert(code.end(), noise, noise + sizeof noise);
  nes_test::Console con(program(code));
  con.frame(false);
  apu_t a;
  apu_getcontext(&a);
  EXPECT_TRUE(a.pulse[0].enabled);
  EXPECT_EQ(a.pulse[0].period, 253);
  EXPECT_EQ(a.pulse[0].duty, 8);
  EXPECT_TRUE(a.pulse[0].constant);
  EXPECT_EQ(a.pulse[0].volume, 15);
  EXPECT_GT(a.pulse[0].length, 0);
  EXPECT_EQ(a.pulse[0].sweep_limit, 0x3FF);
  EXPECT_EQ(a.noise.reg400e, 0x8A);
  EXPECT_EQ(a.noise.period, 380);
  EXPECT_FALSE(a.triangle.enabled);
  EXPECT_DOUBLE_EQ(a.cpu_clock, 1789772.7272727273);
}

TEST(Sound, SweepNegatesOnesComplementOnPulse1AndTwosOnPulse2) {
  // Both pulses at period $100 with sweep on (divider 0, negate, shift 1), then a frame of
  // half-frame clocks: pulse 1 loses one more each time ($7F, $3F, ...) than pulse 2 ($80, $40).
  std::vector<uint8_t> code;
  const uint8_t writes[][2] = {{0x15, 0x03}, {0x00, 0xBF}, {0x04, 0xBF}, {0x01, 0x89}, {0x05, 0x89},
                               {0x02, 0x00}, {0x06, 0x00}, {0x03, 0x09}, {0x07, 0x09}};
  for (auto &w : writes) {
    const uint8_t lda_sta[] = {0xA9, w[1], 0x8D, w[0], 0x40};
    code.insert(code.end(), lda_sta, lda_sta + 5);
  }
  uint16_t here = 0xC000 + code.size();
  const uint8_t loop[] = {0x4C, (uint8_t)here, (uint8_t)(here >> 8)};
  code.insert(code.end(), loop, loop + 3);
  nes_test::Console con(program(code));
  ASSERT_TRUE(con.ok());
  con.frame(false);
  apu_t a;
  apu_getcontext(&a);
  EXPECT_LT(a.pulse[1].period, 0x100);
  EXPECT_EQ(a.pulse[0].period, a.pulse[1].period - 1);
}

}  // namespace
