// Compiled oscillators in the synthesizer: microseconds per block of custom
// oscillators running C programs, beside the same oscillators as built-in sines.
//
// Slots run the translator's host code (cc_jit.h) where the host has one.
//
// osc_sine16:   16 wave-21 oscillators playing a compiled sine (peer: 16 built-in sines)
// osc_sine16_interpreted: the same with the translator off (VORPA_CC_INTERP=1)
// osc_translate: translating the vowel voice, as its binding does
// osc_vowels6:  six voices of the examples folder's osc.c (the vowel voice)
// osc_runaway:  one block in which a program runs out its step budget
// osc_budget:   one block in which a program uses up the slots' budget per
//               block with each kind of slow step, beside 64 built-in saws
//               (peer: the saws alone); "share" is the block's time over the
//               1451 us a block lasts, "steps" what the compiled runs took
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_summary.h"
#include "cc.h"
#include "cc_jit.h"
#include "cc_slots.h"
#include "engine_state.h"

namespace {

const char* const kSine = R"(
int render(int *buf, int n, int *p) {
  int ph = p[P_PHASE]; int step = p[P_STEP]; int amp = p[P_AMP0]; int inc = p[P_AMP_INC];
  for (int i = 0; i < n; i++) { buf[i] = (isin(ph >> 16) * (amp >> 8)) >> 7; ph += step; amp += inc; }
  return 0;
})";

const char* const kRunaway = "int render(int *b, int n, int *p) { while (1) { } return 0; }";

// Programs that never return, each spending the block on one kind of step.
const char* const kSlowSteps[][2] = {
    {"loop", "int render(int *b, int n, int *p) { while (1) { } return 0; }"},
    {"memory",
     "int render(int *b, int n, int *p) { int i = 0;"
     " while (1) { b[i & 63] = b[(i + 7) & 63] + p[i & 31]; i++; } return 0; }"},
    {"divide",
     "int render(int *b, int n, int *p) { int x = p[P_STEP] | 1; int y = 12345;"
     " while (1) { y = y / x + y % 977 + 40000; x = x % 31 + 3; b[0] = y; } return 0; }"},
    {"natives",
     "int render(int *b, int n, int *p) { int a = 0;"
     " while (1) { a = a + isin(a) + fxmul(a, 3000, 15) + isqrt(a & 65535); b[0] = a; } return 0; }"},
    {"calls",
     "int f(int *b, int d) { if (d == 0) return b[0]; return f(b, d - 1) + d; }\n"
     "int render(int *b, int n, int *p) { while (1) { b[1] = f(b, 40); } return 0; }"},
};

std::atomic<uint64_t> allocations{0};

// The vowel voice as the front end writes it: the VOWELS text of frozen/sound/cc.py.
std::string vowels_source() {
  std::ifstream f(CC_OSC_BENCH_CC_PY);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  const std::string open = "VOWELS = \"\"\"\\\n";
  size_t a = text.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  return text.substr(a, text.find("\"\"\"", a) - a);
}

struct Program {
  cc_program p{};
  explicit Program(const std::string& source) {
    char err[CC_ERROR_SIZE];
    if (cc_compile(source.c_str(), &p, err) != CC_OK) fprintf(stderr, "compile: %s\n", err);
  }
  ~Program() {
    cc_slots_release_image(p.image);
    cc_program_free(&p);
  }
  void bind(int slot) {
    cc_osc_slot_bind(slot, p.image, p.image_size, CC_IMAGE_BASE + (uint32_t)cc_program_find(&p, "render"));
  }
};

void start_engine() {
  uvo_stop();
  uvo_config c;
  uvo_default_config(&c);
  uvo_start(&c);
}

void notes(int count, uint16_t wave, int preset) {
  for (int i = 0; i < count; i++) {
    uvo_event e = uvo_event_default();
    e.osc = (uint16_t)i;
    e.wave = wave;
    e.preset = (int16_t)preset;
    e.midi_note = (float)(48 + 3 * i);
    e.velocity = 0.5f;
    add_event(&e);
  }
  for (int b = 0; b < 4; b++) uvo_render_block();
}

void count_allocations(benchmark::State& state) {
  allocations = 0;
  uvo_set_allocator([](uint32_t size, uint32_t) -> void* {
    allocations++;
    return malloc(size);
  });
  for (auto _ : state) benchmark::DoNotOptimize(uvo_render_block());
  uvo_set_allocator(nullptr);
  state.counters["allocations"] = (double)allocations;
}

