// Interpreter: instruction semantics on hand-assembled code, segment-checked memory,
// run errors, the step budget and the native functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "cc_test_util.h"
#include "rv32_asm.h"

namespace {

// An image of words (little-endian) with room for data behind them.
struct machine {
  std::vector<uint8_t> image;
  std::vector<uint8_t> stack = std::vector<uint8_t>(4096);
  cc_vm vm;
  test_jit jit; // the translator's, in the build that runs these tests through it
  explicit machine(const std::vector<uint32_t> &words, size_t extra = 64) {
    image.resize(words.size() * 4 + extra);
    for (size_t i = 0; i < words.size(); i++)
      for (int b = 0; b < 4; b++) image[i * 4 + b] = (uint8_t)(words[i] >> (8 * b));
    cc_vm_init(&vm, stack.data(), (uint32_t)stack.size(), image.data(), (uint32_t)image.size());
  }
  int32_t run(std::vector<int32_t> args = {}, uint64_t budget = 100000) {
    jit.attach(&vm, CC_IMAGE_BASE);
    return cc_run(&vm, CC_IMAGE_BASE, args.data(), (int)args.size(), budget);
  }
  std::string error() const { return vm.error ? vm.error : ""; }
};

struct insn_case {
  const char *id;
  std::vector<uint32_t> code; // ends by returning a0
  int32_t expected;
};

void PrintTo(const insn_case &c, std::ostream *os) { *os << c.id; }

class Instruction : public testing::TestWithParam<insn_case> {};

TEST_P(Instruction, Computes) {
  machine m(GetParam().code);
  int32_t v = m.run();
  ASSERT_EQ(m.error(), "");
  EXPECT_EQ(v, GetParam().expected);
}

// a0 := a1 op a2 with a1, a2 loaded first.
std::vector<uint32_t> binop(uint32_t a, uint32_t b, uint32_t op) { return cat({li(A1, a), li(A2, b), {op, RET}}); }
uint32_t rop(int f7, int f3) { return r_type(f7, A2, A1, f3, A0); }
// a0 := a1 op imm
std::vector<uint32_t> immop(uint32_t a, int32_t imm, int f3) { return cat({li(A1, a), {i_type(imm, A1, f3, A0), RET}}); }
// Branch over "a0 := 1" to "a0 := 2": result 2 when taken.
std::vector<uint32_t> branch(uint32_t a, uint32_t b, int f3) {
  return cat({li(A1, a), li(A2, b), {b_type(12, A2, A1, f3), i_type(1, ZERO, 0, A0), RET, i_type(2, ZERO, 0, A0), RET}});
}

const int32_t MIN = INT32_MIN;

INSTANTIATE_TEST_SUITE_P(
    Rv32im, Instruction,
    testing::Values(
        insn_case{"lui", {lui(A0, 0xABCDE000), RET}, (int32_t)0xABCDE000},
        insn_case{"auipc", {0x00001517, RET}, (int32_t)(CC_IMAGE_BASE + 0x1000)}, // auipc a0, 1
        insn_case{"jal_skips_and_links", {j_type(8, A0), i_type(5, ZERO, 0, A0), RET}, (int32_t)(CC_IMAGE_BASE + 4)},
        insn_case{"jalr_clears_bit0", cat({li(T0, CC_IMAGE_BASE + 21), {i_type(0, T0, 0, T1, 0x67), i_type(7, ZERO, 0, A0), RET, i_type(9, ZERO, 0, A0), RET}}), 9},
        insn_case{"beq_taken", branch(3, 3, 0), 2}, insn_case{"beq_not", branch(3, 4, 0), 1},
        insn_case{"bne_taken", branch(3, 4, 1), 2}, insn_case{"blt_signed", branch(-1u, 1, 4), 2},
        insn_case{"bge_signed", branch(-1u, 1, 5), 1}, insn_case{"bltu_unsigned", branch(-1u, 1, 6), 1},
        insn_case{"bgeu_unsigned", branch(-1u, 1, 7), 2},
        insn_case{"addi", immop(5, -7, 0), -2}, insn_case{"slti", immop(-3u, -2, 2), 1},
        insn_case{"sltiu_sign_extended", immop(5, -1, 3), 1}, insn_case{"xori", immop(0xF0, 0xFF, 4), 0x0F},
        insn_case{"ori", immop(0xF0, 0x0F, 6), 0xFF}, insn_case{"andi", immop(0xF0, 0x3C, 7), 0x30},
        insn_case{"slli_low_5_bits", immop(1, 33, 1), 2}, insn_case{"srli", immop(0x80000000, 31, 5), 1},
        insn_case{"srai", immop(0x80000000, 0x400 | 31, 5), -1},
        insn_case{"add", binop(5, 7, rop(0, 0)), 12}, insn_case{"sub", binop(5, 7, rop(0x20, 0)), -2},
        insn_case{"sll_low_5_bits", binop(1, 36, rop(0, 1)), 16}, insn_case{"slt", binop(-5u, 2, rop(0, 2)), 1},
        insn_case{"sltu", binop(-5u, 2, rop(0, 3)), 0}, insn_case{"xor", binop(6, 3, rop(0, 4)), 5},
        insn_case{"srl", binop(0x80000000, 4, rop(0, 5)), 0x08000000}, insn_case{"sra", binop(0x80000000, 4, rop(0x20, 5)), (int32_t)0xF8000000},
        insn_case{"or", binop(6, 3, rop(0, 6)), 7}, insn_case{"and", binop(6, 3, rop(0, 7)), 2},
        insn_case{"mul", binop(0x10001, 0x10001, rop(1, 0)), 0x20001},
        insn_case{"mulh", binop(-2u, 0x40000000, rop(1, 1)), -1},
        insn_case{"mulhsu", binop(-2u, 0x80000000, rop(1, 2)), -1},
        insn_case{"mulhu", binop(0xFFFFFFFF, 0xFFFFFFFF, rop(1, 3)), -2},
        insn_case{"div", binop(-7u, 2, rop(1, 4)), -3}, insn_case{"div_by_zero", binop(7, 0, rop(1, 4)), -1},
        insn_case{"div_overflow", binop((uint32_t)MIN, -1u, rop(1, 4)), MIN},
        insn_case{"divu", binop(-7u, 2, rop(1, 5)), 0x7FFFFFFC}, insn_case{"divu_by_zero", binop(7, 0, rop(1, 5)), -1},
        insn_case{"rem", binop(-7u, 2, rop(1, 6)), -1}, insn_case{"rem_by_zero", binop(7, 0, rop(1, 6)), 7},
        insn_case{"rem_overflow", binop((uint32_t)MIN, -1u, rop(1, 6)), 0},
        insn_case{"remu", binop(-7u, 2, rop(1, 7)), 1}, insn_case{"remu_by_zero", binop(-7u, 0, rop(1, 7)), -7},
        insn_case{"x0_stays_zero", {i_type(5, ZERO, 0, ZERO), r_type(0, ZERO, ZERO, 0, A0), RET}, 0},
        // Store then load every width through the stack: sb, sh, sw and the loads.
        insn_case{"lb_sign_extends", cat({li(A1, 0x80FF), {s_type(0, A1, SP, 2), i_type(0, SP, 0, A0, 0x03), RET}}), -1},
        insn_case{"lbu_zero_extends", cat({li(A1, 0x80FF), {s_type(0, A1, SP, 2), i_type(0, SP, 4, A0, 0x03), RET}}), 255},
        insn_case{"lh_sign_extends", cat({li(A1, 0x18001), {s_type(0, A1, SP, 2), i_type(0, SP, 1, A0, 0x03), RET}}), -32767},
        insn_case{"lhu_zero_extends", cat({li(A1, 0x18001), {s_type(0, A1, SP, 2), i_type(0, SP, 5, A0, 0x03), RET}}), 0x8001},
        insn_case{"sb_sh_partial", cat({li(A1, -1u), {s_type(0, A1, SP, 2), s_type(0, ZERO, SP, 0), s_type(2, ZERO, SP, 1), i_type(0, SP, 2, A0, 0x03), RET}}), (int32_t)0x0000FF00},
        insn_case{"unaligned_word", cat({li(A1, 0x11223344), {s_type(1, A1, SP, 2), i_type(1, SP, 2, A0, 0x03), RET}}), 0x11223344},
        insn_case{"compressed_stack_forms", cat({li(A1, 1234), {pair(c_swsp(A1, 8), c_lwsp(A0, 8)), RET}}), 1234},
        insn_case{"compressed_offset_bits", cat({li(A1, 77), {i_type(-256, SP, 0, SP), pair(c_swsp(A1, 252), c_lwsp(A0, 252)), RET}}), 77},
        insn_case{"compressed_offsets_differ", cat({li(A1, 5), li(A2, 6), {pair(c_swsp(A1, 4), c_swsp(A2, 8)), pair(c_lwsp(A0, 8), c_lwsp(A0, 8)), RET}}), 6}),
    [](const auto &tc) { return std::string(tc.param.id); });

struct fault_case {
  const char *id;
  std::vector<uint32_t> code;
  const char *error;
  uint32_t fault;
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.id; }

class Fault : public testing::TestWithParam<fault_case> {};

// Segment 2 is a 16-byte read-only buffer at 0x10000000, segment 3 a writable one
// right behind it.
TEST_P(Fault, StopsWithTextAndAddress) {
  machine m(GetParam().code);
  uint8_t ro[16] = {}, rw[16] = {};
  cc_vm_map(&m.vm, CC_BUFFER_BASE, ro, sizeof ro, false);
  cc_vm_map(&m.vm, CC_BUFFER_BASE + 16, rw, sizeof rw, true);
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.error(), GetParam().error);
  EXPECT_EQ(m.vm.fault, GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Fault,
    testing::Values(
        fault_case{"null_read", {i_type(0, ZERO, 2, A0, 0x03), RET}, "bad memory read", 0},
        fault_case{"null_write", {s_type(4, A0, ZERO, 2), RET}, "bad memory write", 4},
        fault_case{"read_only_store", cat({li(T0, CC_BUFFER_BASE), {s_type(3, A0, T0, 0), RET}}), "bad memory write", CC_BUFFER_BASE + 3},
        fault_case{"straddling_word", cat({li(T0, CC_BUFFER_BASE), {i_type(13, T0, 2, A0, 0x03), RET}}), "bad memory read", CC_BUFFER_BASE + 13},
        fault_case{"straddling_half", cat({li(T0, CC_BUFFER_BASE), {i_type(31, T0, 1, A0, 0x03), RET}}), "bad memory read", CC_BUFFER_BASE + 31},
        fault_case{"below_stack", cat({li(T0, CC_STACK_BASE), {s_type(-4, A0, T0, 2), RET}}), "bad memory write", CC_STACK_BASE - 4},
        fault_case{"top_of_address_space", {s_type(-4, A0, ZERO, 2), RET}, "bad memory write", 0xFFFFFFFC},
        fault_case{"compressed_load_to_x0", {i_type(0, ZERO, 0, SP), pair(c_lwsp(ZERO, 0), c_lwsp(ZERO, 0))}, "bad memory read", 0},
        fault_case{"compressed_store", {i_type(64, ZERO, 0, SP), pair(c_swsp(ZERO, 0), c_swsp(ZERO, 0))}, "bad memory write", 64},
        fault_case{"native_past_isqrt", cat({li(T0, CC_NATIVE_BASE + 0x14), {i_type(0, T0, 0, ZERO, 0x67)}}), "jumped outside the program", 0},
        fault_case{"past_image_end", {j_type(0x1000, ZERO)}, "jumped outside the program", 0},
        fault_case{"below_image", {j_type(-4, ZERO)}, "jumped outside the program", 0},
        fault_case{"ecall", {0x00000073}, "illegal instruction", 0},
        fault_case{"ebreak", {0x00100073}, "illegal instruction", 0},
        fault_case{"fence", {0x0000000F}, "illegal instruction", 0},
        fault_case{"compressed_addi", {0x00010001}, "illegal instruction", 0},
        fault_case{"compressed_jr", {pair(0x8082 /* c.jr ra */, 0)}, "illegal instruction", 0},
        fault_case{"load_funct3_3", {i_type(0, SP, 3, A0, 0x03)}, "illegal instruction", 0},
        fault_case{"store_funct3_3", {s_type(0, A0, SP, 3)}, "illegal instruction", 0},
        fault_case{"branch_funct3_2", {b_type(8, A0, A0, 2)}, "illegal instruction", 0},
        fault_case{"zero_word", {0x00000000}, "illegal instruction", 0}),
    [](const auto &tc) { return std::string(tc.param.id); });

// The last instruction must leave 4 bytes in the image, even a compressed one.
TEST(Fetch, FourBytesMustRemain) {
  machine m({i_type(0, ZERO, 0, ZERO)}, 2); // addi, then two bytes
  m.image[4] = 0x02;
  m.image[5] = 0x45; // c.lwsp a0, 0(sp) in the last two bytes
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.error(), "jumped outside the program");
  EXPECT_EQ(m.vm.steps, 1u);
}

