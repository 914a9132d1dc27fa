// Synthesizer engine benchmarks: microseconds per 64-frame block.
//
//   uvo_bench [--summary] [Google Benchmark options]
//
// --summary prints one line per workload, "name us_per_block
// realtime_fraction" (the fraction of the 1451 us a block lasts), or for the
// wire parser's workloads "name rate messages_per_s", then
// comment lines with the allocations counted on the audio thread in steady
// state and the bars of the plain waves (1024 sines within 218 us, 15 % of one
// core; 1024 saws and 1024 pulses within 725 us each).
//
// It starts itself again with OMP_NUM_THREADS=1 when that is not set, so the
// OpenMP runtime inside libfluidsynth runs no spinning threads beside the
// comparisons (the variable is read once, when the runtime loads).
//
// Allocations are counted by wrapping malloc, calloc, realloc and free for
// the thread while it is inside uvo_render_block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine_state.h"

// ---------------------------------------------------------------------------
// Allocation counting

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool in_render = false;
thread_local uint64_t render_allocs = 0;
thread_local uint64_t render_frees = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
  if (in_render) render_allocs++;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  if (in_render) render_allocs++;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  if (in_render) render_allocs++;
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
  if (in_render && p) render_frees++;
  __libc_free(p);
}

namespace {

// ---------------------------------------------------------------------------
// Workloads

void start_engine() {
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;  // rendered here, not by a device
  c.features &= (uint8_t)~UVO_FEATURE_DEFAULT_SYNTHS;  // the workloads use every oscillator
  uvo_start(&c);
}

// n oscillators of one wave, notes spread over five octaves, all playing.
void play_oscillators(uint16_t wave, int n) {
  for (int i = 0; i < n; i++) {
    uvo_event e = uvo_event_default();
    e.osc = (uint16_t)i;
    e.wave = wave;
    e.midi_note = 36.0f + (float)(i % 60);
    e.amp_coefs[0] = 0.05f;  // above the amplitude threshold, however many play
    e.pan_coefs[0] = (float)(i % 11) / 10.0f;
    e.velocity = 1;
    add_event(&e);
  }
}

uint64_t steady_allocs = 0;  // over every workload's measured blocks

inline int16_t* render_counted() {
  in_render = true;
  int16_t* out = uvo_render_block();
  in_render = false;
  return out;
}

void finish(benchmark::State& state) {
  steady_allocs += render_allocs + render_frees;
  state.counters["allocs"] = (double)(render_allocs + render_frees);
  render_allocs = render_frees = 0;
  uvo_stop();
}

void bench_wave(benchmark::State& state, uint16_t wave, int n) {
  start_engine();
  play_oscillators(wave, n);
  for (int i = 0; i < 20; i++) uvo_render_block();  // tables chosen, steady state
  render_allocs = render_frees = 0;
  for (auto _ : state) benchmark::DoNotOptimize(render_counted());
  finish(state);
}

// 64 sines and a stream of 1000 parameter changes a second through the
// whole queue path: event, deltas, insert under the lock, apply in the block.
void bench_note_stream(benchmark::State& state) {
  start_engine();
  play_oscillators(SINE, 64);
  for (int i = 0; i < 20; i++) uvo_render_block();
  render_allocs = render_frees = 0;
  const double changes_per_block = 1000.0 * UVO_BLOCK_FRAMES / UVO_SAMPLE_RATE;
  double owed = 0;
  uint32_t note = 0;
  for (auto _ : state) {
    owed += changes_per_block;
    while (owed >= 2) {  // each event: a note and a velocity
      uvo_event e = uvo_event_default();
      e.osc = (uint16_t)(note % 64);
      e.midi_note = 40.0f + (float)(note % 48);
      e.velocity = note % 2 ? 0.0f : 0.8f;
      add_event(&e);
      owed -= 2;
      note++;
    }
    benchmark::DoNotOptimize(render_counted());
  }
  finish(state);
}

struct Wave {
  const char* name;
  uint16_t wave;
};
const Wave kWaves[] = {{"sine", SINE},     {"pulse", PULSE},       {"saw_down", SAW_DOWN},
                       {"saw_up", SAW_UP}, {"triangle", TRIANGLE}, {"noise", NOISE}};

void register_all() {
  for (const Wave& w : kWaves)
    for (int n : {64, 256, 1024}) {
      std::string name = std::string(w.name) + "_" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), bench_wave, w.wave, n)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.2);
    }
  benchmark::RegisterBenchmark("queue_1000_changes_per_s", bench_note_stream)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.2);
}

// ---------------------------------------------------------------------------
// --summary

class SummaryReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      auto rate = r.counters.find("items_per_second");
      if (rate != r.counters.end()) {  // the wire parser's workloads (uvo_wire_bench.cpp)
        printf("%s %.0f messages_per_s\n", name.c_str(), (double)rate->second);
        continue;
      }
      double us = r.GetAdjustedRealTime();  // in the benchmark's unit, microseconds
      printf("%s %.1f %.4f\n", name.c_str(), us, us / UVO_BLOCK_US);
      per_block[name] = us;
    }
    fflush(stdout);
  }
  std::map<std::string, double> per_block;
};

}  // namespace

int main(int argc, char** argv) {
  const char* omp = getenv("OMP_NUM_THREADS");
  if (!omp || strcmp(omp, "1") != 0) {
    setenv("OMP_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);  // on failure, carry on as we are
  }
  bool summary = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; i++) {
    if (strcmp(argv[i], "--summary") == 0)
      summary = true;
    else
      args.push_back(argv[i]);
  }
  int n = (int)args.size();
  benchmark::Initialize(&n, args.data());
  register_all();
  uvo_set_diagnostic_sink([](const char*) {});
  if (!summary) {
    benchmark::RunSpecifiedBenchmarks();
    return 0;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("# audio-thread allocations and frees in steady state: %llu\n",
         (unsigned long long)steady_allocs);
  const struct {
    const char* name;
    double us;
  } bars[] = {{"sine_1024", 218}, {"saw_up_1024", 725}, {"saw_down_1024", 725}, {"pulse_1024", 725}};
  for (const auto& b : bars) {
    auto it = reporter.per_block.find(b.name);
    if (it != reporter.per_block.end())
      printf("# bar: %s %.1f us per block, at most %.0f us: %s\n", b.name, it->second, b.us,
             it->second <= b.us ? "met" : "missed");
  }
  return 0;
}
