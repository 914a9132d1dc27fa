// The 6502 on a flat 64 KB bus: cycles per instruction (page crosses, branches), the
// double write of read-modify-write, and JAM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"

namespace {

// The bus callbacks get this object's address as their context, so a copied Flat would still use
// the memory of the first one. The writes are recorded in bus order, which is how a test sees both
// writes of one instruction.
struct Flat {
  uint8_t mem[65536] = {};
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  nes::FlatCpu cpu;
  Flat() {
    cpu.bus = {[](void *c, uint16_t a) { return ((Flat *)c)->mem[a]; },
               [](void *c, uint16_t a, uint8_t v) {
                 Flat *f = (Flat *)c;
                 f->mem[a] = v;
                 f->writes.push_back({a, v});
               },
               this};
    cpu.regs.pc = 0x0200;
  }
  // Copies the code to $0200 without going through the bus, so that it is not recorded, then runs
  // one instruction from wherever pc stands. Pc is not set back here, so each test calls this once
  // per Flat.
  uint64_t run(const std::vector<uint8_t> &code) {
    memcpy(&mem[0x0200], code.data(), code.size());
    uint64_t before = cpu.cycles;
    nes::flat_cpu_step(cpu);
    return cpu.cycles - before;
  }
};

struct Timing {
  const char *name;
  std::vector<uint8_t> code;
  uint8_t x, y;
  int cycles;
};

// Pointers at $10 -> $12F0 and $20 -> $1200 for the indirect modes.
const Timing TIMINGS[] = {
    {"lda_imm", {0xA9, 1}, 0, 0, 2},
    {"lda_zp", {0xA5, 0x10}, 0, 0, 3},
    {"lda_zpx", {0xB5, 0x10}, 1, 0, 4},
    {"lda_abs", {0xAD, 0x00, 0x12}, 0, 0, 4},
    {"lda_absx_same_page", {0xBD, 0x00, 0x12}, 0x10, 0, 4},
    {"lda_absx_page_cross", {0xBD, 0xF8, 0x12}, 0x10, 0, 5},
    {"lda_indx", {0xA1, 0x0E}, 2, 0, 6},
    {"lda_indy_same_page", {0xB1, 0x20}, 0, 0x10, 5},
    {"lda_indy_page_cross", {0xB1, 0x10}, 0, 0x20, 6},
    {"sta_absx_always_5", {0x9D, 0x00, 0x12}, 0, 0, 5},
    {"sta_indy_always_6", {0x91, 0x20}, 0, 0, 6},
    {"inc_zp", {0xE6, 0x30}, 0, 0, 5},
    {"asl_absx", {0x1E, 0x00, 0x12}, 0, 0, 7},
    {"asl_a", {0x0A}, 0, 0, 2},
    {"jmp_abs", {0x4C, 0x00, 0x03}, 0, 0, 3},
    {"jmp_ind", {0x6C, 0x10, 0x00}, 0, 0, 5},
    {"jsr", {0x20, 0x00, 0x03}, 0, 0, 6},
    {"pha", {0x48}, 0, 0, 3},
    {"pla", {0x68}, 0, 0, 4},
    {"brk", {0x00, 0x00}, 0, 0, 7},
    {"bne_not_taken", {0xF0, 0x10}, 0, 0, 2},  // Z clear at start: beq falls through
    {"bne_taken", {0xD0, 0x10}, 0, 0, 3},
    {"bne_taken_page_cross", {0xD0, 0xF0}, 0, 0, 4},
    {"nop_1a", {0x1A}, 0, 0, 2},
    {"nop_imm", {0x80, 0}, 0, 0, 2},
    {"nop_zp", {0x04, 0}, 0, 0, 3},
    {"nop_zpx", {0x14, 0}, 0, 0, 4},
    {"nop_abs", {0x0C, 0, 0}, 0, 0, 4},
    {"nop_absx_page_cross", {0x1C, 0xFF, 0x12}, 1, 0, 5},
    {"lax_absy_page_cross", {0xBF, 0xFF, 0x12}, 0, 1, 5},
    {"sax_zp", {0x87, 0x30}, 0, 0, 3},
    {"slo_absy_always_7", {0x1B, 0x00, 0x12}, 0, 0, 7},
    {"dcp_indy_always_8", {0xD3, 0x20}, 0, 0, 8},
    {"isc_indx", {0xE3, 0x0E}, 2, 0, 8},
    {"rra_zpx", {0x77, 0x30}, 0, 0, 6},
    {"sbc_eb", {0xEB, 1}, 0, 0, 2},
};

class CpuTiming : public testing::TestWithParam<Timing> {};

TEST_P(CpuTiming, TakesItsCycles) {
  const Timing &t = GetParam();
  Flat f;
  // $12F0 plus y = $20 is $1310, on another page, while $1200 plus $10 stays on its page. With x =
  // 2 the operand $0E reaches the pointer at $10.
  f.mem[0x10] = 0xF0; f.mem[0x11] = 0x12;
  f.mem[0x20] = 0x00; f.mem[0x21] = 0x12;
  f.cpu.regs.x = t.x;
  f.cpu.regs.y = t.y;
  // Z and C are clear, so bne is taken and beq is not.
  f.cpu.regs.p = 0x24;
  EXPECT_EQ(f.run(t.code), (uint64_t)t.cycles);
  EXPECT_FALSE(f.cpu.jammed);
}

INSTANTIATE_TEST_SUITE_P(Opcodes, CpuTiming, testing::ValuesIn(TIMINGS),
                         [](const auto &tc) { return std::string(tc.param.name); });

TEST(Cpu, ReadModifyWriteWritesTheOldValueFirst) {
  Flat f;
  f.mem[0x30] = 0x41;
  f.run({0xE6, 0x30});
  // Ends the test before writes[1] is read if there was a single write.
  ASSERT_EQ(f.writes.size(), 2u);
  EXPECT_EQ(f.writes[0], (std::pair<uint16_t, uint8_t>(0x30, 0x41)));
  EXPECT_EQ(f.writes[1], (std::pair<uint16_t, uint8_t>(0x30, 0x42)));
}

TEST(Cpu, RolAbsoluteXRotatesThroughCarry) {
  Flat f;
  f.cpu.regs.x = 0x10;
  f.mem[0x7101] = 0x41;
  // $70F1 + $10 crosses a page to $7101. 0x41 is 01000001 and rotates to 10000010 = 0x82 with a
  // carry of 0 coming in; its top bit was 0, so the carry comes out clear.
  f.run({0x3E, 0xF1, 0x70});
  EXPECT_EQ(f.mem[0x7101], 0x82);
  EXPECT_EQ(f.cpu.regs.p & 1, 0);
}

TEST(Cpu, BranchPageCrossIsJudgedFromTheNextInstruction) {
  // bne at $02FE back to $02F0: the next instruction is on page 3, so the branch pays.
  Flat f;
  // Set by hand, as run() would put the code at $0200. The branch is two bytes long, so the next
  // instruction is at $0300, and the operand $F0 is -16.
  f.cpu.regs.pc = 0x02FE;
  f.cpu.regs.p = 0x24;
  f.mem[0x02FE] = 0xD0;
  f.mem[0x02FF] = 0xF0;
  uint64_t before = f.cpu.cycles;
  nes::flat_cpu_step(f.cpu);
  EXPECT_EQ(f.cpu.regs.pc, 0x02F0);
  EXPECT_EQ(f.cpu.cycles - before, 4u);
}

TEST(Cpu, JamStopsAndStaysStopped) {
  Flat f;
  f.run({0x02});
  EXPECT_TRUE(f.cpu.jammed);
  uint64_t c = f.cpu.cycles;
  // Another step on a jammed CPU must add no cycles.
  nes::flat_cpu_step(f.cpu);
  EXPECT_EQ(f.cpu.cycles, c);
}

TEST(Cpu, NoDecimalMode) {
  Flat f;
  f.cpu.regs.p = 0x2D;  // D and C set
  f.cpu.regs.a = 0x09;
  // 9 + 1 + carry is 11, which is 0x0B in binary; decimal mode would give 0x11.
  f.run({0x69, 0x01});
  EXPECT_EQ(f.cpu.regs.a, 0x0B);
}

}  // namespace