TEST(Fetch, NoAlignmentRequired) {
  // c.lwsp a0, 0(sp) at offset 0, then a 32-bit word at offset 2.
  machine m({0x00004502u | (RET << 16), RET >> 16});
  m.stack[4096 - 16] = 42;
  EXPECT_EQ(m.run(), 42);
  EXPECT_EQ(m.error(), "");
}

// Code that rewrites an instruction it has already run, then runs it again: the
// second pass must run the new word, whether the store goes through the image's own
// addresses or through another segment over the same memory.
struct rewrite_case {
  const char *id;
  uint32_t store_base; // guest address the store goes through
  bool alias;          // a buffer segment over the image's memory
};

void PrintTo(const rewrite_case &c, std::ostream *os) { *os << c.id; }

class Rewrite : public testing::TestWithParam<rewrite_case> {};

TEST_P(Rewrite, NextFetchRunsTheStoredWord) {
  const uint32_t patched = i_type(100, A0, 0, A0); // addi a0, a0, 100
  machine m(cat({{i_type(0, ZERO, 0, A0), i_type(0, ZERO, 0, A1), lui(T0, GetParam().store_base)},
                 {i_type(1, A0, 0, A0),           // 12: addi a0, a0, 1 (rewritten)
                  b_type(24, ZERO, A1, 1)},       // 16: second pass: to the return
                 {i_type(1, ZERO, 0, A1)},        // 20
                 li(T1, patched),                 // 24, 28
                 {s_type(12, T1, T0, 2),          // 32: store over the word at 12
                  j_type(-24, ZERO), RET}}));     // 36: back to 12; 40: return
  if (GetParam().alias) cc_vm_map(&m.vm, GetParam().store_base, m.image.data(), (uint32_t)m.image.size(), true);
  EXPECT_EQ(m.run(), 101);
  EXPECT_EQ(m.error(), "");
  // So is the host's own change between runs.
  uint32_t original = i_type(1, A0, 0, A0);
  memcpy(&m.image[12], &original, 4);
  EXPECT_EQ(m.run(), 101);
  memcpy(&m.image[12], &patched, 4);
  EXPECT_EQ(m.run(), 200);
}

