// Translator against the interpreter: every corpus program, generated program and fuzz
// corpus entry run both ways with the same arguments and budgets must agree on the
// result or error text, the fault address, the step count and every byte of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cc_jit.h"
#include "cc_test_util.h"
#include "../fuzz/cc_jit_fuzz.h"
#include "program_gen.h"
#include "rv32_asm.h"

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

// translated: through a translator made from the case's roots; lazy: one made from none,
// which translates what the run reaches often or runs long in.
leg run_leg(const diff_case &c, uint64_t budget, bool translated, bool lazy = false) {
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
    jit = cc_jit_create(l.image.data(), (uint32_t)l.image.size(), c.roots.data(), lazy ? 0 : (int)c.roots.size());
    vm.jit = jit;
    vm.translates = true;
  }
  cc_irand_seed(0);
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
                  const std::string &fn, const std::vector<int32_t> &args, uint64_t full, bool buffers = false) {
  test_program p(source);
  if (!p.ok()) return;
  diff_case c;
  c.buffers = buffers;
  c.image.assign(p.prog.image, p.prog.image + p.prog.image_size);
  for (int i = 0; i < p.prog.symbol_count; i++) c.roots.push_back(CC_IMAGE_BASE + (uint32_t)p.prog.entries[i]);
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

// A program of the table rows below: its id, its source, and the argument its f takes.
struct SourceCase {
  const char *id, *source;
  int32_t arg;
};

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
  // Stack words a loop keeps in registers, its stores there until the block leaves: a
  // pointer to them stores, reads (bytes too), faults after them, a callee changes them,
  // a division takes the registers; budgets end inside the loops.
  const SourceCase kept[] = {
      {"kept_store_through_pointer",
       "int f(int n) { int j = 0; int s = 0; int *p = &j; while (j < n) { s = s + j; *p = *p + 3; } return s + j; }",
       40},
      {"kept_read_through_pointer",
       "int f(int n) { int j = 0; int s = 0; int *p = &s; while (j < n) { j = j + 1; s = s + j + *p; } return s; }",
       20},
      {"kept_bytes_through_pointer",
       "int f(int n) { int j = 0; int s = 0; char *b = (char *)&j; while (j < n) { s = s + j; b[0] = b[0] + 1; } "
       "return s; }",
       30},
      {"kept_frame_walked_to_a_fault",
       "int f(int n) { int j = 0; int s = 0; int *q = &j; while (1) { j = j + n; s = s + q[j]; } return s; }", 1},
      {"kept_store_then_fault", "int f(int n) { int j = 0; int *q = (int *)n; while (1) { j = j + 1; j = j + q[j]; } }",
       0},
      {"kept_callee_changes_frame",
       "int bump(int *p) { *p = *p + 1; return *p; }\n"
       "int f(int n) { int j = 0; int s = 0; while (j < n) { s = s + bump(&j); } return s; }",
       25},
      {"kept_store_hinted_elsewhere_first",
       "int g[4]; int f(int n) { int j = 0; int s = 0; int *p = &g[2]; while (j < n) { *p = *p + 2; s = s + j; j = j + 1; "
       "p = &j; } return s + g[2]; }",
       20},
      {"kept_compare_changed_through_pointer",
       "int f(int n) { int j = 0; int s = 0; int c = 0; int *p = &c; while (j < n) { c = j < 7; *p = *p + 2; "
       "if (c && j) s = s + c; j = j + 1; } return s; }",
       20},
      {"kept_division", "int f(int n) { int j = 0; int s = 0; while (j < n) { s = s + 1000 / (j + 1); j = j + 1; } return s; }",
       30},
      // A word stored from another's register stays that register's copy: the source
      // changes, the copy is read through a pointer, a store through a pointer lands on
      // the source, a fault comes while the copy is pending.
      {"kept_copy_source_changes",
       "int f(int n) { int a = n; int b = 0; int s = 0; int j = 0; while (j < n) { b = a; a = a + 1; s = s + b; b = j; "
       "j = j + b + 1; } return s + a + b; }",
       20},
      {"kept_copy_read_through_pointer",
       "int f(int n) { int a = n; int b = 0; int s = 0; int j = 0; int *p = &b; while (j < n) { b = a; a = a + j; "
       "s = s + *p; j = j + 1; } return s; }",
       20},
      {"kept_copy_source_stored_through_pointer",
       "int f(int n) { int a = n; int b = 0; int s = 0; int j = 0; int *p = &a; while (j < n) { b = a; *p = j; "
       "s = s + b + a; j = j + 1; } return s; }",
       20},
      {"kept_copy_then_fault",
       "int f(int n) { int a = n; int b = 0; int s = 0; int j = 0; int *q = (int *)0x100000; while (1) { b = a; "
       "a = j; s = s + q[j * 4096]; j = j + 1; } return s + b; }",
       7},
  };
  for (const auto &k : kept) add_compiled(out, k.id, k.source, "f", {k.arg}, 100000);
  // Recursions down a 4 KB stack: through its low end, where frames take the checked
  // accesses, to the fault past it; a frame whose words span more than that end's bytes;
  // one that stops just above the end.
  const SourceCase deep[] = {
      {"recursion_overflows_the_stack",
       "int f(int n) { int a = n; int b = n + 1; if (n == 0) return 0; return f(n - 1) + a + b; }", 1000},
      {"recursion_stops_at_the_stack_end",
       "int f(int n) { int a = n; int b = n + 1; if (n == 0) return 0; return f(n - 1) + a + b; }", 120},
      {"wide_frames_overflow_the_stack",
       "int f(int n) { int a[150]; int s = n; a[0] = n; a[149] = s; if (n == 0) return a[0]; return f(n - 1) + a[149] + s; }",
       20},
  };
  for (const auto &k : deep) add_compiled(out, k.id, k.source, "f", {k.arg}, 100000, true);
  // Two word accesses one test covers, walking to the end of a segment: the second faults
  // after the first stored or read, the index wraps past INT_MIN on the way, a store
  // through a pointer moves the base the loop keeps, the pair meets a read-only buffer,
  // the stack's end, the image's end, and the loop's own code.
  const int32_t ro = (int32_t)CC_BUFFER_BASE, rw = (int32_t)CC_BUFFER_BASE * 2;
  const SourceCase pairs[] = {
      {"pair_load_then_store_up", "int f(int *p) { int j = 0; while (1) { p[j + 1] = p[j] + j; j = j + 1; } }", rw},
      {"pair_second_store_faults_after_first",
       "int f(int *p) { int j = 14; int v; while (1) { v = j; p[j + 1] = v; p[j] = v; j = j - 1; } }", rw},
      {"pair_first_store_faults", "int f(int *p) { int j = 0; int v; while (1) { v = j; p[j + 1] = v; p[j] = v; j = j + 1; } }",
       rw},
      {"pair_same_word_read_only", "int f(int *p) { int j = 0; while (1) { p[j] = p[j] + 1; j = j + 1; } }", ro},
      {"pair_same_word_rw", "int f(int *p) { int j = 0; while (1) { p[j] = p[j] + 1; j = j + 1; } }", rw},
      {"pair_index_wraps_mid_loop",
       "int f(int *p) { int j = -2147483645; while (1) { p[j] = p[j + 1] + 1; j = j - 1; } }", rw},
      {"pair_reads_to_the_end", "int f(int *p) { int j = 0; int s = 0; while (1) { s = s + p[j] + p[j + 1]; j = j + 1; } }",
       ro},
      {"pair_base_moved_through_pointer",
       "int f(int *p) { int j = 0; int **r = &p; while (1) { p[j + 1] = p[j] + j; *r = p + 1; j = j + 1; } }", rw},
      {"pair_index_moved_through_pointer",
       "int f(int *p) { int j = 0; int *q = &j; while (1) { p[j + 1] = p[j] + j; *q = *q + 2; j = j - 1; } }", rw},
      {"pair_over_the_stack_end",
       "int f(int n) { int x = n; int *q = &x; int j = 0; int s = 0; while (1) { s = s + q[j] + q[j + 1]; q[j + 1] = "
       "q[j]; j = j + 1; } }",
       3},
      {"pair_over_the_image_end",
       "int g[3]; int f(int n) { int j = n; int s = 0; while (1) { s = s + g[j] + g[j + 1]; g[j + 1] = g[j] + s; j = j + "
       "1; } }",
       0},
  };
  for (const auto &k : pairs) add_compiled(out, k.id, k.source, "f", {k.arg}, 100000, true);
  // A loop's read of a masked element, its range tested at each entry of the loop (the
  // first one's walk finds the segment): in a buffer, read-only or not, up to its end and
  // past it; in the frame; its base moved through a pointer, by a store and by a pair.
  const SourceCase masked[] = {
      {"masked_read_up_to_the_end_and_past",
       "int f(int *p) { int s = 0; int r = 0; while (r < 12) { int *q = p + r; int j = 0; while (j < 20) { "
       "s = s + q[j & 7]; j = j + 1; } r = r + 1; } return s; }",
       rw},
      {"masked_read_only",
       "int f(int *p) { int s = 0; int r = 0; while (r < 4) { int j = 0; while (j < 30) { s = s * 3 + p[j & 15]; "
       "j = j + 1; } r = r + 1; } return s; }",
       ro},
      {"masked_read_in_the_frame",
       "int f(int n) { int a[8]; int j = 0; int s = 0; int r = 0; while (j < 8) { a[j] = j * n; j = j + 1; } "
       "while (r < 4) { j = 0; while (j < 20) { s = s + a[j & 7]; j = j + 1; } r = r + 1; } return s; }",
       3},
      {"masked_base_moved_through_pointer",
       "int f(int *p) { int s = 0; int r = 0; while (r < 3) { int *q = p; int **pq = &q; int j = 0; while (j < 14) { "
       "s = s + q[j & 3]; *pq = q + r; j = j + 1; } r = r + 1; } return s; }",
       rw},
      {"masked_base_moved_by_a_pair",
       "int f(int *p) { int s = 0; int r = 0; while (r < 3) { int *b = p; int *q = (int *)&b; int j = 0; "
       "while (j < 12) { s = s + b[j & 3]; q[0] = q[0] + 4 * r; j = j + 1; } r = r + 1; } return s; }",
       rw},
  };
  for (const auto &k : masked) add_compiled(out, k.id, k.source, "f", {k.arg}, 100000, true);
  // Loops with such a read whose other accesses are at its base plus an index word (one
  // test at each iteration's start covers them), each entered again once its first
  // entry's walk has found the segment: an insertion sort; the index walking past either
  // end of a buffer (one access below it), wrapping past INT_MIN and meeting bytes at the
  // end; a store through another pointer changing the index mid-iteration, a store of the
  // loop's moving its base; a base in the frame, in read-only memory, among the image's
  // words at its end, and over code.
  const SourceCase tested_at_start[] = {
      {"start_tested_insertion_sort",
       "int f(int *p) { int s = 7; int i = 0; while (i < 16) { s = s * 1103515245 + 12345; p[i] = s >> 20; i = i + 1; } "
       "i = 1; while (i < 16) { int v = p[i]; int j = i - 1; while (j >= 0 && p[j & 15] > v) { p[j + 1] = p[j]; "
       "j = j - 1; } p[j + 1] = v; i = i + 1; } return p[0] + p[7] * 3 + p[15] * 5; }",
       rw},
      {"start_tested_up_past_the_end",
       "int f(int *p) { int r = 0; while (r < 4) { int j = 0; while (j < 4 + r * 6) { p[j + 1] = p[j] + p[j & 7]; "
       "j = j + 1; } r = r + 1; } return p[3]; }",
       rw},
      {"start_tested_down_past_the_start",
       "int f(int *p) { int r = 0; int s = 0; while (r < 4) { int j = 13; while (j > 9 - r * 4) { s = s + p[j] + "
       "p[j & 3]; p[j] = s; j = j - 1; } r = r + 1; } return s; }",
       rw},
      {"start_tested_offset_below",
       "int f(int *p) { int r = 0; int s = 0; while (r < 3) { int j = 9; while (j > 4 - r * 2) { s = s + p[j - 2] + "
       "p[j & 7]; j = j - 1; } r = r + 1; } return s; }",
       rw},
      {"start_tested_index_wraps",
       "int f(int *p) { int s = 0; int r = 0; while (r < 4) { int j = 2147483644 - r * 8; int k = 0; while (k < 12) { "
       "s = s + p[j + 8] + p[j & 7]; p[j + 9] = s; j = j + 1; k = k + 1; } r = r + 1; } return s; }",
       rw},
      {"start_tested_bytes_to_the_end",
       "int f(char *c) { int r = 0; int s = 0; while (r < 4) { int j = 0; while (j < 30 + r * 12) { s = s + c[j] + "
       "*((int *)(c + ((j & 15) << 2))); j = j + 1; } r = r + 1; } return s; }",
       rw},
      {"start_tested_index_stored_through_pointer",
       "int f(int *p) { int s = 0; int r = 0; while (r < 3) { int j = 0; int *q = &j; while (j < 12) { *q = *q + 3; "
       "s = s + p[j] + p[j & 7]; *q = *q - 2; } r = r + 1; } return s; }",
       rw},
      {"start_tested_base_moved_by_its_store", // b[j] lands on b's own word, then j comes in range
       "int f(int *p) { int *b = p; int d = ((int)&b - (int)b) / 4; int q = (int)p + 4; int s = 0; int t = 0; "
       "while (t < 2) { int j = 0; int r = 0; int e = d * t; while (r < 9) { b[j] = q; s = s + b[j & 3]; "
       "j = (r & 1) + (r == 4) * e; r = r + 1; } t = t + 1; } return s + b[1]; }",
       rw},
      {"start_tested_in_the_frame",
       "int f(int n) { int a[8]; int *q = a; int j = 0; int s = 0; int r = 0; while (j < 8) { q[j] = j * n; j = j + 1; } "
       "while (r < 3) { j = 0; while (j < 6) { q[j + 1] = q[j] + q[j & 7]; s = s + q[j]; j = j + 1; } r = r + 1; } "
       "return s + a[6]; }",
       3},
      {"start_tested_read_only",
       "int f(int *p) { int j = 0; int s = 0; while (1) { p[j + 1] = p[j] + p[j & 7]; s = s + p[j + 1]; j = j + 1; } }",
       ro},
      {"start_tested_image_end",
       "int g[2]; int f(int n) { int *p = &g[0]; int r = 0; int s = 0; while (r < 4) { int j = n - r; while (j < 1 + (r >> 1)) { "
       "s = s + p[j] + p[j + 1] + p[j & 1]; j = j + 1; } r = r + 1; } return s; }",
       0},
  };
  for (const auto &k : tested_at_start) add_compiled(out, k.id, k.source, "f", {k.arg}, 100000, true);
  // j-- in its word's register, then j >= 0 and j < 0 from the sign the decrement left,
  // across INT_MIN to INT_MAX, where it overflows.
  add_compiled(out, "sign_after_decrement",
               "int f(int n) { int j = n; int s = 0; int r = 0; while (r < 6) { j--; s = (j >= 0) + s * 3; j++; j--; "
               "s = (j < 0) + s * 5; r = r + 1; } return s; }",
               "f", {-2147483645}, 100000);
  const char *over_code = // dummy's words written with themselves (the run goes on interpreted a
                           // while), then moved down over one another
      "int dummy(int x) { return x + 5; }\n"
      "int f(int n) { int *ref = (int *)0x100000; int *code = (int *)ref[0]; int r = 0; int w = 0; while (r < 3) { "
      "int j = n; int k = r >> 1; while (j < n + r) { code[j + 1] = code[j + 1 - k] + (code[j & 3] & 0); j = j + 1; } "
      "while (w < 8000 * r) w = w + 1; r = r + 1; } return dummy(1) + w; }";
  for (int32_t n : {0, 1}) add_compiled(out, "start_tested_over_code" + std::to_string(n), over_code, "f", {n}, 400000);
  const char *own_code = // dummy's reference, then f's words over one another from word n
      "int dummy(int x) { return x; }\n"
      "int f(int n) { int *ref = (int *)0x100000; int *code = (int *)ref[0]; int j = n; while (j < 60) { "
      "code[j + 1] = code[j]; j = j + 1; } return j + dummy(0); }";
  for (int32_t n : {8, 20}) add_compiled(out, "pair_into_own_code" + std::to_string(n), own_code, "f", {n}, 100000);
  // A pair that moves words down from a global array over the loop's own code once its
  // hint holds the image.
  const char *down_into_code =
      "int g[8]; int f(int n) { int *p = &g[0]; int j = 7; while (j > 0 - n) { p[j] = p[j - 1]; j = j - 1; } return j; }";
  for (int32_t n : {10, 30}) add_compiled(out, "pair_down_into_code" + std::to_string(n), down_into_code, "f", {n}, 100000);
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
  // Images of native calls in blocks and stores into code, as the image fuzzer makes them.
  uint32_t seed = 12345;
  for (int k = 0; k < 64; k++) {
    std::vector<uint8_t> bytes(8 + k * 3);
    for (uint8_t &b : bytes) b = (uint8_t)((seed = seed * 1103515245 + 12345) >> 16);
    diff_case c;
    c.id = "generated" + std::to_string(k);
    c.image = generated_image(bytes.data(), bytes.size());
    c.entry = CC_IMAGE_BASE;
    c.roots = {c.entry};
    c.args = {(int32_t)CC_BUFFER_BASE, (int32_t)CC_BUFFER_BASE * 2, 64, -1, 0, 1};
    c.buffers = true;
    leg whole = run_leg(c, 5000, false);
    c.budgets = budgets_for(whole.steps, 5000);
    out.push_back(c);
  }
  return out;
}

