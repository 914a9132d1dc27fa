// Compiled oscillators in the synthesizer: microseconds per block of custom
// oscillators running C programs, beside the same oscillators as built-in sines.
//
// osc_sine16:   16 wave-21 oscillators playing a compiled sine (peer: 16 built-in sines)
// osc_vowels6:  six voices of the examples folder's osc.c (the vowel voice)
// osc_runaway:  one block in which a program runs out its step budget
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_summary.h"
#include "cc.h"
#include "cc_slots.h"
#include "engine.h"

namespace {

const char* const kSine = R"(
int render(int *buf, int n, int *p) {
  int ph = p[P_PHASE]; int step = p[P_STEP]; int amp = p[P_AMP0]; int inc = p[P_AMP_INC];
  for (int i = 0; i < n; i++) { buf[i] = (isin(ph >> 16) * (amp >> 8)) >> 7; ph += step; amp += inc; }
  return 0;
})";

const char* const kRunaway = "int render(int *b, int n, int *p) { while (1) { } return 0; }";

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

BENCHMARK(BM_sine16_ours)->Name("osc_sine16/ours")->Repetitions(3);
BENCHMARK(BM_sine16_peer)->Name("osc_sine16/peer")->Repetitions(3);
BENCHMARK(BM_vowels6)->Name("osc_vowels6/ours")->Repetitions(3);
BENCHMARK(BM_runaway)->Name("osc_runaway/ours");

}  // namespace

int main(int argc, char** argv) { return vorpa_bench::main(argc, argv); }