INSTANTIATE_TEST_SUITE_P(Store, Rewrite,
                         testing::Values(rewrite_case{"through_the_image", CC_IMAGE_BASE, false},
                                         rewrite_case{"through_a_segment_over_the_image", CC_BUFFER_BASE, true}),
                         [](const auto &tc) { return std::string(tc.param.id); });

// A loop between code 2 KiB apart: instructions whose addresses differ by a power of
// two take turns, each run as its own word.
TEST(Fetch, CodeFarApartTakesTurns) {
  std::vector<uint32_t> words(516, 0);
  const std::vector<uint32_t> near = {i_type(0, ZERO, 0, A0), i_type(3, ZERO, 0, A1),
                                      j_type(2048, ZERO),          // 8: to 2056
                                      i_type(-1, A1, 0, A1),       // 12
                                      b_type(-8, ZERO, A1, 1), RET}; // 16: loop to 8; 20
  std::copy(near.begin(), near.end(), words.begin());
  words[2056 / 4] = i_type(5, A0, 0, A0);
  words[2060 / 4] = j_type(-2048, ZERO); // back to 12
  machine m(words);
  EXPECT_EQ(m.run(), 15);
  EXPECT_EQ(m.error(), "");
}

// The template pairs (c.lwsp t0 and an operator or the element store, c.swsp a0 and
// c.lwsp a0, c.lwsp a0 and c.lwsp t0 or c.swsp a0) and runs of three (li a0 or the index
// scale in front of the first; a variable's ++; the epilogue) against their instructions run one at a
// time: a budget of exactly the steps needed is below the point where pairs start.
struct pair_case {
  const char *id;
  std::vector<uint32_t> units; // after a0 = -7, 8(sp) = -7, a0 = 3; a0 is returned
  int32_t expected;
};

