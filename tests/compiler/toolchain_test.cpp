// Checks against real tools: every corpus image disassembled by the RISC-V objdump;
// differential runs of the corpus and of generated programs under host gcc, our
// interpreter and qemu-riscv32 (the only leg that catches a compiler and an interpreter
// wrong in the same way); RV32IM kernels from the cross compiler under qemu and the
// interpreter; and the ccrun tool. A test whose tool is not installed is skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cc_test_util.h"
#include "program_gen.h"

namespace fs = std::filesystem;

namespace {

// An empty path counts as not installed, and the file must have execute permission. NEED applies
// this to the kernels image too, although it is data.
bool have(const char *tool) { return tool[0] != '\0' && access(tool, X_OK) == 0; }

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body. #tool
// prints the macro's name, while have() receives its expanded path.
#define NEED(tool)                                                                                  \
  do {                                                                                              \
    if (!have(tool)) GTEST_SKIP() << "not installed: " #tool " (scripts/install-deps.sh test)"; \
  } while (0)

// A temporary folder removed with everything in it.
struct scratch {
  fs::path dir;
  scratch() {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array.
    char name[] = "/tmp/cc_toolchain_XXXXXX";
    dir = mkdtemp(name);
  }
  // A failed ASSERT returns from the test, which still runs this destructor.
  ~scratch() { fs::remove_all(dir); }
  std::string operator/(const char *name) const { return (dir / name).string(); }
};

std::string read_file(const std::string &path) {
  // A file that cannot be opened yields an empty string, so callers notice it through a size or
  // content check.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const void *data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)data, (std::streamsize)n);
}
void write_file(const std::string &path, const std::string &s) { write_file(path, s.data(), s.size()); }

// Runs a shell command; returns its exit status and, in *out, what it printed.
int shell(const std::string &cmd, std::string *out = nullptr) {
  // Standard error follows standard output wherever the command has sent it. In run_qemu that is
  // the reply file, so a message from qemu changes the reply's length.
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The pipe has been read to its end by now, so the child cannot be stuck writing to a full pipe
  // while pclose waits for it.
  int status = pclose(p);
  if (out) *out = text;
  // A shell ended by a signal has no exit status and is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string args_text(const std::vector<int32_t> &args) {
  std::string s;
  for (size_t i = 0; i < args.size(); i++) s += (i ? ", " : "") + std::to_string(args[i]);
  return s;
}

// The id becomes part of the gtest name, so it has to be unique within its suite and made of
// letters, digits and underscores.
struct case_spec {
  std::string id;
  std::string source;
  std::string function;
  std::vector<int32_t> args;
};

// gtest finds this by argument lookup and prints the id instead of the object's raw bytes.
void PrintTo(const case_spec &c, std::ostream *os) { *os << c.id; }

// Corpus files name their calls on lines "// run: FUNCTION INT ...".
std::vector<case_spec> corpus_cases() {
  std::vector<case_spec> out;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(CC_CORPUS_DIR))
    if (e.path().extension() == ".c") files.push_back(e.path());
  // Directory order is unspecified; sorting gives the tests the same order on each machine.
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files) {
    std::string source = read_file(f.string());
    std::istringstream lines(source);
    std::string line;
    // The count restarts with each file: two run lines in loop.c give loop_0 and loop_1.
    int n = 0;
    while (std::getline(lines, line)) {
      // Searching backwards from position 0 can match at the start of the line alone, so an
      // indented run comment is ignored.
      if (line.rfind("// run:", 0) != 0) continue;
      std::istringstream words(line.substr(7));
      case_spec c{f.stem().string() + "_" + std::to_string(n++), source, "", {}};
      words >> c.function;
      // Reading through a wider type lets 4294967295 wrap to -1 instead of failing. The loop ends
      // at the first word that is not a decimal integer.
      long long v;
      while (words >> v) c.args.push_back((int32_t)v);
      out.push_back(c);
    }
  }
  return out;
}

std::vector<case_spec> generated_cases() {
  std::vector<case_spec> out;
  // The seeds are fixed, so a failure under the name seed_17 can be reproduced by generating from
  // 17 again.
  for (uint32_t seed = 1; seed <= 48; seed++) {
    generated_program p = generate_program(seed);
    out.push_back({"seed_" + std::to_string(seed), p.source, "entry", p.args});
  }
  return out;
}

