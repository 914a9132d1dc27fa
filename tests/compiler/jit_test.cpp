// Translator against the interpreter: every corpus program, generated program and fuzz
// corpus entry run both ways with the same arguments and budgets must agree on the
// result or error text, the fault address, the step count and every byte of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cc_jit.h"
#include "cc_test_util.h"
#include "program_gen.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct diff_case {
  std::string id;
  std::vector<uint8_t> image;  // the program image
  std::vector<uint32_t> roots; // entries the translator starts from
  uint32_t entry;              // guest address of the call
  std::vector<int32_t> args;
  bool buffers = false;        // a read-only and a writable buffer beside the stack
  bool irand = false;          // calls irand, whose state moves from run to run
  std::vector<uint64_t> budgets;
};

void PrintTo(const diff_case &c, std::ostream *os) { *os << c.id; }

// What one way of running left behind.
struct leg {
  int32_t value = 0;
  std::string error;
  uint32_t fault = 0;
  uint64_t steps = 0;
  std::vector<uint8_t> image, stack, rw;
  cc_jit_stats stats{};
};

leg run_leg(const diff_case &c, uint64_t budget, bool translated) {
  leg l;
  l.image = c.image;
  l.stack.assign(c.buffers ? 4096 : CC_CALL_STACK_SIZE, 0);
  l.rw.assign(64, 0);
  std::vector<uint8_t> ro(64, 0xA5);
  cc_vm vm;
  cc_vm_init(&vm, l.stack.data(), (uint32_t)l.stack.size(), l.image.data(), (uint32_t)l.image.size());
  if (c.buffers) {
    cc_vm_map(&vm, CC_BUFFER_BASE, ro.data(), (uint32_t)ro.size(), false);
    cc_vm_map(&vm, CC_BUFFER_BASE * 2, l.rw.data(), (uint32_t)l.rw.size(), true);
  }
  cc_jit *jit = nullptr;
  if (translated) {
    jit = cc_jit_create(l.image.data(), (uint32_t)l.image.size(), c.roots.data(), (int)c.roots.size());
    vm.jit = jit;
    vm.translates = true;
  }
  l.value = cc_run(&vm, c.entry, c.args.data(), (int)c.args.size(), budget);
  if (vm.error) l.error = vm.error;
  l.fault = vm.fault;
  l.steps = vm.steps;
  l.stats = cc_jit_get_stats(jit);
  cc_jit_free(jit);
  return l;
}

// Budgets around a full run of the given length: the whole, one short, and several that
// end inside blocks.
std::vector<uint64_t> budgets_for(uint64_t steps, uint64_t full) {
  std::set<uint64_t> b = {full, 0, 1, 5, 13, 29, 101};
  for (uint64_t s : {steps, steps - 1, steps / 2, steps / 3 + 1, steps * 2 / 3 + 7, steps - 3})
    if (s <= steps) b.insert(s);
  return {b.begin(), b.end()};
}

void add_compiled(std::vector<diff_case> &out, const std::string &id, const std::string &source,
                  const std::string &fn, const std::vector<int32_t> &args, uint64_t full) {
  test_program p(source);
  if (!p.ok()) return;
  diff_case c;
  c.image.assign(p.prog.image, p.prog.image + p.prog.image_size);
  for (int i = 0; i < p.prog.symbol_count; i++) c.roots.push_back(CC_IMAGE_BASE + (uint32_t)p.prog.entries[i]);
  c.irand = source.find("irand") != std::string::npos;
  c.args = args;
  std::vector<std::string> fns;
  if (fn.empty())
    for (int i = 0; i < p.prog.symbol_count; i++) fns.push_back(p.prog.symbols[i]);
  else
    fns.push_back(fn);
  for (const std::string &f : fns) {
    int32_t at = cc_program_find(&p.prog, f.c_str());
    if (at < 0) continue;
    c.id = id + "_" + f;
    c.entry = CC_IMAGE_BASE + (uint32_t)at;
    c.budgets = {full};
    leg whole = run_leg(c, full, false);
    c.budgets = budgets_for(whole.steps, full);
    out.push_back(c);
  }
}

std::vector<diff_case> all_cases() {
  std::vector<diff_case> out;
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(CC_CORPUS_DIR))
    if (e.path().extension() == ".c") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files) { // "// run: FUNCTION INT ..." lines name the calls
    std::string source = read_file(f);
    std::istringstream lines(source);
    std::string line, fn;
    int n = 0;
    while (std::getline(lines, line)) {
      if (line.rfind("// run:", 0) != 0) continue;
      std::istringstream words(line.substr(7));
      std::vector<int32_t> args;
      long long v;
      words >> fn;
      while (words >> v) args.push_back((int32_t)v);
      add_compiled(out, f.stem().string() + std::to_string(n++), source, fn, args, CC_CALL_BUDGET);
    }
  }
  for (uint32_t seed = 1; seed <= 48; seed++) {
    generated_program g = generate_program(seed);
    add_compiled(out, "seed" + std::to_string(seed), g.source, "entry", g.args, CC_CALL_BUDGET);
  }
  // The fuzzers' corpora: sources, every function briefly; images with their own entry.
  const fs::path fuzz(CC_FUZZ_CORPUS_DIR);
  for (const auto &e : fs::directory_iterator(fuzz / "cc_compile_fuzz"))
    add_compiled(out, "fuzz_" + e.path().stem().string(), read_file(e.path()), "", {1, -1, 0x10000000, 7, 0, 3},
                 20000);
  for (const auto &e : fs::directory_iterator(fuzz / "cc_run_fuzz")) {
    std::string bytes = read_file(e.path());
    if (bytes.size() < 12) continue;
    uint32_t entry, budget;
    memcpy(&entry, bytes.data(), 4);
    memcpy(&budget, bytes.data() + 4, 4);
    diff_case c;
    c.id = "image_" + e.path().stem().string();
    c.image.assign(bytes.begin() + 8, bytes.end());
    c.entry = CC_IMAGE_BASE + entry % (uint32_t)c.image.size();
    c.roots = {c.entry};
    c.args = {(int32_t)CC_BUFFER_BASE, (int32_t)CC_BUFFER_BASE * 2, 64, -1, 0, 1};
    c.buffers = true;
    c.budgets = {budget % 100000};
    leg whole = run_leg(c, CC_CALL_BUDGET, false);
    for (uint64_t b : budgets_for(whole.steps, CC_CALL_BUDGET)) c.budgets.push_back(b);
    out.push_back(c);
  }
  return out;
}

class Differential : public testing::TestWithParam<diff_case> {};

TEST_P(Differential, SameResultStepsAndMemory) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  const diff_case &c = GetParam();
  bool translated_any = false;
  for (uint64_t budget : c.budgets) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    leg a = run_leg(c, budget, false), b = run_leg(c, budget, true);
    translated_any = translated_any || b.stats.blocks > 0;
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.fault, b.fault);
    EXPECT_EQ(a.steps, b.steps);
    if (c.irand) continue;
    EXPECT_EQ(a.value, b.value);
    EXPECT_TRUE(a.image == b.image) << "image differs";
    EXPECT_TRUE(a.stack == b.stack) << "stack differs";
    EXPECT_TRUE(a.rw == b.rw) << "buffer differs";
  }
  EXPECT_TRUE(translated_any);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<diff_case> &i) {
                           std::string s = i.param.id;
                           for (char &ch : s)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return s;
                         });

} // namespace