void PrintTo(const pair_case &c, std::ostream *os) { *os << c.id; }

class Pair : public testing::TestWithParam<pair_case> {};

TEST_P(Pair, RunsLikeItsInstructionsOneByOne) {
  // The push, li a0, 3 and the pop of the same slot run as one; with something between
  // the push and the li, li and the pop run as one; with something after the li, the
  // case's own first instruction starts.
  for (int layout : {0, 1, 2}) {
  std::vector<uint32_t> units = {i_type(-7, ZERO, 0, A0), c_swsp(A0, 8), i_type(3, ZERO, 0, A0)};
  if (layout == 1) units.insert(units.begin() + 2, i_type(0, A1, 0, A1));
  if (layout == 2) units.push_back(i_type(0, A0, 0, A0));
  units.insert(units.end(), GetParam().units.begin(), GetParam().units.end());
  units.push_back(RET);
  SCOPED_TRACE(layout == 0 ? "push, li, pop" : layout == 1 ? "li, pop" : "alone");
  machine m(pack(units), 0x800);
  int32_t fast = m.run();
  ASSERT_EQ(m.error(), "");
  EXPECT_EQ(fast, GetParam().expected);
  uint64_t steps = m.vm.steps;
  EXPECT_EQ(m.run({}, steps), fast);
  EXPECT_EQ(m.error(), "");
  EXPECT_EQ(m.vm.steps, steps);
  EXPECT_EQ(m.run({}, steps - 1), 0);
  EXPECT_EQ(m.error(), "ran too long (a loop that never ends?)");
  EXPECT_EQ(m.vm.steps, steps - 1);
  }
}

std::vector<uint32_t> pop_and(uint32_t op) { return {c_lwsp(T0, 8), op}; }
// The whole binary operation: 4(sp) := 3, then a0 := 8(sp) op 4(sp) through the slot at 12.
// The push in front of it runs alone so that the five run as one.
std::vector<uint32_t> binop(uint32_t op) { return {c_swsp(A0, 4), c_lwsp(A0, 8), c_swsp(A0, 12), c_lwsp(A0, 4), c_lwsp(T0, 12), op}; }

// beqz a0 to a0 := 50; a jump to a0 += 20; both end at the case's return.
std::vector<uint32_t> branch_then_jump() {
  return {b_type(8, ZERO, A0, 0), j_type(12, ZERO), i_type(50, ZERO, 0, A0), j_type(8, ZERO), i_type(20, A0, 0, A0)};
}