// Random images, as the fuzzers make them but many more than the table above: half raw
// bytes, half built by generated_image (native calls in blocks, stores into code), each
// run from a random budget translated from its entry and lazily. A wrong register after
// a joined native call showed in 1 of 320,000 raw images; here in 1 of a few hundred.
TEST(RandomImages, TranslatorAgreesWithTheInterpreter) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  const int32_t args[CC_MAX_ARGS] = {(int32_t)CC_BUFFER_BASE, (int32_t)CC_BUFFER_BASE * 2, 64, -1, 0, 1};
  uint32_t seed = 51;
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 8; };
  int differ = 0;
  for (int k = 0; k < 10000 && differ < 5; k++) {
    std::vector<uint8_t> bytes(4 + next() % 400);
    for (uint8_t &b : bytes) b = (uint8_t)next();
    const std::vector<uint8_t> image = k % 2 ? generated_image(bytes.data(), bytes.size()) : bytes;
    const uint32_t entry = CC_IMAGE_BASE, size = (uint32_t)image.size();
    const uint64_t budget = next() % 3 ? 5000 : next() % 200;
    const outcome a = run_way(image.data(), size, 4096, true, entry, {}, args, budget, false);
    for (const std::vector<uint32_t> &roots : {std::vector<uint32_t>{entry}, std::vector<uint32_t>{}}) {
      const outcome t = run_way(image.data(), size, 4096, true, entry, roots, args, budget, true);
      if (a.same_stop(t) && a.same_memory(t)) continue;
      differ++;
      ADD_FAILURE() << "image " << k << (roots.empty() ? " lazily" : " from its entry") << ", budget " << budget
                    << ": interpreted " << a.value << " " << (a.error ? a.error : "") << " after " << a.steps
                    << " steps, translated " << t.value << " " << (t.error ? t.error : "") << " after " << t.steps;
    }
  }
}