// What one leg of a differential run produced.
struct outcome {
  // The value counts when error is empty. The host leg fills in no data.
  int32_t value = 0;
  std::string error;
  std::string data; // the image's strings and globals after the run
};

// Our compiler and interpreter, in process.
outcome run_ours(const test_program &p, const case_spec &c, uint32_t data_offset) {
  outcome o;
  std::vector<uint8_t> stack(CC_CALL_STACK_SIZE);
  // The run works on a copy. The program's own image stays as linked, which the caller needs when
  // it compares it with the file from ccrun.
  std::vector<uint8_t> image(p.prog.image, p.prog.image + p.prog.image_size);
  cc_vm vm;
  cc_vm_init(&vm, stack.data(), CC_CALL_STACK_SIZE, image.data(), (uint32_t)image.size());
  // cc_program_find gives an offset into the image, negative when the function is absent, so the
  // caller checks it before this sum is formed.
  o.value = cc_run(&vm, CC_IMAGE_BASE + cc_program_find(&p.prog, c.function.c_str()), c.args.data(),
                   (int)c.args.size(), 400000000);
  if (vm.error) o.error = vm.error;
  o.data.assign((const char *)image.data() + data_offset, image.size() - data_offset);
  return o;
}

// The request of the qemu wrapper (tests/compiler/rv32/wrapper.c).
struct wrapper_request {
  // These bytes are sent raw, so order and widths must equal struct request in the wrapper. The
  // fields leave no padding: 2120 bytes in all. The magic is "CCW1" in little-endian order.
  uint32_t magic = 0x31574343, image_size = 0, entry = 0, argc = 0;
  int32_t args[6] = {};
  uint32_t nbufs = 0, buf_size[4] = {};
  uint32_t dump_offset = 0, dump_size = 0;
  int16_t sine[1024] = {};
  // The wrapper's generator is built from shifts and xors, so a state of zero would stay zero; the
  // start has to be nonzero.
  uint32_t rand_state = 0x2545F491;
};

// Runs an image under qemu; the reply is the result, the buffers, then the dump range.
bool run_qemu(const scratch &tmp, const std::string &image, uint32_t entry, const std::vector<int32_t> &args,
              std::vector<std::string> *buffers, uint32_t dump_offset, outcome *o) {
  wrapper_request req;
  req.image_size = (uint32_t)image.size();
  req.entry = entry;
  req.argc = (uint32_t)args.size();
  // The request has room for six arguments and four buffers, and nothing here checks the counts,
  // so callers must stay within them.
  std::copy(args.begin(), args.end(), req.args);
  req.nbufs = (uint32_t)buffers->size();
  for (size_t k = 0; k < buffers->size(); k++) req.buf_size[k] = (uint32_t)(*buffers)[k].size();
  req.dump_offset = dump_offset;
  // An offset equal to the image size makes this zero, and the wrapper then sends no dump.
  req.dump_size = (uint32_t)image.size() - dump_offset;
  memcpy(req.sine, cc_sine_table(), sizeof req.sine);
  // The header, the image and the buffers follow each other without separators, in the order
  // wrapper_load reads them; the sizes in the header mark the boundaries.
  std::string in((const char *)&req, sizeof req);
  in += image;
  for (const std::string &b : *buffers) in += b;
  write_file(tmp / "request", in);
  int status = shell(std::string(CC_QEMU) + " " + CC_WRAPPER_ELF + " < " + (tmp / "request") + " > " + (tmp / "reply"));
  std::string reply = read_file(tmp / "reply");
  // The reply has no header, so its length is checked exactly. The bytes kernel, with buffers of
  // 64 and 128 bytes and no dump, must give 4 + 64 + 128 = 196.
  size_t want = 4 + req.dump_size;
  for (const std::string &b : *buffers) want += b.size();
  // The wrapper exits with 90 to 93 when reading, writing or its request checks fail. A reply of
  // the wrong length is refused even with status 0, before it is cut up below.
  if (status != 0 || reply.size() != want) {
    o->error = "qemu status " + std::to_string(status) + ", " + std::to_string(reply.size()) + " bytes";
    return false;
  }
  memcpy(&o->value, reply.data(), 4);
  size_t at = 4;
  for (std::string &b : *buffers) {
    // Each buffer keeps its length and receives its final contents, so the caller's input is
    // overwritten.
    b = reply.substr(at, b.size());
    at += b.size();
  }
  o->data = reply.substr(at);
  return true;
}

