// The audio callback's cost per block, part of uvo_bench: one 64-frame call
// of the device callback renders one engine block with the analysis taps in
// its render hook, then copies it through the ring. The beat tracker's tempo
// step, which runs in one block out of 384, is measured on its own: it is
// the callback's worst block.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio_glue.h"
#include "message.h"
#include "taps.h"

namespace {

void start_with_taps(int oscillators, int source) {
  uvo_config c;
  uvo_desktop_config(&c);
  c.audio = 0;  // the benchmark calls the callback itself
  c.features &= (uint8_t)~UVO_FEATURE_DEFAULT_SYNTHS;  // the workloads use every oscillator
  uvo_start(&c);
  if (source >= 0) {
    taps_install();
    taps_set_source(source);
  }
  for (int i = 0; i < oscillators; i++) {
    char text[64];
    snprintf(text, sizeof text, "v%dw%dn%da0.05Q%.1fl1", i, i % 5, 36 + i % 60, (i % 11) / 10.0);
    uvo_add_message(text);
  }
  audio_ring_reset(882);
}

// One call of 64 frames: the time is per block.
// source -1: no taps (the engine's own cost, for comparison).
void bench_callback(benchmark::State& state, int oscillators, bool duplex, int source) {
  start_with_taps(oscillators, source);
  std::vector<int16_t> out(2 * UVO_BLOCK_FRAMES), in(2 * UVO_BLOCK_FRAMES);
  for (int i = 0; i < 2 * UVO_BLOCK_FRAMES; i++) in[i] = (int16_t)((i * 977) % 20000 - 10000);
  for (int i = 0; i < 400; i++)  // past one tempo step, into the steady state
    uvo_audio_data_callback(nullptr, out.data(), duplex ? in.data() : nullptr, UVO_BLOCK_FRAMES);
  for (auto _ : state) {
    uvo_audio_data_callback(nullptr, out.data(), duplex ? in.data() : nullptr, UVO_BLOCK_FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  uvo_stop();
}

// The block in which the tracker's history reaches a multiple of 64 entries
// and the tempo is estimated from 145 autocorrelation lags.
void bench_tempo_step(benchmark::State& state) {
  beat_tracker primed{};
  int16_t block[2 * UVO_BLOCK_FRAMES];
  uint32_t ms = 0;
  for (int b = 0; primed.entries < 64 * 11 - 1 || primed.blocks != 5; b++) {  // full history
    for (int i = 0; i < 2 * UVO_BLOCK_FRAMES; i++) block[i] = (int16_t)(b % 57 < 6 ? 16000 : 0);
    beat_tracker_block(&primed, block, ms = b * 64000u / 44100u);
  }
  beat_tracker check = primed;
  beat_tracker_block(&check, block, ms + 1);
  if (check.entries % 64 != 0 || check.tempo == 0) state.SkipWithError("no tempo step");
  for (auto _ : state) {
    beat_tracker t = primed;
    beat_tracker_block(&t, block, ms + 1);
    benchmark::DoNotOptimize(t.tempo);
  }
}

void register_audio() {
  struct Case {
    const char* name;
    int oscillators;
    bool duplex;
    int source;
  };
  for (Case c : {Case{"callback_silent_no_taps", 0, false, -1},
                 Case{"callback_taps_silent", 0, false, TAP_SOURCE_OUTPUT},
                 Case{"callback_64_oscs_no_taps", 64, false, -1},
                 Case{"callback_taps_64_oscs", 64, false, TAP_SOURCE_OUTPUT},
                 Case{"callback_taps_256_oscs", 256, false, TAP_SOURCE_OUTPUT},
                 Case{"callback_taps_64_oscs_duplex", 64, true, TAP_SOURCE_INPUT}})
    benchmark::RegisterBenchmark(c.name, bench_callback, c.oscillators, c.duplex, c.source)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.2);
  benchmark::RegisterBenchmark("callback_beat_tempo_step", bench_tempo_step)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.2);
}

const bool registered = (register_audio(), true);

}  // namespace