class Differential : public testing::TestWithParam<diff_case> {};

TEST_P(Differential, SameResultStepsAndMemory) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  const diff_case &c = GetParam();
  bool translated_any = false;
  for (uint64_t budget : c.budgets) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    leg a = run_leg(c, budget, false);
    for (bool lazy : {false, true}) {
      SCOPED_TRACE(lazy ? "lazy" : "from the roots");
      leg b = run_leg(c, budget, true, lazy);
      translated_any = translated_any || b.stats.blocks > 0;
      EXPECT_EQ(a.error, b.error);
      EXPECT_EQ(a.fault, b.fault);
      EXPECT_EQ(a.steps, b.steps);
      EXPECT_EQ(a.value, b.value);
      EXPECT_TRUE(a.image == b.image) << "image differs";
      EXPECT_TRUE(a.stack == b.stack) << "stack differs";
      EXPECT_TRUE(a.rw == b.rw) << "buffer differs";
    }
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

// Hand-made images run several times in a row on one image, both ways: each run's
// outcome and the memory after the last must agree. The translated side keeps one cc_jit
// for the whole sequence, so code it translated in one run meets changes in the next.
struct run_spec {
  std::vector<int32_t> args;
  uint64_t budget = 100000;
  int patch_at = -1; // the host writes patch_word here before the run
  uint32_t patch_word = 0;
};

struct scenario {
  const char *id;
  std::vector<uint32_t> words;
  std::vector<run_spec> runs;
  bool translates = true; // false: a run as the audio thread makes it, never translating
  bool self_modifies = false;
};

void PrintTo(const scenario &s, std::ostream *os) { *os << s.id; }

struct sequence_result {
  std::vector<leg> runs;
  std::vector<uint8_t> image, stack;
  cc_jit_stats stats{};
};

sequence_result run_sequence(const scenario &sc, bool translated) {
  sequence_result out;
  std::vector<uint8_t> image(sc.words.size() * 4 + 128), stack(4096);
  memcpy(image.data(), sc.words.data(), sc.words.size() * 4);
  uint32_t entry = CC_IMAGE_BASE;
  cc_jit *jit = translated ? cc_jit_create(image.data(), (uint32_t)image.size(), &entry, 1) : nullptr;
  for (const run_spec &r : sc.runs) {
    if (r.patch_at >= 0) memcpy(&image[(size_t)r.patch_at], &r.patch_word, 4);
    cc_vm vm;
    cc_vm_init(&vm, stack.data(), (uint32_t)stack.size(), image.data(), (uint32_t)image.size());
    vm.jit = jit;
    vm.translates = sc.translates;
    leg l;
    l.value = cc_run(&vm, entry, r.args.data(), (int)r.args.size(), r.budget);
    if (vm.error) l.error = vm.error;
    l.fault = vm.fault;
    l.steps = vm.steps;
    out.runs.push_back(l);
  }
  out.image = image;
  out.stack = stack;
  out.stats = cc_jit_get_stats(jit);
  cc_jit_free(jit);
  return out;
}

const uint32_t ADD_100 = i_type(100, A0, 0, A0); // addi a0, a0, 100
const uint32_t LI_42 = i_type(42, ZERO, 0, A0);  // li a0, 42

std::vector<run_spec> budgets_up_to(int n) {
  std::vector<run_spec> runs;
  for (int b = 0; b <= n; b++) runs.push_back({{}, (uint64_t)b});
  return runs;
}

std::vector<uint32_t> straight(int n) {
  std::vector<uint32_t> w;
  for (int i = 0; i < n; i++) w.push_back(i_type(i + 1, A0, 0, A0));
  w.push_back(RET);
  return w;
}

// A call through the word at 64 of the image, which holds isin when translated: the
// block goes on after the call, so the word's other values (code, another native, an
// address outside, the return) leave it with the steps of the rest given back.
std::vector<uint32_t> call_through_word() {
  std::vector<uint32_t> w = {i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), T0 << 7 | 0x17,
                             i_type(56, T0, 2, T0, 0x03), i_type(0, T0, 0, RA, 0x67), ADD_100,
                             i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET,
                             i_type(7, A0, 0, A0), RET};
  w.resize(16, 0);
  w.push_back(CC_NATIVE_BASE); // isin
  return w;
}

std::vector<run_spec> call_through_word_runs() {
  std::vector<run_spec> runs;
  for (int b = 0; b <= 10; b++) runs.push_back({{1000}, (uint64_t)b});
  const uint32_t targets[] = {CC_IMAGE_BASE + 36, CC_NATIVE_BASE + 16, CC_IMAGE_BASE + 4000, CC_RETURN_SENTINEL,
                              CC_NATIVE_BASE + 4};
  for (uint32_t t : targets) {
    runs.push_back({{1000}, 100000, 64, t});
    for (int b = 4; b <= 8; b++) runs.push_back({{1000}, (uint64_t)b});
  }
  return runs;
}

// Calls of the function at word 16 through the word at 64 (as the compiler makes them, so
// translated as direct host calls), around what main does between them.
std::vector<uint32_t> calls_of(std::vector<uint32_t> main, std::vector<uint32_t> callee) {
  std::vector<uint32_t> w = cat({{i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2)}, main,
                                 {i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET}});
  w.resize(16, 0);
  w.insert(w.end(), callee.begin(), callee.end());
  w.resize(32, 0);
  w.push_back(CC_IMAGE_BASE + 64);
  return w;
}
// auipc t0 at word `at`; lw t0 of the word at 128; jalr ra.
std::vector<uint32_t> call_at(int at) {
  return {T0 << 7 | 0x17, i_type(128 - 4 * at, T0, 2, T0, 0x03), i_type(0, T0, 0, RA, 0x67)};
}

// A stack word read into r (t0 or a0), then six more words stored from other take every
// scratch register that holds stack words; a0 := r + other, after a load that leaves r
// alone, then finds r as read.
std::vector<uint32_t> read_then_six_held_words(int r, int other) {
  return {i_type(-32, SP, 0, SP), i_type(7, ZERO, 0, other), s_type(0, other, SP, 2), i_type(0, SP, 2, r, 0x03),
          i_type(1, ZERO, 0, other), s_type(4, other, SP, 2), s_type(8, other, SP, 2), s_type(12, other, SP, 2),
          s_type(16, other, SP, 2), s_type(20, other, SP, 2), s_type(24, other, SP, 2), i_type(4, SP, 2, A1, 0x03),
          r_type(0, other, r, 0, A0), i_type(8, SP, 2, A1, 0x03), i_type(12, SP, 2, A1, 0x03),
          i_type(16, SP, 2, A1, 0x03), i_type(24, SP, 2, A1, 0x03), i_type(32, SP, 0, SP), RET};
}

// A word, bytes and a half loaded and stored at the image's last bytes (run_sequence's
// image is the words and 128 bytes more), a2 bytes further: with a2 = 1 the word crosses
// the end, at a site whose last access hit the image.
std::vector<uint32_t> image_end_accesses() {
  const int32_t end = 10 * 4 + 128, t2 = 7;
  return {lui(T1, CC_IMAGE_BASE), r_type(0, A2, T1, 0, T1), i_type(end - 4, T1, 2, t2, 0x03),
          s_type(end - 1, A1, T1, 0), s_type(end - 3, A1, T1, 1), i_type(end - 1, T1, 4, A0, 0x03),
          r_type(0, t2, A0, 0, A0), i_type(end - 2, T1, 5, t2, 0x03), r_type(0, t2, A0, 0, A0), RET};
}

// A recursion of the function at word 16, called through the word at 160: its first block
// stores n at 4(sp), compares (cmp, into a0) and branches on a0 (beqz, or bnez) to the
// recursive call, whose first instruction is deep, then n - 1 read back; the other way is
// a leaf whose first instruction is leaf. The first block takes the leaf's steps with its
// own, and the compare's result is left to the two first instructions when both write
// a0 first and cannot leave.
std::vector<uint32_t> compare_then_recursion(uint32_t cmp, bool bnez, uint32_t leaf, uint32_t deep) {
  auto call_to = [](int at) {
    return std::vector<uint32_t>{T0 << 7 | 0x17, i_type(160 - 4 * at, T0, 2, T0, 0x03), i_type(0, T0, 0, RA, 0x67)};
  };
  std::vector<uint32_t> w = cat({{i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2)}, call_to(2),
                                 {i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET}});
  w.resize(16, 0);
  const std::vector<uint32_t> callee =
      cat({{i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), s_type(4, A0, SP, 2), cmp, b_type(16, ZERO, A0, bnez),
            leaf, i_type(16, SP, 0, SP), RET, deep, i_type(4, SP, 2, A0, 0x03), i_type(-1, A0, 0, A0)},
           call_to(27), {i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET}});
  w.insert(w.end(), callee.begin(), callee.end());
  w.resize(40, 0);
  w.push_back(CC_IMAGE_BASE + 64);
  return w;
}
// n from 0 to 3, and 3 at every budget.
std::vector<run_spec> compare_then_recursion_runs() {
  std::vector<run_spec> runs;
  for (int n = 0; n <= 3; n++) runs.push_back({{n}});
  for (int b = 0; b <= 50; b++) runs.push_back({{3}, (uint64_t)b});
  return runs;
}
const uint32_t N_BELOW_1 = i_type(1, A0, 2, A0), LOAD_N = i_type(4, SP, 2, A0, 0x03);

