// cc_bench: interpreter steps per second on loop-heavy programs (an oscillator-like
// kernel, a sort, a recursive function), in the same run as qemu-riscv32 on the same
// images (it translates code, so its figure is a ceiling) and the same sources built
// natively by gcc -O2, and the translator's host code for the same images, warm and on
// a first call that translates as it goes; also the wall time of a compile of a
// 2,000-line source and of its first call, interpreted and translated, and the first call of
// a program whose image holds a 4 MB array.
//
// Steps are the interpreter's instruction count for the call; the other legs are
// credited with the same count. Rates are per CPU second (the thread's own, or the
// qemu child's user and system time), so a busy machine skews them less than wall
// time would; the process keeps to one core. qemu's start-up is measured on a call
// that does nothing and shown apart. --summary prints the figures and ratios at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cc.h"
#include "cc_jit.h"
#include "cc_vm.h"

// The programs take a buffer (1 KiB, at CC_BUFFER_BASE in the guest) and a count.
// They keep their data there rather than in globals: qemu retranslates code whenever
// a store lands on a page it has translated, and globals share the code's pages.
extern "C" int bench_osc(int *, int);
extern "C" int bench_sort(int *, int);
extern "C" int bench_fib(int *, int);
extern char **environ;

namespace {

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct program_spec {
  const char *id;
  const char *file;
  const char *function;
  int32_t arg;
  int (*native)(int *, int);
};

const program_spec programs[] = {
    {"oscillator", "osc.c", "bench_osc", 40000, bench_osc},
    {"sort", "sort.c", "bench_sort", 100, bench_sort},
    {"recursive", "fib.c", "bench_fib", 30, bench_fib},
};
constexpr int nprograms = sizeof programs / sizeof programs[0];
constexpr uint32_t buffer_size = 1024;
uint8_t guest_buffer[buffer_size];
int host_buffer[buffer_size / 4];

// Steps per second of each leg, filled in as the benchmarks run.
// Seconds per call of each leg beside them; first: a call on a fresh translator,
// its translation included.
struct figures {
  double interp = 0, qemu = 0, native = 0, translated = 0;
  double interp_s = 0, qemu_s = 0, native_s = 0, translated_s = 0, first_s = 0;
  uint64_t steps = 0;
  int32_t result = 0;
};
figures results[nprograms];
double compile_ms = 0, qemu_startup_s = 0;
// First results, interpreted and translated: the 2,000-line program's, and a program's
// whose image holds a 4 MB array.
double first_ms[2][2];
int compile_lines = 0;

struct compiled {
  cc_program prog{};
  uint32_t entry = 0;
  cc_jit *jit = nullptr;    // translated at the first call of the translated leg
  std::string request_path; // the qemu wrapper's request for this call
  std::string idle_path;    // the same with a count of 0: qemu's start-up
};
compiled programs_compiled[nprograms];

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The request of the qemu wrapper (tests/compiler/rv32/wrapper.c).
struct wrapper_request {
  uint32_t magic = 0x31574343, image_size = 0, entry = 0, argc = 0;
  int32_t args[6] = {};
  uint32_t nbufs = 0, buf_size[4] = {};
  uint32_t dump_offset = 0, dump_size = 0;
  int16_t sine[1024] = {};
  uint32_t rand_state = 0x2545F491;
};

compiled &prepare(int k) {
  compiled &c = programs_compiled[k];
  if (c.prog.image) return c;
  std::string source = read_file(std::string(CC_BENCH_SOURCES) + "/" + programs[k].file);
  char err[CC_ERROR_SIZE];
  if (cc_compile(source.c_str(), &c.prog, err) != CC_OK) {
    fprintf(stderr, "cc_bench: %s: %s\n", programs[k].file, err);
    exit(1);
  }
  c.entry = CC_IMAGE_BASE + cc_program_find(&c.prog, programs[k].function);
  wrapper_request req;
  req.image_size = c.prog.image_size;
  req.entry = c.entry;
  req.argc = 2;
  req.args[0] = (int32_t)CC_BUFFER_BASE;
  req.args[1] = programs[k].arg;
  req.nbufs = 1;
  req.buf_size[0] = buffer_size;
  memcpy(req.sine, cc_sine_table(), sizeof req.sine);
  c.request_path = "/tmp/cc_bench_" + std::to_string(getpid()) + "_" + programs[k].id;
  c.idle_path = c.request_path + "_idle";
  for (const std::string &path : {c.request_path, c.idle_path}) {
    req.args[1] = path == c.idle_path ? 0 : programs[k].arg;
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)&req, sizeof req);
    f.write((const char *)c.prog.image, c.prog.image_size);
    f.write((const char *)guest_buffer, buffer_size);
  }
  return c;
}