// Natives of the host leg, apart from both other legs; weak so a program's own
// function of the same name wins.
const char host_natives[] = R"(
#include <math.h>
static short cc_sine[1024];
__attribute__((constructor)) static void cc_sine_init(void) {
  for (int i = 0; i < 1024; i++) cc_sine[i] = (short)lroundf(32767.0f * sinf(6.28318531f * (float)i / 1024.0f));
}
__attribute__((weak)) int isin(int a) { return cc_sine[(a >> 6) & 1023]; }
__attribute__((weak)) int icos(int a) { return cc_sine[((int)((unsigned)a + 16384) >> 6) & 1023]; }
__attribute__((weak)) int fxmul(int a, int b, int s) { return (int)(((long long)a * b) >> (s & 63)); }
__attribute__((weak)) int isqrt(int a) {
  if (a <= 0) return 0;
  long long r = (long long)sqrt((double)a);
  while (r * r > a) r--;
  while ((r + 1) * (r + 1) <= a) r++;
  return (int)r;
}
)";

// Host gcc with the flags that give the subset's integer semantics: wrapping
// arithmetic, unsigned char, no strict aliasing.
bool run_host(const scratch &tmp, const case_spec &c, outcome *o) {
  // stdio.h is included behind the program, so its macros cannot change the program's text. The
  // added main prints the result as one decimal line.
  std::string program = std::string(cc_param_enum) + "\n" + c.source + "\n#include <stdio.h>\nint main(void) { printf(\"%d\\n\", " +
                        c.function + "(" + args_text(c.args) + ")); return 0; }\n";
  write_file(tmp / "program.c", program);
  // A separate source file is needed because weak definitions give way at link time; in one file a
  // second definition would be an error. There is no irand among them, so a program that needs it
  // must define its own for this leg.
  write_file(tmp / "natives.c", host_natives);
  std::string out;
  std::string cmd = std::string(CC_HOST_GCC) + " -std=gnu11 -O0 -w -fwrapv -funsigned-char -fno-strict-aliasing " +
                    (tmp / "program.c") + " " + (tmp / "natives.c") + " -lm -o " + (tmp / "host");
  if (shell(cmd, &out) != 0) {
    o->error = "gcc: " + out;
    return false;
  }
  // The added main returns 0, so another status means that the program crashed or ended early.
  if (shell(tmp / "host", &out) != 0) {
    o->error = "host run failed: " + out;
    return false;
  }
  o->value = (int32_t)std::stoll(out);
  return true;
}

// Both tests below run once for each corpus call and each generated seed.
class Differential : public testing::TestWithParam<case_spec> {};