// a0 := a1 >= a2 (slt or sltu by f3, then xori 1), then 100 more when it is set, else 9.
std::vector<uint32_t> not_less_then_branch(int f3) {
  return {r_type(0, A2, A1, f3, A0), i_type(1, A0, 4, A0), b_type(12, ZERO, A0, 0), i_type(100, A0, 0, A0), RET,
          i_type(9, ZERO, 0, A0), RET};
}
const std::vector<run_spec> not_less_runs = {{{0, 1, 2}}, {{0, 2, 1}}, {{0, -1, 1}}, {{0, 5, 5}}};

// The same call through a reference word that holds the callee's address plus one, and a
// return to the link plus one: both land where the even address would.
std::vector<uint32_t> odd_call_and_return() {
  std::vector<uint32_t> w = calls_of(cat({call_at(2), {i_type(1000, A0, 0, A0)}}),
                                     {i_type(1, RA, 0, RA), i_type(40, ZERO, 0, A0), RET});
  w[32] += 1;
  return w;
}

// count := a1; loop: count--, t1 += count, 4(sp) := count < 100, a0 := a2 < count, on
// while a0 && 4(sp); then a0 + t1. With a0 read first, t1 += a0 starts the loop.
std::vector<uint32_t> compare_and_word_loop(bool a0_read_first) {
  const uint32_t first = a0_read_first ? r_type(0, A0, T1, 0, T1) : i_type(0, ZERO, 0, ZERO);
  return {i_type(-16, SP, 0, SP), s_type(8, A1, SP, 2), i_type(0, ZERO, 0, T1), first, i_type(8, SP, 2, A0, 0x03),
          i_type(-1, A0, 0, A0), s_type(8, A0, SP, 2), r_type(0, A0, T1, 0, T1), i_type(100, A0, 2, T0),
          s_type(4, T0, SP, 2), r_type(0, A0, A2, 2, A0), i_type(4, SP, 2, T0, 0x03), r_type(0, T0, ZERO, 3, T0),
          r_type(0, A0, ZERO, 3, A0), r_type(0, A0, T0, 7, A0), b_type(-48, ZERO, A0, 1), r_type(0, T1, A0, 0, A0),
          i_type(16, SP, 0, SP), RET};
}
const std::vector<run_spec> compare_and_word_runs = {{{0, 30, 0}},      {{0, 30, 10}},      {{0, 150, 0}},
                                                     {{0, 30, 0}, 40}, {{0, 30, 0}, 63},  {{0, 30, 10}, 100},
                                                     {{0, 3, -5}, 17}, {{0, 30, 0}, 344}, {{0, 30, 0}, 345}};

// Calls without frames from word 0 down a0 levels, deeper than the host's room for calls:
// every return lands on word 4, which counts them in a1 and returns to the host after a2.
const std::vector<uint32_t> deep_calls = {
    i_type(-1, A0, 0, A0), b_type(12, ZERO, A0, 0), lui(T0, CC_IMAGE_BASE), i_type(0, T0, 0, RA, 0x67),
    i_type(1, A1, 0, A1), b_type(12, A2, A1, 4), r_type(0, ZERO, A1, 0, A0), i_type(-16, ZERO, 0, RA), RET};