// Each operator with t0 = -7 and a0 = 3, after the pop alone and in the whole operation.
std::vector<pair_case> pair_cases() {
  struct row {
    const char *pop_id, *binop_id;
    uint32_t op;
    int32_t expected;
  };
  const row ops[] = {
      {"add", "binop_add", r_type(0, A0, T0, 0, A0), -4},     {"sub", "binop_sub", r_type(0x20, A0, T0, 0, A0), -10},
      {"mul", "binop_mul", r_type(1, A0, T0, 0, A0), -21},    {"div", "binop_div", r_type(1, A0, T0, 4, A0), -2},
      {"rem", "binop_rem", r_type(1, A0, T0, 6, A0), -1},     {"and", "binop_and", r_type(0, A0, T0, 7, A0), 1},
      {"or", "binop_or", r_type(0, A0, T0, 6, A0), -5},       {"xor", "binop_xor", r_type(0, A0, T0, 4, A0), -6},
      {"sll", "binop_sll", r_type(0, A0, T0, 1, A0), -56},    {"sra", "binop_sra", r_type(0x20, A0, T0, 5, A0), -1},
      {"slt", "binop_slt", r_type(0, A0, T0, 2, A0), 1},      {"sgt", "binop_sgt", r_type(0, T0, A0, 2, A0), 0},
      {"not_a_pair", "not_a_binop", r_type(0, A0, T0, 5, A0), 0x1FFFFFFF}};
  std::vector<pair_case> cases;
  for (const row &r : ops) {
    cases.push_back({r.pop_id, pop_and(r.op), r.expected});
    cases.push_back({r.binop_id, binop(r.op), r.expected});
  }
  const std::vector<pair_case> others = {
      // 8(sp) := an address behind the code; the pair stores 3 there.
      {"store",
       {lui(A0, CC_IMAGE_BASE), i_type(0x7F0, A0, 0, A0), c_swsp(A0, 8), i_type(3, ZERO, 0, A0), c_lwsp(T0, 8),
        s_type(0, A0, T0, 2), i_type(0, ZERO, 0, A0), i_type(0, T0, 2, A0, 0x03)},
       3},
      // The same through the whole operation: 4(sp) holds the address, -7 is stored.
      {"binop_store",
       {lui(A0, CC_IMAGE_BASE), i_type(0x7F0, A0, 0, A0), c_swsp(A0, 4), c_lwsp(A0, 4), c_swsp(A0, 12), c_lwsp(A0, 8),
        c_lwsp(T0, 12), s_type(0, A0, T0, 2), i_type(0, ZERO, 0, A0), i_type(0, T0, 2, A0, 0x03)},
       -7},
      // The pop reads another slot than the push wrote: pairs only.
      {"binop_other_slot", {c_swsp(A0, 4), c_lwsp(A0, 8), c_swsp(A0, 12), c_lwsp(A0, 4), c_lwsp(T0, 8), r_type(0x20, A0, T0, 0, A0)}, -10},
      // A comparison and beqz a0: taken to 50; not taken, the jump behind it to a0 + 20.
      {"binop_branch_taken", cat({binop(r_type(0, T0, A0, 2, A0)), branch_then_jump()}), 50},
      {"binop_branch_not_taken", cat({binop(r_type(0, A0, T0, 2, A0)), branch_then_jump()}), 21},
      {"binop_not_a_branch", cat({binop(r_type(0, A0, T0, 2, A0)), {b_type(8, ZERO, A0, 1)}, branch_then_jump()}), 21},
      {"push_jump", {c_swsp(A0, 12), j_type(8, ZERO), i_type(50, ZERO, 0, A0), c_lwsp(A0, 12)}, 3},
      {"increment_jump",
       {c_swsp(A0, 12), c_lwsp(A0, 12), i_type(1, A0, 0, A0), c_swsp(A0, 12), j_type(8, ZERO), i_type(50, ZERO, 0, A0),
        c_lwsp(A0, 12)},
       4},
      {"push_load", {c_swsp(A0, 12), c_lwsp(A0, 8), c_lwsp(T0, 12), r_type(0, A0, T0, 0, A0)}, -4},
      {"load_pop", {c_lwsp(A0, 8), c_lwsp(T0, 8), r_type(0, A0, T0, 0, A0)}, -14},
      {"load_push", {c_lwsp(A0, 8), c_swsp(A0, 12), c_lwsp(T0, 12), r_type(0x20, A0, T0, 0, A0)}, 0},
      {"scale_pop_add", {i_type(2, A0, 1, A0), c_lwsp(T0, 8), r_type(0, A0, T0, 0, A0)}, 5},
      {"increment", {c_swsp(A0, 12), c_lwsp(A0, 12), i_type(1, A0, 0, A0), c_swsp(A0, 12), c_lwsp(A0, 12)}, 4},
      {"decrement", {c_swsp(A0, 12), c_lwsp(A0, 12), i_type(-1, A0, 0, A0), c_swsp(A0, 12), c_lwsp(A0, 12)}, 2},
      {"return", {c_swsp(RA, 4), c_lwsp(RA, 4), i_type(16, SP, 0, SP), RET}, 3},
      {"step_elsewhere", {c_swsp(A0, 12), c_lwsp(A0, 12), i_type(1, A0, 0, A0), c_swsp(A0, 4), c_lwsp(A0, 12)}, 3}};
  cases.insert(cases.end(), others.begin(), others.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Pair, testing::ValuesIn(pair_cases()),
    [](const auto &tc) { return std::string(tc.param.id); });

// A jump to the second instruction of a pair runs it alone; a pair whose operator is
// rewritten (by the host between runs, or by the program's own store) runs the new one;
// a pair whose second half falls off the image, or faults, counts its steps exactly.
TEST(Pair, EntryInTheMiddleRewritesAndEdges) {
  const uint32_t add = r_type(0, A0, T0, 0, A0), sub = r_type(0x20, A0, T0, 0, A0);
  // a0 = 5, 8(sp) = 5, a1 = 2; t0 = 5, a0 := 10; the loop goes back to the operator alone.
  std::vector<uint32_t> loop = {i_type(5, ZERO, 0, A0), c_swsp(A0, 8), i_type(2, ZERO, 0, A1),
                                c_lwsp(T0, 8), add,                                // 10, 12
                                i_type(-1, A1, 0, A1), b_type(-8, ZERO, A1, 1), RET}; // 16, 20, 24
  machine m(pack(loop));
  EXPECT_EQ(m.run(), 15);
  EXPECT_EQ(m.error(), "");
  uint64_t steps = m.vm.steps;
  memcpy(&m.image[12], &sub, 4);
  EXPECT_EQ(m.run(), 5); // 5 - 5, then 5 - 0
  EXPECT_EQ(m.vm.steps, steps);
  // The same for the longer runs (push, li, pop and operator; li, pop and operator), and
  // for the pop the host turns into another load.
  for (bool gap : {false, true}) {
    std::vector<uint32_t> units = {i_type(5, ZERO, 0, A0), c_swsp(A0, 8), i_type(2, ZERO, 0, A0), c_lwsp(T0, 8), add, RET};
    if (gap) units.insert(units.begin() + 2, i_type(0, A1, 0, A1));
    machine three(pack(units));
    uint32_t pop = gap ? 14 : 10;
    EXPECT_EQ(three.run(), 7);
    uint16_t pop_a1 = c_lwsp(A1, 8), pop_t0 = c_lwsp(T0, 8);
    memcpy(&three.image[pop], &pop_a1, 2); // t0 stays 0
    EXPECT_EQ(three.run(), 2);
    memcpy(&three.image[pop], &pop_t0, 2);
    EXPECT_EQ(three.run(), 7);
    memcpy(&three.image[pop + 2], &sub, 4);
    EXPECT_EQ(three.run(), 3);
  }

  // The whole operation (5 + 2): the host points its pop at another slot, then changes
  // its operator.
  machine whole(pack({i_type(5, ZERO, 0, A0), c_swsp(A0, 4), i_type(2, ZERO, 0, A0), c_swsp(A0, 8), c_lwsp(A0, 4),
                      c_swsp(A0, 12), c_lwsp(A0, 8), c_lwsp(T0, 12), add, RET})); // pop at 18, add at 20
  EXPECT_EQ(whole.run(), 7);
  uint16_t pop_8 = c_lwsp(T0, 8), pop_12 = c_lwsp(T0, 12);
  memcpy(&whole.image[18], &pop_8, 2);
  EXPECT_EQ(whole.run(), 4);
  memcpy(&whole.image[20], &sub, 4);
  EXPECT_EQ(whole.run(), 0);
  memcpy(&whole.image[18], &pop_12, 2);
  EXPECT_EQ(whole.run(), 3);
  EXPECT_EQ(whole.error(), "");

  // With the stack over the image, the operation's push writes a0 (a return) over its
  // own operator: the return runs, with a0 from the second load.
  std::vector<uint32_t> over = pack({li(A0, RET)[0], li(A0, RET)[1], c_swsp(A0, 0), j_type(42, ZERO)}); // jal at 10
  over.resize(16);
  const uint32_t tail[3] = {pair(c_lwsp(A0, 0), c_swsp(A0, 12)), pair(c_lwsp(A0, 0), c_lwsp(T0, 12)), add}; // at 52
  std::copy(tail, tail + 3, over.begin() + 13);
  machine own(over, 0);
  cc_vm_init(&own.vm, own.image.data(), 64, own.image.data(), 64);
  EXPECT_EQ(own.run(), (int32_t)RET);
  EXPECT_EQ(own.error(), "");
  EXPECT_EQ(own.vm.steps, 9u);

  // The same for a push and the jump behind it: the return it writes runs.
  std::vector<uint32_t> over_jump = pack({li(A0, RET)[0], li(A0, RET)[1], j_type(50, ZERO)}); // to 58
  over_jump.resize(16);
  over_jump[14] = (uint32_t)c_swsp(A0, 12) << 16;
  over_jump[15] = j_type(-60, ZERO); // back to the start, a loop without the return
  machine own_jump(over_jump, 0);
  cc_vm_init(&own_jump.vm, own_jump.image.data(), 64, own_jump.image.data(), 64);
  EXPECT_EQ(own_jump.run(), (int32_t)RET);
  EXPECT_EQ(own_jump.error(), "");
  EXPECT_EQ(own_jump.vm.steps, 5u);

  // The program turns the add of a pair it has run into the sub in a2, then runs it again.
  std::vector<uint32_t> self = {i_type(5, ZERO, 0, A0), c_swsp(A0, 8), i_type(0, ZERO, 0, A1),
                                c_lwsp(T0, 8), add,                         // 10, 12
                                b_type(24, ZERO, A1, 1),                   // 16: second pass: to 40
                                i_type(1, ZERO, 0, A1), lui(T1, CC_IMAGE_BASE),
                                s_type(12, A2, T1, 2),                     // 28: over the add
                                i_type(7, ZERO, 0, A0), j_type(-26, ZERO), // 32; 36: back to 10
                                RET};                                      // 40
  machine r(pack(self));
  EXPECT_EQ(r.run({0, 0, (int32_t)sub}), -2); // 5 - 7
  EXPECT_EQ(r.error(), "");

  // The pair's second half would be fetched with fewer than 4 bytes left.
  machine end(pack({i_type(5, ZERO, 0, A0), c_swsp(A0, 8), c_lwsp(A0, 8)}), 0);
  end.run();
  EXPECT_EQ(end.error(), "jumped outside the program");
  EXPECT_EQ(end.vm.steps, 2u);

  // The load of a push-and-load pair faults: both count.
  machine fault(pack({i_type(5, ZERO, 0, A0), i_type(8, SP, 0, SP), c_swsp(A0, 4), c_lwsp(A0, 8), RET}));
  fault.run();
  EXPECT_EQ(fault.error(), "bad memory read");
  EXPECT_EQ(fault.vm.fault, CC_STACK_BASE + 4096);
  EXPECT_EQ(fault.vm.steps, 4u);
}

// Every budget on a compiled loop full of pairs stops after exactly that many steps.
TEST(Pair, EveryBudgetOnCompiledLoop) {
  const char *src = "int f(int n) { int s = 0; for (int i = 0; i < n; i++) s = s + i * 3 - (s >> 2); return s; }";
  run_result all = run_source(src, "f", {40});
  ASSERT_EQ(all.error, "");
  for (uint64_t budget = 0; budget <= all.steps; budget++) {
    run_result r = run_source(src, "f", {40}, budget);
    if (budget == all.steps) {
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.value, all.value);
    } else {
      ASSERT_EQ(r.error, "ran too long (a loop that never ends?)") << budget;
    }
    ASSERT_EQ(r.steps, budget);
  }
}

