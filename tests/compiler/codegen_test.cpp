// Code generation and program image: the exact words of the templates and the layout
// of the linked image.
#include <gtest/gtest.h>

#include <algorithm>

#include "cc_test_util.h"

namespace {

// f's code as 16- and 32-bit units, in order. The first definition's code is at 4R, the
// lowest entry; f's code ends at the next entry or at the end of the code.
std::vector<uint32_t> code_units(const test_program &p, const char *fn) {
  uint32_t at = (uint32_t)cc_program_find(&p.prog, fn), code = at;
  for (int i = 0; i < p.prog.symbol_count; i++) code = std::min(code, (uint32_t)p.prog.entries[i]);
  uint32_t end = code + p.prog.code_size;
  for (int i = 0; i < p.prog.symbol_count; i++)
    if ((uint32_t)p.prog.entries[i] > at) end = std::min(end, (uint32_t)p.prog.entries[i]);
  std::vector<uint32_t> out;
  while (at < end) {
    bool wide = (p.half_at(at) & 3) == 3;
    out.push_back(wide ? p.word_at(at) : p.half_at(at));
    at += wide ? 4 : 2;
  }
  return out;
}

TEST(Codegen, ReturnOneIsTheTemplateWordForWord) {
  test_program p("int f() { return 1; }");
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(cc_program_find(&p.prog, "f"), 0); // no reference table
  std::vector<uint32_t> want = {0xFF010113, 0xC006, 0x00100513, 0x4082, 0x01010113, 0x00008067,
                                0x00000513, 0x4082, 0x01010113, 0x00008067};
  EXPECT_EQ(code_units(p, "f"), want);
}

struct constant_case {
  const char *id;
  int32_t value;
  std::vector<uint32_t> words; // the words that load it into a0
};

void PrintTo(const constant_case &c, std::ostream *os) { *os << c.id; }

class Constant : public testing::TestWithParam<constant_case> {};

// An enum constant carries negative values too (a "-" in an expression is an operator).
TEST_P(Constant, LoadsWithTheShortestTemplate) {
  std::string src = "enum { V = " + std::to_string(GetParam().value) + " }; int f() { return V; }";
  test_program p(src);
  ASSERT_TRUE(p.ok()) << p.error;
  std::vector<uint32_t> units = code_units(p, "f");
  std::vector<uint32_t> load(units.begin() + 2, units.begin() + 2 + GetParam().words.size());
  EXPECT_EQ(load, GetParam().words);
  run_result r = run_source(src, "f");
  EXPECT_EQ(r.value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, Constant,
    testing::Values(constant_case{"fits_12_bits", 2047, {0x7FF00513}},
                    constant_case{"lowest_12_bits", -2048, {0x80000513}},
                    constant_case{"just_past", 2048, {0x00001537, 0x80050513}},
                    constant_case{"negative_past", -2049, {0xFFFFF537, 0x7FF50513}},
                    constant_case{"round_upper", 4096, {0x00001537, 0x00050513}},
                    constant_case{"largest", 2147483647, {0x80000537, 0xFFF50513}}),
    [](const auto &tc) { return std::string(tc.param.id); });

// Words of each operator after "push left; right into a0; pop t0".
struct operator_case {
  const char *op;
  std::vector<uint32_t> words;
};

class Operator : public testing::TestWithParam<operator_case> {};

TEST_P(Operator, EmitsItsWords) {
  test_program p(std::string("int f(int a, int b) { return a ") + GetParam().op + " b; }");
  ASSERT_TRUE(p.ok()) << p.error;
  std::vector<uint32_t> u = code_units(p, "f");
  // frame, save ra, 2 parameter stores, lw a, push, lw b, pop t0, then the operator.
  ASSERT_GT(u.size(), 8 + GetParam().words.size());
  EXPECT_EQ(std::vector<uint32_t>(u.begin() + 8, u.begin() + 8 + GetParam().words.size()), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Operator,
    testing::Values(operator_case{"+", {0x00A28533}}, operator_case{"-", {0x40A28533}},
                    operator_case{"*", {0x02A28533}}, operator_case{"/", {0x02A2C533}},
                    operator_case{"%", {0x02A2E533}}, operator_case{"&", {0x00A2F533}},
                    operator_case{"|", {0x00A2E533}}, operator_case{"^", {0x00A2C533}},
                    operator_case{"<<", {0x00A29533}}, operator_case{">>", {0x40A2D533}},
                    operator_case{"<", {0x00A2A533}}, operator_case{">", {0x00552533}},
                    operator_case{"==", {0x00A2C533, 0x00153513}}, operator_case{"!=", {0x00A2C533, 0x00A03533}},
                    operator_case{"<=", {0x00552533, 0x00154513}}, operator_case{">=", {0x00A2A533, 0x00154513}},
                    operator_case{"&&", {0x005032B3, 0x00A03533, 0x00A2F533}},
                    operator_case{"||", {0x005032B3, 0x00A03533, 0x00A2E533}}));

TEST(Codegen, FrameAccessesUseCompressedFormsBelow256) {
  test_program p("int f(int a) { char b[244]; int c = a; return c; }");
  ASSERT_TRUE(p.ok()) << p.error;
  std::vector<uint32_t> u = code_units(p, "f");
  // a at 4 (c.swsp a0, 4(sp)), c at 252: still compressed; frame 256 -> addi -256.
  EXPECT_EQ(u[0], 0xF0010113u);
  EXPECT_EQ(u[2], 0xC22Au);                  // c.swsp a0, 4(sp)
  EXPECT_EQ(u[3], 0x4512u);                  // c.lwsp a0, 4(sp)
  EXPECT_EQ(u[4], 0xDFAAu);                  // c.swsp a0, 252(sp)
  test_program q("int f(int a) { char b[248]; int c = a; return c; }");
  ASSERT_TRUE(q.ok()) << q.error;
  std::vector<uint32_t> v = code_units(q, "f");
  EXPECT_EQ(v[4], 0x10A12023u);              // sw a0, 256(sp)
}

TEST(Codegen, CallsShareAReferenceStringsDoNot) {
  test_program calls("int g() { return 1; } int f() { g(); return g(); }");
  test_program strings("int f() { char *a = \"x\"; char *b = \"x\"; return a != b; }");
  ASSERT_TRUE(calls.ok() && strings.ok());
  // Entry of the first function is 4R.
  EXPECT_EQ(calls.prog.entries[0], 4);
  EXPECT_EQ(strings.prog.entries[0], 8);
  EXPECT_EQ(run_source("int f() { char *a = \"x\"; char *b = \"x\"; return a != b; }", "f").value, 1);
}

TEST(Codegen, GlobalSitsBehindCodeAndStrings) {
  test_program p("int g; int f() { g = 5; return g; }");
  ASSERT_TRUE(p.ok()) << p.error;
  uint32_t strings = (4 * 1 + p.prog.code_size + 3) & ~3u; // one reference: g
  EXPECT_EQ(p.prog.image_size, strings + 4);
  EXPECT_EQ(p.word_at(0), CC_IMAGE_BASE + strings);
  EXPECT_EQ(p.prog.globals_size, 4u);
  cc_vm vm;
  cc_vm_init(&vm, p.prog.stack, CC_CALL_STACK_SIZE, p.prog.image, p.prog.image_size);
  EXPECT_EQ(cc_run(&vm, CC_IMAGE_BASE + p.prog.entries[0], nullptr, 0, 1000), 5);
  EXPECT_EQ(p.word_at(strings), 5u);
}

TEST(Codegen, NativeAndOwnFunctionAddresses) {
  test_program native("int f() { return isqrt(9); }");
  test_program own("int isqrt(int x) { return 1; } int f() { return isqrt(9); }");
  ASSERT_TRUE(native.ok() && own.ok());
  EXPECT_EQ(native.word_at(0), CC_NATIVE_BASE + 16);
  EXPECT_EQ(own.word_at(0), CC_IMAGE_BASE + (uint32_t)own.prog.entries[0]);
}

TEST(Codegen, StringsAreWritableCopies) {
  run_result r = run_source("int f() { char *s = \"abc\"; s[1] = 'z'; char *t = \"abc\"; return s[1] * 1000 + t[1]; }", "f");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.value, 'z' * 1000 + 'b');
}

int allocations_left = 0;
void *counting_alloc(size_t n) { return allocations_left-- > 0 ? malloc(n) : nullptr; }

struct alloc_case {
  const char *id;
  int allowed; // allocations that succeed before one fails
  int status;
  const char *error;
};

void PrintTo(const alloc_case &c, std::ostream *os) { *os << c.id; }

class AllocationFailure : public testing::TestWithParam<alloc_case> {
 protected:
  void TearDown() override { cc_set_allocator(nullptr, nullptr); }
};

TEST_P(AllocationFailure, ReportsAndLeavesNothing) {
  allocations_left = GetParam().allowed;
  cc_set_allocator(counting_alloc, free);
  cc_program prog;
  char err[CC_ERROR_SIZE] = "";
  int status = cc_compile("int g; int f() { return g; }", &prog, err);
  cc_set_allocator(nullptr, nullptr);
  EXPECT_EQ(status, GetParam().status);
  EXPECT_STREQ(err, GetParam().error);
  EXPECT_EQ(prog.image, nullptr);
  EXPECT_EQ(prog.stack, nullptr);
  cc_program_free(&prog);
}

// Allocation order: the text, the seven tables, then image, stack and symbols.
INSTANTIATE_TEST_SUITE_P(
    Steps, AllocationFailure,
    testing::Values(alloc_case{"text", 0, CC_ERR_NOMEM_COMPILE, "no memory to compile"},
                    alloc_case{"first_table", 1, CC_ERR_SOURCE, "out of memory"},
                    alloc_case{"last_table", 7, CC_ERR_SOURCE, "out of memory"},
                    alloc_case{"image", 8, CC_ERR_NOMEM_PROGRAM, "no memory for the program"},
                    alloc_case{"stack", 9, CC_ERR_NOMEM_PROGRAM, "no memory for the program"},
                    alloc_case{"symbols", 10, CC_ERR_NOMEM_PROGRAM, "no memory for the program"}),
    [](const auto &tc) { return std::string(tc.param.id); });

} // namespace