const scenario scenarios[] = {
    // The store at 8 rewrites the instruction at 16, in the block that is running.
    {"store_ahead_in_block",
     {lui(T1, CC_IMAGE_BASE), i_type(1, ZERO, 0, A0), s_type(16, A2, T1, 2), i_type(2, A0, 0, A0),
      i_type(4, A0, 0, A0), RET},
     {{{0, 0, (int32_t)ADD_100}}, {{0, 0, (int32_t)LI_42}}},
     true, true},
    // Code written into the image's data and reached through a register (t1 + a4, which
    // the translation cannot foresee): first where nothing was translated, then (once a
    // second run has reached it, so translated it) over the block there.
    {"jump_to_written_code",
     {lui(T1, CC_IMAGE_BASE), s_type(64, A2, T1, 2), s_type(68, 13, T1, 2), r_type(0, 14, T1, 0, T1),
      i_type(7, ZERO, 0, A0), i_type(0, T1, 0, ZERO, 0x67), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {{{0, 0, (int32_t)ADD_100, (int32_t)RET, 64}}, {{0, 0, (int32_t)ADD_100, (int32_t)RET, 64}},
      {{0, 0, (int32_t)LI_42, (int32_t)RET, 64}}},
     true, true},
    // a0 holds an image address before a native call and isin's result after it: the
    // load through a0 that follows is refused, not read at the old address.
    {"native_call_changes_a0",
     {lui(A0, CC_IMAGE_BASE), i_type(64, A0, 0, A0), lui(T0, CC_NATIVE_BASE), i_type(0, T0, 0, T1, 0x67),
      i_type(0, A0, 2, A0, 0x03), RET},
     {{}, {{}, 4}, {{}, 5}}},
    // snez of a compare's result is the result itself, but not once a native call
    // (fxmul of a0, a1 and a2) has written the register, nor into another register that
    // a beqz then reads.
    {"compare_then_a_native_call",
     {r_type(0, A1, A2, 2, A0), lui(T0, CC_NATIVE_BASE), i_type(8, T0, 0, T1, 0x67), r_type(0, A0, ZERO, 3, A0), RET},
     {{{0, 7, 0}}, {{0, 7, 9}}, {{0, 7, 0}, 3}}},
    {"compare_then_snez_into_another",
     {r_type(0, A1, A2, 2, A0), r_type(0, A0, ZERO, 3, T1), b_type(12, ZERO, T1, 0), r_type(0, T1, A0, 0, A0), RET,
      i_type(9, ZERO, 0, A0), RET},
     {{{0, 7, 0}}, {{0, 7, 9}}}},
    // The host rewrites translated code between two runs.
    {"host_rewrites_code",
     {i_type(3, ZERO, 0, A0), i_type(4, A0, 0, A0), RET},
     {{}, {{}, 100000, 4, ADD_100}},
     true, true},
    // Budgets from none to past the end of one long block, and through a loop.
    {"budget_inside_a_block", straight(40), budgets_up_to(42)},
    {"budget_inside_a_loop",
     {i_type(0, ZERO, 0, A0), i_type(5, ZERO, 0, A1), i_type(3, A0, 0, A0), i_type(-1, A1, 0, A1),
      b_type(-8, ZERO, A1, 1), RET},
     budgets_up_to(20)},
    {"native_call_target_changes", call_through_word(), call_through_word_runs()},
    // Jumps that join their targets to the block: a call (jal t1) and its return, a
    // forward jump to the return, and two jumps that close a loop.
    {"jumps_join_blocks",
     {j_type(20, T1), ADD_100, j_type(8, ZERO), i_type(1, A0, 0, A0), RET, i_type(3, A0, 0, A0),
      i_type(0, T1, 0, ZERO, 0x67)},
     budgets_up_to(9)},
    {"jumps_close_a_loop", {i_type(1, A0, 0, A0), j_type(8, ZERO), RET, j_type(-12, ZERO)}, budgets_up_to(12)},
    // A stack word stored, then written through a pointer to it, then read: the read sees
    // the pointer's store, not the word first stored.
    {"store_through_a_pointer_into_the_frame",
     {i_type(-16, SP, 0, SP), i_type(5, ZERO, 0, A0), s_type(8, A0, SP, 2), i_type(8, SP, 0, T1),
      i_type(99, ZERO, 0, A1), s_type(0, A1, T1, 2), i_type(0, SP, 2, T0, 0x03), i_type(8, SP, 2, T0, 0x03),
      r_type(0, ZERO, T0, 0, A0), i_type(16, SP, 0, SP), RET},
     budgets_up_to(12)},
    // The callee writes the caller's frame through the pointer it was given: the caller
    // reads the word anew after the call.
    {"callee_writes_the_callers_frame",
     calls_of(cat({{i_type(5, ZERO, 0, A0), s_type(8, A0, SP, 2), i_type(8, SP, 0, A0)}, call_at(5),
                   {i_type(8, SP, 2, T0, 0x03), r_type(0, T0, A0, 0, A0)}}),
              {i_type(77, ZERO, 0, T1), s_type(0, T1, A0, 2), i_type(3, ZERO, 0, A0), RET}),
     budgets_up_to(20)},
    // The callee returns past the instruction after its call, so not where its host call
    // expects: the return goes through the table.
    {"callee_returns_elsewhere",
     calls_of(cat({call_at(2), {i_type(1000, A0, 0, A0), i_type(1, A0, 0, A0)}}),
              {i_type(4, RA, 0, RA), i_type(40, ZERO, 0, A0), RET}),
     budgets_up_to(12)},
    {"odd_call_and_return_targets", odd_call_and_return(), budgets_up_to(12)},
    // The entry function's own returns: to 1 (0 plus 1, and ra of 1), which lands at 0,
    // outside the image, and to its return address plus one, a return like any other.
    {"entry_returns_to_one", {i_type(0, ZERO, 0, RA), i_type(1, RA, 0, ZERO, 0x67)}, budgets_up_to(3)},
    {"entry_returns_through_ra_of_one", {i_type(1, ZERO, 0, RA), RET}, budgets_up_to(3)},
    {"entry_returns_past_its_address",
     {i_type(7, ZERO, 0, A0), i_type((int32_t)(CC_RETURN_SENTINEL + 1), ZERO, 0, RA), RET}, budgets_up_to(4)},
    // A recursive function (calls of itself go past its flag) rewrites the word of its
    // first block that steps a0 down (to the word in a2) before it calls itself again:
    // the next call runs the new word.
    {"recursion_rewrites_its_entry",
     calls_of(call_at(2),
              cat({{i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), b_type(28, A0, ZERO, 5), i_type(-1, A0, 0, A0),
                    lui(T1, CC_IMAGE_BASE), s_type(76, A2, T1, 2)},
                   call_at(22),
                   {i_type(10, A0, 0, A0), i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET}})),
     {{{5, 0, (int32_t)i_type(-1, A0, 0, A0)}}, {{5, 0, (int32_t)i_type(-2, A0, 0, A0)}},
      {{5, 0, (int32_t)i_type(-1, A0, 0, A0)}, 30}, {{6, 0, (int32_t)i_type(-3, A0, 0, A0)}}},
     true, true},
    // The same recursion unchanged, at every budget: a call of the function's first block
    // takes that block's steps with its own, so a budget that ends in either stops before
    // the call, and the interpreter goes on from there.
    {"recursion_at_every_budget",
     calls_of(call_at(2), cat({{i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), b_type(20, A0, ZERO, 5),
                                i_type(-1, A0, 0, A0)},
                               call_at(20),
                               {i_type(10, A0, 0, A0), i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET}})),
     [] {
       std::vector<run_spec> runs;
       for (int b = 0; b <= 60; b++) runs.push_back({{3}, (uint64_t)b});
       return runs;
     }()},
    // The same recursion's first block takes its leaf's steps with its own, the leaf reading
    // a word above its frame (76(sp)): past the stack's end near the top, so that the first
    // block's test, which covers the leaf's words, fails and the leaf tests its own; deeper
    // down the word is the main frame's. Every budget, from several depths.
    {"recursion_leaf_reads_above_its_frame",
     calls_of(call_at(2), cat({{i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), b_type(32, ZERO, A0, 0),
                                i_type(-1, A0, 0, A0)},
                               call_at(20),
                               {i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET, i_type(76, SP, 2, T0, 0x03),
                                r_type(0, T0, A0, 0, A0), i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET}})),
     [] {
       std::vector<run_spec> runs = {{{0}}, {{1}}, {{2}}};
       for (int b = 0; b <= 40; b++) runs.push_back({{3}, (uint64_t)b});
       return runs;
     }()},
    // The same with a compare and a branch on its result (n < 1 and beqz, 0 < n and bnez,
    // n == 0 by sltiu) whose two ways read n (a0 written by a word read of the frame, li or
    // lui): a0 is never written by the compare. Then ways whose first instruction reads a0
    // (the leaf adds to it, the call's way stores it): the compare writes it.
    {"compare_left_to_both_ways", compare_then_recursion(N_BELOW_1, false, LOAD_N, LOAD_N),
     compare_then_recursion_runs()},
    {"compare_left_to_both_ways_bnez",
     compare_then_recursion(r_type(0, A0, ZERO, 2, A0), true, LOAD_N, LOAD_N), compare_then_recursion_runs()},
    {"compare_left_to_li_and_lui",
     compare_then_recursion(i_type(1, A0, 3, A0), false, lui(A0, 0x5000), i_type(7, ZERO, 0, A0)),
     compare_then_recursion_runs()},
    {"compare_read_by_the_leaf",
     compare_then_recursion(N_BELOW_1, false, i_type(5, A0, 0, A0), LOAD_N), compare_then_recursion_runs()},
    {"compare_stored_by_the_call_way",
     compare_then_recursion(N_BELOW_1, false, LOAD_N, s_type(8, A0, SP, 2)), compare_then_recursion_runs()},
    // The callee returns with sp moved up by 32, to the stack's end (by 8 with a1 = 8): the
    // caller's frame words after the call are tested anew, and its store past the end is
    // refused.
    {"callee_returns_with_sp_moved",
     calls_of(cat({call_at(2), {s_type(8, A0, SP, 2), i_type(8, SP, 2, A0, 0x03), i_type(1, A0, 0, A0)}}),
              {r_type(0, A1, SP, 0, SP), i_type(3, ZERO, 0, A0), RET}),
     {{{0, 32}}, {{0, 8}}, {{0, 0}}, {{0, 32}, 7}, {{0, 32}, 8}, {{0, 8}, 9}}},
    // A function called directly is rewritten by its caller between two calls (li a0, 7
    // becomes the word in a2, li a0, 42): the second call runs the new words.
    {"callee_rewritten_between_calls",
     calls_of(cat({call_at(2), {s_type(8, A0, SP, 2), lui(T1, CC_IMAGE_BASE), s_type(64, A2, T1, 2)}, call_at(8),
                   {i_type(8, SP, 2, T0, 0x03), r_type(0, T0, A0, 0, A0)}}),
              {i_type(7, ZERO, 0, A0), RET}),
     {{{0, 0, (int32_t)LI_42}}, {{0, 0, (int32_t)i_type(7, ZERO, 0, A0)}}, {{0, 0, (int32_t)LI_42}, 12}},
     true, true},
    // The reference word of a direct call is rewritten by the caller between two calls
    // through it (to the function at 80, or to the same), and by the host between runs:
    // each call goes where the word says when it is read.
    {"reference_word_rewritten_between_calls",
     calls_of(cat({call_at(2), {s_type(8, A0, SP, 2), lui(T1, CC_IMAGE_BASE), s_type(128, A2, T1, 2)}, call_at(8),
                   {i_type(8, SP, 2, T0, 0x03), r_type(0, T0, A0, 0, A0)}}),
              {i_type(7, ZERO, 0, A0), RET, 0, 0, i_type(40, ZERO, 0, A0), RET}),
     {{{0, 0, (int32_t)CC_IMAGE_BASE + 80}}, {{0, 0, (int32_t)CC_IMAGE_BASE + 64}},
      {{0, 0, (int32_t)CC_IMAGE_BASE + 80}, 9}, {{0, 0, (int32_t)CC_IMAGE_BASE + 64}, 100000, 128, CC_IMAGE_BASE + 80},
      {{0, 0, (int32_t)CC_IMAGE_BASE + 64}}},
     true, true},
    // Calls deeper than the host's room go on as jumps; the budget ends inside the calls,
    // inside the returns and after them.
    {"calls_deeper_than_the_host_room", deep_calls,
     {{{3000, 0, 3000}}, {{3000, 0, 3000}, 5000}, {{3000, 0, 3000}, 13001}, {{3000, 0, 3000}, 14999},
      {{3000, 0, 3000}, 20000}, {{5000, 0, 4000}}}},
    // A constant, then a stack load into the same register, then an operation of it: the
    // operation takes the loaded word, not the constant.
    {"constant_then_a_load_of_its_register",
     {i_type(-16, SP, 0, SP), i_type(100, ZERO, 0, T0), s_type(8, T0, SP, 2), i_type(1, ZERO, 0, T0),
      i_type(5, ZERO, 0, A0), i_type(8, SP, 2, A0, 0x03), r_type(0, A0, T0, 0, A0), i_type(16, SP, 0, SP), RET},
     budgets_up_to(10)},
    // t0 popped from a stack word is left in the word's register while nothing can leave
    // the block: a branch to the next block, and four more held words, find it in t0.
    {"popped_word_read_after_the_block",
     {i_type(-16, SP, 0, SP), i_type(7, ZERO, 0, A0), s_type(8, A0, SP, 2), i_type(0, ZERO, 0, A0),
      i_type(8, SP, 2, T0, 0x03), b_type(4, ZERO, ZERO, 0), r_type(0, ZERO, T0, 0, A0), i_type(16, SP, 0, SP), RET},
     budgets_up_to(10)},
    {"popped_word_outlives_six_held_words", read_then_six_held_words(T0, A0), budgets_up_to(20)},
    // The same t0 stored to a seventh word, whose register is t0's: t0 is written only after,
    // so the store has to see it.
    {"popped_word_stored_from_its_register",
     {i_type(-32, SP, 0, SP), i_type(7, ZERO, 0, A1), s_type(0, A1, SP, 2), i_type(0, SP, 2, T0, 0x03),
      i_type(1, ZERO, 0, A1), s_type(4, A1, SP, 2), s_type(8, A1, SP, 2), s_type(12, A1, SP, 2),
      s_type(16, A1, SP, 2), s_type(20, A1, SP, 2), s_type(24, T0, SP, 2), i_type(5, ZERO, 0, T0),
      i_type(24, SP, 2, A1, 0x03), r_type(0, T0, A1, 0, A0), i_type(32, SP, 0, SP), RET},
     budgets_up_to(16)},
    // The same t0 then a store into the block's own code (word 9, li a1, 0, becomes the word
    // in a2): the run leaves the block at the store and goes on with t0 as popped.
    {"popped_word_outlives_a_store_into_code",
     {i_type(-16, SP, 0, SP), i_type(7, ZERO, 0, A0), s_type(8, A0, SP, 2), i_type(0, ZERO, 0, A0),
      i_type(8, SP, 2, T0, 0x03), lui(T1, CC_IMAGE_BASE), s_type(36, A2, T1, 2), r_type(0, ZERO, T0, 0, A0),
      i_type(16, SP, 0, SP), i_type(0, ZERO, 0, A1), RET},
     {{{0, 0, (int32_t)i_type(1, A0, 0, A0)}}, {{0, 0, (int32_t)i_type(2, A0, 0, A0)}, 9}},
     true, true},
    // a0 read from a stack word stays in the word's register: stored over through sp and
    // through a pointer (after a branch, the word read from memory), a0 keeps the value read.
    {"read_word_outlives_stores_over_it",
     {i_type(-16, SP, 0, SP), i_type(7, ZERO, 0, A1), s_type(8, A1, SP, 2), i_type(8, SP, 2, A0, 0x03),
      i_type(99, ZERO, 0, A1), s_type(8, A1, SP, 2), i_type(8, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0),
      s_type(4, A0, SP, 2), i_type(8, SP, 0, T1), b_type(4, ZERO, ZERO, 0), i_type(8, SP, 2, A0, 0x03),
      i_type(1000, ZERO, 0, 14), s_type(0, 14, T1, 2), i_type(8, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0),
      i_type(4, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), i_type(16, SP, 0, SP), RET},
     budgets_up_to(21)},
    // t0 and a0 read from one word, a0 added to and stored back there (the word's register
    // takes the sum, which t0 must not see), the word read through a pointer; then t0
    // shifted and added to a0 around a stack load (one lea).
    {"read_word_added_to_and_stored_back",
     {i_type(-16, SP, 0, SP), i_type(7, ZERO, 0, A1), s_type(8, A1, SP, 2), s_type(4, A1, SP, 2),
      i_type(8, SP, 2, T0, 0x03), i_type(8, SP, 2, A0, 0x03), i_type(5, A0, 0, A0), s_type(8, A0, SP, 2),
      r_type(0, T0, A0, 0, A0), i_type(8, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), i_type(8, SP, 0, T1),
      i_type(0, T1, 2, A2, 0x03), r_type(0, A2, A0, 0, A0), i_type(2, T0, 1, T0), i_type(4, SP, 2, A1, 0x03),
      r_type(0, T0, A0, 0, T0), r_type(0, T0, A0, 0, A0), i_type(16, SP, 0, SP), RET},
     budgets_up_to(21)},
    // (t0 + 3) << 2 plus a word read again, pushed and read back: one lea with the 3 in it.
    {"offset_shifted_and_added",
     {i_type(-16, SP, 0, SP), s_type(4, A1, SP, 2), s_type(8, A2, SP, 2), i_type(4, SP, 2, T0, 0x03),
      i_type(3, T0, 0, A0), i_type(2, A0, 1, A0), i_type(8, SP, 2, T0, 0x03), r_type(0, A0, T0, 0, A0),
      s_type(12, A0, SP, 2), i_type(12, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), r_type(0, T0, A0, 0, A0),
      i_type(16, SP, 0, SP), RET},
     {{{0, 5, 1000}}, {{0, -9, 7}}, {{0, 5, 1000}, 6}, {{0, 5, 1000}, 9}}},
    // A loop that reads t0 at its start, t0 aliasing the count's register at the jump
    // back (decremented and stored back in place): the jump back writes t0 home.
    {"loop_reads_t0_first",
     {i_type(-16, SP, 0, SP), s_type(8, A1, SP, 2), i_type(0, ZERO, 0, A0), r_type(0, T0, A0, 0, A0),
      i_type(8, SP, 2, T0, 0x03), i_type(-1, T0, 0, T0), s_type(8, T0, SP, 2), b_type(-16, ZERO, T0, 1),
      i_type(16, SP, 0, SP), RET},
     {{{0, 5}}, {{0, 30}}, {{0, 30}, 40}, {{0, 30}, 61}, {{0, 30}, 95}}},
    // A compare's result and an element's address (slli, add) written straight into the
    // stack words they are pushed to, then read through a0, from the words and through
    // pointers.
    {"computed_into_pushed_words",
     {i_type(-16, SP, 0, SP), s_type(4, A1, SP, 2), i_type(3, ZERO, 0, T0), i_type(5, T0, 2, A0), s_type(8, A0, SP, 2),
      r_type(0, A0, A0, 0, A1), i_type(8, SP, 0, T1), i_type(0, T1, 2, A2, 0x03), r_type(0, A2, A1, 0, A1),
      i_type(2, A0, 1, A0), i_type(4, SP, 2, T0, 0x03), r_type(0, A0, T0, 0, A0), s_type(12, A0, SP, 2),
      i_type(12, SP, 2, A2, 0x03), r_type(0, A2, A1, 0, A1), i_type(12, SP, 0, T1), i_type(0, T1, 2, A2, 0x03),
      r_type(0, A2, A1, 0, A1), r_type(0, A1, A0, 0, A0), i_type(16, SP, 0, SP), RET},
     {{{0, 40}}, {{0, -7}}, {{0, 40}, 9}, {{0, 40}, 13}, {{0, 40}, 17}}},
    // a0 and t0 read from stack words, then added to (the word's register keeps the word),
    // then read again with the words.
    {"read_word_then_added_to",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), s_type(4, A1, SP, 2), i_type(8, SP, 2, A0, 0x03),
      i_type(4, SP, 2, T0, 0x03), i_type(100, A0, 0, A0), i_type(-3, T0, 0, T0), i_type(8, SP, 2, A1, 0x03),
      r_type(0, A1, A0, 0, A0), i_type(4, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), r_type(0, T0, A0, 0, A0),
      i_type(16, SP, 0, SP), RET},
     {{{1000, 20}}, {{1000, 20}, 8}}},
    // Stack words read into t0, a0 and the context's registers, then shifted by 1..4 and
    // masked to a byte (a lea or a movzx where no branch tests the flags, the mask's
    // constant loaded first too), and a masked byte a branch tests.
    {"read_words_shifted_and_masked",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), s_type(4, A1, SP, 2), i_type(8, SP, 2, A0, 0x03),
      i_type(3, A0, 1, A0), i_type(4, SP, 2, T0, 0x03), i_type(1, T0, 1, T0), r_type(0, T0, A0, 0, A0),
      i_type(8, SP, 2, A1, 0x03), i_type(255, A1, 7, A1), r_type(0, A1, A0, 0, A0), i_type(8, SP, 2, T0, 0x03),
      i_type(255, T0, 7, T1), r_type(0, T1, A0, 0, A0), i_type(4, SP, 2, T0, 0x03), i_type(2, T0, 1, T1),
      r_type(0, T1, A0, 0, A0), i_type(255, ZERO, 0, A1), i_type(4, SP, 2, T0, 0x03), r_type(0, A1, T0, 7, A1),
      r_type(0, A1, A0, 0, A0), i_type(4, SP, 2, A1, 0x03), i_type(255, A1, 7, A1), b_type(8, ZERO, A1, 0),
      i_type(1000, A0, 0, A0), i_type(4, A0, 1, A0), i_type(16, SP, 0, SP), RET},
     {{{(int32_t)0xF0000081, (int32_t)0x80000003}}, {{0x12345678, 0x100}}, {{-1, -1}, 9}, {{7, 0x7F00}, 20}}},
    // a0 read across the stored word's bytes: the store reaches memory first.
    {"read_word_overlaps_a_kept_word",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), i_type(10, SP, 2, A0, 0x03), i_type(10, SP, 2, A1, 0x03),
      r_type(0, A1, A0, 0, A0), i_type(16, SP, 0, SP), RET},
     {{{0x12345678}}, {{0x7654321}, 3}}},
    // A word read from memory and pushed at once (read into the pushed word's register):
    // the word read then written through a pointer, and a push across the word read.
    {"pushed_word_read_from_memory",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), s_type(4, A1, SP, 2), i_type(8, SP, 0, T1),
      b_type(4, ZERO, ZERO, 0), i_type(8, SP, 2, A0, 0x03), s_type(12, A0, SP, 2), i_type(77, ZERO, 0, A1),
      s_type(0, A1, T1, 2), i_type(12, SP, 2, A1, 0x03), i_type(4, SP, 2, T0, 0x03), s_type(6, T0, SP, 2),
      r_type(0, A1, A0, 0, A0), i_type(8, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), i_type(4, SP, 2, A1, 0x03),
      r_type(0, A1, A0, 0, A0), i_type(8, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), r_type(0, T0, A0, 0, A0),
      i_type(16, SP, 0, SP), RET},
     {{{0x12345678, 0x0badcafe}}, {{0x12345678, 0x0badcafe}, 10}, {{0x7654321, 0x1020304}, 13}}},
    // The same push of a word across a stored word, which reaches memory first.
    {"pushed_word_across_a_kept_word",
     {i_type(-16, SP, 0, SP), s_type(4, A0, SP, 2), i_type(6, SP, 2, A0, 0x03), s_type(12, A0, SP, 2),
      i_type(12, SP, 2, A1, 0x03), r_type(0, A1, A0, 0, A0), i_type(16, SP, 0, SP), RET},
     {{{0x12345678}}, {{0x7654321}, 3}}},
    // a0 read from a stack word, then six more held words take every scratch register.
    {"read_word_outlives_six_held_words", read_then_six_held_words(A0, A1), budgets_up_to(20)},
    // a0 read from a stack word written over in part (so held no more), then a store into the
    // block's own code (word 9, li a1, 0, becomes the word in a2): the run leaves at the
    // store and goes on with a0 as read.
    {"read_word_outlives_a_store_into_code",
     {i_type(-16, SP, 0, SP), i_type(7, ZERO, 0, A1), s_type(8, A1, SP, 2), i_type(8, SP, 2, A0, 0x03),
      s_type(9, ZERO, SP, 0), lui(T1, CC_IMAGE_BASE), s_type(36, A2, T1, 2), r_type(0, ZERO, A0, 0, A0),
      i_type(16, SP, 0, SP), i_type(0, ZERO, 0, A1), RET},
     {{{0, 0, (int32_t)i_type(1, A0, 0, A0)}}, {{0, 0, (int32_t)i_type(2, A0, 0, A0)}, 9}},
     true, true},
    // Blocks that branch to the next one: the second's stack test also covers the third's
    // word just past the stack's end, which the first's test does not, so the second tests
    // it, and the third's load is refused.
    {"jump_past_a_test_it_does_not_cover",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), b_type(4, ZERO, ZERO, 0), i_type(8, SP, 2, A1, 0x03),
      b_type(4, ZERO, ZERO, 0), i_type(32, SP, 2, A0, 0x03), i_type(16, SP, 0, SP), RET},
     {{{5}}, {{5}, 4}}},
    // A jal that writes sp (with its link, an image address) to a block inside the one it
    // ends: the target's store goes to the image, not to the stack the first block tested
    // (the budget ends before the target runs again).
    {"jump_that_moves_sp", {i_type(1, A1, 0, A1), s_type(8, A1, SP, 2), j_type(-4, SP)},
     {{{}, 3}, {{}, 5}}},
    // A jump past its target's stack test meets the target rewritten by the host: it is
    // dropped, and the run goes on with the new words.
    {"jump_past_the_test_of_a_rewritten_block",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), b_type(4, ZERO, ZERO, 0), i_type(8, SP, 2, A0, 0x03),
      i_type(16, SP, 0, SP), RET},
     {{{5}}, {{5}, 100000, 12, LI_42}, {{5}, 4}},
     true, true},
    // A stack word stored to its register alone, then read in part, written over in part
    // (a byte, and a word at another offset) and the word read whole: each meets the word's
    // value in memory.
    {"kept_word_read_and_written_in_part",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), i_type(9, SP, 4, A1, 0x03), s_type(4, A0, SP, 2),
      s_type(6, A1, SP, 2), s_type(12, A0, SP, 2), s_type(13, ZERO, SP, 0), i_type(12, SP, 2, T0, 0x03),
      i_type(4, SP, 2, A0, 0x03), r_type(0, T0, A0, 0, A0), r_type(0, A1, A0, 0, A0), i_type(16, SP, 0, SP), RET},
     {{{0x12345678}}, {{0x7654321}, 9}, {{0x1020304}}}},
    // The same word, then a store into the block's own code (word 5 with the word it holds):
    // the run leaves there with the word in memory, once through the full walk and once
    // through the store's hint.
    {"kept_word_before_a_store_into_code",
     {i_type(-16, SP, 0, SP), s_type(8, A0, SP, 2), lui(T1, CC_IMAGE_BASE), s_type(20, A2, T1, 2),
      i_type(8, SP, 2, A0, 0x03), i_type(16, SP, 0, SP), RET},
     {{{5, 0, (int32_t)i_type(16, SP, 0, SP)}}, {{9, 0, (int32_t)i_type(16, SP, 0, SP)}},
      {{11, 0, (int32_t)i_type(16, SP, 0, SP)}, 4}}},
    // A callee writes over the word its direct host call returns to (a2's word, at 16),
    // then returns: the store leaves the run, so the return meets the new word.
    {"callee_rewrites_the_link_block",
     {i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), lui(T0, CC_IMAGE_BASE), i_type(32, T0, 0, RA, 0x67),
      i_type(1, A0, 0, A0), i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), RET, lui(T1, CC_IMAGE_BASE),
      s_type(16, A2, T1, 2), i_type(5, ZERO, 0, A0), RET},
     {{{0, 0, (int32_t)i_type(1, A0, 0, A0)}}, {{0, 0, (int32_t)ADD_100}}, {{0, 0, (int32_t)LI_42}}},
     true, true},
    // The stack's last word (sp starts 16 bytes below its end) read, then a word stored
    // across its end: the run faults there, with the word read.
    {"stack_words_at_its_end", {i_type(12, SP, 2, A0, 0x03), s_type(13, A0, SP, 2), RET}, {{}}},
    // ra loaded, sp moved, then a stack word read under a stack test of its own before the
    // return: the return reads ra again, not what the test left in the host register.
    {"return_after_a_stack_test",
     {i_type(-16, SP, 0, SP), s_type(0, RA, SP, 2), i_type(5, ZERO, 0, A0), s_type(20, A0, SP, 2),
      i_type(0, SP, 2, RA, 0x03), i_type(16, SP, 0, SP), i_type(4, SP, 2, A0, 0x03), RET},
     budgets_up_to(9)},
    {"signed_not_less_then_branch", not_less_then_branch(2), not_less_runs},
    {"unsigned_not_less_then_branch", not_less_then_branch(3), not_less_runs},
    {"accesses_at_the_image_end", image_end_accesses(), {{{0, 0x1234567, 0}}, {{0, -0x76543211, 1}}, {{0, -0x76543211, 0}}}},
    // A loop's masked read (the image's first 16 words, from a stack word) through a1, a
    // register the context holds, its index in a2.
    {"masked_read_through_a_context_register",
     {i_type(-16, SP, 0, SP), lui(A0, CC_IMAGE_BASE), s_type(8, A0, SP, 2), i_type(0, ZERO, 0, A2),
      i_type(0, ZERO, 0, 14), i_type(40, ZERO, 0, 16), i_type(8, SP, 2, A1, 0x03), i_type(15, A2, 7, 15),
      i_type(2, 15, 1, 15), r_type(0, 15, A1, 0, A1), i_type(0, A1, 2, 13, 0x03), r_type(0, 13, 14, 0, 14),
      i_type(1, A2, 0, A2), b_type(-28, 16, A2, 1), i_type(0, 14, 0, A0), i_type(16, SP, 0, SP), RET},
     {{}, {{}, 50}, {{}, 200}}},
    // A loop's && of a compare and a word it stored a compare's result to (slt, lw, snez,
    // snez, and, bnez): a0 is 0 after the loop, read there; the loop writes a0 before
    // reading it, or (a0_read_first) reads it first, so the jump back writes it too.
    {"compare_and_word_then_branch", compare_and_word_loop(false), compare_and_word_runs},
    {"compare_and_word_then_branch_a0_read_first", compare_and_word_loop(true), compare_and_word_runs},
    // The audio thread's runs: code the translator never saw (a jump through a register
    // into data) is interpreted, with the same result.
    {"untranslated_code_interpreted",
     {lui(T1, CC_IMAGE_BASE), i_type(16, T1, 0, T1), i_type(0, T1, 0, ZERO, 0x67), 0,
      i_type(9, ZERO, 0, A0), RET},
     {{}, {{}, 3}, {{}, 4}},
     false},
};