// Our interpreter's result is the reference. The host leg is compared by value, and qemu by value
// and final data as well. The steps are ordered: the image qemu runs comes from the ccrun call
// before it.
TEST_P(Differential, HostGccInterpreterAndQemuAgree) {
  NEED(CC_CCRUN);
  NEED(CC_HOST_GCC);
  NEED(CC_QEMU);
  NEED(CC_WRAPPER_ELF);
  const case_spec &c = GetParam();
  test_program p(c.source);
  ASSERT_TRUE(p.ok()) << p.error << "\n" << c.source;
  ASSERT_GE(cc_program_find(&p.prog, c.function.c_str()), 0);
  // The data lies at the end of the image. From this offset on, our run and qemu's must leave
  // equal bytes; the code in front is not compared after the run.
  uint32_t data_offset = p.prog.image_size - p.prog.globals_size;
  scratch tmp;

  outcome ours = run_ours(p, c, data_offset);
  ASSERT_EQ(ours.error, "") << c.source;
  outcome host, qemu;
  ASSERT_TRUE(run_host(tmp, c, &host)) << host.error << "\n" << c.source;
  // qemu runs the image that ccrun writes; ccrun's own result must match as well.
  std::string printed, args;
  // Each number brings its own leading space, so the list can be appended straight to the function
  // name.
  for (int32_t a : c.args) args += " " + std::to_string(a);
  write_file(tmp / "source.c", c.source);
  ASSERT_EQ(shell(std::string(CC_CCRUN) + " --image " + (tmp / "image") + " " + (tmp / "source.c") + " " +
                      c.function + args, &printed), 0) << printed;
  EXPECT_EQ(printed, std::to_string(ours.value) + "\n");
  std::string image = read_file(tmp / "image");
  // Equal images mean that qemu and the in-process run start from the same bytes, so a later
  // difference lies in execution. ASSERT_TRUE keeps the binary contents out of the failure
  // message.
  ASSERT_TRUE(image == std::string((const char *)p.prog.image, p.prog.image_size));
  std::vector<std::string> no_buffers;
  ASSERT_TRUE(run_qemu(tmp, image, CC_IMAGE_BASE + cc_program_find(&p.prog, c.function.c_str()), c.args, &no_buffers,
                       data_offset, &qemu))
      << qemu.error;
  // EXPECT lets both comparisons report, which shows whether the host, qemu or both disagree with
  // us.
  EXPECT_EQ(ours.value, host.value) << c.source;
  EXPECT_EQ(ours.value, qemu.value) << c.source;
  EXPECT_TRUE(ours.data == qemu.data) << "globals differ after the run\n" << c.source;
}

// Base instruction names (objdump -M no-aliases) that the code generator means to emit.
const std::set<std::string> generated_instructions = {
    "lui", "auipc", "jal", "jalr", "beq", "lw",  "lbu", "lh",   "sw",   "sb",     "sh",     "addi", "sltiu", "xori",
    "andi", "slli", "add", "sub", "mul",  "div", "rem", "and",  "or",   "xor",    "sll",    "sra",  "slt",   "sltu",
    "c.lwsp", "c.swsp"};

// This test compiles and disassembles without running anything, so it also covers code that the
// case's arguments do not reach.
TEST_P(Differential, DisassemblesToMeantInstructions) {
  NEED(CC_OBJDUMP);
  const case_spec &c = GetParam();
  test_program p(c.source);
  ASSERT_TRUE(p.ok()) << p.error;
  // The entries are image offsets. They are sorted because function_of searches them and the
  // lowest one marks the start of the code.
  std::vector<uint32_t> starts(p.prog.entries, p.prog.entries + p.prog.symbol_count);
  std::sort(starts.begin(), starts.end());
  uint32_t code_end = starts[0] + p.prog.code_size;
  scratch tmp;
  // The file is a bare image without headers, hence the explicit binary format and architecture.
  // objdump then counts addresses from 0, which matches the entry offsets.
  write_file(tmp / "image", p.prog.image, p.prog.image_size);
  std::string out;
  char range[96];
  // The range stops at the end of the code, so strings and globals are not decoded as
  // instructions.
  snprintf(range, sizeof range, " --start-address=0x%x --stop-address=0x%x ", starts[0], code_end);
  ASSERT_EQ(shell(std::string(CC_OBJDUMP) + " -D -b binary -m riscv:rv32 -M no-aliases" + range + (tmp / "image"), &out),
            0)
      << out;
  // The groups are address, raw encoding, mnemonic and operands. objdump's headings do not fit the
  // pattern and are passed over.
  static const std::regex line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]+)\s+(\S+)\s*(.*)$)");
  std::map<uint32_t, std::pair<std::string, std::string>> insns; // address -> mnemonic, operands
  std::istringstream lines(out);
  std::string l;
  while (std::getline(lines, l)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) insns[(uint32_t)std::stoul(m[1], nullptr, 16)] = {m[3], m[4]};
  }
  // With nothing parsed, the loop below would pass without checking an instruction.
  ASSERT_FALSE(insns.empty()) << out;
  // The function holding an address: [start, next start or end of code).
  auto function_of = [&](uint32_t a) {
    // upper_bound finds the first start above the address, and the one before it is the function's
    // own. With starts 0, 40 and 96, address 40 gives [40, 96) and 100 gives [96, code end).
    auto it = std::upper_bound(starts.begin(), starts.end(), a);
    return std::pair<uint32_t, uint32_t>{*(it - 1), it == starts.end() ? code_end : *it};
  };
  for (const auto &[addr, insn] : insns) {
    const auto &[mnemonic, operands] = insn;
    EXPECT_TRUE(generated_instructions.count(mnemonic)) << std::hex << addr << ": " << mnemonic << " " << operands;
    // These two print a target address among their operands; a jalr target depends on a register
    // and cannot be checked here.
    if (mnemonic != "beq" && mnemonic != "jal") continue;
    // The target follows the last comma. Without a comma, npos + 1 wraps to 0 and the whole
    // operand text is parsed.
    uint32_t target = (uint32_t)std::stoul(operands.substr(operands.rfind(',') + 1), nullptr, 16);
    auto [lo, hi] = function_of(addr);
    // The target must also be the start of a decoded instruction, not the middle of one. A call
    // from one function to another by jal would fail this check.
    EXPECT_TRUE(target >= lo && target < hi && insns.count(target))
        << std::hex << addr << ": " << mnemonic << " " << operands << " leaves its function [" << lo << ", " << hi << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Differential, testing::ValuesIn(corpus_cases()),
                         [](const auto &tc) { return tc.param.id; });