TEST(Segments, FirstQualifyingSegmentWins) {
  // Two segments over the same addresses: the read-only one comes first.
  machine m(cat({li(T0, CC_BUFFER_BASE), {s_type(0, A0, T0, 2), RET}}));
  uint8_t a[8] = {}, b[8] = {};
  cc_vm_map(&m.vm, CC_BUFFER_BASE, a, sizeof a, false);
  cc_vm_map(&m.vm, CC_BUFFER_BASE, b, sizeof b, true);
  m.run({5});
  EXPECT_EQ(m.error(), "bad memory write");
  // A too-short first segment is skipped: the access goes to the next that holds it.
  machine n(cat({li(T0, CC_BUFFER_BASE + 6), {s_type(0, A0, T0, 2), RET}}));
  uint8_t c[16] = {};
  cc_vm_map(&n.vm, CC_BUFFER_BASE, a, sizeof a, true);
  cc_vm_map(&n.vm, CC_BUFFER_BASE, c, sizeof c, true);
  n.run({0x01020304});
  EXPECT_EQ(n.error(), "");
  EXPECT_EQ(c[6], 4);
  EXPECT_EQ(a[6], 0);
}

TEST(Segments, EightAtMost) {
  machine m({RET});
  uint8_t b[4];
  for (int i = 2; i < CC_MAX_SEGMENTS; i++) EXPECT_TRUE(cc_vm_map(&m.vm, CC_BUFFER_BASE * i, b, 4, true));
  EXPECT_FALSE(cc_vm_map(&m.vm, 0, b, 4, true));
}