class Sequences : public testing::TestWithParam<scenario> {};

TEST_P(Sequences, EveryRunAsInterpreted) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  const scenario &sc = GetParam();
  sequence_result a = run_sequence(sc, false), b = run_sequence(sc, true);
  ASSERT_EQ(a.runs.size(), b.runs.size());
  for (size_t k = 0; k < a.runs.size(); k++) {
    SCOPED_TRACE("run " + std::to_string(k));
    EXPECT_EQ(a.runs[k].value, b.runs[k].value);
    EXPECT_EQ(a.runs[k].error, b.runs[k].error);
    EXPECT_EQ(a.runs[k].steps, b.runs[k].steps);
    EXPECT_EQ(a.runs[k].fault, b.runs[k].fault);
  }
  EXPECT_TRUE(a.image == b.image);
  EXPECT_TRUE(a.stack == b.stack);
  EXPECT_GT(b.stats.blocks, 0u);
  EXPECT_EQ(b.stats.dropped > 0, sc.self_modifies);
}

INSTANTIATE_TEST_SUITE_P(Images, Sequences, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<scenario> &i) { return std::string(i.param.id); });

// Programs that once made the host's work or memory run away from the step budget, each
// run interpreted, translated lazily (as a Program) and from its entry (as a slot): every
// way gives the interpreter's result and steps within generous bounds on time, host code
// and mappings.
struct bounded_case {
  const char *id;
  std::string source; // compiled, its function run called with arg, or empty:
  int32_t arg = 0;
  std::vector<uint32_t> words; // the image, entered at its start
};

