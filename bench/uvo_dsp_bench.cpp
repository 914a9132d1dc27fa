// Signal-processing workloads of uvo_bench: microseconds per 64-frame block
// of the waves beyond the plain ones, of 64 saws through each filter type,
// of one bus's effects, and of a busy patch (192 voices of saw through a
// 24 dB low-pass with envelopes, chorus, echo and reverb on), which also runs
// beside libfluidsynth in the same process holding 192 notes that take one
// voice each (program 48 on 12 channels, polyphony 256, reverb and chorus on;
// fluid_peer.h), both on one pinned core:
//
//   busy_patch_ms_per_voice_second ours peer ratio: thread CPU of 4 s of
//   blocks with the voices sounding minus the same without them, per
//   voice-second, the cheapest of three alternating rounds of each; then comment lines with the voice count fluidsynth reports,
//   the bar (ratio at most 1.0) and the busy patch per block (bar 725 us).
//
// libfluidsynth and its soundfont are benchmark-only Debian packages;
// without them the comparison is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsp.h"
#include "fluid_peer.h"

namespace {

constexpr int kBusyVoices = 192;
constexpr double kCompareSeconds = 4;
constexpr double kBlocksPerSecond = (double)UVO_SAMPLE_RATE / UVO_BLOCK_FRAMES;

void start_engine() {
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;  // rendered here, not by a device
  c.features &= (uint8_t)~UVO_FEATURE_DEFAULT_SYNTHS;  // the workloads use every oscillator
  uvo_start(&c);
}

void send(const uvo_event& e) { add_event(&e); }

// n oscillators of one wave over five octaves, all playing at a level that
// keeps their sum off the soft clip.
void play(uint16_t wave, int n, uint8_t filter = FILTER_NONE) {
  for (int i = 0; i < n; i++) {
    uvo_event e = uvo_event_default();
    e.osc = (uint16_t)i;
    e.wave = wave;
    e.midi_note = 36.0f + (float)(i % 60);
    e.amp_coefs[0] = 0.05f;
    e.pan_coefs[0] = (float)(i % 11) / 10.0f;
    e.feedback = wave == KS ? 0.999f : NAN;
    if (filter != FILTER_NONE) {
      e.filter_type = filter;
      e.filter_freq_coefs[0] = 800.0f + 40.0f * (float)(i % 50);
      e.resonance = 2;
    }
    e.velocity = 1;
    send(e);
  }
}

void run_blocks(benchmark::State& state) {
  for (int i = 0; i < 20; i++) uvo_render_block();  // tables chosen, steady state
  for (auto _ : state) benchmark::DoNotOptimize(uvo_render_block());
  uvo_stop();
}

void bench_wave(benchmark::State& state, uint16_t wave, int n) {
  start_engine();
  play(wave, n);
  run_blocks(state);
}

// n algorithm oscillators of six sine operators each (algorithm 5: three
// carriers each with its modulator, one of them fed back).
void bench_fm(benchmark::State& state, int n) {
  start_engine();
  for (int v = 0; v < n; v++) {
    uint16_t base = (uint16_t)(7 * v);
    for (int k = 1; k <= 6; k++) {
      uvo_event op = uvo_event_default();
      op.osc = (uint16_t)(base + k);
      op.wave = SINE;
      op.ratio = (float)((k + 1) / 2);
      op.amp_coefs[0] = k % 2 ? 0.3f : 1.0f;
      op.amp_coefs[2] = 0;
      send(op);
    }
    uvo_event e = uvo_event_default();
    e.osc = base;
    e.wave = ALGO;
    e.algorithm = 5;
    for (int k = 0; k < 6; k++) e.algo_source[k] = (int16_t)(base + 1 + k);
    e.feedback = 0.2f;
    e.midi_note = 36.0f + (float)(v % 60);
    e.amp_coefs[0] = 0.05f;
    e.velocity = 1;
    send(e);
  }
  run_blocks(state);
}

void bench_filter(benchmark::State& state, uint8_t filter) {
  start_engine();
  play(SAW_UP, 64, filter);
  run_blocks(state);
}

// One sine on bus 0 with one of the bus effects on.
void bench_bus(benchmark::State& state, int effect) {
  start_engine();
  play(SINE, 1);
  uvo_event e = uvo_event_default();
  switch (effect) {
    case 1: e.dist_clip = e.dist_fold = e.dist_crush = 1; e.dist_drive_coefs[0] = 2; break;
    case 2: e.eq[0] = 6; e.eq[1] = -3; e.eq[2] = 3; break;
    case 3: e.chorus[0] = 0.5f; break;
    case 4: e.echo[0] = 0.5f; e.echo[3] = 0.4f; e.echo[4] = 0.3f; break;
    case 5: e.reverb[0] = 0.5f; break;
    default: break;
  }
  send(e);
  run_blocks(state);
}

// 192 saw voices through the 24 dB low-pass, each with an amplitude envelope
// (10 ms attack, decay to 0.7) and a filter envelope of three octaves, held;
// chorus, echo and reverb on their bus. Without voices: the bus alone.
void start_busy_patch(bool voices = true) {
  start_engine();
  uvo_event bus = uvo_event_default();
  bus.chorus[0] = 0.4f;
  bus.echo[0] = 0.3f;
  bus.echo[1] = 350;
  bus.echo[3] = 0.4f;
  bus.reverb[0] = 0.3f;
  send(bus);
  for (int i = 0; voices && i < kBusyVoices; i++) {
    uvo_event e = uvo_event_default();
    e.osc = (uint16_t)i;
    e.wave = SAW_UP;
    e.midi_note = 36.0f + (float)(i % 48);
    e.amp_coefs[0] = 0.02f;
    e.pan_coefs[0] = (float)(i % 9) / 8.0f;
    e.filter_type = FILTER_LPF24;
    e.filter_freq_coefs[0] = 400;
    e.filter_freq_coefs[COEF_EG1] = 3;
    e.resonance = 1.5f;
    e.bp_is_set[0] = e.bp_is_set[1] = 1;
    const uint32_t times[] = {10, 300, 200};
    const float amps[] = {1, 0.7f, 0}, filt[] = {1, 0.4f, 0};
    for (int k = 0; k < 3; k++) {
      e.eg0_times[k] = e.eg1_times[k] = times[k];
      e.eg0_values[k] = amps[k];
      e.eg1_values[k] = filt[k];
    }
    e.velocity = 1;
    send(e);
  }
  for (int i = 0; i < 20; i++) uvo_render_block();
}

void bench_busy_patch(benchmark::State& state) {
  start_busy_patch();
  for (auto _ : state) benchmark::DoNotOptimize(uvo_render_block());
  uvo_stop();
}

double ours_render_cpu(bool voices, long blocks) {
  start_busy_patch(voices);
  double t0 = fluid_bench::thread_cpu();
  for (long b = 0; b < blocks; b++) benchmark::DoNotOptimize(uvo_render_block());
  double spent = fluid_bench::thread_cpu() - t0;
  uvo_stop();
  return spent;
}

// CPU seconds per voice-second of libfluidsynth's 192 held notes, or a
// negative number without the peer; `voices` is what it reports sounding.
double fluidsynth_voice_seconds(long blocks, int* voices) {
#ifdef UVO_BENCH_FLUIDSYNTH
  fluid_bench::peer p(256);
  if (!p.ok) return -1;
  for (int i = 0; i < 20; i++) p.block();
  double quiet = p.render_cpu(blocks);
  *voices = p.hold_192_notes();
  double busy = p.render_cpu(blocks);
  return (busy - quiet) / (kBusyVoices * kCompareSeconds);
#else
  (void)blocks;
  (void)voices;
  return -1;
#endif
}

// Rounds of both sides alternate and the cheapest round of each counts, so a
// busy machine disturbs the ratio less.
constexpr int kCompareRounds = 3;

void bench_busy_vs_fluidsynth(benchmark::State& state) {
  fluid_bench::pin_to_one_core();
  const long blocks = (long)(kCompareSeconds * kBlocksPerSecond);
  double busy = 1e9, ours = 1e9, theirs = 1e9;
  int voices = 0;
  for (auto _ : state) {
    for (int r = 0; r < kCompareRounds; r++) {
      double quiet = ours_render_cpu(false, blocks), b = ours_render_cpu(true, blocks);
      busy = std::min(busy, b);
      ours = std::min(ours, (b - quiet) / (kBusyVoices * kCompareSeconds));
      theirs = std::min(theirs, fluidsynth_voice_seconds(blocks, &voices));
    }
    state.SetIterationTime(busy / (double)blocks);  // reported per block, like the others
  }
  const double us_per_block = busy / (double)blocks * 1e6;
  if (theirs < 0) {
    printf("busy_patch_ms_per_voice_second %.4f - -\n# libfluidsynth or %s is missing: no comparison\n",
           ours * 1e3, fluid_bench::kSoundfont);
  } else {
    const bool fair = voices == kBusyVoices;
    printf("busy_patch_ms_per_voice_second %.4f %.4f %.2f\n", ours * 1e3, theirs * 1e3, ours / theirs);
    printf("# fluidsynth: %d voices for %d notes%s\n", voices, kBusyVoices,
           fair ? " (one voice per note)" : ": not one voice per note, the soundfont changed");
    printf("# bar: ratio at most 1.0: %s\n", !fair ? "not comparable" : ours <= theirs ? "met" : "missed");
  }
  printf("# busy patch %.1f us per block, bar 725 us (half a core): %s\n", us_per_block,
         us_per_block < 725 ? "met" : "missed");
  fflush(stdout);
}

// ---------------------------------------------------------------------------

struct Named {
  const char* name;
  int value;
};

const Named kWaves[] = {{"karplus_strong_64", KS}, {"audio_in_64", AUDIO_IN0}};
const Named kFilters[] = {{"saw_64_lpf", FILTER_LPF},     {"saw_64_bpf", FILTER_BPF},
                          {"saw_64_hpf", FILTER_HPF},     {"saw_64_lpf24", FILTER_LPF24},
                          {"saw_64_notch", FILTER_NOTCH}, {"saw_64_phaser", FILTER_PHASER}};
const Named kBusEffects[] = {{"bus_dry", 0},   {"bus_distortion", 1}, {"bus_eq", 2},
                             {"bus_chorus", 3}, {"bus_echo", 4},      {"bus_reverb", 5}};

void register_dsp() {
  auto us = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond)->MinTime(0.2); };
  for (const Named& w : kWaves)
    us(benchmark::RegisterBenchmark(w.name, bench_wave, (uint16_t)w.value, 64));
  us(benchmark::RegisterBenchmark("fm_algorithm_32x6", bench_fm, 32));
  for (const Named& f : kFilters)
    us(benchmark::RegisterBenchmark(f.name, bench_filter, (uint8_t)f.value));
  for (const Named& e : kBusEffects) us(benchmark::RegisterBenchmark(e.name, bench_bus, e.value));
  us(benchmark::RegisterBenchmark("busy_patch", bench_busy_patch));
  benchmark::RegisterBenchmark("busy_patch_vs_fluidsynth", bench_busy_vs_fluidsynth)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(1);
}

const bool registered = (register_dsp(), true);

}  // namespace