struct native_case {
  uint32_t address;
  int32_t arg;
  int32_t expected;
};

class NativeAddress : public testing::TestWithParam<native_case> {};

// jalr t1, 0(t0) to the address, then return a0.
TEST_P(NativeAddress, CallsByIndex) {
  machine m(cat({li(T0, GetParam().address), li(A0, (uint32_t)GetParam().arg), {i_type(0, T0, 0, T1, 0x67), RET}}));
  EXPECT_EQ(m.run(), GetParam().expected);
  EXPECT_EQ(m.error(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, NativeAddress,
                         testing::Values(native_case{CC_NATIVE_BASE + 0, 16384, 32767},
                                         native_case{CC_NATIVE_BASE + 4, 0, 32767},
                                         native_case{CC_NATIVE_BASE + 0x10, 49, 7},
                                         native_case{CC_NATIVE_BASE + 0x12, 64, 8},
                                         native_case{CC_NATIVE_BASE + 0x13, 81, 9}));

TEST(Native, CallWritesA0ThenLinkRegister) {
  // jalr a0, 0(t0) to isqrt: the link value wins over the result.
  machine m(cat({li(T0, CC_NATIVE_BASE + 16), li(A0, 49), {i_type(0, T0, 0, A0, 0x67), RET}}));
  EXPECT_EQ(m.run(), (int32_t)(CC_IMAGE_BASE + 20));
}

TEST(Budget, ReturnSevenTakesSixSteps) {
  for (uint64_t budget : {6, 5, 0}) {
    run_result r = run_source("int f() { return 7; }", "f", {}, budget);
    if (budget == 6) {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.value, 7);
      EXPECT_EQ(r.steps, 6u);
    } else {
      EXPECT_EQ(r.error, "ran too long (a loop that never ends?)") << budget;
      EXPECT_EQ(r.value, 0);
      EXPECT_EQ(r.steps, budget);
    }
  }
}

// Straight-line code longer than many budgets, ending in a loop back or a return:
// every budget stops the run after exactly that many steps.
TEST(Budget, EveryBudgetAroundLongStraightCode) {
  std::vector<uint32_t> body(300, i_type(1, A0, 0, A0));
  for (bool loops : {true, false}) {
    std::vector<uint32_t> words = body;
    words.push_back(loops ? j_type(-4 * (int32_t)body.size(), ZERO) : RET);
    machine m(words);
    for (uint64_t budget = 0; budget < 1300; budget++) {
      int32_t v = m.run({}, budget);
      if (!loops && budget > body.size()) {
        ASSERT_EQ(m.error(), "") << budget;
        ASSERT_EQ(v, (int32_t)body.size());
        ASSERT_EQ(m.vm.steps, body.size() + 1);
      } else {
        ASSERT_EQ(m.error(), "ran too long (a loop that never ends?)") << budget;
        ASSERT_EQ(m.vm.steps, budget);
      }
    }
  }
}

TEST(Budget, EndlessLoopStops) {
  run_result r = run_source("int f() { while (1) ; }", "f", {}, 1000000);
  EXPECT_EQ(r.error, "ran too long (a loop that never ends?)");
  EXPECT_EQ(r.steps, 1000000u);
}

TEST(Run, DeepRecursionFaultsJustBelowTheStack) {
  run_result r = run_source("int f(int n) { return f(n + 1); }", "f", {0});
  EXPECT_EQ(r.error, "bad memory write");
  EXPECT_LT(r.fault, CC_STACK_BASE);
  EXPECT_GE(r.fault, CC_STACK_BASE - 2016);
}

TEST(Run, ArgumentsBeyondSixAreDropped) {
  run_result r = run_source("int f(int a, int b, int c, int d, int e, int g) { return a + b + c + d + e + g; }", "f",
                            {1, 2, 3, 4, 5, 6, 100});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.value, 21);
}