void PrintTo(const bounded_case &c, std::ostream *os) { *os << c.id; }

// A straight run of n words: stores to the stack, a branch not taken every 16, a return.
std::vector<uint32_t> store_run(uint32_t n) {
  std::vector<uint32_t> w(n, s_type(0, A0, SP, 2));
  for (uint32_t i = 15; i < n; i += 16) w[i] = b_type(8, ZERO, A0, 1);
  w.back() = RET;
  return w;
}

const bounded_case bounded_cases[] = {
    // A loop that rewrites the first word of the function it calls (ref[0]), 100,000 times.
    {"rewrite_loop",
     "int dummy(int x) { return x; }\n"
     "int run(int n) {\n"
     "  int *ref = (int *)0x100000;\n"
     "  int *code = (int *)ref[0];\n"
     "  int s = 0;\n"
     "  code[1] = 0x8067;\n"
     "  for (int i = 0; i < n; i++) { code[0] = ((i & 2047) << 20) | 0x513; s += dummy(0); }\n"
     "  return s;\n"
     "}\n",
     100000, {}},
    // A call into the last word of a 4 MB array (its reference, ref[1], rewritten), then
    // 20,000 stores into the array, between that word and the code.
    {"jump_into_data",
     "int big[1048576];\n"
     "int f(int x) { return x + 1; }\n"
     "int run(int n) {\n"
     "  int *ref = (int *)0x100000;\n"
     "  big[1048575] = 0x00008067;\n"
     "  ref[1] = (int)&big[1048575];\n"
     "  int s = f(5);\n"
     "  for (int i = 0; i < n; i++) big[(i * 41) & 1048575] = i;\n"
     "  return s + big[1048575];\n"
     "}\n",
     20000, {}},
    // One megabyte of straight code: a batch that would make hundreds of megabytes.
    {"big_batch", "", 0, store_run(1 << 18)},
};