void BM_sine16_ours(benchmark::State& state) {
  start_engine();
  Program sine(kSine);
  sine.bind(0);
  notes(16, CUSTOM, 0);
  count_allocations(state);
  uvo_stop();
}

void BM_sine16_interpreted(benchmark::State& state) {
  start_engine();
  Program sine(kSine);
  setenv("VORPA_CC_INTERP", "1", 1);
  sine.bind(0);
  unsetenv("VORPA_CC_INTERP");
  notes(16, CUSTOM, 0);
  count_allocations(state);
  uvo_stop();
}

void BM_translate(benchmark::State& state) {
  Program vowels(vowels_source());
  uint32_t entry = CC_IMAGE_BASE + (uint32_t)cc_program_find(&vowels.p, "render");
  for (auto _ : state) {
    cc_jit* jit = cc_jit_create(vowels.p.image, vowels.p.image_size, &entry, 1);
    if (!jit) {
      state.SkipWithError("no translator on this host");
      return;
    }
    state.counters["blocks"] = cc_jit_get_stats(jit).blocks;
    cc_jit_free(jit);
  }
}

void BM_sine16_peer(benchmark::State& state) {
  start_engine();
  notes(16, SINE, 0);
  count_allocations(state);
  uvo_stop();
}

void BM_vowels6(benchmark::State& state) {
  start_engine();
  Program vowels(vowels_source());
  vowels.bind(1);
  notes(6, CUSTOM, 1);
  count_allocations(state);
  uvo_stop();
}

void BM_runaway(benchmark::State& state) {
  start_engine();
  Program runaway(kRunaway);
  notes(1, CUSTOM, 2);
  for (auto _ : state) {
    state.PauseTiming();
    runaway.bind(2);
    state.ResumeTiming();
    benchmark::DoNotOptimize(uvo_render_block());
  }
  uvo_stop();
}

// 64 built-in saws on the voices after the compiled one.
void saws() {
  for (int i = 1; i <= 64; i++) {
    uvo_event e = uvo_event_default();
    e.osc = (uint16_t)i;
    e.wave = SAW_DOWN;
    e.midi_note = (float)(30 + i);
    e.velocity = 0.2f;
    add_event(&e);
  }
}

// The block's render time over the 1451 us it lasts.
double block_share(double ns, uint64_t blocks) { return blocks ? ns / (double)blocks / 1451000.0 : 0; }

void BM_budget_ours(benchmark::State& state, const char* source) {
  start_engine();
  Program slow(source);
  notes(1, CUSTOM, 3);
  saws();
  double ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    slow.bind(3);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(uvo_render_block());
    ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["share"] = block_share(ns, state.iterations());
  state.counters["steps"] = (double)CC_BLOCK_BUDGET;
  uvo_stop();
}

void BM_budget_peer(benchmark::State& state) {
  start_engine();
  saws();
  for (int b = 0; b < 4; b++) uvo_render_block();
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(uvo_render_block());
  double ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  state.counters["share"] = block_share(ns, state.iterations());
  uvo_stop();
}

void register_budget() {
  for (const auto& slow : kSlowSteps) {
    std::string name = std::string("osc_budget_") + slow[0];
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_budget_ours, slow[1])->Repetitions(3);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_budget_peer)->Repetitions(3);
  }
}

BENCHMARK(BM_sine16_ours)->Name("osc_sine16/ours")->Repetitions(3);
BENCHMARK(BM_sine16_peer)->Name("osc_sine16/peer")->Repetitions(3);
BENCHMARK(BM_sine16_interpreted)->Name("osc_sine16_interpreted/ours")->Repetitions(3);
BENCHMARK(BM_sine16_peer)->Name("osc_sine16_interpreted/peer")->Repetitions(3);
BENCHMARK(BM_translate)->Name("osc_translate/ours")->Repetitions(3);
BENCHMARK(BM_vowels6)->Name("osc_vowels6/ours")->Repetitions(3);
BENCHMARK(BM_runaway)->Name("osc_runaway/ours");

}  // namespace

int main(int argc, char** argv) {
  register_budget();
  return vorpa_bench::main(argc, argv);
}