INSTANTIATE_TEST_SUITE_P(Generated, Differential, testing::ValuesIn(generated_cases()),
                         [](const auto &tc) { return tc.param.id; });

// Kernels by the cross compiler: entry k is word k of the image.
struct kernel_case {
  // The index is a position in kernel_entries in kernels.c, so a change of order there must be
  // repeated in the table below.
  const char *id;
  int index;
  std::vector<std::string> buffers;
  std::vector<int32_t> args; // a value of -k - 1 stands for the address of buffer k
};

void PrintTo(const kernel_case &c, std::ostream *os) { *os << c.id; }

std::string pseudo_random_words(int n, uint32_t seed) {
  std::string s;
  for (int i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    // The first condition wins: words 0, 7 and 77 are 0x80000000, while 11 and 22 are 0xFFFFFFFF.
    // Words 21 and 22 thus put the smallest integer next to -1. The seed advances even where its
    // value is not used.
    uint32_t w = i % 7 == 0 ? 0x80000000u : i % 11 == 0 ? 0xFFFFFFFFu : seed;
    s.append((const char *)&w, 4);
  }
  return s;
}

class Kernel : public testing::TestWithParam<kernel_case> {};

TEST_P(Kernel, QemuAndInterpreterAgree) {
  NEED(CC_QEMU);
  NEED(CC_WRAPPER_ELF);
  NEED(CC_KERNELS_BIN);
  const kernel_case &c = GetParam();
  std::string image = read_file(CC_KERNELS_BIN);
  // The entry table is read from the front of the image, so a missing or cut-off file must stop
  // the test here.
  ASSERT_GT(image.size(), 64u);
  uint32_t entry;
  // The table holds absolute guest addresses, so no image base is added, unlike for compiled
  // programs.
  memcpy(&entry, image.data() + 4 * c.index, 4);
  std::vector<int32_t> args;
  // -1 becomes the address of buffer 0 and -2 that of buffer 1, as in the wrapper's buffer().
  // Plain arguments from -4 to -1 therefore cannot be expressed; -123456789 passes unchanged.
  for (int32_t a : c.args) args.push_back(a < 0 && a >= -4 ? (int32_t)(CC_BUFFER_BASE * (uint32_t)(-a)) : a);

  // The interpreter, with the image, a 64 KiB stack and the buffers mapped writable.
  std::string img = image;
  // The kernels write to their buffers in place, so each leg gets its own copy and the shared test
  // parameter stays intact.
  std::vector<std::string> mine = c.buffers;
  std::vector<uint8_t> stack(CC_CALL_STACK_SIZE);
  cc_vm vm;
  cc_vm_init(&vm, stack.data(), CC_CALL_STACK_SIZE, (uint8_t *)img.data(), (uint32_t)img.size());
  for (size_t k = 0; k < mine.size(); k++)
    cc_vm_map(&vm, CC_BUFFER_BASE * (uint32_t)(k + 1), mine[k].data(), (uint32_t)mine[k].size(), true);
  int32_t value = cc_run(&vm, entry, args.data(), (int)args.size(), 100000000);
  ASSERT_EQ(vm.error, nullptr) << vm.error << " at " << std::hex << vm.fault;

  scratch tmp;
  std::vector<std::string> theirs = c.buffers;
  outcome q;
  // qemu receives the untouched image, not the copy the interpreter ran on. The dump offset at the
  // image's end asks for no dump.
  ASSERT_TRUE(run_qemu(tmp, image, entry, args, &theirs, (uint32_t)image.size(), &q)) << q.error;
  EXPECT_EQ(value, q.value);
  EXPECT_TRUE(mine == theirs) << "buffers differ";
}