// One call, through the translator when jit is set.
int32_t interpret(compiled &c, int32_t arg, uint64_t *steps, cc_jit *jit = nullptr) {
  cc_vm vm;
  cc_vm_init(&vm, c.prog.stack, CC_CALL_STACK_SIZE, c.prog.image, c.prog.image_size);
  vm.jit = jit;
  vm.translates = true;
  cc_vm_map(&vm, CC_BUFFER_BASE, guest_buffer, buffer_size, true);
  int32_t args[2] = {(int32_t)CC_BUFFER_BASE, arg};
  int32_t r = cc_run(&vm, c.entry, args, 2, 4000000000u);
  if (vm.error) {
    fprintf(stderr, "cc_bench: run error %s\n", vm.error);
    exit(1);
  }
  *steps = vm.steps;
  return r;
}

void bm_interpreter(benchmark::State &state, int k) {
  compiled &c = prepare(k);
  uint64_t steps = 0, total = 0;
  double start = thread_cpu_seconds();
  for (auto _ : state) {
    results[k].result = interpret(c, programs[k].arg, &steps);
    total += steps;
  }
  double seconds = thread_cpu_seconds() - start;
  results[k].steps = steps;
  results[k].interp = total / seconds;
  results[k].interp_s = seconds / (double)state.iterations();
  state.counters["steps/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

void bm_translated(benchmark::State &state, int k) {
  compiled &c = prepare(k);
  uint64_t want_steps, steps = 0, total = 0;
  int32_t want = interpret(c, programs[k].arg, &want_steps);
  if (!c.jit) {
    std::vector<uint32_t> entries;
    for (int i = 0; i < c.prog.symbol_count; i++) entries.push_back(CC_IMAGE_BASE + (uint32_t)c.prog.entries[i]);
    c.jit = cc_jit_create(c.prog.image, c.prog.image_size, entries.data(), (int)entries.size());
  }
  if (!c.jit) {
    state.SkipWithError("no translator on this host");
    return;
  }
  double start = thread_cpu_seconds();
  for (auto _ : state) {
    int32_t r = interpret(c, programs[k].arg, &steps, c.jit);
    if (r != want || steps != want_steps) {
      state.SkipWithError("translated result or steps differ from the interpreter's");
      return;
    }
    total += steps;
  }
  double seconds = thread_cpu_seconds() - start;
  results[k].translated = total / seconds;
  results[k].translated_s = seconds / (double)state.iterations();
  state.counters["steps/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

// A call on a translator made for it, from no entries: what it translates as the call
// goes is in the time.
void bm_first_call(benchmark::State &state, int k) {
  compiled &c = prepare(k);
  uint64_t want_steps, steps = 0;
  int32_t want = interpret(c, programs[k].arg, &want_steps);
  double start = thread_cpu_seconds();
  for (auto _ : state) {
    cc_jit *jit = cc_jit_create(c.prog.image, c.prog.image_size, nullptr, 0);
    if (!jit) {
      state.SkipWithError("no translator on this host");
      return;
    }
    int32_t r = interpret(c, programs[k].arg, &steps, jit);
    cc_jit_free(jit);
    if (r != want || steps != want_steps) {
      state.SkipWithError("translated result or steps differ from the interpreter's");
      return;
    }
  }
  results[k].first_s = (thread_cpu_seconds() - start) / (double)state.iterations();
}

// One qemu process per iteration, its request on standard input; adds its CPU time.
bool run_qemu(const std::string &request, double *cpu_seconds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, request.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char *argv[] = {(char *)CC_BENCH_QEMU, (char *)CC_BENCH_WRAPPER, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, CC_BENCH_QEMU, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  *cpu_seconds += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec * 1e-6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void bm_qemu(benchmark::State &state, int k) {
  compiled &c = prepare(k);
  uint64_t steps;
  interpret(c, programs[k].arg, &steps);
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    if (!run_qemu(c.request_path, &seconds)) {
      state.SkipWithError("qemu failed");
      return;
    }
    total += steps;
  }
  results[k].qemu = total / seconds;
  results[k].qemu_s = seconds / (double)state.iterations();
  state.counters["steps/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

// qemu on the oscillator with a count of 0: its start-up, which every qemu figure holds.
void bm_qemu_startup(benchmark::State &state) {
  compiled &c = prepare(0);
  double seconds = 0;
  for (auto _ : state) {
    if (!run_qemu(c.idle_path, &seconds)) {
      state.SkipWithError("qemu failed");
      return;
    }
  }
  qemu_startup_s = seconds / (double)state.iterations();
}

void bm_native(benchmark::State &state, int k) {
  compiled &c = prepare(k);
  uint64_t steps;
  int32_t want = interpret(c, programs[k].arg, &steps);
  uint64_t total = 0;
  double start = thread_cpu_seconds();
  for (auto _ : state) {
    int32_t r = programs[k].native(host_buffer, programs[k].arg);
    benchmark::DoNotOptimize(r);
    if (r != want) {
      state.SkipWithError("native result differs from the interpreter's");
      return;
    }
    total += steps;
  }
  double seconds = thread_cpu_seconds() - start;
  results[k].native = total / seconds;
  results[k].native_s = seconds / (double)state.iterations();
  state.counters["steps/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

// A 2,000-line source: 80 functions of 25 lines with loops, conditions, calls, arrays.
std::string source_of_2000_lines() {
  std::string s = "int table[64];\nchar bytes[64];\n";
  int lines = 2;
  for (int f = 0; lines < 2000; f++) {
    std::string n = std::to_string(f);
    s += "int fn" + n + "(int a, int b) {\n";
    s += "  int x = a * " + n + " + b;\n";
    s += "  int y = b - a;\n";
    s += "  int s = 0;\n";
    s += "  for (int i = 0; i < 16; i++) {\n";
    s += "    s += table[i & 63] * x;\n";
    s += "    if (s > 100000) s = s >> 3;\n";
    s += "    else s = s + (y ^ i);\n";
    s += "    bytes[(i + a) & 63] = s;\n";
    s += "  }\n";
    s += "  while (y > 0) {\n";
    s += "    y = y - 7;\n";
    s += "    x = x ^ (y << 2);\n";
    s += "  }\n";
    s += "  x = x < 0 ? -x : x;\n";
    s += "  table[x & 63] = s + x;\n";
    s += "  s = s + isqrt(x & 65535);\n";
    s += "  s += fxmul(x, y, 8);\n";
    s += "  s ^= bytes[s & 63];\n";
    s += "  if (a == b) return s;\n";
    s += "  x = x * 3 + (s % 11);\n";
    s += "  y = y | (x & 255);\n";
    s += f ? "  s = s + fn" + std::to_string(f - 1) + "(x, y);\n" : "  s = s + 1;\n";
    s += "  return s + x + y;\n";
    s += "}\n";
    lines += 25;
  }
  compile_lines = lines;
  return s;
}

void bm_compile(benchmark::State &state) {
  std::string src = source_of_2000_lines();
  char err[CC_ERROR_SIZE];
  double start = wall_seconds(); // the parse runs on a thread of its own
  int64_t runs = 0;
  for (auto _ : state) {
    cc_program prog;
    if (cc_compile(src.c_str(), &prog, err) != CC_OK) {
      state.SkipWithError(err);
      return;
    }
    cc_program_free(&prog);
    runs++;
  }
  compile_ms = (wall_seconds() - start) * 1000 / runs;
  state.counters["lines/s"] = benchmark::Counter((double)compile_lines * runs, benchmark::Counter::kIsRate);
}

// A function that fills a few words of a 4 MB array and returns.
const char *big_array_source = "int big[1048576];\n"
                               "int run(int a, int b) { for (int i = 0; i < 64; i++) big[i * 4099] = i + a; return big[4099] + b; }\n";

// A program's first result, as a Program gives it: its last function (for the 2,000-line
// source the one that calls every other, and with these arguments returns soon) on a
// fresh translator, against the interpreter; wall time.
void bm_first_result(benchmark::State &state, int which, bool translated) {
  std::string src = which == 0 ? source_of_2000_lines() : big_array_source;
  cc_program prog;
  char err[CC_ERROR_SIZE];
  if (cc_compile(src.c_str(), &prog, err) != CC_OK) {
    state.SkipWithError(err);
    return;
  }
  const int32_t at = cc_program_find(&prog, prog.symbols[prog.symbol_count - 1]);
  const std::vector<uint8_t> fresh(prog.image, prog.image + prog.image_size);
  double seconds = 0;
  for (auto _ : state) {
    memcpy(prog.image, fresh.data(), fresh.size()); // each call the program's first
    double start = wall_seconds();
    cc_jit *jit = translated ? cc_jit_create(prog.image, prog.image_size, nullptr, 0) : nullptr;
    cc_vm vm;
    cc_vm_init(&vm, prog.stack, CC_CALL_STACK_SIZE, prog.image, prog.image_size);
    vm.jit = jit;
    vm.translates = true;
    const int32_t args[2] = {0, -1};
    benchmark::DoNotOptimize(cc_run(&vm, CC_IMAGE_BASE + (uint32_t)at, args, 2, CC_CALL_BUDGET));
    cc_jit_free(jit);
    seconds += wall_seconds() - start;
    if (vm.error) {
      state.SkipWithError(vm.error);
      break;
    }
  }
  first_ms[which][translated] = seconds * 1000 / (double)state.iterations();
  cc_program_free(&prog);
}

void print_summary() {
  constexpr double bar = 400e6;
  printf("\ncc_bench summary (million steps per CPU second; qemu and gcc -O2 credited with the interpreter's steps)\n");
  printf("%-12s %12s %12s %12s %12s %12s %12s %12s %12s\n", "program", "steps/call", "interpreter", "qemu",
         "gcc -O2", "translated", "qemu/interp", "gcc/interp", "transl/qemu");
  double lowest = 0;
  bool translated_bar = true, gcc_bar = true, first_bar = true;
  for (int k = 0; k < nprograms; k++) {
    const figures &f = results[k];
    char q[32] = "n/a", qr[32] = "n/a", tq[32] = "n/a";
    if (f.qemu > 0) {
      snprintf(q, sizeof q, "%.1f", f.qemu / 1e6);
      snprintf(qr, sizeof qr, "%.2f", f.qemu / f.interp);
      snprintf(tq, sizeof tq, "%.2f", f.translated / f.qemu);
      translated_bar = translated_bar && f.translated >= f.qemu;
    }
    printf("%-12s %12llu %12.1f %12s %12.1f %12.1f %12s %12.2f %12s\n", programs[k].id, (unsigned long long)f.steps,
           f.interp / 1e6, q, f.native / 1e6, f.translated / 1e6, qr, f.native / f.interp, tq);
    if (k == 0 || f.interp < lowest) lowest = f.interp;
  }
  printf("\nms per call (CPU time); first call: a fresh translator, its translation included; qemu without its "
         "start-up of %.2f ms\n", qemu_startup_s * 1e3);
  printf("%-12s %12s %12s %12s %12s %12s %12s %12s\n", "program", "gcc -O2", "translated", "first call", "qemu",
         "interpreter", "transl/gcc", "first<=interp");
  for (int k = 0; k < nprograms; k++) {
    const figures &f = results[k];
    char q[32] = "n/a";
    if (f.qemu_s > 0) snprintf(q, sizeof q, "%.3f", (f.qemu_s - qemu_startup_s) * 1e3);
    const double ratio = f.native_s > 0 ? f.translated_s / f.native_s : 0;
    gcc_bar = gcc_bar && ratio > 0 && ratio <= 3;
    first_bar = first_bar && f.first_s <= f.interp_s;
    printf("%-12s %12.3f %12.3f %12.3f %12s %12.3f %12.2f %12s\n", programs[k].id, f.native_s * 1e3,
           f.translated_s * 1e3, f.first_s * 1e3, q, f.interp_s * 1e3, ratio, f.first_s <= f.interp_s ? "yes" : "NO");
  }
  printf("compile of a %d-line source: %.2f ms (wall)\n", compile_lines, compile_ms);
  printf("its first result: interpreted %.3f ms, translated %.3f ms (wall)\n", first_ms[0][0], first_ms[0][1]);
  printf("first result of a program with a 4 MB array: interpreted %.3f ms, translated %.3f ms (wall)\n",
         first_ms[1][0], first_ms[1][1]);
  printf("bar, at least %.0f million interpreter steps per second: %s (lowest %.1f)\n", bar / 1e6,
         lowest >= bar ? "met" : "NOT met", lowest / 1e6);
  printf("bar, translated code at least as fast as qemu on every program: %s\n", translated_bar ? "met" : "NOT met");
  printf("bar, translated code within 3x of gcc -O2 on every program: %s\n", gcc_bar ? "met" : "NOT met");
  printf("bar, a first call translated no slower than interpreted on every program: %s\n",
         first_bar ? "met" : "NOT met");
  printf("bar, the first result translated at most 1 ms after the interpreter's: %s\n",
         first_ms[0][1] <= first_ms[0][0] + 1 && first_ms[1][1] <= first_ms[1][0] + 1 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv) {
  bool summary = false;
  int n = 0;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--summary") == 0) summary = true;
    else argv[n++] = argv[i];
  }
  argc = n;
  cpu_set_t one; // one core, as a pinned run: the figures move less with the machine's load
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  sched_setaffinity(0, sizeof one, &one);
  for (int k = 0; k < nprograms; k++) {
    std::string id = programs[k].id;
    benchmark::RegisterBenchmark(("interpreter/" + id).c_str(), bm_interpreter, k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("translated/" + id).c_str(), bm_translated, k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("first_call/" + id).c_str(), bm_first_call, k)->Unit(benchmark::kMillisecond);
    if (CC_BENCH_QEMU[0])
      benchmark::RegisterBenchmark(("qemu/" + id).c_str(), bm_qemu, k)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("gcc_O2/" + id).c_str(), bm_native, k)->Unit(benchmark::kMillisecond);
  }
  if (CC_BENCH_QEMU[0])
    benchmark::RegisterBenchmark("qemu/startup", bm_qemu_startup)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("compile/2000_lines", bm_compile)->Unit(benchmark::kMillisecond);
  for (int which : {0, 1})
    for (bool translated : {false, true}) {
      const std::string name = std::string("first_result/") + (which ? "4mb_array/" : "2000_lines/") +
                               (translated ? "translated" : "interpreted");
      benchmark::RegisterBenchmark(name.c_str(), bm_first_result, which, translated)->Unit(benchmark::kMillisecond);
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (compiled &c : programs_compiled) {
    if (!c.request_path.empty()) unlink(c.request_path.c_str());
    if (!c.idle_path.empty()) unlink(c.idle_path.c_str());
    cc_jit_free(c.jit);
    cc_program_free(&c.prog);
  }
  if (summary) print_summary();
  return 0;
}