int mappings() {
  std::ifstream f("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(f, line)) n++;
  return n;
}

class Bounded : public testing::TestWithParam<bounded_case> {};

TEST_P(Bounded, HostWorkFollowsTheSteps) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  const bounded_case &c = GetParam();
  std::vector<uint8_t> image;
  uint32_t entry = CC_IMAGE_BASE;
  if (!c.source.empty()) {
    test_program p(c.source);
    ASSERT_TRUE(p.ok()) << p.error;
    image.assign(p.prog.image, p.prog.image + p.prog.image_size);
    entry += (uint32_t)cc_program_find(&p.prog, "run");
  } else {
    image.resize(c.words.size() * 4);
    memcpy(image.data(), c.words.data(), image.size());
  }
  run_result want;
  for (int way = 0; way < 3; way++) { // interpreted, lazily, from the entry
    SCOPED_TRACE(way == 0 ? "interpreted" : way == 1 ? "lazily" : "from the entry");
    std::vector<uint8_t> mem = image, stack(CC_CALL_STACK_SIZE);
    const int maps_before = mappings();
    const auto start = std::chrono::steady_clock::now();
    cc_jit *jit = way ? cc_jit_create(mem.data(), (uint32_t)mem.size(), &entry, way == 2 ? 1 : 0) : nullptr;
    cc_vm vm;
    cc_vm_init(&vm, stack.data(), (uint32_t)stack.size(), mem.data(), (uint32_t)mem.size());
    vm.jit = jit;
    vm.translates = true;
    run_result r;
    r.value = cc_run(&vm, entry, &c.arg, 1, CC_CALL_BUDGET);
    if (vm.error) r.error = vm.error;
    r.steps = vm.steps;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int maps_added = mappings() - maps_before;
    const cc_jit_stats stats = cc_jit_get_stats(jit);
    cc_jit_free(jit);
    if (way == 0) want = r;
    EXPECT_EQ(r.value, want.value);
    EXPECT_EQ(r.error, want.error);
    EXPECT_EQ(r.steps, want.steps);
    EXPECT_LT(seconds, 5.0);
    EXPECT_LE(stats.code_bytes, 64u << 20);
    EXPECT_LE(maps_added, 32); // a few arenas; a sanitizer's allocator maps regions of its own
  }
  EXPECT_EQ(want.error, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Bounded, testing::ValuesIn(bounded_cases),
                         [](const testing::TestParamInfo<bounded_case> &i) { return std::string(i.param.id); });

// A slot's translation starts from its entry alone and runs on the audio thread, which
// never translates: the functions the entry calls through the reference table must be
// translated too, or every run would end in the interpreter.
TEST(Translator, CalleesOfTheEntryAreTranslatedWithIt) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  test_program p("int twice(int x) { return x * 2; }\n"
                 "int third(int x) { return twice(x) + 1; }\n"
                 "int render(int n) { int s = 0; for (int i = 0; i < n; i++) s += third(i) + isqrt(i); return s; }");
  ASSERT_TRUE(p.ok()) << p.error;
  uint32_t entry = CC_IMAGE_BASE + (uint32_t)cc_program_find(&p.prog, "render");
  cc_jit *jit = cc_jit_create(p.prog.image, p.prog.image_size, &entry, 1);
  cc_vm vm;
  cc_vm_init(&vm, p.prog.stack, CC_CALL_STACK_SIZE, p.prog.image, p.prog.image_size);
  vm.jit = jit; // translates stays false, as on the audio thread
  const int32_t n = 10;
  EXPECT_EQ(cc_run(&vm, entry, &n, 1, CC_AUDIO_BUDGET), 100 + 16); // the odd numbers below 20, and isqrt of 0..9
  EXPECT_EQ(vm.error, nullptr);
  EXPECT_EQ(cc_jit_get_stats(jit).handoffs, 0u);
  cc_jit_free(jit);
}

// A buffer mapped over the stack's own bytes: a loop's stores through it change the words
// the loop keeps in registers, as the interpreter sees them.
TEST(Translator, BufferOverTheStackChangesKeptWords) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  test_program p("int f(int n, int delta) { int j = 0; int s = 0; int *q = (int *)((int)&j + delta); "
                 "while (j < n) { s = s + j; *q = *q + 3; } return s + j; }");
  ASSERT_TRUE(p.ok()) << p.error;
  uint32_t entry = CC_IMAGE_BASE + (uint32_t)cc_program_find(&p.prog, "f");
  cc_jit *jit = cc_jit_create(p.prog.image, p.prog.image_size, &entry, 1);
  int32_t results[2];
  uint64_t steps[2];
  for (int way = 0; way < 2; way++) {
    std::vector<uint8_t> stack(4096);
    cc_vm vm;
    cc_vm_init(&vm, stack.data(), (uint32_t)stack.size(), p.prog.image, p.prog.image_size);
    cc_vm_map(&vm, CC_BUFFER_BASE, stack.data(), (uint32_t)stack.size(), true);
    vm.jit = way ? jit : nullptr;
    vm.translates = true;
    const int32_t args[2] = {30, (int32_t)(CC_BUFFER_BASE - CC_STACK_BASE)};
    results[way] = cc_run(&vm, entry, args, 2, 100000);
    steps[way] = vm.steps;
    EXPECT_EQ(vm.error, nullptr);
  }
  EXPECT_EQ(results[0], 0 + 3 + 6 + 9 + 12 + 15 + 18 + 21 + 24 + 27 + 30);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(steps[1], steps[0]);
  cc_jit_free(jit);
}

// A stack at either end of the guest addresses, where sp plus an offset wraps around as
// the interpreter's addresses do: a word stored and read across the wrap (below 0 from
// the stack at the top, past the top into the stack at 0), the same way both ways; and
// the stack at 0 with sp where it usually starts, so that the word is refused.
TEST(Translator, FrameAddressesWrapAsInterpreted) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  const struct {
    uint32_t base;
    int32_t sp, at; // sp set to, and the offset from it of the word
  } cases[] = {{0, -8, 16},   {0u - 4096, 8, -16}, {0, 4000, 8}, {0u - 4096, -16, 8},
               {0, (int32_t)CC_STACK_BASE + 64, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " " + std::to_string(c.sp));
    const uint32_t high = ((uint32_t)c.sp + 0x800) & 0xFFFFF000u;
    std::vector<uint32_t> words = {lui(SP, high), i_type((int32_t)((uint32_t)c.sp - high), SP, 0, SP),
                                   s_type(c.at, A0, SP, 2), i_type(c.at, SP, 2, A1, 0x03), i_type(1, A1, 0, A0), RET};
    words.resize(32, 0);
    std::vector<uint8_t> image(words.size() * 4);
    memcpy(image.data(), words.data(), image.size());
    uint32_t entry = CC_IMAGE_BASE;
    cc_jit *jit = cc_jit_create(image.data(), (uint32_t)image.size(), &entry, 1);
    leg legs[2];
    std::vector<uint8_t> stacks[2];
    for (int way = 0; way < 2; way++) {
      stacks[way].assign(4096, 0);
      cc_vm vm;
      cc_vm_init(&vm, stacks[way].data(), 4096, image.data(), (uint32_t)image.size());
      vm.segments[0].base = c.base;
      vm.jit = way ? jit : nullptr;
      const int32_t a0 = 0x1234567;
      legs[way].value = cc_run(&vm, entry, &a0, 1, 1000);
      if (vm.error) legs[way].error = vm.error;
      legs[way].fault = vm.fault;
      legs[way].steps = vm.steps;
    }
    EXPECT_EQ(legs[0].value, legs[1].value);
    EXPECT_EQ(legs[0].error, legs[1].error);
    EXPECT_EQ(legs[0].fault, legs[1].fault);
    EXPECT_EQ(legs[0].steps, legs[1].steps);
    EXPECT_TRUE(stacks[0] == stacks[1]);
    cc_jit_free(jit);
  }
}

// VORPA_CC_INTERP=1 turns translation off for translators made after it is set.
TEST(Translator, TheEnvironmentTurnsItOff) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  std::vector<uint32_t> words = straight(3);
  uint32_t entry = CC_IMAGE_BASE;
  setenv("VORPA_CC_INTERP", "1", 1);
  EXPECT_FALSE(cc_jit_available());
  EXPECT_EQ(cc_jit_create((const uint8_t *)words.data(), (uint32_t)words.size() * 4, &entry, 1), nullptr);
  setenv("VORPA_CC_INTERP", "0", 1);
  cc_jit *jit = cc_jit_create((const uint8_t *)words.data(), (uint32_t)words.size() * 4, &entry, 1);
  EXPECT_NE(jit, nullptr);
  cc_jit_free(jit);
  unsetenv("VORPA_CC_INTERP");
}

// A budget that ends inside a block is finished by the interpreter, at the exact step.
TEST(Translator, BudgetInsideABlockStopsAtTheStep) {
  if (!cc_jit_available()) GTEST_SKIP() << "no translator on this host";
  std::vector<uint32_t> words = straight(30);
  std::vector<uint8_t> image(words.size() * 4), stack(4096);
  memcpy(image.data(), words.data(), image.size());
  uint32_t entry = CC_IMAGE_BASE;
  cc_jit *jit = cc_jit_create(image.data(), (uint32_t)image.size(), &entry, 1);
  cc_vm vm;
  cc_vm_init(&vm, stack.data(), (uint32_t)stack.size(), image.data(), (uint32_t)image.size());
  vm.jit = jit;
  EXPECT_EQ(cc_run(&vm, entry, nullptr, 0, 31), 465); // 1 + ... + 30, then the return
  EXPECT_EQ(vm.steps, 31u);
  EXPECT_EQ(cc_jit_get_stats(jit).handoffs, 0u);
  cc_run(&vm, entry, nullptr, 0, 12);
  EXPECT_STREQ(vm.error, cc_err_too_long);
  EXPECT_EQ(vm.steps, 12u);
  EXPECT_EQ(cc_jit_get_stats(jit).handoffs, 1u);
  cc_jit_free(jit);
}

} // namespace