// Counts are in the kernel's own units: the second buffer of bytes has 32 words, which are 64
// halves. shifts_wide passes 63, which the kernel masks to 31. ackermann(2, 3) is 2 * 3 + 3 = 9.
INSTANTIATE_TEST_SUITE_P(
    Rv32im, Kernel,
    testing::Values(kernel_case{"mulhigh", 0, {pseudo_random_words(64, 1)}, {-1, 64}},
                    kernel_case{"udiv", 1, {pseudo_random_words(64, 2)}, {-1, 64}},
                    kernel_case{"bytes", 2, {pseudo_random_words(16, 3), pseudo_random_words(32, 4)}, {-1, -2, 64}},
                    kernel_case{"sort_signed", 3, {pseudo_random_words(100, 5)}, {-1, 100, 1}},
                    kernel_case{"sort_unsigned", 3, {pseudo_random_words(100, 6)}, {-1, 100, 0}},
                    kernel_case{"crc32", 4, {"123456789"}, {-1, 9}},
                    kernel_case{"shifts", 5, {}, {-123456789, 13}},
                    kernel_case{"shifts_wide", 5, {}, {(int32_t)0x80000001, 63}},
                    kernel_case{"switch", 6, {}, {5}},
                    kernel_case{"wide", 7, {pseudo_random_words(64, 7)}, {-1, 64}},
                    kernel_case{"ackermann", 8, {}, {2, 3}}),
    [](const auto &tc) { return std::string(tc.param.id); });

// Agreement between two legs does not prove a result right; this compares the interpreter with the
// published CRC-32 check value and needs no qemu.
TEST(Kernel, Crc32OfTheCheckString) {
  NEED(CC_KERNELS_BIN);
  std::string image = read_file(CC_KERNELS_BIN);
  uint32_t entry;
  // Byte 16 is word 4 of the entry table, k_crc32.
  memcpy(&entry, image.data() + 16, 4);
  std::vector<uint8_t> stack(CC_CALL_STACK_SIZE);
  char text[] = "123456789";
  cc_vm vm;
  cc_vm_init(&vm, stack.data(), CC_CALL_STACK_SIZE, (uint8_t *)image.data(), (uint32_t)image.size());
  // The mapping is read-only and leaves out the terminating zero, so a store or a load past the
  // ninth byte would fault.
  cc_vm_map(&vm, CC_BUFFER_BASE, text, 9, false);
  int32_t args[] = {(int32_t)CC_BUFFER_BASE, 9};
  EXPECT_EQ((uint32_t)cc_run(&vm, entry, args, 2, 1000000), 0xCBF43926u);
}

// The command-line tool, run as a process: fresh irand state, output and status.
struct ccrun_case {
  const char *id;
  const char *source;
  const char *arguments; // after the file name
  int status;
  const char *output;
};

void PrintTo(const ccrun_case &c, std::ostream *os) { *os << c.id; }

class Ccrun : public testing::TestWithParam<ccrun_case> {};