TEST(Run, ErrorClearsOnTheNextRun) {
  test_program p("int f(int x) { if (x) return *(int *)0; return 3; }");
  ASSERT_TRUE(p.ok());
  cc_vm vm;
  cc_vm_init(&vm, p.prog.stack, CC_CALL_STACK_SIZE, p.prog.image, p.prog.image_size);
  int32_t one = 1, zero = 0;
  EXPECT_EQ(cc_run(&vm, CC_IMAGE_BASE + p.prog.entries[0], &one, 1, 1000), 0);
  EXPECT_STREQ(vm.error, "bad memory read");
  EXPECT_EQ(cc_run(&vm, CC_IMAGE_BASE + p.prog.entries[0], &zero, 1, 1000), 3);
  EXPECT_EQ(vm.error, nullptr);
  EXPECT_EQ(vm.fault, 0u);
}

TEST(Natives, SineTableIsRoundedQ15) {
  const int16_t *t = cc_sine_table();
  for (int i = 0; i < 1024; i++) EXPECT_NEAR(t[i], 32767.0 * std::sin(2 * M_PI * i / 1024), 0.51) << i;
  EXPECT_EQ(cc_isin(0), 0);
  EXPECT_EQ(cc_isin(16384), 32767);
  EXPECT_EQ(cc_isin(32768), 0);
  EXPECT_EQ(cc_isin(49152), -32767);
  EXPECT_EQ(cc_isin(64), 201);
  EXPECT_EQ(cc_isin(65536 + 16384), 32767); // only the low 16 bits count
  EXPECT_EQ(cc_icos(0), 32767);
  EXPECT_EQ(cc_icos(INT32_MAX), cc_sine_table()[((0x7FFFFFFFu + 16384) >> 6) & 1023]);
}

TEST(Natives, IsqrtFxmul) {
  const std::pair<int32_t, int32_t> roots[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {2147483647, 46340}, {-5, 0}};
  for (auto [a, r] : roots) EXPECT_EQ(cc_isqrt(a), r) << a;
  EXPECT_EQ(cc_fxmul(-65536, 65536, 16), -65536);
  EXPECT_EQ(cc_fxmul(0x40000000, 8, 32), 2);
  EXPECT_EQ(cc_fxmul(0x40000000, 8, 64 + 32), 2); // shift & 63
  EXPECT_EQ(cc_fxmul(-1, 1, 63), -1);
}

uint32_t xorshift(uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// Callers on many threads take distinct steps of the one sequence: none is lost or
// repeated, which a plain read-modify-write would do under contention.
TEST(Natives, IrandStepsAreNeverSharedBetweenThreads) {
  int32_t first = cc_irand(), second = cc_irand();
  uint32_t state = (uint32_t)first;
  if ((int32_t)(xorshift(state) & 0x7FFFFFFF) != second) state |= 0x80000000u;
  state = xorshift(state);
  ASSERT_EQ((int32_t)(state & 0x7FFFFFFF), second);
  constexpr int threads = 8, calls = 20000;
  std::vector<std::vector<int32_t>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&got, t] {
      for (int i = 0; i < calls; i++) got[t].push_back(cc_irand());
    });
  for (auto &th : pool) th.join();
  std::multiset<int32_t> want, have;
  for (int i = 0; i < threads * calls; i++) {
    state = xorshift(state);
    want.insert((int32_t)(state & 0x7FFFFFFF));
  }
  for (auto &g : got) have.insert(g.begin(), g.end());
  EXPECT_TRUE(want == have);
}

} // namespace
