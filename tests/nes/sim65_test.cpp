// Our CPU beside sim65 (cc65): the same `cl65 -t sim6502` programs give the same output,
// exit code and cycle count (`sim65 -c`). The programs are our C sources and assembly
// generated from seeds so that every official opcode in every addressing mode runs.
// sim65 2.19 times a taken branch's page cross from the branch's own address; the
// harness counts those branches so that the rest of the count is compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sim65_harness.h"

namespace {

std::string temp_dir() { return testing::TempDir(); }

bool have_tools() { return access(CL65_PATH, X_OK) == 0 && access(SIM65_PATH, X_OK) == 0; }

// Builds source (a .c or .s file) into a sim65 program; empty on failure.
std::vector<uint8_t> build(const std::string &source) {
  std::string out = source + ".bin";
  std::string cmd = std::string(CL65_PATH) + " -t sim6502 -O -o " + out + " " + source + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  char line[512];
  std::string log;
  while (fgets(line, sizeof line, p)) log += line;
  if (pclose(p) != 0) { ADD_FAILURE() << log; return {}; }
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs sim65 -c: output (the cycle line split off), exit code, cycles.
nes_test::Sim65Result run_peer(const std::string &program) {
  nes_test::Sim65Result r;
  std::string cmd = std::string(SIM65_PATH) + " -c -x 50000000 " + program;
  FILE *p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.exit_code = WEXITSTATUS(status);
  // The count follows the program's output directly: "<output><digits> cycles\n".
  size_t cut = r.output.rfind(" cycles\n");
  if (cut != std::string::npos) {
    size_t start = cut;
    while (start > 0 && isdigit((unsigned char)r.output[start - 1])) start--;
    r.cycles = std::stoull(r.output.substr(start, cut - start));
    r.output.erase(start);
  }
  r.loaded = true;
  return r;
}

void expect_same(const std::string &source) {
  auto program = build(source);
  ASSERT_FALSE(program.empty());
  nes_test::Sim65Result ours = nes_test::run_sim65_program(program);
  nes_test::Sim65Result peer = run_peer(source + ".bin");
  ASSERT_TRUE(ours.loaded);
  EXPECT_EQ(ours.output, peer.output);
  EXPECT_EQ(ours.exit_code, peer.exit_code);
  EXPECT_EQ(ours.cycles + ours.peer_branch_offset, peer.cycles);
}

class Sim65C : public testing::TestWithParam<const char *> {};

TEST_P(Sim65C, SameOutputExitAndCycles) {
  if (!have_tools()) GTEST_SKIP() << "cc65 not installed";
  std::string src = temp_dir() + GetParam() + ".c";
  std::ifstream in(std::string(SIM65_SOURCES) + "/" + GetParam() + ".c");
  std::ofstream(src) << in.rdbuf();
  expect_same(src);
}

INSTANTIATE_TEST_SUITE_P(Programs, Sim65C, testing::Values("sort", "arith"));

// --- generated programs ---

enum Mode { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABSX, ABSY, INDX, INDY, REL };
struct Op { const char *name; Mode mode; };

// Every official opcode but SED (sim65 keeps decimal mode; the console has none) and the
// control flow, which the generator emits in fixed shapes of its own.
const Op OPS[] = {
#define ALU8(n) {n, IMM}, {n, ZP}, {n, ZPX}, {n, ABS}, {n, ABSX}, {n, ABSY}, {n, INDX}, {n, INDY}
    ALU8("adc"), ALU8("and"), ALU8("cmp"), ALU8("eor"), ALU8("lda"), ALU8("ora"), ALU8("sbc"),
#undef ALU8
#define SHIFT(n) {n, ACC}, {n, ZP}, {n, ZPX}, {n, ABS}, {n, ABSX}
    SHIFT("asl"), SHIFT("lsr"), SHIFT("ror"),
#undef SHIFT
    // NOTE: sim65 2.19 gets ROL abs,X wrong ($41 becomes $FF): that form is left to our own tests.
    {"rol", ACC}, {"rol", ZP}, {"rol", ZPX}, {"rol", ABS},
    {"bit", ZP}, {"bit", ABS}, {"cpx", IMM}, {"cpx", ZP}, {"cpx", ABS}, {"cpy", IMM}, {"cpy", ZP}, {"cpy", ABS},
    {"dec", ZP}, {"dec", ZPX}, {"dec", ABS}, {"dec", ABSX}, {"inc", ZP}, {"inc", ZPX}, {"inc", ABS}, {"inc", ABSX},
    {"ldx", IMM}, {"ldx", ZP}, {"ldx", ZPY}, {"ldx", ABS}, {"ldx", ABSY},
    {"ldy", IMM}, {"ldy", ZP}, {"ldy", ZPX}, {"ldy", ABS}, {"ldy", ABSX},
    {"sta", ZP}, {"sta", ZPX}, {"sta", ABS}, {"sta", ABSX}, {"sta", ABSY}, {"sta", INDX}, {"sta", INDY},
    {"stx", ZP}, {"stx", ZPY}, {"stx", ABS}, {"sty", ZP}, {"sty", ZPX}, {"sty", ABS},
    {"clc", IMP}, {"cld", IMP}, {"cli", IMP}, {"clv", IMP}, {"sec", IMP}, {"sei", IMP}, {"nop", IMP},
    {"dex", IMP}, {"dey", IMP}, {"inx", IMP}, {"iny", IMP}, {"tax", IMP}, {"tay", IMP}, {"tsx", IMP},
    {"txa", IMP}, {"tya", IMP},
    {"bcc", REL}, {"bcs", REL}, {"beq", REL}, {"bmi", REL}, {"bne", REL}, {"bpl", REL}, {"bvc", REL}, {"bvs", REL},
};

// Data: zero page $C0-$DF, pointers at $E0-$FF into $7000-$71FF, memory $7000-$72FF.
// The program ends by writing $7000-$733F (registers and zero page copied in) to stdout.
std::string generate(unsigned seed, int length) {
  std::mt19937 rng(seed);
  auto r = [&](int n) { return (int)(rng() % n); };
  std::ostringstream s;
  s << ".import pushax, _write\n.export _main\n.segment \"RODATA\"\ninit:\n";
  for (int i = 0; i < 0x300; i++) s << (i % 16 ? ", " : "  .byte ") << r(256) << (i % 16 == 15 ? "\n" : "");
  s << "zinit:\n";
  for (int i = 0; i < 64; i++)
    s << (i % 16 ? ", " : "  .byte ") << (i < 32 ? r(256) : (i & 1) ? 0x70 + r(2) : r(256)) << (i % 16 == 15 ? "\n" : "");
  s << ".segment \"CODE\"\n_main:\n  cld\n  ldx #0\n:\n";
  for (int page = 0; page < 3; page++) s << "  lda init + " << page * 256 << ", x\n  sta $" << std::hex << 0x7000 + page * 256 << std::dec << ", x\n";
  s << "  inx\n  bne :-\n  ldx #63\n:\n  lda zinit, x\n  sta $C0, x\n  dex\n  bpl :-\n";
  s << "  lda #<brk_handler\n  sta $FFFE\n  lda #>brk_handler\n  sta $FFFF\n";
  // Each official opcode once in a shuffled order, then random ones.
  std::vector<int> order(std::size(OPS));
  for (size_t i = 0; i < order.size(); i++) order[i] = (int)i;
  std::shuffle(order.begin(), order.end(), rng);
  while ((int)order.size() < length) order.push_back(r((int)std::size(OPS)));
  int label = 0;
  for (size_t k = 0; k < order.size(); k++) {
    const Op &op = OPS[order[k]];
    if (k % 40 == 0) {  // the fixed shapes: stack, jumps, calls and interrupts
      s << "  pha\n  php\n  plp\n  pla\n  tsx\n  txs\n  jsr leaf\n  jmp L" << label << "\nL" << label << ":\n";
      label++;
      s << "  lda #<L" << label << "\n  sta $7300\n  lda #>L" << label << "\n  sta $7301\n  jmp ($7300)\nL" << label << ":\n";
      label++;
      s << "  brk\n  nop\n";
    }
    switch (op.mode) {
      case IMP: s << "  " << op.name << "\n"; break;
      case ACC: s << "  " << op.name << " a\n"; break;
      case IMM: s << "  " << op.name << " #" << r(256) << "\n"; break;
      case ZP: s << "  " << op.name << " $" << std::hex << 0xC0 + r(32) << std::dec << "\n"; break;
      case ZPX: s << "  ldx #" << r(32) << "\n  " << op.name << " $C0, x\n"; break;
      case ZPY: s << "  ldy #" << r(32) << "\n  " << op.name << " $C0, y\n"; break;
      case ABS: s << "  " << op.name << " $" << std::hex << 0x7000 + r(0x300) << std::dec << "\n"; break;
      case ABSX: s << "  " << op.name << " $" << std::hex << 0x7000 + r(0x200) << std::dec << ", x\n"; break;
      case ABSY: s << "  " << op.name << " $" << std::hex << 0x7000 + r(0x200) << std::dec << ", y\n"; break;
      case INDX: s << "  ldx #" << 2 * r(16) << "\n  " << op.name << " ($E0, x)\n"; break;
      case INDY: s << "  " << op.name << " ($" << std::hex << 0xE0 + 2 * r(16) << std::dec << "), y\n"; break;
      case REL:
        s << "  " << op.name << " L" << label << "\n  " << (r(2) ? "inx" : "rol a") << "\nL" << label << ":\n";
        label++;
        break;
    }
  }
  s << "  sta $72FD\n  stx $72FE\n  sty $72FF\n  php\n  pla\n  sta $72FC\n  ldx #63\n:\n  lda $C0, x\n"
       "  sta $7300, x\n  dex\n  bpl :-\n"
       "  lda #1\n  ldx #0\n  jsr pushax\n  lda #$00\n  ldx #$70\n  jsr pushax\n  lda #$40\n  ldx #$03\n"
       "  jsr _write\n  lda $72FD\n  ldx #0\n  rts\n"
       "leaf:\n  rts\nbrk_handler:\n  rti\n";
  return s.str();
}

TEST(Sim65Generated, EveryOpcodeAndModeMatches) {
  if (!have_tools()) GTEST_SKIP() << "cc65 not installed";
  for (unsigned seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string src = temp_dir() + "gen" + std::to_string(seed) + ".s";
    std::ofstream(src) << generate(seed, 600);
    expect_same(src);
  }
}

}  // namespace