TEST_P(Ccrun, PrintsAndExits) {
  NEED(CC_CCRUN);
  scratch tmp;
  write_file(tmp / "p.c", GetParam().source);
  std::string out;
  std::string cmd = std::string(CC_CCRUN) + " " + GetParam().arguments;
  // The arguments are the whole command line after the tool's name, with FILE standing for the
  // source's path, so options can come before it.
  size_t at = cmd.find("FILE");
  if (at != std::string::npos) cmd.replace(at, 4, tmp / "p.c");
  EXPECT_EQ(shell(cmd, &out), GetParam().status) << out;
  // shell merges both output streams, so error messages are compared exactly too.
  EXPECT_EQ(out, GetParam().output);
}

// Status 1 means the program could not be built or lacks the function, 2 wrong usage and 3 a
// failed run. Wide integers wrap: 4294967297 is 2^32 + 1 and counts as 1, so 0x10 plus it gives
// 17. Each irand case starts a new process, so the three results are successive steps from one
// starting state.
INSTANTIATE_TEST_SUITE_P(
    Tool, Ccrun,
    testing::Values(
        ccrun_case{"result", "int f(int a, int b) { return a * b; }", "FILE f 6 -7", 0, "-42\n"},
        ccrun_case{"hex_and_wide_args", "int f(int a, int b) { return a + b; }", "FILE f 0x10 4294967297", 0, "17\n"},
        ccrun_case{"irand_first", "int f() { return irand(); }", "FILE f", 0, "1629795898\n"},
        ccrun_case{"irand_third", "int f() { irand(); irand(); return irand(); }", "FILE f", 0, "1692513196\n"},
        ccrun_case{"irand_second", "int f() { irand(); return irand(); }", "FILE f", 0, "194671787\n"},
        ccrun_case{"compile_error", "int f() { return x; }", "FILE f", 1, "line 1: undefined variable: x\n"},
        ccrun_case{"link_error", "int f() { return g(); }", "FILE f", 1, "undefined function: g\n"},
        ccrun_case{"no_function", "int f() { return 1; }", "FILE g", 1, "no function g in this program\n"},
        ccrun_case{"null_read", "int f() { return *(int *)0; }", "FILE f", 3, "bad memory read\n"},
        ccrun_case{"fault_address", "int f() { int *p = (int *)0x10000000; *p = 1; return 0; }", "FILE f", 3,
                   "bad memory write at 0x10000000\n"},
        ccrun_case{"steps_exactly", "int f() { return 7; }", "--steps 6 FILE f", 0, "7\n"},
        ccrun_case{"steps_short", "int f() { return 7; }", "--steps 5 FILE f", 3, "ran too long (a loop that never ends?)\n"},
        ccrun_case{"endless", "int f() { for (;;) ; }", "--steps 1000 FILE f", 3, "ran too long (a loop that never ends?)\n"},
        ccrun_case{"usage", "int f() { return 1; }", "FILE", 2, "usage: ccrun [--image OUT] [--steps N] FILE FUNCTION [INT ...]\n"},
        ccrun_case{"bad_integer", "int f(int a) { return a; }", "FILE f 1x", 2, "usage: ccrun [--image OUT] [--steps N] FILE FUNCTION [INT ...]\n"},
        ccrun_case{"seven_arguments", "int f() { return 1; }", "FILE f 1 2 3 4 5 6 7", 2, "usage: ccrun [--image OUT] [--steps N] FILE FUNCTION [INT ...]\n"}),
    [](const auto &tc) { return std::string(tc.param.id); });

TEST(Ccrun, WritesTheLinkedImage) {
  NEED(CC_CCRUN);
  scratch tmp;
  // The run changes both globals: g becomes 7 and s points to the string.
  const char *src = "int g; char *s; int f() { s = \"hi\"; g = isqrt(49); return g; }";
  write_file(tmp / "p.c", src);
  std::string out;
  ASSERT_EQ(shell(std::string(CC_CCRUN) + " --image " + (tmp / "p.img") + " " + (tmp / "p.c") + " f", &out), 0) << out;
  EXPECT_EQ(out, "7\n");
  test_program p(src);
  ASSERT_TRUE(p.ok());
  // The program compiled here has not been run, so the file must hold the image as linked, without
  // the changes to g and s.
  EXPECT_EQ(read_file(tmp / "p.img"), std::string((const char *)p.prog.image, p.prog.image_size));
}

} // namespace
